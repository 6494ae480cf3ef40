// One agent tool call: company-system tools, the agent's mail tools, its removal and duplicate-task variants, and
// otherwise the shared routing on the read side (a reader of its own) or at the core (only tried, never waited
// for: a held or poisoned core answers `Besetzt`).
#include <algorithm>

#include "app/werkzeuge.hpp"
#include "app/werkzeugruf.hpp"
#include "basis/uhr.hpp"
#include "shell/app_state.hpp"
#include "shell/befehle/nachpruefung.hpp"
#include "shell/mitarbeiter/werkzeuge/werkzeuge.hpp"
#include "shell/werkzeug_ausfuehren.hpp"
#include "store/sqlite.hpp"

namespace korbel::mitarbeiter {

namespace {

namespace wz = korbel_app::werkzeuge;
namespace ruf = korbel_app::werkzeugruf;

std::optional<std::string> text_arg(const Json& a, std::string_view schluessel) {
  if (!a.is_object()) return std::nullopt;
  auto it = a.find(std::string(schluessel));
  if (it == a.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

bool nur_lesend(std::string_view name) {
  const auto* w = wz::werkzeug(name);
  return w && static_cast<int>(w->recht) % 2 == 0;  // reading rights are even
}

Werkzeugergebnis entfernen(AppState& zustand, std::string_view name, const std::optional<std::string>& konto,
                           const Json& argumente) {
  auto kennung = text_arg(argumente, "kennung");
  if (!kennung) return Werkzeugergebnis::fehler("Die Kennung fehlt.");
  auto versuch = zustand.kern->versuchen();
  if (!versuch || !*versuch) return Werkzeugergebnis::besetzt();
  auto& api = ***versuch;
  std::optional<std::string> fehler;
  if (name == "kontakte.entfernen") {
    if (auto r = api.kontakt_entfernen(konto, *kennung); !r) fehler = r.error().text();
  } else if (name == "aufgaben.entfernen") {
    if (auto r = api.aufgabe_entfernen(konto, *kennung); !r) fehler = r.error().text();
  } else {
    if (auto r = api.notiz_entfernen(konto, *kennung); !r) fehler = r.error().text();
  }
  // A delete the server could not take is kept and goes as soon as it answers again.
  befehle::mail::nachtrag_vormerken(api, zustand.kern, zustand.stand);
  if (fehler) return Werkzeugergebnis::fehler(*fehler);
  stand_erhoehen(zustand);
  return Werkzeugergebnis::ok(Json{{"entfernt", true}});
}

// A new task the agent already created (same source mail, or the same title up to case and spaces) is answered
// with the existing one; none: go on and create it.
std::optional<Werkzeugergebnis> doppelte_aufgabe(AppState& zustand, const std::optional<std::string>& konto,
                                                 const Json& argumente) {
  auto leser = korbel_app::sicht::Leser::oeffnen(zustand.verzeichnis);
  if (!leser) return Werkzeugergebnis::fehler(leser.error().text());
  std::optional<std::string> konto_wahl = konto;
  if (!konto_wahl) {
    auto aktuell = leser->konto();
    if (!aktuell) return Werkzeugergebnis::fehler(aktuell.error().text());
    konto_wahl = *aktuell;
  }
  if (!konto_wahl || konto_wahl->empty()) return Werkzeugergebnis::fehler("Kein Konto gewählt.");
  auto db = korbel_store::sqlite::Verbindung::oeffnen((zustand.verzeichnis / "korbel.db").string(),
                                                      korbel_store::sqlite::Zugriff::nur_lesen);
  if (!db) return Werkzeugergebnis::fehler(db.error().meldung);
  const std::string quelle =
      argumente.contains("quelle") && argumente["quelle"].is_string() ? argumente["quelle"].get<std::string>() : "";
  const std::string titel =
      argumente.contains("titel") && argumente["titel"].is_string() ? argumente["titel"].get<std::string>() : "";
  auto zeile = db->erste(
      "SELECT id FROM aufgaben WHERE account=?1 AND ((?2<>'' AND quelle_nachricht=?2) OR "
      "lower(trim(titel))=lower(trim(?3))) LIMIT 1",
      [](korbel_store::sqlite::Anweisung& st) { return st.text(0); }, *konto_wahl, quelle, titel);
  if (!zeile) return Werkzeugergebnis::fehler(zeile.error().meldung);
  if (!*zeile) return std::nullopt;
  return Werkzeugergebnis::ok(
      Json{{"kennung", **zeile}, {"bereitsVorhanden", true}, {"hinweis", "Keine doppelte Aufgabe angelegt."}});
}

Werkzeugergebnis laufen(AppState& zustand, std::string_view name, const Json& argumente) {
  const int64_t jetzt = std::max<int64_t>(0, korbel_basis::now_ms());
  if (anbindungen::ist_anbindung(name)) {
    auto r = anbindungen::ausfuehren(zustand.verzeichnis, name, argumente);
    if (!r) return Werkzeugergebnis::fehler(r.error());
    return Werkzeugergebnis::ok(std::move(*r));
  }
  if (name == "mail.senden" || name == "mail.entwurf") return mail::ausfuehren(zustand, name, argumente);
  if (name == "anbindungen.liste") return anbindungen::liste(zustand.verzeichnis);
  const auto konto = text_arg(argumente, "konto");
  if (name == "mail.anhang_lesen") return mail::anhang_lesen(zustand, argumente);
  if (name == "mail.anhang_speichern") return mail::anhang_speichern(zustand, argumente);
  if (name == "kontakte.entfernen" || name == "aufgaben.entfernen" || name == "notizen.entfernen")
    return entfernen(zustand, name, konto, argumente);
  if (name == "aufgaben.speichern" && !text_arg(argumente, "kennung"))
    if (auto doppelt = doppelte_aufgabe(zustand, konto, argumente)) return std::move(*doppelt);

  // The agent reaches only the tools it was shown; anything else is refused here as well as at the step.
  if (!katalog::erlaubt(name))
    return Werkzeugergebnis::fehler(wz::Absage(wz::absage::Unbekannt{std::string(name)}).text());
  switch (ruf::weg(name)) {
    case ruf::Weg::Leser: {
      auto leser = korbel_app::sicht::Leser::oeffnen(zustand.verzeichnis);
      if (!leser) return Werkzeugergebnis::fehler(leser.error().text());
      auto r = ruf::am_leser(*leser, name, argumente, jetzt);
      if (!r) return Werkzeugergebnis::fehler(r.error().text());
      if (!nur_lesend(name)) stand_erhoehen(zustand);
      return Werkzeugergebnis::ok(std::move(*r));
    }
    case ruf::Weg::Kern: {
      auto versuch = zustand.kern->versuchen();
      if (!versuch || !*versuch) return Werkzeugergebnis::besetzt();
      auto leser = korbel_app::sicht::Leser::oeffnen(zustand.verzeichnis);
      if (!leser) return Werkzeugergebnis::fehler(leser.error().text());
      auto r = ruf::am_kern(***versuch, *leser, name, argumente, jetzt);
      if (!r) return Werkzeugergebnis::fehler(r.error().text());
      stand_erhoehen(zustand);
      return Werkzeugergebnis::ok(std::move(*r));
    }
    case ruf::Weg::Huelle: break;
  }
  return Werkzeugergebnis::fehler(std::string(kNochNichtVerfuegbar));
}

}  // namespace

Werkzeugergebnis werkzeug(AppState& zustand, std::string_view name, const Json& argumente) {
  auto r = laufen(zustand, name, argumente);
  // A mail change goes to the server as promptly as one made in the mail view.
  if (r.art == Werkzeugergebnis::Art::Wert) korbel::werkzeug::nachziehen(korbel::werkzeug::griffe(zustand), name);
  return r;
}

}  // namespace korbel::mitarbeiter
