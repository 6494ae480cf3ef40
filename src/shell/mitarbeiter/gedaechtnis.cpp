// Memory topics, revision, compacted sections and stored objects; lock marks, activity stamps and the thread
// lookup of a topic.
#include <fmt/core.h>

#include "basis/sha256.hpp"
#include "basis/unicode.hpp"
#include "shell/mitarbeiter/intern.hpp"
#include "shell/mitarbeiter/speicher.hpp"

namespace korbel::mitarbeiter::speicher {

namespace sql = korbel_store::sqlite;
namespace u = korbel_basis::unicode;
using namespace intern;

// ---- revision and topic ----

Ergebnis<void> Speicher::revision_pruefen(std::optional<int64_t> erwartete_revision) {
  if (!erwartete_revision) return {};
  auto revision = gedaechtnis_revision();
  if (!revision) return std::unexpected(revision.error());
  if (*revision != *erwartete_revision)
    return std::unexpected("Gedächtnis wurde inzwischen geändert. Bitte neu laden.");
  return {};
}

Ergebnis<int64_t> Speicher::gedaechtnis_revision() {
  auto text = meta("gedaechtnisRevision");
  if (!text) return std::unexpected(text.error());
  if (!*text) return 0;
  return dezimal(**text).value_or(0);
}

Ergebnis<void> Speicher::revision_erhoehen() {
  MA_PRUEFEN(aufbewahrung_beruehren(gespraech_));
  auto r = gedaechtnis_revision();
  if (!r) return std::unexpected(r.error());
  return setzen("gedaechtnisRevision", std::to_string(*r + 1));
}

Ergebnis<Json> Speicher::thema() {
  auto zeile = db_.erste(
      "SELECT t.id,t.titel FROM gespraech_themen g JOIN gedaechtnis_themen t ON t.id=g.thema WHERE g.gespraech=?",
      objekt({"id", "titel"}), gespraech_);
  if (!zeile) return std::unexpected(zeile.error().meldung);
  if (!*zeile) return std::unexpected(std::string(kKeineZeile));
  return std::move(**zeile);
}

Ergebnis<void> Speicher::thema_verbinden(int64_t thema, std::optional<int64_t> erwartete_revision) {
  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  if (auto r = revision_pruefen(erwartete_revision); !r) return r;
  auto da = wahr(db_, "SELECT EXISTS(SELECT 1 FROM gedaechtnis_themen WHERE id=?)", thema);
  if (!da) return std::unexpected(da.error());
  if (!*da) return std::unexpected("Thema nicht gefunden.");
  auto offen = wahr(db_,
                    "SELECT EXISTS(SELECT 1 FROM arbeit WHERE gespraech=? AND status IN "
                    "('wartet','laeuft','freigabe','budget','pausiert'))",
                    gespraech_);
  if (!offen) return std::unexpected(offen.error());
  if (*offen) {
    return std::unexpected("Bitte laufende Aufträge dieses Gesprächs vor dem Themenwechsel abschließen oder stoppen.");
  }
  MA_PRUEFEN(ok(db_.ausfuehren("UPDATE gespraech_themen SET thema=? WHERE gespraech=?", thema, gespraech_)));
  MA_PRUEFEN(revision_erhoehen());
  MA_PRUEFEN(setzen(fmt::format("kontextStand:{}", gespraech_), ""));
  return festschreiben(*t);
}

Ergebnis<int64_t> Speicher::kompakt_grenze() {
  return zahl(db_,
              "SELECT coalesce(min(coalesce(json_extract(inhalt,'$.nachricht'),0)),9223372036854775807) FROM arbeit "
              "WHERE gespraech=? AND art='chat' AND status IN ('wartet','laeuft','freigabe','budget','pausiert')",
              gespraech_);
}

Ergebnis<int64_t> Speicher::letzte_verdichtung() {
  return zahl(db_, "SELECT coalesce(max(bis),0) FROM gedaechtnis_abschnitte WHERE gespraech=?", gespraech_);
}

Ergebnis<void> Speicher::verdichtung_speichern(const std::vector<Json>& quellen, const kontext::Verdichtung& v,
                                               int64_t erwartete_grenze, int64_t erwartete_revision,
                                               std::string_view modell, int64_t zeit) {
  std::vector<int64_t> ids;
  for (const auto& q : quellen) {
    if (auto id = mitglied(q, "id")) ids.push_back(*id);
  }
  if (ids.empty() || ids != v.behandelteNachrichten || u::trimmen(v.zusammenfassung).empty() ||
      u::skalare_zaehlen(v.zusammenfassung) > 4000 || v.notizen.size() > 24) {
    return std::unexpected("Die Verdichtung deckt die Originalnachrichten nicht vollständig ab.");
  }
  for (const auto& n : v.notizen) {
    const bool art = n.art == "fakt" || n.art == "offen" || n.art == "widerspruch" || n.art == "entscheidung";
    bool belegt = !n.belege.empty();
    for (auto b : n.belege) belegt = belegt && std::find(ids.begin(), ids.end(), b) != ids.end();
    if (!art || u::trimmen(n.text).empty() || u::skalare_zaehlen(n.text) > 1000 || !belegt) {
      return std::unexpected("Ein Gedächtniseintrag hat keinen gültigen Originalbeleg.");
    }
  }
  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  auto grenze = letzte_verdichtung();
  if (!grenze) return std::unexpected(grenze.error());
  auto revision = gedaechtnis_revision();
  if (!revision) return std::unexpected(revision.error());
  if (*grenze != erwartete_grenze || *revision != erwartete_revision) {
    return std::unexpected("Das Gedächtnis wurde inzwischen geändert; die alte Verdichtung wurde verworfen.");
  }
  auto aktuell = kontext_nachrichten(ids.back());
  if (!aktuell) return std::unexpected(aktuell.error());
  auto offen = kompakt_grenze();
  if (!offen) return std::unexpected(offen.error());
  if (*aktuell != quellen || ids.back() >= *offen) {
    return std::unexpected("Gespräch oder laufende Arbeit hat sich geändert; Originale bleiben erhalten.");
  }
  Json quellen_liste = Json::array();
  for (const auto& q : quellen) quellen_liste.push_back(q);
  const std::string hash = korbel_basis::sha256::hex(kompakt(quellen_liste));
  MA_PRUEFEN(ok(db_.ausfuehren(
      "INSERT INTO gedaechtnis_abschnitte(gespraech,von,bis,inhalt,quelle_hash,modell,zeit) VALUES(?,?,?,?,?,?,?)",
      gespraech_, ids.front(), ids.back(), v.als_text(), hash, modell, zeit)));
  // The summary is the model's words about the covered messages: it keeps their mark, whoever asked for it.
  auto fremd =
      wahr(db_, "SELECT EXISTS(SELECT 1 FROM nachrichten WHERE gespraech=? AND id BETWEEN ? AND ? AND fremd<>0)",
           gespraech_, ids.front(), ids.back());
  if (!fremd) return std::unexpected(fremd.error());
  MA_PRUEFEN(nachricht_in(db_, "zusammenfassung",
                          fmt::format("{}\n\nVerdichteter Abschnitt: Nachrichten {}–{}. Originale bleiben im "
                                      "Themenarchiv; spätere Runden bleiben im Arbeitskontext.",
                                      v.zusammenfassung, ids.front(), ids.back()),
                          zeit, gespraech_, *fremd));
  return festschreiben(*t);
}

Ergebnis<void> Speicher::abschnitt_sperren(int64_t id, bool gesperrt, std::optional<int64_t> erwartete_revision) {
  auto weg = bereinigt("abschnitt", id);
  if (!weg) return std::unexpected(weg.error());
  if (*weg) return std::unexpected("Dieser Abschnitt wurde bereinigt und kann nicht wieder aktiviert werden.");
  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  if (auto r = revision_pruefen(erwartete_revision); !r) return r;
  auto n = db_.ausfuehren("UPDATE gedaechtnis_abschnitte SET gesperrt=? WHERE id=?", gesperrt, id);
  if (!n) return std::unexpected(n.error().meldung);
  if (*n == 0) return std::unexpected("Abschnitt nicht gefunden.");
  MA_PRUEFEN(revision_erhoehen());
  auto gespraech = zahl(db_, "SELECT gespraech FROM gedaechtnis_abschnitte WHERE id=?", id);
  if (!gespraech) return std::unexpected(gespraech.error());
  MA_PRUEFEN(aufbewahrung_beruehren(*gespraech));
  return festschreiben(*t);
}

Ergebnis<int64_t> Speicher::objekt_speichern(int64_t arbeit, int64_t position, const Json& wert) {
  const std::string text = kompakt(wert);
  const std::string hash = korbel_basis::sha256::hex(text);
  MA_PRUEFEN(ok(db_.ausfuehren(
      "INSERT OR IGNORE INTO gedaechtnis_objekte(gespraech,arbeit,position,inhalt,hash) VALUES(?,?,?,?,?)", gespraech_,
      arbeit, position, text, hash)));
  return zahl(db_, "SELECT id FROM gedaechtnis_objekte WHERE arbeit=? AND position=? AND hash=?", arbeit, position,
              hash);
}

// ---- marks, activity, threads ----

Ergebnis<bool> Speicher::bereinigt(std::string_view art, int64_t id) {
  return wahr(db_, "SELECT EXISTS(SELECT 1 FROM gedaechtnis_entfernt WHERE art=? AND id=?)", art, id);
}

Ergebnis<bool> Speicher::ged_beleg_erlaubt(int64_t nachricht) {
  return wahr(db_,
              "SELECT EXISTS(SELECT 1 FROM nachrichten n WHERE id=? AND n.id>coalesce((SELECT bis FROM "
              "gedaechtnis_bereinigt WHERE gespraech=n.gespraech),0))",
              nachricht);
}

Ergebnis<void> Speicher::aufbewahrung_beruehren(int64_t gespraech) {
  return ok(db_.ausfuehren(
      "INSERT INTO gedaechtnis_aktivitaet VALUES(?,?) ON CONFLICT(gespraech) DO UPDATE SET zeit=excluded.zeit",
      gespraech, uhr_ms()));
}

Ergebnis<std::vector<Json>> Speicher::faeden() {
  return w(db_.alle(
      "SELECT f.id,f.titel,count(z.nachricht) FROM gedaechtnis_faeden f "
      "JOIN gespraech_themen g ON g.gespraech=f.gespraech LEFT JOIN gedaechtnis_zuordnung z ON z.faden=f.id "
      "WHERE g.thema=(SELECT thema FROM gespraech_themen WHERE gespraech=?) AND NOT EXISTS(SELECT 1 FROM "
      "gedaechtnis_entfernt x WHERE x.art='faden' AND x.id=f.id) AND NOT EXISTS(SELECT 1 FROM gedaechtnis_faden_alias "
      "a WHERE a.quelle=f.id) GROUP BY f.id ORDER BY max(z.nachricht) DESC",
      objekt({"id", "titel", "nachrichten"}), gespraech_));
}

Ergebnis<void> Speicher::faden_im_bereich(int64_t faden) {
  auto liste = faeden();
  if (!liste) return std::unexpected(liste.error());
  for (const auto& f : *liste) {
    if (mitglied(f, "id") == faden) return {};
  }
  return std::unexpected("Themenfaden gehört nicht zum aktiven Gesprächsbereich.");
}

Ergebnis<int64_t> Speicher::faden_ziel(int64_t faden) {
  int64_t aktuell = faden;
  for (int i = 0; i < 100; ++i) {
    auto ziel = db_.erste("SELECT ziel FROM gedaechtnis_faden_alias WHERE quelle=?", zahl0, aktuell);
    if (!ziel) return std::unexpected(ziel.error().meldung);
    if (!*ziel) {
      MA_PRUEFEN(faden_im_bereich(aktuell));
      return aktuell;
    }
    aktuell = **ziel;
  }
  return std::unexpected("Ungültige Themenverknüpfung.");
}

}  // namespace korbel::mitarbeiter::speicher
