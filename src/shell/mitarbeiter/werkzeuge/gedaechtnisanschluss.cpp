// Joins the memory side to the agent step and the company integrations to the source checks.
#include <algorithm>

#include <fmt/format.h>

#include "agent/provider.hpp"
#include "app/anbindungen.hpp"
#include "shell/app_state.hpp"
#include "shell/mitarbeiter/intern.hpp"
#include "shell/mitarbeiter/kontext/initiative.hpp"
#include "shell/mitarbeiter/kontext/intelligenz.hpp"
#include "shell/mitarbeiter/kontext/pflege.hpp"
#include "shell/mitarbeiter/kontext/semantik.hpp"
#include "shell/mitarbeiter/werkzeuge/werkzeuge.hpp"

namespace korbel::mitarbeiter::gedaechtnisanschluss {

namespace {

namespace ab = korbel_app::anbindungen;
namespace pf = kontext::pflege;
using korbel_agent::provider::JsonRequest;
using korbel_agent::provider::LlmErgebnis;
using korbel_agent::provider::LlmProvider;
using korbel_agent::provider::Vorschau;

// Search text of the first turn, in characters; source checks of one first turn.
constexpr std::size_t kSuchtext = 2000;
constexpr std::size_t kPruefungen = 3;

// A model whose every call counts towards the day's limit while the limit lasts, like the step's own calls. The
// analysis serves a chat message, which is answered beyond the limit, so it runs beyond it too.
class Gezaehlt final : public LlmProvider {
 public:
  Gezaehlt(const LlmProvider& modell, Speicher& speicher, int64_t jetzt, uint32_t grenze)
      : modell_(modell), speicher_(speicher), jetzt_(jetzt), grenze_(grenze) {}
  std::string name() const override { return modell_.name(); }
  LlmErgebnis complete_json(const JsonRequest& anfrage) const override {
    zaehlen();
    return modell_.complete_json(anfrage);
  }
  LlmErgebnis complete_json_live(const JsonRequest& anfrage, const Vorschau& vorschau) const override {
    zaehlen();
    return modell_.complete_json_live(anfrage, vorschau);
  }

 private:
  // A store that cannot count does not keep the user from an answer.
  void zaehlen() const { (void)speicher_.budget(jetzt_, grenze_); }
  const LlmProvider& modell_;
  Speicher& speicher_;
  int64_t jetzt_;
  uint32_t grenze_;
};

bool abgebrochen(Speicher& speicher, int64_t arbeit) {
  auto a = speicher.abgebrochen(arbeit);
  return !a || *a;
}

// Whether a search hit asks for a source check: due again, with a reference, about the memory's current version.
std::optional<int64_t> pruefbar(const Json& treffer) {
  if (!treffer.is_object()) return std::nullopt;
  const auto p = treffer.find("pflege");
  if (p == treffer.end() || !p->is_object()) return std::nullopt;
  if (p->value("erneutPruefen", Json(false)) != Json(true)) return std::nullopt;
  const auto r = p->find("referenz");
  if (r == p->end() || !r->is_object()) return std::nullopt;
  const auto v = treffer.find("version");
  const auto a = treffer.find("aktuell");
  if (v == treffer.end() || a == treffer.end() || *v != *a) return std::nullopt;
  auto id = speicher::intern::mitglied(treffer, "erinnerung");
  if (!id || *id < 0) return std::nullopt;
  return id;
}

// The first turn of a chat message: the analysis of the user's message, the memory search with its text, and the
// source checks of up to three hits that are due. Failures leave the step going; the hits or null.
Json erster_zug(AppState& zustand, Speicher& speicher, const std::shared_ptr<LlmProvider>& modell, int64_t arbeit,
                const Json& inhalt, const std::filesystem::path& verzeichnis, int64_t jetzt) {
  if (auto nachricht = speicher::intern::mitglied(inhalt, "nachricht"); nachricht && modell) {
    auto e = speicher.einstellungen();
    const uint32_t grenze = e ? e->tageslimit : 0;
    const Gezaehlt gezaehlt(*modell, speicher, jetzt, grenze);
    if (auto hinweis = kontext::intelligenz::analysieren(speicher, gezaehlt, arbeit, *nachricht, verzeichnis)) {
      (void)speicher.setzen(fmt::format("analyseHinweis:{}", speicher.gespraech()), *hinweis);
    }
  }
  if (abgebrochen(speicher, arbeit)) return nullptr;

  const auto text = inhalt.find("text");
  const std::string frage =
      text != inhalt.end() && text->is_string() ? speicher::intern::anfang(text->get<std::string>(), kSuchtext) : "";
  auto ergebnis = kontext::semantik::suchen_mit_state(speicher, zustand, frage);
  if (!ergebnis || !ergebnis->is_object()) return nullptr;
  Json treffer = ergebnis->value("erinnerungen", Json(nullptr));
  if (!treffer.is_array()) return treffer;

  pf::AnbindungenLeser leser(verzeichnis);
  std::vector<int64_t> geprueft;
  for (const auto& t : treffer) {
    if (geprueft.size() >= kPruefungen || abgebrochen(speicher, arbeit)) break;
    const auto id = pruefbar(t);
    if (!id || std::ranges::find(geprueft, *id) != geprueft.end()) continue;
    geprueft.push_back(*id);
    (void)pf::quelle_pruefen(speicher, *id, leser, jetzt);
  }
  return treffer;
}

}  // namespace

Anschluesse haken() {
  Anschluesse a;
  a.erster_zug = erster_zug;
  a.gedaechtnis_suchen = [](Speicher& speicher, AppState& zustand, std::string_view frage) -> Ergebnis<Json> {
    return kontext::semantik::suchen_mit_state(speicher, zustand, frage);
  };
  a.quelle_pruefen = [](Speicher& speicher, const std::filesystem::path& verzeichnis, int64_t erinnerung,
                        int64_t jetzt) -> Ergebnis<Json> {
    pf::AnbindungenLeser leser(verzeichnis);
    return pf::quelle_pruefen(speicher, erinnerung, leser, jetzt);
  };
  a.antwort_speichern = kontext::initiative::antwort_speichern;
  return a;
}

void quellen_einhaengen() {
  // What the source checks see of the connections file: a tool counts as reading only when it runs read-only.
  pf::anbindung_lader_setzen(
      [](const std::filesystem::path& verzeichnis) -> std::expected<pf::AnbindungKonfiguration, std::string> {
        auto k = ab::Konfiguration::laden(verzeichnis);
        if (!k) return std::unexpected(k.error());
        pf::AnbindungKonfiguration aus;
        for (const auto& v : k->verbindungen) {
          pf::AnbindungVerbindung eintrag{v.kennung, v.aktiv && !v.defekt, v.stand(), {}};
          for (const auto& w : v.werkzeuge) {
            eintrag.werkzeuge.push_back({w.kennung, w.aktiv, ab::nur_lesend(v, w) ? "lesen" : "schreiben", w.schema});
          }
          aus.verbindungen.push_back(std::move(eintrag));
        }
        aus.argumente_pruefen = [](const Json& schema, const Json& argumente) -> std::optional<std::string> {
          auto r = ab::argumente_pruefen(schema, argumente);
          if (!r) return r.error();
          return std::nullopt;
        };
        return aus;
      });
  // The call itself, against the file as it is now: the tool must still run read-only, and the connection's
  // fingerprint bound into the arguments must still be the present one (checked by the execution).
  pf::abrufer_setzen([](const std::filesystem::path& verzeichnis, const pf::AnbindungVerbindung& verbindung,
                        const pf::AnbindungWerkzeug& werkzeug,
                        const Json& argumente) -> std::expected<Json, std::string> {
    auto k = ab::Konfiguration::laden(verzeichnis);
    if (!k) return std::unexpected(k.error());
    auto paar = k->werkzeug(ab::Verbindung::werkzeugname(verbindung.kennung, werkzeug.kennung));
    if (!paar) return std::unexpected(paar.error());
    if (!ab::nur_lesend(*paar->first, *paar->second)) return std::unexpected(std::string("Werkzeug ist nicht lesend."));
    return anbindungen::datei_quelle()->ausfuehren(verzeichnis, {verbindung.kennung, {}, {}, true, {}},
                                                   {werkzeug.kennung, {}, true, true, {}}, argumente);
  });
}

}  // namespace korbel::mitarbeiter::gedaechtnisanschluss
