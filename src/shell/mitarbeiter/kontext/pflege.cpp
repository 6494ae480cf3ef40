#include "shell/mitarbeiter/kontext/pflege.hpp"

#include <mutex>

#include "basis/json/baum.hpp"
#include "basis/uhr.hpp"
#include "shell/mitarbeiter/speicher.hpp"
#include "store/sqlite.hpp"

namespace korbel::mitarbeiter::kontext::pflege {

namespace sql = korbel_store::sqlite;
using Json = nlohmann::json;
using korbel::mitarbeiter::speicher::Speicher;

namespace {

std::mutex abrufer_sperre;
Abrufer& abrufer_ablage() {
  static Abrufer a;
  return a;
}

struct Gefunden {
  AnbindungVerbindung verbindung;
  AnbindungWerkzeug werkzeug;
};

// The connection and reading tool a reference names, both active; a German error otherwise.
std::expected<Gefunden, std::string> finden(const std::filesystem::path& verzeichnis, const Fachreferenz& r) {
  auto konf = anbindungen_laden(verzeichnis);
  if (!konf) return std::unexpected(konf.error());
  for (const auto& v : konf->verbindungen) {
    if (v.kennung != r.anbindung) continue;
    if (!v.aktiv) return std::unexpected("Anbindung ist nicht aktiv.");
    for (const auto& w : v.werkzeuge) {
      if (w.kennung != r.werkzeug) continue;
      if (!w.aktiv) return std::unexpected("Werkzeug ist nicht aktiv.");
      // Source checks only read: a tool that changes the outside system is never called.
      if (w.wirkung != "lesen") return std::unexpected("Werkzeug ist nicht lesend.");
      return Gefunden{v, w};
    }
    return std::unexpected("Werkzeug ist nicht vorhanden.");
  }
  return std::unexpected("Anbindung ist nicht vorhanden.");
}

}  // namespace

void abrufer_setzen(Abrufer abrufer) {
  std::lock_guard g(abrufer_sperre);
  abrufer_ablage() = std::move(abrufer);
}

std::expected<std::string, std::string> AnbindungenLeser::stand(const Fachreferenz& referenz) {
  auto g = finden(verzeichnis_, referenz);
  if (!g) return std::unexpected(g.error());
  return g->verbindung.stand;
}

std::expected<Json, std::string> AnbindungenLeser::lesen(const Fachreferenz& referenz, const std::string& erwartet) {
  auto g = finden(verzeichnis_, referenz);
  if (!g) return std::unexpected(g.error());
  if (g->verbindung.stand != erwartet) return std::unexpected("Anbindung wurde geändert.");
  auto konf = anbindungen_laden(verzeichnis_);
  if (konf && konf->argumente_pruefen) {
    if (auto f = konf->argumente_pruefen(g->werkzeug.schema, referenz.argumente)) return std::unexpected(*f);
  }
  Abrufer abrufer;
  {
    std::lock_guard s(abrufer_sperre);
    abrufer = abrufer_ablage();
  }
  if (!abrufer) return std::unexpected("Anbindungen sind nicht verfügbar.");
  Json argumente = referenz.argumente;
  argumente["_pavonAnbindungStand"] = erwartet;
  auto ergebnis = abrufer(verzeichnis_, g->verbindung, g->werkzeug, argumente);
  if (!ergebnis) return std::unexpected(ergebnis.error());
  if (ergebnis->is_object()) {
    if (auto it = ergebnis->find("inhalt"); it != ergebnis->end()) return *it;
  }
  return Json(nullptr);
}

std::expected<Json, std::string> quelle_pruefen(Speicher& speicher, int64_t erinnerung, QuellenLeser& leser,
                                                int64_t jetzt) {
  auto revision = speicher.gedaechtnis_revision();
  if (!revision) return std::unexpected(revision.error());
  auto aktuell = speicher.erinnerung_im_bereich(erinnerung);
  if (!aktuell) return std::unexpected(aktuell.error());
  auto fakten = speicher.fakten();
  if (!fakten) return std::unexpected(fakten.error());
  bool gefunden = false;
  for (const auto& f : *fakten) {
    gefunden =
        gefunden || (f.value("erinnerung", Json()) == Json(erinnerung) && f.value("version", Json()) == Json(*aktuell));
  }
  if (!gefunden) return std::unexpected("Ausgeschlossene Erinnerungen oder Quellen werden nicht geprüft.");

  auto& db = speicher.verbindung();
  auto zeile = db.erste(
      "SELECT referenz,stand,zugeordnet FROM gedaechtnis_pflege WHERE erinnerung=? AND referenz IS NOT NULL",
      [](sql::Anweisung& st) {
        sql::Zeile z(st);
        auto referenz = z.text();
        auto stand = z.text();
        auto zugeordnet = z.ganzzahl();
        return z.ergebnis(std::tuple{referenz, stand, zugeordnet});
      },
      erinnerung);
  constexpr std::string_view kKeineQuelle = "Für diese Erinnerung ist keine Fachquelle eingerichtet.";
  if (!zeile || !*zeile) return std::unexpected(std::string(kKeineQuelle));
  const auto& [text, gespeichert, zugeordnet] = **zeile;
  if (zugeordnet != *aktuell) {
    return std::unexpected(
        "Die Aussage wurde geändert. Bitte den Vergleichswert für die aktuelle Version prüfen und die Fachreferenz neu "
        "speichern.");
  }
  // A stored reference that no longer reads as one counts as none, as in the care state.
  const auto roh = korbel_basis::json::lesen(text);
  const auto referenz = roh ? Fachreferenz::aus_json(*roh) : std::nullopt;
  if (!referenz) return std::unexpected(std::string(kKeineQuelle));
  if (auto f = referenz->pruefen()) return std::unexpected(*f);

  // The guarded read: the connection's fingerprint before, inside and after the call must be the saved one.
  auto gelesen = [&]() -> std::expected<Json, std::string> {
    auto vorher = leser.stand(*referenz);
    if (!vorher) return std::unexpected(vorher.error());
    if (*vorher != gespeichert) return std::unexpected("Anbindung wurde geändert.");
    auto antwort = leser.lesen(*referenz, gespeichert);
    if (!antwort) return std::unexpected(antwort.error());
    auto nachher = leser.stand(*referenz);
    if (!nachher) return std::unexpected(nachher.error());
    if (*nachher != gespeichert) return std::unexpected("Anbindung wurde geändert.");
    return antwort;
  }();
  const auto [status, hinweis] =
      gelesen ? referenz->bewerten(*gelesen)
              : std::pair<std::string, std::string>{"nicht_verfuegbar", std::string(kNichtSicher)};

  auto t = sql::Transaktion::beginnen(db, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error().meldung);
  auto jetzt_revision = speicher.gedaechtnis_revision();
  if (!jetzt_revision) return std::unexpected(jetzt_revision.error());
  auto jetzt_aktuell = speicher.erinnerung_im_bereich(erinnerung);
  if (!jetzt_aktuell) return std::unexpected(jetzt_aktuell.error());
  if (*jetzt_revision != *revision || *jetzt_aktuell != *aktuell) {
    return std::unexpected("Erinnerung wurde während der Quellenprüfung geändert; Ergebnis verworfen.");
  }
  if (auto r = db.ausfuehren("UPDATE gedaechtnis_pflege SET geprueft=?,version=?,status=?,hinweis=? WHERE erinnerung=?",
                             jetzt, *aktuell, status, hinweis, erinnerung);
      !r) {
    return std::unexpected(r.error().meldung);
  }
  if (auto r = speicher.revision_erhoehen(); !r) return std::unexpected(r.error());
  auto neu = speicher.gedaechtnis_revision();
  if (!neu) return std::unexpected(neu.error());
  if (auto r = t->festschreiben(); !r) return std::unexpected(r.error().meldung);
  auto info = speicher.pflege_info(erinnerung, *aktuell, std::max<int64_t>(korbel_basis::now_ms(), 0));
  if (!info) return std::unexpected(info.error());
  Json aus = Json::object();
  aus["erinnerung"] = erinnerung;
  aus["hinweis"] = hinweis;
  aus["pflege"] = std::move(*info);
  aus["revision"] = *neu;
  return aus;
}

}  // namespace korbel::mitarbeiter::kontext::pflege
