#include "app/plugin/entfernen.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "app/plugin/ablage.hpp"
#include "app/plugin/pruefliste.hpp"
#include "plattform/datei.hpp"
#include "basis/unicode.hpp"

namespace korbel_app::plugin {

namespace fs = std::filesystem;

PluginErgebnis<Entfernt> entfernen(std::string_view kennung) {
  const auto w = wurzel();
  if (!w) return std::unexpected(ablage(std::string(kKeinOrt)));
  return entfernen_in(*w, kennung);
}

PluginErgebnis<Entfernt> entfernen_in(const fs::path& w, std::string_view kennung) {
  if (auto r = nur(kZeichenKennung, kennung, 40, "kennung"); !r) return std::unexpected(r.error());
  const auto ordner = w / kennung;
  std::error_code f;
  if (!fs::is_directory(ordner, f)) return std::unexpected(ablage(fmt::format("„{}“ ist nicht installiert.", kennung)));
  Entfernt aus{std::string(kennung), {}, 0};
  for (fs::directory_iterator it(ordner, f), ende; !f && it != ende; it.increment(f)) {
    std::error_code g;
    if (it->is_directory(g)) aus.fassungen.push_back(korbel_basis::unicode::reparieren(it->path().filename().native()));
  }
  std::sort(aus.fassungen.begin(), aus.fassungen.end());
  aus.bytes = groesse_von(ordner);
  // Out of use in one step: the folder (versions, pointer and publisher pin together) moves under a hidden name
  // that listings and loading pass over, and only then are its files deleted. A removal cut short leaves that
  // folder behind, which the next start deletes (reste_raeumen); one left by an earlier removal goes first.
  const auto weg = weg_ordner(w, kennung);
  fs::remove_all(weg, f);
  fs::rename(ordner, weg, f);
  if (f)
    return std::unexpected(ablage(fmt::format(
        "„{}“ liess sich nicht entfernen ({}). Wahrscheinlich benutzt Vexo Pavon das Paket gerade — bitte neu "
        "starten und noch einmal versuchen. Der Ordner liegt unter {}.",
        kennung, korbel_plattform::datei::fehlertext(f), ordner.string())));
  (void)korbel_plattform::datei::ordner_sichern(w);
  fs::remove_all(weg, f);
  return aus;
}

}  // namespace korbel_app::plugin
