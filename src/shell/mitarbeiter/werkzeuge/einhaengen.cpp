// Puts the agent's tool list, argument checks, tool execution, mail preparation, company-system tools and the
// memory side into the step's hooks.
#include "app/anbindungen.hpp"
#include "shell/mitarbeiter/kontext/verdichten.hpp"
#include "shell/mitarbeiter/werkzeuge/werkzeuge.hpp"

namespace korbel::mitarbeiter {

void einhaengen() {
  anbindungen::quelle_setzen(anbindungen::datei_quelle());
  Anschluesse a;
  // The step binds a task to the connections as they were when it began: their compact text.
  a.anbindungen_stand = [](const std::filesystem::path& verzeichnis) -> Ergebnis<std::string> {
    auto k = korbel_app::anbindungen::Konfiguration::laden(verzeichnis);
    if (!k) return std::unexpected(k.error());
    return korbel_app::anbindungen::kompakt(*k);
  };
  // The memory tools close the list the model sees.
  a.katalog = [] {
    Json gedaechtnis = Json::array();
    for (auto& w : kontext::werkzeuge()) gedaechtnis.push_back(std::move(w));
    return katalog::katalog(gedaechtnis);
  };
  a.werkzeug = werkzeug;
  a.argumente_pruefen = katalog::argumente_pruefen;
  a.anbindungen_katalog = [](const std::filesystem::path& verzeichnis) -> Ergebnis<Json> {
    return anbindungen::katalog(verzeichnis);
  };
  a.anbindung_vorbereiten = anbindungen::vorbereiten;
  a.anbindung_lesend = anbindungen::lesend;
  a.mail_vorbereiten = [](AppState& zustand, std::string_view, const Json& argumente) -> Ergebnis<std::optional<Json>> {
    Json vorbereitet = argumente;
    auto bereit = mail::vorbereiten(zustand, vorbereitet);
    if (!bereit) return std::unexpected(bereit.error());
    if (!*bereit) return std::optional<Json>{};
    return std::optional<Json>(std::move(vorbereitet));
  };
  anschluesse_setzen(std::move(a));
  anschluesse_setzen(gedaechtnisanschluss::haken());
  gedaechtnisanschluss::quellen_einhaengen();
}

}  // namespace korbel::mitarbeiter
