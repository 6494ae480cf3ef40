// Conversations, messages, chat intake with the approval grammar, knowledge, seen items and the scan of the
// mail store.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <map>

#include "basis/unicode.hpp"
#include "shell/mitarbeiter/intern.hpp"
#include "shell/mitarbeiter/speicher.hpp"
#include "store/herkunft.hpp"

namespace korbel::mitarbeiter::speicher {

namespace sql = korbel_store::sqlite;
namespace u = korbel_basis::unicode;
using namespace intern;

namespace {

Objekt nachricht_json() { return objekt({"id", "rolle", "text", "zeit"}); }

Json als_liste(std::vector<Json>&& werte) {
  Json liste = Json::array();
  for (auto& w : werte) liste.push_back(std::move(w));
  return liste;
}

enum class Antwort { keine, ja, nein };

constexpr std::string_view kNurMitKarte =
    "Freigaben entscheidest du nur mit den Schaltflächen auf der Karte der Vorschau („Ja, …“ oder „Nein“); eine "
    "Chatnachricht gibt nichts frei. Ich habe nichts entschieden.";

struct Freigabewort {
  Antwort antwort = Antwort::keine;
  std::optional<int64_t> nummer;
};

// Reads a chat text as an approval reply: an optional "freigabe N" and one of the fixed phrases.
Freigabewort freigabewort(std::string_view text) {
  std::string klein = u::klein(u::trimmen(text));
  for (char& c : klein) {
    if (c == '!' || c == ',' || c == '.' || c == ':') c = ' ';
  }
  std::vector<std::string> woerter;
  for (auto wort : u::an_leerraum_teilen(klein)) woerter.emplace_back(wort);
  Freigabewort aus;
  for (std::size_t i = 0; i < woerter.size(); ++i) {
    if (woerter[i] != "freigabe") continue;
    if (i + 1 >= woerter.size()) return {};
    auto n = dezimal(woerter[i + 1]);
    if (!n || *n < 1) return {};
    aus.nummer = *n;
    woerter.erase(woerter.begin() + static_cast<std::ptrdiff_t>(i),
                  woerter.begin() + static_cast<std::ptrdiff_t>(i + 2));
    break;
  }
  std::string satz;
  for (const auto& wort : woerter) {
    if (!satz.empty()) satz += ' ';
    satz += wort;
  }
  static constexpr std::array<std::string_view, 11> ja = {
      "ja",           "senden",       "ja bitte",        "ja senden",       "freigeben",         "bestätigen",
      "bitte senden", "ja ausführen", "ja bitte senden", "bitte ausführen", "ja bitte ausführen"};
  // The chat column's refusal button sends "Freigabe N: Nein, bitte nicht.".
  static constexpr std::array<std::string_view, 8> nein = {"nein",        "ablehnen",        "abbrechen",
                                                           "nein danke",  "nicht senden",    "bitte nicht senden",
                                                           "bitte nicht", "nein bitte nicht"};
  for (auto s : ja) {
    if (satz == s) aus.antwort = Antwort::ja;
  }
  for (auto s : nein) {
    if (satz == s) aus.antwort = Antwort::nein;
  }
  if (aus.antwort == Antwort::keine) return {};
  return aus;
}

}  // namespace

Ergebnis<Json> Speicher::gespraeche() {
  auto zeilen = db_.alle("SELECT id,titel,zeit,archiviert FROM gespraeche ORDER BY archiviert,id DESC",
                         objekt({"id", "titel", "zeit", "archiviert"}));
  if (!zeilen) return std::unexpected(zeilen.error().meldung);
  for (auto& o : *zeilen) als_wahr(o, "archiviert");
  return als_liste(std::move(*zeilen));
}

Ergebnis<int64_t> Speicher::gespraech_neu(std::string_view titel, int64_t jetzt) {
  const auto t = u::trimmen(titel);
  if (t.empty() || t.size() > 200)
    return std::unexpected("Ein Gespräch braucht einen Titel mit höchstens 200 Zeichen.");
  auto tx = beginnen(db_, sql::Beginn::sofort);
  if (!tx) return std::unexpected(tx.error());
  MA_PRUEFEN(ok(db_.ausfuehren("INSERT INTO gespraeche(titel,zeit) VALUES(?,?)", t, jetzt)));
  const int64_t id = db_.letzte_rowid();
  MA_PRUEFEN(ok(db_.ausfuehren("INSERT INTO gedaechtnis_themen(titel) VALUES(?)", t)));
  const int64_t thema = db_.letzte_rowid();
  MA_PRUEFEN(ok(db_.ausfuehren("INSERT INTO gespraech_themen VALUES(?,?)", id, thema)));
  MA_PRUEFEN(festschreiben(*tx));
  return id;
}

Ergebnis<void> Speicher::gespraech_aendern(int64_t id, std::string_view titel, bool archiviert) {
  const auto t = u::trimmen(titel);
  if (titel.size() > 200 || t.empty()) return std::unexpected("Bitte einen Titel mit höchstens 200 Zeichen eingeben.");
  // Archiving and stopping the conversation's work are one step; the stop notice goes out only when the
  // conversation becomes archived, not when the title of an archived one is saved again.
  auto tr = beginnen(db_, sql::Beginn::sofort);
  if (!tr) return std::unexpected(tr.error());
  auto vorher = db_.erste("SELECT archiviert FROM gespraeche WHERE id=?", zahl0, id);
  if (!vorher) return std::unexpected(vorher.error().meldung);
  if (!*vorher) return std::unexpected("Gespräch nicht gefunden.");
  MA_PRUEFEN(ok(db_.ausfuehren("UPDATE gespraeche SET titel=?,archiviert=? WHERE id=?", t, archiviert, id)));
  if (archiviert && **vorher == 0) {
    MA_PRUEFEN(intern::auftraege_stoppen(db_, id, uhr_ms()));
  }
  return festschreiben(*tr);
}

Ergebnis<void> Speicher::gespraech_waehlen(int64_t id) {
  auto da = wahr(db_, "SELECT EXISTS(SELECT 1 FROM gespraeche WHERE id=?)", id);
  if (!da) return std::unexpected(da.error());
  if (!*da) return std::unexpected("Dieses Gespräch ist nicht vorhanden.");
  gespraech_ = id;
  return {};
}

Ergebnis<int64_t> Speicher::nachricht(std::string_view rolle, std::string_view text, int64_t jetzt) {
  MA_PRUEFEN(ok(db_.ausfuehren("INSERT INTO nachrichten(rolle,text,zeit,gespraech,fremd) VALUES (?,?,?,?,?)", rolle,
                               text, jetzt, gespraech_, fremd_ && rolle != "nutzer")));
  return db_.letzte_rowid();
}

Ergebnis<int64_t> Speicher::nachricht_arbeit(int64_t arbeit, std::string_view text, int64_t jetzt) {
  MA_PRUEFEN(ok(db_.ausfuehren("INSERT INTO nachrichten(rolle,text,zeit,gespraech,arbeit,fremd) VALUES(?,?,?,?,?,?)",
                               "assistent", text, jetzt, gespraech_, arbeit, fremd_)));
  return db_.letzte_rowid();
}

Ergebnis<Json> Speicher::verlauf(int64_t n) {
  auto zeilen = db_.alle(
      "SELECT id,rolle,text,zeit FROM (SELECT * FROM nachrichten WHERE gespraech=? ORDER BY id DESC LIMIT ?) ORDER "
      "BY id",
      nachricht_json(), gespraech_, n);
  if (!zeilen) return std::unexpected(zeilen.error().meldung);
  return als_liste(std::move(*zeilen));
}

Ergebnis<std::vector<Json>> Speicher::kontext_nachrichten(std::optional<int64_t> bis) {
  auto bereinigt =
      zahl(db_, "SELECT coalesce((SELECT bis FROM gedaechtnis_bereinigt WHERE gespraech=?),0)", gespraech_);
  if (!bereinigt) return std::unexpected(bereinigt.error());
  auto verdichtet = letzte_verdichtung();
  if (!verdichtet) return std::unexpected(verdichtet.error());
  const int64_t von = std::max(*bereinigt, *verdichtet);
  const int64_t obergrenze = bis.value_or(INT64_MAX);
  return w(
      db_.alle("SELECT id,rolle,text,zeit FROM nachrichten WHERE gespraech=? AND id>? AND (id<=? OR arbeit>0 AND "
               "arbeit<coalesce((SELECT id FROM arbeit WHERE gespraech=? AND json_extract(inhalt,'$.nachricht')=? AND "
               "art='chat' LIMIT 1),0)) AND rolle IN ('nutzer','assistent') ORDER BY id",
               nachricht_json(), gespraech_, von, obergrenze, gespraech_, bis));
}

Ergebnis<void> Speicher::chat_kontext(std::string_view text, const std::optional<Json>& kontext, int64_t jetzt,
                                      std::optional<int64_t> vorschlag) {
  auto archiviert = zahl(db_, "SELECT archiviert FROM gespraeche WHERE id=?", gespraech_);
  if (!archiviert) return std::unexpected(archiviert.error());
  if (*archiviert != 0) return std::unexpected("Bitte das Gespräch vor dem Fortsetzen wieder öffnen.");
  const Freigabewort wort = freigabewort(text);

  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  auto letzte = db_.erste(
      "SELECT rolle,text FROM nachrichten WHERE gespraech=? ORDER BY id DESC LIMIT 1",
      [](sql::Anweisung& st) {
        sql::Zeile z(st);
        auto rolle = z.text();
        auto inhalt = z.text();
        return z.ergebnis(std::pair{rolle, inhalt});
      },
      gespraech_);
  if (!letzte) return std::unexpected(letzte.error().meldung);
  auto m = nachricht("nutzer", text, jetzt);
  if (!m) return std::unexpected(m.error());
  bool fremd = false;
  if (vorschlag) {
    auto sauber = wahr(db_, "SELECT EXISTS(SELECT 1 FROM nachrichten WHERE id=? AND gespraech=? AND fremd=0)",
                       *vorschlag, gespraech_);
    if (!sauber) return std::unexpected(sauber.error());
    fremd = !*sauber;
    if (fremd) MA_PRUEFEN(ok(db_.ausfuehren("UPDATE nachrichten SET fremd=1 WHERE id=?", *m)));
  }

  auto als_chat = [&]() -> Ergebnis<void> {
    Json inhalt = {{"kontext", kontext.value_or(Json(nullptr))}, {"nachricht", *m}, {"text", std::string(text)}};
    if (fremd) inhalt["fremdeDaten"] = true;
    MA_PRUEFEN(auftrag("chat", inhalt, jetzt));
    return festschreiben(*t);
  };
  auto antworten = [&](std::string_view antwort) -> Ergebnis<void> {
    MA_PRUEFEN(nachricht("assistent", antwort, jetzt));
    return festschreiben(*t);
  };
  if (wort.antwort == Antwort::keine) return als_chat();

  // A reply that reads as an approval decides nothing: suggestion chips carry any text the model writes, so only
  // the approval card's own buttons decide (`entscheiden`). A plain "ja" with no approval in question stays chat.
  if (!wort.nummer) {
    auto offen = wahr(db_, "SELECT EXISTS(SELECT 1 FROM aktionen WHERE status='freigabe' AND gespraech=?)", gespraech_);
    if (!offen) return std::unexpected(offen.error());
    const bool vorschau = *letzte && (*letzte)->first == "freigabe";
    if (!vorschau || !*offen) return als_chat();
  }
  return antworten(kNurMitKarte);
}

Ergebnis<void> Speicher::merken(std::string_view art, std::string_view text, std::string_view quelle, int64_t jetzt,
                                bool fremd) {
  if ((art != "regel" && art != "erinnerung") || u::trimmen(text).empty() || text.size() > 8000) {
    return std::unexpected("Ungültiger Gedächtniseintrag.");
  }
  const int64_t gespraech = art == "regel" ? 0 : gespraech_;
  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  MA_PRUEFEN(
      ok(db_.ausfuehren("INSERT INTO wissen(art,text,quelle,zeit,gespraech,fremd) SELECT ?1,?2,?3,?4,?5,?6 WHERE NOT "
                        "EXISTS(SELECT 1 FROM "
                        "wissen WHERE art=?1 AND text=?2 AND gespraech=?5)",
                        art, text, quelle, jetzt, gespraech, fremd)));
  // The same text noted again from outside content carries the mark from now on; a clean note never clears it.
  if (fremd) {
    MA_PRUEFEN(
        ok(db_.ausfuehren("UPDATE wissen SET fremd=1 WHERE art=? AND text=? AND gespraech=?", art, text, gespraech)));
  }
  return festschreiben(*t);
}

Ergebnis<void> Speicher::regel_merken(std::string_view text, std::string_view quelle,
                                      const std::vector<std::string>& werkzeuge, int64_t jetzt) {
  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  MA_PRUEFEN(merken("regel", text, quelle, jetzt));
  auto id = zahl(db_, "SELECT max(id) FROM wissen WHERE art='regel' AND text=? AND gespraech=0", text);
  if (!id) return std::unexpected(id.error());
  MA_PRUEFEN(regel_werkzeuge_setzen(*id, werkzeuge));
  return festschreiben(*t);
}

Ergebnis<void> Speicher::regel_werkzeuge_setzen(int64_t id, const std::vector<std::string>& werkzeuge) {
  auto da = wahr(db_, "SELECT EXISTS(SELECT 1 FROM wissen WHERE id=? AND art='regel')", id);
  if (!da) return std::unexpected(da.error());
  if (!*da) return std::unexpected("Diesen Arbeitsauftrag gibt es nicht (mehr).");
  std::vector<std::string> liste = werkzeuge;
  std::sort(liste.begin(), liste.end());
  liste.erase(std::unique(liste.begin(), liste.end()), liste.end());
  return setzen(fmt::format("regelWerkzeuge:{}", id), kompakt(Json{{"werkzeuge", liste}}));
}

Ergebnis<void> Speicher::regeln_ohne_werkzeuge_melden(int64_t jetzt) {
  // Most ticks find nothing to tell and take no write lock.
  constexpr std::string_view ungemeldet =
      "FROM wissen w WHERE w.art='regel' AND NOT EXISTS(SELECT 1 FROM meta WHERE id='regelWerkzeuge:'||w.id) AND NOT "
      "EXISTS(SELECT 1 FROM meta WHERE id='regelGemeldet:'||w.id)";
  auto offen = wahr(db_, fmt::format("SELECT EXISTS(SELECT 1 {})", ungemeldet));
  if (!offen) return std::unexpected(offen.error());
  if (!*offen) return {};
  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  auto regeln =
      db_.alle(fmt::format("SELECT w.id,w.text,w.fremd {} ORDER BY w.id", ungemeldet), [](sql::Anweisung& st) {
        sql::Zeile z(st);
        auto id = z.ganzzahl();
        auto text = z.text();
        auto fremd = z.wahr();
        return z.ergebnis(std::tuple{id, text, fremd});
      });
  if (!regeln) return std::unexpected(regeln.error().meldung);
  if (regeln->empty()) return festschreiben(*t);
  std::string liste;
  // The notice quotes the orders: one from outside content marks it.
  bool fremd = false;
  for (const auto& [id, text, von_aussen] : *regeln) {
    liste += fmt::format("\n– Arbeitsauftrag {}: „{}“", id, text);
    fremd = fremd || von_aussen;
    MA_PRUEFEN(setzen(fmt::format("regelGemeldet:{}", id), "1"));
  }
  MA_PRUEFEN(nachricht_in(
      db_, "assistent",
      fmt::format("{} nicht, was ich dafür selbständig tun darf:{}\n\nDarum erledige ich dafür im Hintergrund nichts "
                  "ohne dich. Wenn ich dafür selbständig arbeiten soll, sag es mir im Chat oder tippe unter „Meine "
                  "Regeln“ auf „Bestätigen“: Ich zeige dir dann auf einer Karte, welche Werkzeuge ich dafür ohne "
                  "Rückfrage nutzen würde, und speichere das erst nach deinem „Ja“.",
                  regeln->size() == 1 ? "Dieser Arbeitsauftrag nennt" : "Diese Arbeitsaufträge nennen", liste),
      jetzt, 1, fremd));
  return festschreiben(*t);
}

Ergebnis<bool> Speicher::fremd_enthalten(const Herkunft& h) {
  auto liste = [](const std::vector<int64_t>& ids) { return kompakt(Json(ids)); };
  return wahr(db_,
              "SELECT EXISTS(SELECT 1 FROM wissen WHERE fremd<>0 AND id IN (SELECT value FROM json_each(?1))) OR "
              "EXISTS(SELECT 1 FROM nachrichten WHERE fremd<>0 AND id IN (SELECT value FROM json_each(?2))) OR "
              // A statement comes with its memory's key and its thread's title.
              "EXISTS(SELECT 1 FROM gedaechtnis_versionen v JOIN gedaechtnis_erinnerungen e ON e.id=v.erinnerung "
              "LEFT JOIN gedaechtnis_faeden f ON f.id=e.faden WHERE (v.fremd<>0 OR e.fremd<>0 OR f.fremd<>0) AND "
              "v.id IN (SELECT value FROM json_each(?3))) "
              "OR EXISTS(SELECT 1 FROM gedaechtnis_abschnitte a JOIN nachrichten n ON n.gespraech=a.gespraech AND "
              "n.id BETWEEN a.von AND a.bis WHERE n.fremd<>0 AND a.id IN (SELECT value FROM json_each(?4))) "
              "OR EXISTS(SELECT 1 FROM gedaechtnis_faeden WHERE fremd<>0 AND id IN (SELECT value FROM json_each(?5)))",
              liste(h.wissen), liste(h.nachrichten), liste(h.versionen), liste(h.abschnitte), liste(h.faeden));
}

Ergebnis<std::optional<std::vector<std::string>>> Speicher::regel_werkzeuge(int64_t id) {
  auto text = meta(fmt::format("regelWerkzeuge:{}", id));
  if (!text) return std::unexpected(text.error());
  const Json wert = json_oder_null(*text);
  if (!wert.is_object() || !wert.contains("werkzeuge") || !wert["werkzeuge"].is_array()) {
    return std::optional<std::vector<std::string>>{};
  }
  std::vector<std::string> liste;
  for (const auto& w : wert["werkzeuge"]) {
    if (w.is_string()) liste.push_back(w.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(liste));
}

Ergebnis<void> Speicher::vergessen(int64_t id, std::optional<int64_t> erwartete_revision) {
  auto t = beginnen(db_, sql::Beginn::sofort);
  if (!t) return std::unexpected(t.error());
  if (auto r = revision_pruefen(erwartete_revision); !r) return r;
  auto n = db_.ausfuehren("DELETE FROM wissen WHERE id=?", id);
  if (!n) return std::unexpected(n.error().meldung);
  // A later rule may get this id again; it must not inherit what this one allowed, nor miss being told about.
  MA_PRUEFEN(ok(db_.ausfuehren("DELETE FROM meta WHERE id IN (?,?)", fmt::format("regelWerkzeuge:{}", id),
                               fmt::format("regelGemeldet:{}", id))));
  if (*n > 0) MA_PRUEFEN(revision_erhoehen());
  return festschreiben(*t);
}

Ergebnis<Json> Speicher::wissen() {
  auto zeilen = db_.alle(
      "SELECT id,art,text,quelle,zeit FROM wissen WHERE art IN ('regel','erinnerung') AND (gespraech=0 OR gespraech "
      "IN (SELECT gespraech FROM gespraech_themen WHERE thema=(SELECT thema FROM gespraech_themen WHERE "
      "gespraech=?))) ORDER BY CASE art WHEN 'regel' THEN 0 ELSE 1 END,id DESC",
      objekt({"id", "art", "text", "quelle", "zeit"}), gespraech_);
  if (!zeilen) return std::unexpected(zeilen.error().meldung);
  for (auto& e : *zeilen) {
    if (e.value("art", Json("")) != Json("regel")) continue;
    auto werkzeuge = regel_werkzeuge(mitglied(e, "id").value_or(0));
    if (!werkzeuge) return std::unexpected(werkzeuge.error());
    e["werkzeuge"] = *werkzeuge ? Json(**werkzeuge) : Json(nullptr);
  }
  return als_liste(std::move(*zeilen));
}

Ergebnis<bool> Speicher::gesehen(std::string_view art, std::string_view konto, std::string_view id) {
  auto n = db_.ausfuehren("INSERT OR IGNORE INTO gesehen(art,konto,id) VALUES (?,?,?)", art, konto, id);
  if (!n) return std::unexpected(n.error().meldung);
  return *n > 0;
}

// ---- scan of the mail store ----

namespace {

struct Art {
  std::string_view name;
  const char* anweisung;
};

constexpr std::array<Art, 4> kArten = {{
    {"mail",
     "SELECT m.account,m.id,m.subject,printf('Von: %s; Empfang: %d; Inhalt: %s',m.from_email,m.received_at,"
     "substr(coalesce(m.body_text,''),1,6000)),m.received_at FROM messages m JOIN folders f ON f.account=m.account "
     "AND f.id=m.folder WHERE m.received_at>=?1 AND lower(f.role) NOT IN "
     "('drafts','sent','trash','junk','deleted','outbox','spam') ORDER BY m.received_at,m.id"},
    {"termin",
     "SELECT account,id,titel,printf('Beginn: %d; Ende: %d; Ort: %s',beginn_ms,ende_ms,ort),0 FROM termine WHERE "
     "?1>=0"},
    {"aufgabe",
     "SELECT account,id,titel,printf('Fällig: %d; Erledigt: %d',faellig_ms,erledigt),0 FROM aufgaben WHERE ?1>=0"},
    {"notiz", "SELECT account,id,titel,substr(text,1,12000),0 FROM notizen WHERE ?1>=0"},
}};

struct Ereignis {
  std::string art, inhalt, kennung, konto, titel;
};

// A column that the mail store may hold as text or number, read as text.
std::string als_text(const sql::Anweisung& st, int spalte) {
  switch (st.typ(spalte)) {
    case sql::Typ::ganzzahl: return std::to_string(st.ganzzahl(spalte).value_or(0));
    case sql::Typ::null: return {};
    default: return st.text(spalte).value_or(std::string());
  }
}

}  // namespace

Ergebnis<void> Speicher::ereignisse(const std::filesystem::path& verzeichnis, int64_t jetzt) {
  // Read only, and only the mailbox file of ours: another program's database in its place (the core then runs without
  // it) is not opened at all, so that nothing is put beside it.
  const auto postfach = (verzeichnis / "korbel.db").string();
  if (auto gut = korbel_store::herkunft::pruefen(postfach); !gut) return std::unexpected(gut.error().grund());
  auto haupt = sql::Verbindung::oeffnen(postfach, sql::Zugriff::nur_lesen);
  if (!haupt) return std::unexpected(std::move(haupt.error().meldung));
  MA_PRUEFEN(w(haupt->skript("PRAGMA busy_timeout = 2000")));

  auto gespeichert = meta("seit");
  if (!gespeichert) return std::unexpected(gespeichert.error());
  const int64_t seit = (*gespeichert ? dezimal(**gespeichert) : std::nullopt).value_or(jetzt);
  if (*gespeichert != std::to_string(seit)) MA_PRUEFEN(setzen("seit", std::to_string(seit)));
  // Mail older than the window is no longer new: the scan neither reads it nor keeps it in `gesehen`, so the
  // table and the scan stay bounded however long the agent runs.
  const int64_t fenster = jetzt > INT64_MIN + kEreignisFenster ? jetzt - kEreignisFenster : INT64_MIN;
  const int64_t ab = std::max(seit, fenster);
  auto konten = haupt->alle("SELECT id FROM accounts",
                            [](sql::Anweisung& st) { return sql::Ergebnis<std::string>(als_text(st, 0)); });
  if (!konten) return std::unexpected(konten.error().meldung);

  // Only a write takes the write lock; a scan that finds nothing new only reads and so never holds up the other
  // connections. A write that finds the snapshot outdated makes the scan start again under the write lock.
  bool besetzt = false;
  auto schreiben = [&](sql::Ergebnis<int64_t> r) -> Ergebnis<void> {
    if (!r) {
      besetzt = besetzt || r.error().ist_besetzt();
      return std::unexpected(std::move(r.error().meldung));
    }
    return {};
  };
  auto durchgang = [&](sql::Beginn beginn) -> Ergebnis<void> {
    auto t = beginnen(db_, beginn);
    if (!t) return std::unexpected(t.error());
    auto bekannt_st = db_.vorbereiten("SELECT EXISTS(SELECT 1 FROM gesehen WHERE art=? AND konto=? AND id=?)");
    if (!bekannt_st) return std::unexpected(bekannt_st.error().meldung);
    auto merke = [&](std::string_view art, const std::string& konto, const std::string& id,
                     int64_t zeit) -> Ergebnis<bool> {
      bekannt_st->zuruecksetzen();
      MA_PRUEFEN(w(bekannt_st->binde_alle(art, konto, id)));
      MA_PRUEFEN(w(bekannt_st->schritt()));
      if (bekannt_st->ganzzahl(0).value_or(0) != 0) return false;
      MA_PRUEFEN(schreiben(
          db_.ausfuehren("INSERT OR IGNORE INTO gesehen(art,konto,id,zeit) VALUES (?,?,?,?)", art, konto, id, zeit)));
      return true;
    };

    std::vector<Ereignis> liste;
    for (const auto& art : kArten) {
      std::map<std::string, bool> basis;
      auto basis_von = [&](const std::string& konto) -> Ergebnis<bool> {
        auto bekannt = basis.find(konto);
        if (bekannt != basis.end()) return bekannt->second;
        auto mark = meta(fmt::format("basis:{}:{}", art.name, konto));
        if (!mark) return std::unexpected(mark.error());
        return basis.emplace(konto, mark->has_value()).first->second;
      };
      auto st = haupt->vorbereiten(art.anweisung);
      if (!st) return std::unexpected(st.error().meldung);
      MA_PRUEFEN(w(st->binde(1, ab)));
      for (;;) {
        auto s = st->schritt();
        if (!s) return std::unexpected(s.error().meldung);
        if (!*s) break;
        Ereignis e{std::string(art.name), als_text(*st, 3), als_text(*st, 1), als_text(*st, 0), als_text(*st, 2)};
        const int64_t empfang = st->ganzzahl(4).value_or(0);
        auto vorher = basis_von(e.konto);
        if (!vorher) return std::unexpected(vorher.error());
        auto neu = merke(art.name, e.konto, e.kennung, empfang);
        if (!neu) return std::unexpected(neu.error());
        bool melden = false;
        if (art.name == "mail") {
          const auto schnitt = e.inhalt.find("; Inhalt: ");
          const std::string identitaet =
              e.titel + "\n" + (schnitt == std::string::npos ? e.inhalt : e.inhalt.substr(0, schnitt));
          auto neu_identitaet = merke("mail-identitaet", e.konto, identitaet, empfang);
          if (!neu_identitaet) return std::unexpected(neu_identitaet.error());
          melden = *neu && *neu_identitaet;
        } else {
          melden = *neu && *vorher;
        }
        if (melden) liste.push_back(std::move(e));
      }
      for (const auto& konto : *konten) {
        auto vorher = basis_von(konto);
        if (!vorher) return std::unexpected(vorher.error());
        if (*vorher) continue;
        MA_PRUEFEN(schreiben(
            db_.ausfuehren("INSERT OR IGNORE INTO meta VALUES (?,'1')", fmt::format("basis:{}:{}", art.name, konto))));
      }
    }
    constexpr const char* kAlt = "art IN ('mail','mail-identitaet') AND zeit>0 AND zeit<?";
    auto alt = wahr(db_, std::string("SELECT EXISTS(SELECT 1 FROM gesehen WHERE ") + kAlt + ")", fenster);
    if (!alt) return std::unexpected(alt.error());
    if (*alt) MA_PRUEFEN(schreiben(db_.ausfuehren(std::string("DELETE FROM gesehen WHERE ") + kAlt, fenster)));

    for (std::size_t i = 0; i < liste.size();) {
      Json ereignisse = Json::array();
      const std::string& art = liste[i].art;
      std::size_t j = i;
      for (; j < liste.size() && j - i < 5 && liste[j].art == art; ++j) {
        const auto& e = liste[j];
        ereignisse.push_back(
            Json{{"art", e.art}, {"inhalt", e.inhalt}, {"kennung", e.kennung}, {"konto", e.konto}, {"titel", e.titel}});
      }
      MA_PRUEFEN(schreiben(db_.ausfuehren("INSERT INTO arbeit(art,inhalt,zeit) VALUES ('ereignis',?,?)",
                                          kompakt(Json{{"ereignisse", std::move(ereignisse)}}), jetzt)));
      i = j;
    }
    return festschreiben(*t);
  };
  auto r = durchgang(sql::Beginn::aufgeschoben);
  if (!r && besetzt) r = durchgang(sql::Beginn::sofort);
  return r;
}

}  // namespace korbel::mitarbeiter::speicher
