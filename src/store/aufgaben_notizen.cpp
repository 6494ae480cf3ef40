// Tasks and notes in the store, their lists, the note search, per-folder counts and the account counts.
#include "basis/unicode.hpp"
#include "store/intern.hpp"
#include "store/store.hpp"
#include "store/zeilen.hpp"

namespace korbel_store {

namespace uc = korbel_basis::unicode;
namespace m = korbel_core::model;
namespace ids = korbel_core::ids;

using intern::weiter;

namespace {

#define KORBEL_AUFGABE_SPALTEN "id, account, titel, faellig_ms, erledigt, quelle_nachricht, extensions, ordner"
#define KORBEL_NOTIZ_SPALTEN "id, account, titel, text, erstellt_ms, geaendert_ms, html, ordner"

// Columns of KORBEL_AUFGABE_SPALTEN. Extensions that cannot be read give an empty map.
sqlite::Ergebnis<m::Task> map_aufgabe(sqlite::Anweisung& st) {
  auto id = st.text(0);
  auto account = st.text(1);
  auto titel = st.text(2);
  auto faellig = st.ganzzahl_opt(3);
  auto erledigt = st.wahr(4);
  auto quelle = st.text_opt(5);
  auto extensions = st.text(6);
  auto ordner = st.text(7);
  if (auto f = zeilen::erster_fehler(id, account, titel, faellig, erledigt, quelle, extensions, ordner)) {
    return std::unexpected(std::move(*f));
  }
  m::Task t;
  t.id = ids::TaskId(std::move(*id));
  t.account = ids::AccountId(std::move(*account));
  t.title = std::move(*titel);
  t.due_at = *faellig;
  t.completed = *erledigt;
  if (*quelle) t.source_message = ids::ItemId(std::move(**quelle));
  t.collection = ids::CollectionId(std::move(*ordner));
  t.extensions = zeilen::erweiterungen_lesen(*extensions);
  return t;
}

// Columns of KORBEL_NOTIZ_SPALTEN, copied unparsed.
sqlite::Ergebnis<m::Note> map_notiz(sqlite::Anweisung& st) {
  auto id = st.text(0);
  auto account = st.text(1);
  auto titel = st.text(2);
  auto text = st.text(3);
  auto erstellt = st.ganzzahl(4);
  auto geaendert = st.ganzzahl(5);
  auto html = st.text(6);
  auto ordner = st.text(7);
  if (auto f = zeilen::erster_fehler(id, account, titel, text, erstellt, geaendert, html, ordner)) {
    return std::unexpected(std::move(*f));
  }
  m::Note n;
  n.id = ids::ItemId(std::move(*id));
  n.account = ids::AccountId(std::move(*account));
  n.collection = ids::CollectionId(std::move(*ordner));
  n.title = std::move(*titel);
  n.body = std::move(*text);
  n.html = std::move(*html);
  n.created_at = *erstellt;
  n.updated_at = *geaendert;
  return n;
}

sqlite::Ergebnis<OrdnerAnzahl> ordner_anzahl_lesen(sqlite::Anweisung& st) {
  auto ordner = st.text(0);
  auto anzahl = st.ganzzahl(1);
  if (auto f = zeilen::erster_fehler(ordner, anzahl)) return std::unexpected(std::move(*f));
  return OrdnerAnzahl{std::move(*ordner), *anzahl};
}

Ergebnis<bool> genau_eine_zeile(sqlite::Ergebnis<int64_t> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return *r == 1;
}

}  // namespace

// ---- tasks ----

Ergebnis<void> Store::aufgabe_merken(const m::Task& aufgabe) {
  if (aufgabe.id.leer()) return std::unexpected(StoreError::corrupt("Aufgabe ohne Kennung"));
  const std::string extensions = zeilen::erweiterungen_json(aufgabe.extensions);
  std::optional<std::string_view> quelle;
  if (aufgabe.source_message) quelle = aufgabe.source_message->text();
  return intern::erledigt(
      db_.ausfuehren("INSERT INTO aufgaben\n"
                     "               (id, account, titel, faellig_ms, erledigt, quelle_nachricht, extensions, ordner)\n"
                     "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
                     "             ON CONFLICT(account, id) DO UPDATE SET\n"
                     "               titel            = excluded.titel,\n"
                     "               faellig_ms       = excluded.faellig_ms,\n"
                     "               erledigt         = excluded.erledigt,\n"
                     "               quelle_nachricht = excluded.quelle_nachricht,\n"
                     "               extensions       = excluded.extensions,\n"
                     "               ordner           = excluded.ordner",
                     aufgabe.id.text(), aufgabe.account.text(), aufgabe.title, aufgabe.due_at, aufgabe.completed,
                     quelle, extensions, aufgabe.collection.text()));
}

Ergebnis<std::optional<m::Task>> Store::aufgabe(std::string_view account, std::string_view id) {
  return weiter(db_.erste("SELECT " KORBEL_AUFGABE_SPALTEN " FROM aufgaben WHERE account = ?1 AND id = ?2", map_aufgabe,
                          account, id));
}

Ergebnis<std::vector<m::Task>> Store::aufgaben(std::string_view account, uint32_t limit) {
  return weiter(db_.alle("SELECT " KORBEL_AUFGABE_SPALTEN " FROM aufgaben WHERE account = ?1\n"
                         "ORDER BY erledigt, faellig_ms IS NULL, faellig_ms, id LIMIT ?2",
                         map_aufgabe, account, limit));
}

Ergebnis<std::vector<m::Task>> Store::aufgaben_offen(std::string_view account, uint32_t limit) {
  return weiter(db_.alle("SELECT " KORBEL_AUFGABE_SPALTEN " FROM aufgaben WHERE account = ?1 AND erledigt = 0\n"
                         "ORDER BY faellig_ms IS NULL, faellig_ms, id LIMIT ?2",
                         map_aufgabe, account, limit));
}

Ergebnis<std::vector<m::Task>> Store::aufgaben_zu_nachricht(std::string_view account, std::string_view nachricht) {
  return weiter(db_.alle("SELECT " KORBEL_AUFGABE_SPALTEN " FROM aufgaben\n"
                         "WHERE account = ?1 AND quelle_nachricht = ?2\n"
                         "ORDER BY erledigt, faellig_ms IS NULL, faellig_ms, id",
                         map_aufgabe, account, nachricht));
}

Ergebnis<AufgabenZaehler> Store::aufgaben_zaehler(std::string_view account, int64_t jetzt_ms) {
  return intern::genau_eine(db_.erste(
      "SELECT COUNT(*), COALESCE(SUM(faellig_ms IS NOT NULL AND faellig_ms < ?2), 0)\n"
      "FROM aufgaben WHERE account = ?1 AND erledigt = 0",
      [](sqlite::Anweisung& st) -> sqlite::Ergebnis<AufgabenZaehler> {
        auto offen = st.ganzzahl(0);
        auto ueberfaellig = st.ganzzahl(1);
        if (auto f = zeilen::erster_fehler(offen, ueberfaellig)) return std::unexpected(std::move(*f));
        return AufgabenZaehler{*offen, *ueberfaellig};
      },
      account, jetzt_ms));
}

Ergebnis<std::vector<OrdnerAnzahl>> Store::aufgaben_je_ordner(std::string_view account) {
  return weiter(
      db_.alle("SELECT ordner, COUNT(*) FROM aufgaben WHERE account = ?1 AND ordner <> ''\n"
               "GROUP BY ordner",
               ordner_anzahl_lesen, account));
}

Ergebnis<int64_t> Store::aufgaben_ohne_ordner(std::string_view account) {
  return intern::genau_eine(
      db_.erste("SELECT COUNT(*) FROM aufgaben WHERE account = ?1 AND ordner = ''", intern::zahl0, account));
}

Ergebnis<bool> Store::aufgabe_ablegen(std::string_view account, std::string_view id, std::string_view ordner) {
  return genau_eine_zeile(db_.ausfuehren("UPDATE aufgaben SET ordner = ?3 WHERE account = ?1 AND id = ?2", account, id,
                                         uc::trimmen(ordner)));
}

Ergebnis<bool> Store::aufgabe_loeschen(std::string_view account, std::string_view id) {
  return genau_eine_zeile(db_.ausfuehren("DELETE FROM aufgaben WHERE account = ?1 AND id = ?2", account, id));
}

// ---- notes ----

Ergebnis<void> Store::notiz_merken(const m::Note& notiz) {
  if (notiz.id.leer()) {
    return std::unexpected(StoreError::corrupt("Notiz ohne Kennung — ein Titel ist keine Kennung"));
  }
  return intern::erledigt(
      db_.ausfuehren("INSERT INTO notizen (id, account, titel, text, erstellt_ms, geaendert_ms, html, ordner)\n"
                     "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
                     "             ON CONFLICT(account, id) DO UPDATE SET\n"
                     "               titel        = excluded.titel,\n"
                     "               text         = excluded.text,\n"
                     "               html         = excluded.html,\n"
                     "               geaendert_ms = excluded.geaendert_ms,\n"
                     "               ordner       = excluded.ordner",
                     notiz.id.text(), notiz.account.text(), notiz.title, notiz.body, notiz.created_at, notiz.updated_at,
                     notiz.html, notiz.collection.text()));
}

Ergebnis<std::optional<m::Note>> Store::notiz(std::string_view account, std::string_view id) {
  return weiter(
      db_.erste("SELECT " KORBEL_NOTIZ_SPALTEN " FROM notizen WHERE account = ?1 AND id = ?2", map_notiz, account, id));
}

Ergebnis<std::vector<m::Note>> Store::notizen(std::string_view account, uint32_t limit) {
  return weiter(db_.alle("SELECT " KORBEL_NOTIZ_SPALTEN " FROM notizen WHERE account = ?1\n"
                         "ORDER BY geaendert_ms DESC, id LIMIT ?2",
                         map_notiz, account, limit));
}

Ergebnis<std::vector<m::Note>> Store::notizen_suchen(std::string_view account, std::string_view anfrage,
                                                     uint32_t limit) {
  if (limit == 0) return std::vector<m::Note>{};
  const std::string gesucht = uc::klein(uc::trimmen(anfrage));
  if (gesucht.empty()) return notizen(account, limit);
  auto st = db_.vorbereiten("SELECT " KORBEL_NOTIZ_SPALTEN
                            " FROM notizen WHERE account = ?1\n"
                            "ORDER BY geaendert_ms DESC, id");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->binde(1, account); !b) return std::unexpected(std::move(b.error()));
  std::vector<m::Note> treffer;
  while (treffer.size() < limit) {
    auto s = st->schritt();
    if (!s) return std::unexpected(std::move(s.error()));
    if (!*s) break;
    auto n = map_notiz(*st);
    if (!n) return std::unexpected(std::move(n.error()));
    if (uc::klein(n->title).find(gesucht) != std::string::npos ||
        uc::klein(n->body).find(gesucht) != std::string::npos) {
      treffer.push_back(std::move(*n));
    }
  }
  return treffer;
}

Ergebnis<int64_t> Store::notiz_anzahl(std::string_view account) {
  return intern::genau_eine(db_.erste("SELECT COUNT(*) FROM notizen WHERE account = ?1", intern::zahl0, account));
}

Ergebnis<std::vector<OrdnerAnzahl>> Store::notizen_je_ordner(std::string_view account) {
  return weiter(
      db_.alle("SELECT ordner, COUNT(*) FROM notizen WHERE account = ?1 AND ordner <> ''\n"
               "GROUP BY ordner",
               ordner_anzahl_lesen, account));
}

Ergebnis<int64_t> Store::notizen_ohne_ordner(std::string_view account) {
  return intern::genau_eine(
      db_.erste("SELECT COUNT(*) FROM notizen WHERE account = ?1 AND ordner = ''", intern::zahl0, account));
}

Ergebnis<bool> Store::notiz_ablegen(std::string_view account, std::string_view id, std::string_view ordner) {
  return genau_eine_zeile(db_.ausfuehren("UPDATE notizen SET ordner = ?3 WHERE account = ?1 AND id = ?2", account, id,
                                         uc::trimmen(ordner)));
}

Ergebnis<bool> Store::notiz_loeschen(std::string_view account, std::string_view id) {
  return genau_eine_zeile(db_.ausfuehren("DELETE FROM notizen WHERE account = ?1 AND id = ?2", account, id));
}

Ergebnis<NotizenUndAufgaben> Store::notizen_und_aufgaben(std::string_view account) {
  return intern::genau_eine(db_.erste(
      "SELECT (SELECT COUNT(*) FROM notizen WHERE account = ?1),\n"
      "(SELECT COUNT(*) FROM aufgaben WHERE account = ?1)",
      [](sqlite::Anweisung& st) -> sqlite::Ergebnis<NotizenUndAufgaben> {
        auto notizen = st.u32(0);
        auto aufgaben = st.u32(1);
        if (auto f = zeilen::erster_fehler(notizen, aufgaben)) return std::unexpected(std::move(*f));
        return NotizenUndAufgaben{*notizen, *aufgaben};
      },
      account));
}

Ergebnis<Bestand> Store::bestand(std::string_view account, int64_t jetzt_ms) {
  auto aufgaben = aufgaben_zaehler(account, jetzt_ms);
  if (!aufgaben) return std::unexpected(std::move(aufgaben.error()));
  auto kontakte = kontakt_anzahl(account);
  if (!kontakte) return std::unexpected(std::move(kontakte.error()));
  auto termine = termin_anzahl(account);
  if (!termine) return std::unexpected(std::move(termine.error()));
  auto notizen = notiz_anzahl(account);
  if (!notizen) return std::unexpected(std::move(notizen.error()));
  return Bestand{*kontakte, *termine, aufgaben->offen, aufgaben->ueberfaellig, *notizen};
}

#undef KORBEL_AUFGABE_SPALTEN
#undef KORBEL_NOTIZ_SPALTEN

}  // namespace korbel_store
