#include "shell/konten/volltextaufbau.hpp"

#include <fmt/format.h>

#include <thread>

namespace korbel {

void volltext_aufbau_laufen(const Aufbauschritt& schritt, const Geteilt<std::optional<std::string>>& hinweis,
                            Aufbauzeiten zeiten) {
  std::this_thread::sleep_for(zeiten.anlauf);
  int fehler = 0;
  for (;;) {
    auto r = schritt();
    if (!r) return;
    if (*r) {
      if (!**r) return;
      fehler = 0;
    } else if (++fehler >= volltext_fehlergrenze) {
      hinweis_setzen(hinweis, fmt::format("Der Volltextindex liess sich nicht aufbauen: {} | Ältere Nachrichten "
                                          "bleiben so lange unauffindbar.",
                                          r->error().text()));
      return;
    } else {
      std::this_thread::sleep_for(zeiten.nach_fehler);
    }
    std::this_thread::sleep_for(zeiten.zwischen);
  }
}

void volltext_aufbau_starten(Geteilt<Leser> leser, Geteilt<std::optional<std::string>> hinweis) {
  std::thread([leser = std::move(leser), hinweis = std::move(hinweis)] {
    volltext_aufbau_laufen(
        [&leser]() -> std::optional<korbel_app::api::ApiErgebnis<bool>> {
          auto l = leser->sperren();
          if (!l) return std::nullopt;
          auto offen = (*l)->volltext_aufbau_schritt(volltext_stapel);
          if (!offen) return std::unexpected(offen.error());
          return *offen > 0;
        },
        hinweis);
  }).detach();
}

}  // namespace korbel
