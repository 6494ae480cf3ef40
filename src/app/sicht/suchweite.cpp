#include "app/sicht/suchweite.hpp"

#include <string>

namespace korbel_app::sicht {

namespace {

bool leerzeichen(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

Suchweite Suchweite::aus_text(std::string_view text) noexcept {
  while (!text.empty() && leerzeichen(text.front())) text.remove_prefix(1);
  while (!text.empty() && leerzeichen(text.back())) text.remove_suffix(1);
  // Only ASCII letters are folded; any other byte must match as it is, so "ordner" in another script stays Konto.
  auto gleich = [&](std::string_view wort) {
    if (text.size() != wort.size()) return false;
    for (std::size_t i = 0; i < wort.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != wort[i]) return false;
    }
    return true;
  };
  if (gleich("ordner")) return Ordner;
  if (gleich("alles")) return Alles;
  return Konto;
}

}  // namespace korbel_app::sicht
