#include "shell/front/extern.hpp"

#include <cctype>
#include <string>

#include "plattform/starten.hpp"

namespace korbel::front {

bool ist_externe_adresse(std::string_view adresse) {
  std::string klein;
  for (char c : adresse.substr(0, 8)) klein += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool schema = klein.starts_with("http://") || klein.starts_with("https://") || klein.starts_with("mailto:");
  // Control characters and spaces have no place in an address handed to another program.
  for (char c : adresse) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return schema && adresse.size() <= 8192;
}

bool extern_oeffnen(std::string_view adresse) {
  if (!ist_externe_adresse(adresse)) return false;
  return korbel_plattform::starten::abgeloest({"xdg-open", std::string(adresse)}).has_value();
}

}  // namespace korbel::front
