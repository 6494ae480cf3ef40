#include "shell/befehle/fenster.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "shell/einrichten.hpp"

namespace korbel::befehle {

std::string fensterlabel(std::string_view art) {
  static std::atomic<std::uint64_t> lauf{0};
  return fmt::format("{}-{}-{}", art, ::getpid(), lauf.fetch_add(1));
}

Ergebnis fenster_oeffnen(Ruf& ruf) {
  static constexpr std::array<std::string_view, 4> arten = {"mail", "notizen", "verfassen", "bearbeiten"};
  const auto& art = ruf.text("art");
  if (std::find(arten.begin(), arten.end(), art) == arten.end()) {
    return std::unexpected(fmt::format("Unbekannte Fensterart „{}“.", art));
  }
  const auto& pfad = ruf.text("pfad");
  if (pfad.size() < 10 || !pfad.starts_with("index.html")) {
    return std::unexpected(std::string("Ein eigenes Fenster zeigt nur eigene Seiten."));
  }
  std::string titel = ruf.text("titel");
  auto anfang = titel.find_first_not_of(" \t\r\n\f\v");
  titel = anfang == std::string::npos ? "Vexo Pavon"
                                      : titel.substr(anfang, titel.find_last_not_of(" \t\r\n\f\v") - anfang + 1);
  auto label = fensterlabel(art);
  bool offen = mit_anwendung([&](Oberflaeche& o) { o.fenster_oeffnen(label, pfad, titel); });
  if (!offen) return std::unexpected(std::string("Das Fenster liess sich nicht öffnen: Es läuft keine Oberfläche."));
  return null_antwort();
}

Ergebnis fenster_schliessen(Ruf& ruf) {
  if (ruf.fenster() == "main") return null_antwort();
  bool gesendet = mit_anwendung([&](Oberflaeche& o) { o.fenster_schliessen(ruf.fenster()); });
  if (!gesendet)
    return std::unexpected(std::string("Das Fenster liess sich nicht schliessen: Es läuft keine Oberfläche."));
  return null_antwort();
}

}  // namespace korbel::befehle
