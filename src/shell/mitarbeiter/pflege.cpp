// Maintenance commands with undo on the threads of a topic, and the care state of facts.
#include <fmt/core.h>

#include <map>

#include "basis/unicode.hpp"
#include "shell/mitarbeiter/intern.hpp"
#include "shell/mitarbeiter/speicher.hpp"

namespace korbel::mitarbeiter::speicher {

namespace sql = korbel_store::sqlite;
namespace u = korbel_basis::unicode;
namespace pf = kontext::pflege;
using namespace intern;

namespace {

constexpr std::string_view kAnbindungGeaendert =
    "Anbindung wurde geändert, deaktiviert oder ist nicht verfügbar. Fachreferenz vor einer neuen Bestätigung "
    "prüfen.";
constexpr std::string_view kErneutPruefen =
    "Diese Erinnerung ist abgelaufen, ungeprüft oder ihre Quelle weicht ab. Nicht als aktuellen Fachsystemstand "
    "verwenden. Mit gedaechtnis.pruefen nachprüfen; bei weiter bestehender Abweichung klären.";

const std::string kMenge = std::string(kBereich);

const pf::AnbindungWerkzeug* werkzeug_von(const pf::AnbindungKonfiguration& k, std::string_view anbindung,
                                          std::string_view werkzeug, const pf::AnbindungVerbindung** verbindung) {
  for (const auto& v : k.verbindungen) {
    if (v.kennung != anbindung) continue;
    for (const auto& w : v.werkzeuge) {
      if (w.kennung == werkzeug) {
        if (verbindung) *verbindung = &v;
        return &w;
      }
    }
  }
  return nullptr;
}

// The stored care settings and the last source check of one fact.
struct Pflege {
  bool wichtig = false;
  std::optional<int64_t> gueltig_bis;
  int64_t intervall = 30;
  std::optional<std::string> referenz;
  std::optional<int64_t> geprueft;
  int64_t version = 0;
  std::string status = "ungeprueft";
  std::string hinweis;
  std::string stand;
};
using Pflegezeile = std::pair<int64_t, Pflege>;

constexpr std::string_view kPflegeZeilen =
    "SELECT erinnerung,wichtig,gueltig_bis,intervall,referenz,geprueft,version,status,hinweis,stand FROM "
    "gedaechtnis_pflege";

sql::Ergebnis<Pflegezeile> pflegezeile(sql::Anweisung& st) {
  sql::Zeile z(st);
  Pflegezeile r;
  r.first = z.ganzzahl();
  r.second.wichtig = z.wahr();
  r.second.gueltig_bis = z.ganzzahl_opt();
  r.second.intervall = z.ganzzahl();
  r.second.referenz = z.text_opt();
  r.second.geprueft = z.ganzzahl_opt();
  r.second.version = z.ganzzahl();
  r.second.status = z.text();
  r.second.hinweis = z.text();
  r.second.stand = z.text();
  return z.ergebnis(std::move(r));
}

// The care state of a fact from its stored care row, its current version, the time and the integrations.
Json pflege_info_aus(const Pflege& p, int64_t aktuell, int64_t jetzt,
                     const std::optional<pf::AnbindungKonfiguration>& konf) {
  const bool abgelaufen = p.gueltig_bis && jetzt >= *p.gueltig_bis;
  std::optional<pf::Fachreferenz> referenz;
  if (p.referenz) referenz = pf::Fachreferenz::aus_json(json_oder_null(*p.referenz));
  std::string zustand;
  std::string hinweis = p.hinweis;
  if (!referenz) {
    zustand = abgelaufen ? "abgelaufen" : "aus_chat";
  } else {
    bool anbindung_gut = false;
    if (konf) {
      const pf::AnbindungVerbindung* v = nullptr;
      const auto* w = werkzeug_von(*konf, referenz->anbindung, referenz->werkzeug, &v);
      anbindung_gut = w && w->aktiv && v->aktiv && w->wirkung == "lesen" && v->stand == p.stand;
    }
    if (!anbindung_gut) hinweis = kAnbindungGeaendert;
    if (anbindung_gut && p.status == "bestaetigt" && p.version == aktuell && p.geprueft) {
      const int64_t spanne = p.intervall > INT64_MAX / 86'400'000 ? INT64_MAX : p.intervall * 86'400'000;
      const int64_t bis = *p.geprueft > INT64_MAX - spanne ? INT64_MAX : *p.geprueft + spanne;
      zustand = abgelaufen ? "abgelaufen" : (jetzt < bis ? "feld_bestaetigt" : "pruefen");
    } else {
      zustand = abgelaufen ? "abgelaufen" : "pruefen";
    }
  }
  const bool erneut = zustand == "abgelaufen" || zustand == "pruefen";
  return Json{{"erneutPruefen", erneut},
              {"geprueftAm", p.geprueft ? Json(*p.geprueft) : Json(nullptr)},
              {"gepruefteVersion", p.version},
              {"gueltigBis", p.gueltig_bis ? Json(*p.gueltig_bis) : Json(nullptr)},
              {"hinweis", hinweis},
              {"intervallTage", p.intervall},
              {"pruefstatus", p.status},
              {"referenz", referenz ? referenz->als_json() : Json(nullptr)},
              {"wichtig", p.wichtig},
              {"zustand", zustand}};
}

bool ist_liste_von(const Json& wert, std::size_t laenge) {
  if (!wert.is_array()) return false;
  for (const auto& e : wert) {
    if (!e.is_array() || e.size() != laenge) return false;
  }
  return true;
}

}  // namespace

// ---- maintenance ----

Ergebnis<void> Speicher::pflege_befehl(int64_t erwartete_revision, const pf::Befehl& befehl,
                                       const std::filesystem::path& verzeichnis) {
  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  auto revision = gedaechtnis_revision();
  if (!revision) return std::unexpected(revision.error());
  if (*revision != erwartete_revision) return std::unexpected("Gedächtnis wurde inzwischen geändert. Bitte neu laden.");

  std::optional<std::string> protokoll;  // the description of a structural change
  Json vorher;
  auto schnappschuss = [&]() -> Ergebnis<void> {
    auto s = faden_snapshot();
    if (!s) return std::unexpected(s.error());
    vorher = std::move(*s);
    return {};
  };
  if (const auto* e = std::get_if<pf::Einstellen>(&befehl)) {
    MA_PRUEFEN(pflege_einstellen(e->id, e->einstellung, verzeichnis));
  } else if (const auto* r = std::get_if<pf::Rueckgaengig>(&befehl)) {
    MA_PRUEFEN(pflege_rueckgaengig(r->id, erwartete_revision));
  } else if (std::holds_alternative<pf::IndexLeeren>(befehl)) {
    MA_PRUEFEN(ok(db_.ausfuehren(
        "DELETE FROM gedaechtnis_vektoren WHERE version IN (SELECT v.id FROM gedaechtnis_versionen v JOIN "
        "gedaechtnis_erinnerungen e ON e.id=v.erinnerung JOIN gespraech_themen g ON g.gespraech=e.gespraech WHERE "
        "g.thema=(SELECT thema FROM gespraech_themen WHERE gespraech=?))",
        gespraech_)));
  } else if (const auto* z = std::get_if<pf::Zuordnen>(&befehl)) {
    MA_PRUEFEN(schnappschuss());
    MA_PRUEFEN(erinnerung_im_bereich(z->id));
    MA_PRUEFEN(faden_im_bereich(z->ziel));
    MA_PRUEFEN(faden_zuordnen(z->id, z->ziel));
    protokoll = "Erinnerung neu zugeordnet";
  } else if (const auto* a = std::get_if<pf::Abtrennen>(&befehl)) {
    MA_PRUEFEN(schnappschuss());
    MA_PRUEFEN(erinnerung_im_bereich(a->id));
    MA_PRUEFEN(titel_pruefen(a->titel, false, 0));
    MA_PRUEFEN(ok(db_.ausfuehren("INSERT INTO gedaechtnis_faeden(gespraech,titel) VALUES(?,?)", gespraech_,
                                 u::trimmen(a->titel))));
    MA_PRUEFEN(faden_zuordnen(a->id, db_.letzte_rowid()));
    protokoll = "Neuen Themenfaden abgetrennt";
  } else if (const auto* n = std::get_if<pf::Umbenennen>(&befehl)) {
    MA_PRUEFEN(schnappschuss());
    MA_PRUEFEN(faden_im_bereich(n->faden));
    MA_PRUEFEN(titel_pruefen(n->titel, true, n->faden));
    MA_PRUEFEN(ok(db_.ausfuehren("UPDATE gedaechtnis_faeden SET titel=? WHERE id=?", u::trimmen(n->titel), n->faden)));
    protokoll = "Themenfaden umbenannt";
  } else if (const auto* m = std::get_if<pf::Zusammenfuehren>(&befehl)) {
    MA_PRUEFEN(schnappschuss());
    MA_PRUEFEN(faden_im_bereich(m->quelle));
    MA_PRUEFEN(faden_im_bereich(m->ziel));
    if (m->quelle == m->ziel) return std::unexpected("Zwei verschiedene Themenfäden auswählen.");
    MA_PRUEFEN(
        ok(db_.ausfuehren("UPDATE gedaechtnis_erinnerungen SET faden=?2 WHERE faden=?3 AND gespraech IN " + kMenge,
                          gespraech_, m->ziel, m->quelle)));
    MA_PRUEFEN(ok(db_.ausfuehren(
        "INSERT OR IGNORE INTO gedaechtnis_zuordnung SELECT nachricht,?2,sicherheit FROM gedaechtnis_zuordnung WHERE "
        "faden=?3 AND nachricht IN (SELECT id FROM nachrichten WHERE gespraech IN " +
            kMenge + ")",
        gespraech_, m->ziel, m->quelle)));
    MA_PRUEFEN(
        ok(db_.ausfuehren("DELETE FROM gedaechtnis_zuordnung WHERE faden=?2 AND nachricht IN (SELECT id FROM "
                          "nachrichten WHERE gespraech IN " +
                              kMenge + ")",
                          gespraech_, m->quelle)));
    MA_PRUEFEN(ok(db_.ausfuehren("INSERT INTO gedaechtnis_faden_alias VALUES(?,?)", m->quelle, m->ziel)));
    protokoll = "Themenfäden zusammengeführt";
  }
  MA_PRUEFEN(revision_erhoehen());
  if (protokoll) {
    auto neu = gedaechtnis_revision();
    if (!neu) return std::unexpected(neu.error());
    MA_PRUEFEN(ok(
        db_.ausfuehren("INSERT INTO gedaechtnis_pflege_protokoll(gespraech,revision,art,vorher,zeit) VALUES(?,?,?,?,?)",
                       gespraech_, *neu, *protokoll, kompakt(vorher), uhr_ms())));
  }
  return festschreiben(*t);
}

Ergebnis<std::vector<Json>> Speicher::pflege_protokoll() {
  auto revision = gedaechtnis_revision();
  if (!revision) return std::unexpected(revision.error());
  return w(db_.alle(
      "SELECT id,revision,art,zeit,rueckgaengig FROM gedaechtnis_pflege_protokoll WHERE gespraech=? ORDER BY id DESC "
      "LIMIT 20",
      [&](sql::Anweisung& st) {
        sql::Zeile z(st);
        Json o;
        o["id"] = z.ganzzahl();
        const int64_t r = z.ganzzahl();
        o["art"] = z.text();
        o["zeit"] = z.ganzzahl();
        const bool rueckgaengig = z.wahr();
        o["rueckgaengigMoeglich"] = r == *revision && !rueckgaengig;
        return z.ergebnis(std::move(o));
      },
      gespraech_));
}

Ergebnis<void> Speicher::pflege_rueckgaengig(int64_t id, int64_t erwartete_revision) {
  auto text = db_.erste(
      "SELECT vorher FROM gedaechtnis_pflege_protokoll WHERE id=? AND gespraech=? AND revision=? AND rueckgaengig=0",
      text0, id, gespraech_, erwartete_revision);
  if (!text) return std::unexpected(text.error().meldung);
  if (!*text) {
    return std::unexpected(
        "Seit dieser Änderung wurde weitergearbeitet. Bitte die aktuelle Zuordnung gezielt korrigieren.");
  }
  auto alt = json_lesen(**text);
  if (!alt) return std::unexpected(alt.error());
  if (!alt->is_object() || !ist_liste_von((*alt)["faeden"], 3) || !ist_liste_von((*alt)["erinnerungen"], 2) ||
      !ist_liste_von((*alt)["zuordnung"], 3) || !ist_liste_von((*alt)["aliases"], 2)) {
    return std::unexpected("Der gespeicherte Stand dieser Änderung ist unlesbar; nichts wurde zurückgenommen.");
  }
  auto jetzt = faden_snapshot();
  if (!jetzt) return std::unexpected(jetzt.error());
  const int64_t zeit = uhr_ms();
  for (const auto& f : (*jetzt)["faeden"]) {
    const int64_t faden = f[0].get<int64_t>();
    MA_PRUEFEN(
        ok(db_.ausfuehren("DELETE FROM gedaechtnis_zuordnung WHERE faden=?2 AND nachricht IN (SELECT id FROM "
                          "nachrichten WHERE gespraech IN " +
                              kMenge + ")",
                          gespraech_, faden)));
    MA_PRUEFEN(ok(db_.ausfuehren("DELETE FROM gedaechtnis_faden_alias WHERE quelle=?", faden)));
    MA_PRUEFEN(ok(db_.ausfuehren("UPDATE gedaechtnis_faeden SET titel=? WHERE id=?",
                                 fmt::format("__undo_{}_{}", faden, zeit), faden)));
  }
  try {
    for (const auto& f : (*alt)["faeden"]) {
      MA_PRUEFEN(ok(db_.ausfuehren("UPDATE gedaechtnis_faeden SET titel=? WHERE id=?", f[2].get<std::string>(),
                                   f[0].get<int64_t>())));
    }
    for (const auto& e : (*alt)["erinnerungen"]) {
      MA_PRUEFEN(ok(db_.ausfuehren("UPDATE gedaechtnis_erinnerungen SET faden=? WHERE id=?", e[1].get<int64_t>(),
                                   e[0].get<int64_t>())));
    }
    for (const auto& z : (*alt)["zuordnung"]) {
      MA_PRUEFEN(ok(db_.ausfuehren("INSERT INTO gedaechtnis_zuordnung VALUES(?,?,?)", z[0].get<int64_t>(),
                                   z[1].get<int64_t>(), z[2].get<double>())));
    }
    for (const auto& a : (*alt)["aliases"]) {
      MA_PRUEFEN(ok(
          db_.ausfuehren("INSERT INTO gedaechtnis_faden_alias VALUES(?,?)", a[0].get<int64_t>(), a[1].get<int64_t>())));
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  for (const auto& f : (*jetzt)["faeden"]) {
    bool bleibt = false;
    for (const auto& a : (*alt)["faeden"]) bleibt = bleibt || a[0] == f[0];
    if (!bleibt) MA_PRUEFEN(ok(db_.ausfuehren("DELETE FROM gedaechtnis_faeden WHERE id=?", f[0].get<int64_t>())));
  }
  return ok(db_.ausfuehren("UPDATE gedaechtnis_pflege_protokoll SET rueckgaengig=1 WHERE id=?", id));
}

Ergebnis<Json> Speicher::faden_snapshot() {
  auto faeden_liste = db_.alle(
      "SELECT f.id,f.gespraech,f.titel FROM gedaechtnis_faeden f JOIN gespraech_themen g ON g.gespraech=f.gespraech "
      "WHERE g.thema=(SELECT thema FROM gespraech_themen WHERE gespraech=?)",
      [](sql::Anweisung& st) {
        sql::Zeile z(st);
        auto id = z.ganzzahl();
        auto g = z.ganzzahl();
        auto titel = z.text();
        return z.ergebnis(Json::array({id, g, titel}));
      },
      gespraech_);
  if (!faeden_liste) return std::unexpected(faeden_liste.error().meldung);
  Json aus = {{"aliases", Json::array()},
              {"erinnerungen", Json::array()},
              {"faeden", Json::array()},
              {"zuordnung", Json::array()}};
  for (const auto& f : *faeden_liste) {
    const int64_t faden = f[0].get<int64_t>();
    auto zuordnung = db_.alle(
        "SELECT nachricht,faden,sicherheit FROM gedaechtnis_zuordnung WHERE faden=?2 AND nachricht IN (SELECT id FROM "
        "nachrichten WHERE gespraech IN " +
            kMenge + ")",
        [](sql::Anweisung& st) {
          sql::Zeile z(st);
          auto n = z.ganzzahl();
          auto fd = z.ganzzahl();
          auto s = z.gleitkomma();
          return z.ergebnis(Json::array({n, fd, s}));
        },
        gespraech_, faden);
    if (!zuordnung) return std::unexpected(zuordnung.error().meldung);
    for (auto& z : *zuordnung) aus["zuordnung"].push_back(std::move(z));
    auto erinnerungen = db_.alle(
        "SELECT id,faden FROM gedaechtnis_erinnerungen WHERE faden=?2 AND gespraech IN " + kMenge,
        [](sql::Anweisung& st) {
          sql::Zeile z(st);
          auto id = z.ganzzahl();
          auto fd = z.ganzzahl();
          return z.ergebnis(Json::array({id, fd}));
        },
        gespraech_, faden);
    if (!erinnerungen) return std::unexpected(erinnerungen.error().meldung);
    for (auto& e : *erinnerungen) aus["erinnerungen"].push_back(std::move(e));
    auto alias = db_.alle(
        "SELECT quelle,ziel FROM gedaechtnis_faden_alias WHERE quelle=?",
        [](sql::Anweisung& st) {
          sql::Zeile z(st);
          auto q = z.ganzzahl();
          auto zl = z.ganzzahl();
          return z.ergebnis(Json::array({q, zl}));
        },
        faden);
    if (!alias) return std::unexpected(alias.error().meldung);
    for (auto& a : *alias) aus["aliases"].push_back(std::move(a));
    aus["faeden"].push_back(f);
  }
  return aus;
}

Ergebnis<void> Speicher::faden_zuordnen(int64_t erinnerung, int64_t faden) {
  auto alt = zahl(db_, "SELECT faden FROM gedaechtnis_erinnerungen WHERE id=?", erinnerung);
  if (!alt) return std::unexpected(alt.error());
  MA_PRUEFEN(ok(db_.ausfuehren("UPDATE gedaechtnis_erinnerungen SET faden=? WHERE id=?", faden, erinnerung)));
  MA_PRUEFEN(ok(db_.ausfuehren(
      "INSERT OR IGNORE INTO gedaechtnis_zuordnung SELECT beleg,?2,1.0 FROM gedaechtnis_versionen WHERE erinnerung=?3 "
      "AND beleg IN (SELECT id FROM nachrichten WHERE gespraech IN " +
          kMenge + ")",
      gespraech_, faden, erinnerung)));
  return ok(db_.ausfuehren(
      "DELETE FROM gedaechtnis_zuordnung WHERE faden=?2 AND nachricht IN (SELECT beleg FROM gedaechtnis_versionen "
      "WHERE erinnerung=?3) AND nachricht IN (SELECT id FROM nachrichten WHERE gespraech IN " +
          kMenge +
          ") AND NOT EXISTS(SELECT 1 FROM gedaechtnis_versionen v JOIN gedaechtnis_erinnerungen e ON e.id=v.erinnerung "
          "WHERE v.beleg=gedaechtnis_zuordnung.nachricht AND e.faden=?2)",
      gespraech_, *alt, erinnerung));
}

Ergebnis<void> Speicher::titel_pruefen(std::string_view titel, bool ausnahme, int64_t ausgenommen) {
  if (u::skalare_zaehlen(titel) > 120 || u::trimmen(titel).empty()) {
    return std::unexpected("Thementitel braucht 1–120 Zeichen.");
  }
  auto liste = db_.alle(
      "SELECT f.id,f.titel FROM gedaechtnis_faeden f JOIN gespraech_themen g ON g.gespraech=f.gespraech WHERE "
      "g.thema=(SELECT thema FROM gespraech_themen WHERE gespraech=?)",
      [](sql::Anweisung& st) {
        sql::Zeile z(st);
        auto id = z.ganzzahl();
        auto t = z.text();
        return z.ergebnis(std::pair{id, t});
      },
      gespraech_);
  if (!liste) return std::unexpected(liste.error().meldung);
  // The same folding as the analysis uses to find a thread by its title.
  const std::string gesucht = kontext::speicher::titel_falten(titel);
  const int64_t ohne = ausnahme ? ausgenommen : 0;
  for (const auto& [id, t] : *liste) {
    if (id != ohne && kontext::speicher::titel_falten(t) == gesucht) {
      return std::unexpected("Dieser Thementitel ist bereits vorhanden; bitte zuordnen oder zusammenführen.");
    }
  }
  return {};
}

// ---- care state ----

Ergebnis<int64_t> Speicher::erinnerung_im_bereich(int64_t erinnerung) {
  auto weg = bereinigt("erinnerung", erinnerung);
  if (!weg) return std::unexpected(weg.error());
  if (*weg) return std::unexpected("Diese Erinnerung wurde bereinigt.");
  auto aktuell = db_.erste(
      "SELECT e.aktuell FROM gedaechtnis_erinnerungen e JOIN gespraech_themen g ON g.gespraech=e.gespraech WHERE "
      "e.id=? AND g.thema=(SELECT thema FROM gespraech_themen WHERE gespraech=?)",
      zahl0, erinnerung, gespraech_);
  if (!aktuell) return std::unexpected(aktuell.error().meldung);
  if (!*aktuell) return std::unexpected("Erinnerung gehört nicht zu diesem Gesprächsbereich.");
  return **aktuell;
}

Ergebnis<void> Speicher::pflege_einstellen(int64_t erinnerung, const pf::PflegeEinstellung& e,
                                           const std::filesystem::path& verzeichnis) {
  auto zugeordnet = erinnerung_im_bereich(erinnerung);
  if (!zugeordnet) return std::unexpected(zugeordnet.error());
  if (e.intervallTage < 1 || e.intervallTage > 3650 ||
      (e.gueltigBis && (*e.gueltigBis < 0 || *e.gueltigBis > 253'402'300'799'999))) {
    return std::unexpected("Prüfabstand: 1–3650 Tage; Gültigkeitsdatum ist ungültig.");
  }
  std::optional<std::string> referenz;
  std::string stand;
  if (e.referenz) {
    if (auto f = e.referenz->pruefen()) return std::unexpected(*f);
    auto konf = pf::anbindungen_laden(verzeichnis);
    if (!konf) return std::unexpected(konf.error());
    bool verbunden = false;
    for (const auto& v : konf->verbindungen) verbunden = verbunden || v.kennung == e.referenz->anbindung;
    if (!verbunden) return std::unexpected("Bitte die Anbindung zuerst unter Anbindungen anlegen.");
    const pf::AnbindungVerbindung* verbindung = nullptr;
    const auto* werkzeug = werkzeug_von(*konf, e.referenz->anbindung, e.referenz->werkzeug, &verbindung);
    if (!werkzeug) return std::unexpected("Lesewerkzeug fehlt in dieser Anbindung.");
    if (werkzeug->wirkung != "lesen") {
      return std::unexpected("Quellenprüfung erlaubt ausschließlich als lesend eingerichtete Werkzeuge.");
    }
    if (konf->argumente_pruefen) {
      if (auto f = konf->argumente_pruefen(werkzeug->schema, e.referenz->argumente)) return std::unexpected(*f);
    }
    stand = verbindung->stand;
    referenz = kompakt(e.referenz->als_json());
  }
  return ok(db_.ausfuehren(
      "INSERT INTO gedaechtnis_pflege(erinnerung,wichtig,gueltig_bis,intervall,referenz,stand,zugeordnet) "
      "VALUES(?,?,?,?,?,?,?) ON CONFLICT(erinnerung) DO UPDATE SET wichtig=excluded.wichtig,gueltig_bis=excluded."
      "gueltig_bis,intervall=excluded.intervall,referenz=excluded.referenz,stand=excluded.stand,zugeordnet=excluded."
      "zugeordnet,geprueft=NULL,version=0,status='ungeprueft',hinweis=''",
      erinnerung, e.wichtig, e.gueltigBis, e.intervallTage, referenz, stand, *zugeordnet));
}

std::optional<pf::AnbindungKonfiguration> Speicher::pflege_konfiguration() {
  const std::string datei = db_.dateiname();
  if (datei.empty() || !korbel_basis::unicode::ist_gueltig(datei)) return std::nullopt;
  const auto verzeichnis = std::filesystem::path(datei).parent_path();
  if (verzeichnis.empty()) return std::nullopt;
  auto konf = pf::anbindungen_laden(verzeichnis);
  if (!konf) return std::nullopt;
  return std::move(*konf);
}

Ergebnis<Json> Speicher::pflege_info(int64_t erinnerung, int64_t aktuell, int64_t jetzt) {
  return pflege_info_mit_konfiguration(erinnerung, aktuell, jetzt, pflege_konfiguration());
}

Ergebnis<Json> Speicher::pflege_info_mit_konfiguration(int64_t erinnerung, int64_t aktuell, int64_t jetzt,
                                                       const std::optional<pf::AnbindungKonfiguration>& konf) {
  auto zeile = db_.erste(std::string(kPflegeZeilen) + " WHERE erinnerung=?", pflegezeile, erinnerung);
  if (!zeile) return std::unexpected(zeile.error().meldung);
  return pflege_info_aus(zeile->value_or(Pflegezeile{}).second, aktuell, jetzt, konf);
}

Ergebnis<void> Speicher::pflege_anreichern(std::vector<Json>& eintraege) {
  const int64_t jetzt = uhr_ms();
  const auto konf = pflege_konfiguration();
  // Care rows exist only for facts the user looked after; one read serves the whole list.
  auto zeilen = db_.alle(kPflegeZeilen, pflegezeile);
  if (!zeilen) return std::unexpected(zeilen.error().meldung);
  std::map<int64_t, Pflege> pflege;
  for (auto& [id, p] : *zeilen) pflege.emplace(id, std::move(p));
  for (auto& e : eintraege) {
    auto id = mitglied(e, "erinnerung");
    if (!id) id = mitglied(e, "id");
    if (!id) return std::unexpected("Erinnerung ohne Kennung.");
    const int64_t aktuell = mitglied(e, "aktuell").value_or(0);
    const auto gefunden = pflege.find(*id);
    e["pflege"] = pflege_info_aus(gefunden == pflege.end() ? Pflege{} : gefunden->second, aktuell, jetzt, konf);
    if (e.contains("version") && e["version"] != e.value("aktuell", Json(nullptr))) {
      e["pflege"]["zustand"] = "gegenbehauptung";
      e["pflege"]["erneutPruefen"] = true;
    }
    if (e["pflege"]["erneutPruefen"] == Json(true)) e["hinweis"] = kErneutPruefen;
  }
  return {};
}

}  // namespace korbel::mitarbeiter::speicher
