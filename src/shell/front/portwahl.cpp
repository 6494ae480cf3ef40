#include "shell/front/portwahl.hpp"

#include <charconv>
#include <fmt/format.h>
#include <string>

#include "plattform/datei.hpp"

namespace korbel::front {

std::optional<unsigned short> gemerkter_port(const std::filesystem::path& datei) {
  auto text = korbel_plattform::datei::lesen(datei, 16);
  if (!text) return std::nullopt;
  std::string_view t = *text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
  unsigned int port = 0;
  const auto [ende, fehler] = std::from_chars(t.data(), t.data() + t.size(), port);
  if (fehler != std::errc{} || ende != t.data() + t.size() || port < 1024 || port > 65535) return std::nullopt;
  return static_cast<unsigned short>(port);
}

void port_merken(const std::filesystem::path& datei, unsigned short port) {
  (void)korbel_plattform::datei::ersetzen(datei, std::to_string(port) + "\n");
}

std::string port_gewechselt(unsigned short alt, unsigned short neu) {
  return fmt::format(
      "Den Port {} auf 127.0.0.1, den Vexo Pavon sich gemerkt hatte, belegt ein anderes Programm. Vexo Pavon ist "
      "jetzt unter Port {} erreichbar und bleibt dabei. Die Einstellungen der Seite (Ansicht, Spaltenbreiten, "
      "Sortierung) gehören zur alten Adresse und beginnen hier neu.",
      alt, neu);
}

}  // namespace korbel::front
