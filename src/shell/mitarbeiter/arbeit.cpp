// Settings, meta values, daily budget, the work queue with restart recovery, and the action log with approvals.
#include <fmt/core.h>

#include "basis/json/leser.hpp"
#include "basis/json/schreiber.hpp"
#include "basis/json/struktur.hpp"
#include "shell/mitarbeiter/intern.hpp"
#include "shell/mitarbeiter/speicher.hpp"

namespace korbel::mitarbeiter::speicher {

namespace js = korbel_basis::json;
namespace sql = korbel_store::sqlite;
using namespace intern;

namespace {

constexpr auto kEinstellungen = js::struktur<Einstellungen>(
    "struct Einstellungen", js::feld_vorgabe("aktiv", &Einstellungen::aktiv),
    js::feld_vorgabe("proaktiv", &Einstellungen::proaktiv),
    js::feld_vorgabe("persoenlichkeit", &Einstellungen::persoenlichkeit),
    js::feld_vorgabe("tageslimit", &Einstellungen::tageslimit), js::feld_vorgabe("kontext", &Einstellungen::kontext));

constexpr std::string_view kAbgelehnt =
    "Der Nutzer hat diese Aktion abgelehnt. Nicht erneut anfordern; mit anderen erlaubten Arbeitsschritten "
    "fortfahren.";

constexpr int64_t kFreigabeFensterMs = 900'000;

// The states in which an action's outcome is settled.
constexpr std::string_view kEndstatus =
    "('erledigt','abgelehnt','abgelaufen','ausgang_unbekannt','ausgang_pruefen','nicht_ausgefuehrt')";

// What the item that waited for an approval is told, by the state its action ended in.
std::string_view hinweis_zu(std::string_view status) {
  if (status == "abgelaufen") {
    return "Die Freigabe ist verfallen; nichts wurde ausgeführt. Nur auf eine neue Bitte des Nutzers erneut "
           "vorbereiten.";
  }
  if (status == "ausgang_unbekannt") {
    return "Ausgang unbekannt: Die Aktion lief, als sie unterbrochen wurde; sie kann ausgeführt worden sein oder "
           "nicht. Nicht wiederholen und keine Ersatzaktion versuchen; dem Nutzer genau das sagen.";
  }
  if (status == "ausgang_pruefen") {
    return "Ausgang unklar. Nicht wiederholen und keine Ersatzaktion versuchen; der Nutzer prüft den Bestand.";
  }
  if (status == "nicht_ausgefuehrt") return "Nicht ausgeführt. Nur auf eine neue Bitte des Nutzers erneut vorbereiten.";
  return "Bereits bearbeitet. Nicht wiederholen.";
}

// The plain words for a call whose outcome nobody knows: for a mail, that it may or may not have left.
std::string unbekannt_text(std::string_view werkzeug, const Json& argumente) {
  auto text_von = [&](const char* feld) {
    return argumente.is_object() && argumente.contains(feld) && argumente[feld].is_string()
               ? argumente[feld].get<std::string>()
               : std::string();
  };
  if (werkzeug == "mail.senden") {
    std::string an = text_von("an");
    if (argumente.is_object() && argumente.contains("an") && argumente["an"].is_array()) {
      for (const auto& e : argumente["an"]) {
        if (!e.is_string()) continue;
        an += (an.empty() ? "" : ", ") + e.get<std::string>();
      }
    }
    return fmt::format(
        "Ob die Mail „{}“{} gesendet wurde, ist unklar: Das Senden lief gerade, als es unterbrochen wurde. Sie kann "
        "das "
        "Haus verlassen haben oder auch nicht. Bitte im Postausgang und unter „Gesendete Elemente“ nachsehen, bevor du "
        "sie noch einmal sendest; ich sende sie nicht von selbst erneut.",
        text_von("betreff"), an.empty() ? std::string() : " an " + an);
  }
  return fmt::format(
      "Ob „{}“ ausgeführt wurde, ist unklar: Die Aktion lief gerade, als sie unterbrochen wurde. Bitte den Bestand "
      "prüfen; ich wiederhole sie nicht von selbst.",
      werkzeug);
}

// Sets the actions the query selects (running ones) to 'ausgang_unbekannt' and tells each one's conversation.
Ergebnis<void> unbekannt_setzen(sql::Verbindung& db, std::string_view auswahl, int64_t jetzt) {
  auto laufend =
      db.alle(fmt::format("SELECT id,werkzeug,argumente,gespraech FROM aktionen a WHERE {} ORDER BY id", auswahl),
              [](sql::Anweisung& st) {
                sql::Zeile z(st);
                auto id = z.ganzzahl();
                auto werkzeug = z.text();
                auto argumente = z.text();
                auto gespraech = z.ganzzahl();
                return z.ergebnis(std::tuple{id, werkzeug, argumente, gespraech});
              });
  if (!laufend) return std::unexpected(laufend.error().meldung);
  for (const auto& [id, werkzeug, argumente, gespraech] : *laufend) {
    MA_PRUEFEN(ok(db.ausfuehren("UPDATE aktionen SET status='ausgang_unbekannt' WHERE id=?", id)));
    // For a mail the notice quotes its subject and recipients as the model wrote them: like the action log they
    // come from, they count as outside content.
    MA_PRUEFEN(nachricht_in(db, "assistent", unbekannt_text(werkzeug, json_oder_null(argumente)), jetzt, gespraech,
                            werkzeug == "mail.senden"));
  }
  return {};
}

}  // namespace

Ergebnis<Einstellungen> Einstellungen::aus_text(std::string_view text) {
  js::Leser l(text);
  auto r = kEinstellungen.lesen(l);
  if (r) {
    if (auto e = l.ende(); !e) r = std::unexpected(std::move(e.error()));
  }
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

std::string Einstellungen::als_text() const {
  js::Schreiber s;
  s.objekt()
      .schluessel("aktiv")
      .wahr(aktiv)
      .schluessel("proaktiv")
      .wahr(proaktiv)
      .schluessel("persoenlichkeit")
      .text(persoenlichkeit)
      .schluessel("tageslimit")
      .zahl(tageslimit)
      .schluessel("kontext")
      .roh(kontext.als_text())
      .ende();
  return std::move(s).ergebnis();
}

// ---- settings, meta, budget ----

Ergebnis<Einstellungen> Speicher::einstellungen() {
  auto text = meta("einstellungen");
  if (!text) return std::unexpected(text.error());
  if (!*text) return Einstellungen{};
  return Einstellungen::aus_text(**text);
}

Ergebnis<std::optional<std::string>> Speicher::meta(std::string_view schluessel) {
  return w(db_.erste("SELECT wert FROM meta WHERE id=?", text0, schluessel));
}

Ergebnis<void> Speicher::setzen(std::string_view schluessel, std::string_view wert) {
  return ok(db_.ausfuehren("INSERT INTO meta VALUES (?1,?2) ON CONFLICT(id) DO UPDATE SET wert=excluded.wert",
                           schluessel, wert));
}

Ergebnis<std::optional<Json>> Speicher::live() {
  auto text = meta(fmt::format("live:{}", gespraech_));
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<Json>{};
  const Json wert = json_oder_null(*text);
  if (wert.is_null()) return std::optional<Json>{};
  const int64_t arbeit = mitglied(wert, "arbeit").value_or(0);
  auto laeuft = wahr(db_, "SELECT EXISTS(SELECT 1 FROM arbeit WHERE id=? AND gespraech=? AND status='laeuft')", arbeit,
                     gespraech_);
  if (!laeuft) return std::unexpected(laeuft.error());
  if (!*laeuft) return std::optional<Json>{};
  return std::optional<Json>(wert);
}

Ergebnis<bool> Speicher::budget(int64_t jetzt, uint32_t grenze) {
  const int64_t tag = jetzt / 86'400'000;
  MA_PRUEFEN(ok(db_.ausfuehren("INSERT OR IGNORE INTO verbrauch(tag) VALUES (?)", tag)));
  auto n = db_.ausfuehren("UPDATE verbrauch SET aufrufe=aufrufe+1 WHERE tag=? AND aufrufe<?", tag, grenze);
  if (!n) return std::unexpected(n.error().meldung);
  return *n > 0;
}

// ---- work queue ----

Ergebnis<void> Speicher::auftrag(std::string_view art, const Json& inhalt, int64_t jetzt) {
  return ok(db_.ausfuehren("INSERT INTO arbeit(art,inhalt,zeit,gespraech) VALUES (?,?,?,?)", art, kompakt(inhalt),
                           jetzt, gespraech_));
}

Ergebnis<std::optional<Arbeit>> Speicher::naechster() { return naechster_bis(uhr_ms()); }

Ergebnis<std::optional<Arbeit>> Speicher::naechster_bis(int64_t jetzt) {
  auto zeile = db_.erste(
      "SELECT id,art,json_set(inhalt,'$.gespraech',gespraech) FROM arbeit WHERE status='wartet' AND "
      "coalesce(json_extract(inhalt,'$.bereitMs'),0)<=? ORDER BY CASE art WHEN 'freigabe' THEN 0 WHEN 'chat' THEN 1 "
      "ELSE 2 END,id LIMIT 1",
      [](sql::Anweisung& st) {
        sql::Zeile z(st);
        auto id = z.ganzzahl();
        auto art = z.text();
        auto inhalt = z.text();
        return z.ergebnis(std::tuple{id, art, inhalt});
      },
      jetzt);
  if (!zeile) return std::unexpected(zeile.error().meldung);
  if (!*zeile) return std::optional<Arbeit>{};
  auto& [id, art, inhalt] = **zeile;
  auto wert = json_lesen(inhalt);
  if (!wert) return std::unexpected(wert.error());
  return std::optional<Arbeit>(Arbeit{id, art, std::move(*wert)});
}

Ergebnis<void> Speicher::fortsetzen(int64_t id, const Json& inhalt) {
  return ok(db_.ausfuehren("UPDATE arbeit SET inhalt=?,status='wartet' WHERE id=? AND status!='abgebrochen'",
                           kompakt(inhalt), id));
}

Ergebnis<void> Speicher::fremd_markieren(int64_t id) {
  return ok(db_.ausfuehren("UPDATE arbeit SET inhalt=json_set(inhalt,'$.fremdeDaten',json('true')) WHERE id=?", id));
}

Ergebnis<void> Speicher::status(int64_t id, std::string_view status) {
  return ok(db_.ausfuehren("UPDATE arbeit SET status=? WHERE id=? AND status!='abgebrochen'", status, id));
}

Ergebnis<bool> Speicher::abgebrochen(int64_t id) {
  return wahr(db_, "SELECT status='abgebrochen' FROM arbeit WHERE id=?", id);
}

Ergebnis<void> Speicher::abbrechen(int64_t jetzt) {
  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  MA_PRUEFEN(intern::auftraege_stoppen(db_, gespraech_, jetzt));
  return festschreiben(*t);
}

Ergebnis<void> Speicher::wiederanlauf(int64_t jetzt) {
  // One transaction: a crash or a failure half-way never leaves a half-recovered queue.
  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  MA_PRUEFEN(ok(db_.ausfuehren("DELETE FROM meta WHERE id LIKE 'live:%'")));
  auto n = db_.ausfuehren("UPDATE arbeit SET status='unterbrochen' WHERE status='laeuft'");
  if (!n) return std::unexpected(n.error().meldung);
  MA_PRUEFEN(unbekannt_setzen(db_, "status='laeuft'", jetzt));
  MA_PRUEFEN(ok(db_.ausfuehren("UPDATE aktionen SET status='abgelaufen' WHERE status IN ('freigabe','bestaetigt')")));
  MA_PRUEFEN(ok(db_.ausfuehren("UPDATE arbeit SET status='abgelaufen' WHERE art='freigabe' AND status='wartet'")));
  MA_PRUEFEN(nachmelden());
  MA_PRUEFEN(ok(db_.ausfuehren(
      "UPDATE arbeit SET status='wartet' WHERE status='unterbrochen' AND art!='freigabe' AND NOT EXISTS(SELECT 1 "
      "FROM aktionen WHERE arbeit=arbeit.id AND status IN ('ausgang_unbekannt','ausgang_pruefen'))")));
  if (*n > 0) {
    MA_PRUEFEN(nachricht_in(db_, "assistent",
                            "Eine Arbeit wurde beim Beenden unterbrochen. Bitte das Aktionsprotokoll prüfen; ich "
                            "wiederhole Schreibaktionen nicht automatisch.",
                            jetzt, gespraech_));
  }
  return festschreiben(*t);
}

Ergebnis<void> Speicher::nachmelden() {
  // The item waits for the newest action it logged; earlier ones of the same item were fed back long ago.
  auto ausgaenge = db_.alle(
      fmt::format("SELECT a.id,a.status,a.ergebnis FROM arbeit b JOIN aktionen a ON a.id=(SELECT max(id) FROM aktionen "
                  "WHERE arbeit=b.id) WHERE b.status='freigabe' AND a.status IN {} ORDER BY a.id",
                  kEndstatus),
      [](sql::Anweisung& st) {
        sql::Zeile z(st);
        auto id = z.ganzzahl();
        auto status = z.text();
        auto ergebnis = z.text_opt();
        return z.ergebnis(std::tuple{id, status, ergebnis});
      });
  if (!ausgaenge) return std::unexpected(ausgaenge.error().meldung);
  for (const auto& [id, status, ergebnis] : *ausgaenge) {
    const Json rueck = {{"ergebnis", json_oder_null(ergebnis)}, {"hinweis", hinweis_zu(status)}, {"status", status}};
    if (rueckmeldung(id, rueck)) continue;
    // An item whose stored content cannot take the outcome cannot go on; it must not hold up every other one.
    MA_PRUEFEN(ok(db_.ausfuehren(
        "UPDATE arbeit SET status='fehler' WHERE id=(SELECT arbeit FROM aktionen WHERE id=?) AND status='freigabe'",
        id)));
  }
  return {};
}

Ergebnis<void> Speicher::freigaben_nachtragen(int64_t jetzt) {
  // An approved call whose execution item ended (failed, cancelled, interrupted) without settling it.
  constexpr std::string_view verwaist =
      "a.status IN ('bestaetigt','laeuft') AND EXISTS(SELECT 1 FROM arbeit f WHERE f.art='freigabe' AND "
      "json_extract(f.inhalt,'$.aktion')=a.id AND f.status NOT IN ('wartet','laeuft'))";
  const std::string frage = fmt::format(
      "SELECT EXISTS(SELECT 1 FROM aktionen WHERE status='freigabe' AND zeit<?1) OR EXISTS(SELECT 1 FROM aktionen a "
      "WHERE {}) OR EXISTS(SELECT 1 FROM arbeit b JOIN aktionen a ON a.id=(SELECT max(id) FROM aktionen WHERE "
      "arbeit=b.id) WHERE b.status='freigabe' AND a.status IN {})",
      verwaist, kEndstatus);
  // Most ticks find nothing to do and take no write lock.
  auto faellig = wahr(db_, frage, jetzt - kFreigabeFensterMs);
  if (!faellig) return std::unexpected(faellig.error());
  if (!*faellig) return {};
  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  MA_PRUEFEN(ok(db_.ausfuehren("UPDATE aktionen SET status='abgelaufen' WHERE status='freigabe' AND zeit<?",
                               jetzt - kFreigabeFensterMs)));
  MA_PRUEFEN(unbekannt_setzen(db_, fmt::format("a.status='laeuft' AND {}", verwaist), jetzt));
  MA_PRUEFEN(ok(db_.ausfuehren(fmt::format("UPDATE aktionen AS a SET status='abgelaufen' WHERE {}", verwaist))));
  MA_PRUEFEN(nachmelden());
  return festschreiben(*t);
}

// ---- actions and approvals ----

Ergebnis<int64_t> Speicher::aktion(int64_t arbeit, std::string_view werkzeug, const Json& argumente,
                                   std::string_view status, int64_t jetzt) {
  MA_PRUEFEN(
      ok(db_.ausfuehren("INSERT INTO aktionen(arbeit,werkzeug,argumente,status,zeit,gespraech) VALUES (?,?,?,?,?,?)",
                        arbeit, werkzeug, kompakt(argumente), status, jetzt, gespraech_)));
  return db_.letzte_rowid();
}

Ergebnis<void> Speicher::aktion_ende(int64_t id, std::string_view status, const Json& ergebnis) {
  return ok(db_.ausfuehren("UPDATE aktionen SET status=?,ergebnis=? WHERE id=?", status, kompakt(ergebnis), id));
}

Ergebnis<std::optional<Json>> Speicher::bisher(int64_t arbeit, std::string_view werkzeug, const Json& argumente) {
  auto zeile = db_.erste(
      "SELECT status,ergebnis FROM aktionen WHERE arbeit=? AND werkzeug=? AND argumente=? ORDER BY id LIMIT 1",
      [](sql::Anweisung& st) {
        sql::Zeile z(st);
        auto status = z.text();
        auto ergebnis = z.text_opt();
        return z.ergebnis(std::pair{status, ergebnis});
      },
      arbeit, werkzeug, kompakt(argumente));
  if (!zeile) return std::unexpected(zeile.error().meldung);
  if (!*zeile) return std::optional<Json>{};
  return std::optional<Json>(Json{
      {"ergebnis", json_oder_null((*zeile)->second)},
      {"hinweis",
       "Derselbe Aufruf wurde bereits bearbeitet. Nicht erneut ausführen; bei Ablehnung/unklarem Ausgang auch keine "
       "umformulierte Ersatzaktion versuchen."},
      {"status", (*zeile)->first}});
}

Ergebnis<Json> Speicher::aktionen() {
  auto zeilen = db_.alle(
      "SELECT id,werkzeug,argumente,status,ergebnis,zeit FROM aktionen WHERE gespraech=? ORDER BY id DESC LIMIT 100",
      [](sql::Anweisung& st) {
        sql::Zeile z(st);
        Json o;
        o["id"] = z.ganzzahl();
        o["werkzeug"] = z.text();
        o["argumente"] = json_oder_null(z.text());
        o["status"] = z.text();
        o["ergebnis"] = json_oder_null(z.text_opt());
        o["zeit"] = z.ganzzahl();
        return z.ergebnis(std::move(o));
      },
      gespraech_);
  if (!zeilen) return std::unexpected(zeilen.error().meldung);
  Json liste = Json::array();
  for (auto& o : *zeilen) liste.push_back(std::move(o));
  return liste;
}

Ergebnis<std::pair<std::string, Json>> Speicher::freigabe(int64_t id) {
  auto zeile = db_.erste(
      "SELECT werkzeug,argumente FROM aktionen WHERE id=? AND status='bestaetigt' AND gespraech=?",
      [](sql::Anweisung& st) {
        sql::Zeile z(st);
        auto werkzeug = z.text();
        auto argumente = z.text();
        return z.ergebnis(std::pair{werkzeug, argumente});
      },
      id, gespraech_);
  if (!zeile) return std::unexpected(zeile.error().meldung);
  if (!*zeile) return std::unexpected(std::string(kKeineZeile));
  auto argumente = json_lesen((*zeile)->second);
  if (!argumente) return std::unexpected(argumente.error());
  return std::pair{(*zeile)->first, std::move(*argumente)};
}

Ergebnis<void> Speicher::vorschau(int64_t arbeit, std::string_view werkzeug, const Json& argumente, int64_t jetzt) {
  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  auto id = aktion(arbeit, werkzeug, argumente, "freigabe", jetzt);
  if (!id) return std::unexpected(id.error());
  // The preview's keys keep this order.
  js::Schreiber s;
  s.objekt()
      .schluessel("argumente")
      .roh(kompakt(argumente))
      .schluessel("ergebnis")
      .null()
      .schluessel("id")
      .zahl(*id)
      .schluessel("status")
      .text("freigabe")
      .schluessel("werkzeug")
      .text(werkzeug)
      .schluessel("zeit")
      .zahl(jetzt)
      .ende();
  MA_PRUEFEN(nachricht_in(db_, "freigabe", s.ergebnis(), jetzt, gespraech_));
  MA_PRUEFEN(status(arbeit, "freigabe"));
  return festschreiben(*t);
}

Ergebnis<void> Speicher::entscheiden(int64_t id, bool zustimmen, int64_t jetzt) {
  auto eigen = wahr(db_, "SELECT EXISTS(SELECT 1 FROM aktionen WHERE id=? AND gespraech=?)", id, gespraech_);
  if (!eigen) return std::unexpected(eigen.error());
  if (!*eigen) return std::unexpected("Diese Freigabe gehört zu einem anderen Gespräch.");
  // The write lock is taken before the status is read, so two decisions on one action are serialised and only
  // the first finds it open.
  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  MA_PRUEFEN(entscheidung(id, zustimmen, jetzt));
  return festschreiben(*t);
}

Ergebnis<void> Speicher::entscheidung(int64_t id, bool zustimmen, int64_t jetzt) {
  auto zeit = db_.erste("SELECT zeit FROM aktionen WHERE id=? AND status='freigabe'", zahl0, id);
  if (!zeit || !*zeit) return std::unexpected("Diese Freigabe ist nicht mehr offen.");
  if (zustimmen && jetzt - **zeit > 900'000) {
    return std::unexpected("Die Freigabe ist abgelaufen. Bitte im Chat neu vorbereiten lassen.");
  }
  // Guarded by the status read above: an action leaves 'freigabe' once, so it is never queued twice.
  auto n = db_.ausfuehren("UPDATE aktionen SET status=? WHERE id=? AND status='freigabe'",
                          zustimmen ? "bestaetigt" : "abgelehnt", id);
  if (!n) return std::unexpected(n.error().meldung);
  if (*n != 1) return std::unexpected("Diese Freigabe ist nicht mehr offen.");
  if (zustimmen) {
    return ok(db_.ausfuehren(
        "INSERT INTO arbeit(art,inhalt,zeit,gespraech) SELECT 'freigabe',?,?,gespraech FROM aktionen WHERE id=?",
        kompakt(Json{{"aktion", id}}), jetzt, id));
  }
  MA_PRUEFEN(rueckmeldung(id, Json{{"abgelehnt", true}, {"hinweis", kAbgelehnt}}));
  return ok(db_.ausfuehren(
      "INSERT INTO nachrichten(rolle,text,zeit,gespraech) SELECT 'assistent','Aktion abgelehnt; sie wird nicht "
      "ausgeführt.',?,gespraech FROM aktionen WHERE id=?",
      jetzt, id));
}

Ergebnis<void> Speicher::rueckmeldung(int64_t id, const Json& rueck) {
  auto zeile = db_.erste(
      "SELECT a.arbeit,a.werkzeug,a.argumente,b.inhalt FROM aktionen a JOIN arbeit b ON b.id=a.arbeit WHERE a.id=? "
      "AND b.status='freigabe'",
      [](sql::Anweisung& st) {
        sql::Zeile z(st);
        auto arbeit = z.ganzzahl();
        auto werkzeug = z.text();
        auto argumente = z.text();
        auto inhalt = z.text();
        return z.ergebnis(std::tuple{arbeit, werkzeug, argumente, inhalt});
      },
      id);
  if (!zeile) return std::unexpected(zeile.error().meldung);
  if (!*zeile) return std::unexpected(std::string(kKeineZeile));
  auto& [arbeit, werkzeug, argumente_text, inhalt_text] = **zeile;
  auto inhalt = json_lesen(inhalt_text);
  if (!inhalt) return std::unexpected(inhalt.error());
  auto argumente = json_lesen(argumente_text);
  if (!argumente) return std::unexpected(argumente.error());
  if (!inhalt->is_object()) *inhalt = Json::object();
  Json dialog = inhalt->contains("dialog") && (*inhalt)["dialog"].is_array() ? (*inhalt)["dialog"] : Json::array();
  dialog.push_back(Json{{"argumente", std::move(*argumente)}, {"werkzeug", werkzeug}});
  dialog.push_back(Json{{"ergebnis", rueck}});
  (*inhalt)["dialog"] = std::move(dialog);
  (*inhalt)["bereitMs"] = 0;
  return ok(db_.ausfuehren("UPDATE arbeit SET status='wartet',inhalt=? WHERE id=?", kompakt(*inhalt), arbeit));
}

}  // namespace korbel::mitarbeiter::speicher
