// Full-text search over mail with the FTS5 table mail_fts, its stepwise backfill, and the row extracts of the
// separate search index.
#include "store/volltext.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <variant>

#include "basis/unicode.hpp"
#include "store/intern.hpp"
#include "store/store.hpp"
#include "store/zeilen.hpp"

namespace korbel_store {

namespace uc = korbel_basis::unicode;

namespace {

bool ist_wortzeichen(char32_t c) { return uc::ist_alphabetisch(c) || uc::ist_numerisch(c); }

// A search runs in two steps: the hits that survive the limit are chosen by rowid (rank or date, the filters
// applied), and only those are read in full with their snippet. Reading a snippet re-reads and tokenises the
// message, so doing it for every match of a common word would cost far more than the whole choice. Choosing and
// counting read only the narrow filter rows beside the full-text table (the full-text table drives the loop);
// the sender, which few searches ask for, is looked up in the message row only when it is given.
#define KORBEL_TREFFER_QUELLE "  FROM mail_fts CROSS JOIN mail_suchfilter o ON o.zeile = mail_fts.rowid\n"

// The conditions of search and count: ?1 expression, ?2 account or '', ?3 folder or '', ?4 from (incl.) or NULL,
// ?5 to (excl.) or NULL, ?6 attachments only, ?7 sender address or ''. The folders searched are chosen once per
// query, from the few places mail is stored in.
#define KORBEL_TREFFER_BEDINGUNG                                                                          \
  "  WHERE mail_fts MATCH ?1\n"                                                                           \
  "    AND o.ort IN (SELECT s.nr FROM suchorte s\n"                                                       \
  "                  LEFT JOIN folders f ON f.account = s.account AND f.id = s.folder\n"                  \
  "                  WHERE (?2 = '' OR s.account = ?2) AND (?3 = '' OR s.folder = ?3)\n"                  \
  "                    AND COALESCE(f.role, 'other') NOT IN ('trash', 'junk'))\n"                         \
  "    AND (?4 IS NULL OR o.received_at >= ?4)\n"                                                         \
  "    AND (?5 IS NULL OR o.received_at <  ?5)\n"                                                         \
  "    AND (?6 = 0  OR o.has_attachments <> 0)\n"                                                         \
  "    AND (?7 = '' OR (SELECT m.from_email FROM messages m WHERE m.rowid = o.zeile) = ?7)\n"

// The two orders of a search differ only in which hits survive the limit ?8; the order of the answer is always
// newest first.
constexpr const char* auswahl_nach_rang =
    "SELECT o.zeile\n" KORBEL_TREFFER_QUELLE KORBEL_TREFFER_BEDINGUNG
    "  ORDER BY bm25(mail_fts, 10.0, 4.0, 4.0, 4.0, 1.0), o.received_at DESC, o.zeile LIMIT ?8";

constexpr const char* auswahl_nach_datum =
    "SELECT o.zeile\n" KORBEL_TREFFER_QUELLE KORBEL_TREFFER_BEDINGUNG
    "  ORDER BY o.received_at DESC, o.zeile LIMIT ?8";

// The chosen hits in full: ?1 expression, ?2 and ?3 the lowest and highest chosen rowid, then the list of chosen
// rowids. The range is handed to the full-text table; the list is only a filter ("+"), since the table would
// evaluate the whole expression once per listed rowid. The columns in the order of Suchtreffer.
constexpr const char* treffer_lesen_sql =
    "SELECT m.account, m.id, m.folder, COALESCE(f.name, ''), m.subject, m.from_name, m.from_email,\n"
    "       m.received_at, m.is_read,\n"
    "       snippet(mail_fts, -1, char(14), char(15), '…', 12),\n"
    "       bm25(mail_fts, 10.0, 4.0, 4.0, 4.0, 1.0),\n"
    "       m.anlass_art, m.anlass_start, m.anlass_ende, m.anlass_ort, m.einladung_art, m.einladung_zusage,\n"
    "       m.has_attachments\n"
    "  FROM mail_fts JOIN messages m ON m.rowid = mail_fts.rowid\n"
    "  LEFT JOIN folders f ON f.account = m.account AND f.id = m.folder\n"
    "  WHERE mail_fts MATCH ?1 AND mail_fts.rowid BETWEEN ?2 AND ?3 AND +mail_fts.rowid IN (";

constexpr const char* treffer_zaehlen = "SELECT COUNT(*)\n" KORBEL_TREFFER_QUELLE KORBEL_TREFFER_BEDINGUNG;

#undef KORBEL_TREFFER_QUELLE
#undef KORBEL_TREFFER_BEDINGUNG

// The account and folder parameters (?2, ?3) of a scope; '' admits every value.
struct Grenzen {
  std::string_view konto;
  std::string_view ordner;
};

Grenzen grenzen(const Suchbereich& bereich) {
  struct Besucher {
    Grenzen operator()(const bereich::Ordner& b) const { return {b.konto, b.ordner}; }
    Grenzen operator()(const bereich::Konto& b) const { return {b.konto, {}}; }
    Grenzen operator()(const bereich::Alle&) const { return {}; }
  };
  return std::visit(Besucher{}, bereich);
}

// Binds ?1 to ?7 of KORBEL_TREFFER_BEDINGUNG.
sqlite::Ergebnis<void> bedingungen_binden(sqlite::Anweisung& st, const std::string& ausdruck,
                                          const Suchbereich& bereich, const Suchfilter& filter) {
  const Grenzen g = grenzen(bereich);
  return st.binde_alle(ausdruck, g.konto, g.ordner, filter.von_ms, filter.bis_ms, filter.nur_anhang,
                       filter.von_adresse);
}

// The match expression of a search, or none when the query has no word.
std::optional<std::string> ausdruck_fuer(std::string_view anfrage, const Suchfilter& filter) {
  auto ausdruck = fts_anfrage(anfrage);
  if (ausdruck && filter.nur_betreff) *ausdruck = "subject:(" + *ausdruck + ")";
  return ausdruck;
}

sqlite::Ergebnis<Suchtreffer> treffer_lesen(sqlite::Anweisung& st) {
  Suchtreffer t;
  auto konto = st.text(0);
  auto id = st.text(1);
  auto ordner = st.text(2);
  auto ordner_name = st.text(3);
  auto subject = st.text(4);
  auto from_name = st.text_opt(5);
  auto from_email = st.text(6);
  auto received_at = st.ganzzahl(7);
  auto is_read = st.wahr(8);
  auto ausschnitt = st.text(9);
  auto rang = st.gleitkomma(10);
  auto anlass = zeilen::anlass_lesen(st, 11);
  auto hat_anhang = st.wahr(17);
  if (auto f = zeilen::erster_fehler(konto, id, ordner, ordner_name, subject, from_name, from_email, received_at,
                                     is_read, ausschnitt, rang, anlass, hat_anhang)) {
    return std::unexpected(std::move(*f));
  }
  t.konto = std::move(*konto);
  t.id = std::move(*id);
  t.ordner = std::move(*ordner);
  t.ordner_name = std::move(*ordner_name);
  t.subject = std::move(*subject);
  t.from_name = std::move(*from_name);
  t.from_email = std::move(*from_email);
  t.received_at = *received_at;
  t.is_read = *is_read;
  t.ausschnitt = std::move(*ausschnitt);
  t.rang = *rang;
  t.anlass = std::move(*anlass);
  t.hat_anhang = *hat_anhang;
  return t;
}

// Columns: id, folder, subject, body_text, from_name, from_email, received_at.
sqlite::Ergebnis<Indexzeile> indexzeile_lesen(sqlite::Anweisung& st) {
  auto id = st.text(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto folder = st.text(1);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto subject = st.text_opt(2);
  if (!subject) return std::unexpected(std::move(subject.error()));
  auto body = st.text_opt(3);
  if (!body) return std::unexpected(std::move(body.error()));
  auto from_name = st.text_opt(4);
  if (!from_name) return std::unexpected(std::move(from_name.error()));
  auto from_email = st.text(5);
  if (!from_email) return std::unexpected(std::move(from_email.error()));
  auto received_at = st.ganzzahl(6);
  if (!received_at) return std::unexpected(std::move(received_at.error()));
  Indexzeile z;
  z.id = std::move(*id);
  z.folder = std::move(*folder);
  z.subject = std::move(subject->value_or(""));
  z.body_text = std::move(body->value_or(""));
  z.from_label = (*from_name && !(*from_name)->empty()) ? std::move(**from_name) : std::move(*from_email);
  z.received_at = *received_at;
  return z;
}

// Decimal signed 64-bit text with an optional sign, white space around it allowed; anything else is none.
std::optional<int64_t> marke_aus_text(std::string_view text) {
  text = uc::trimmen(text);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  int64_t wert = 0;
  const auto [ende, ec] = std::from_chars(text.data(), text.data() + text.size(), wert);
  if (ec != std::errc() || ende != text.data() + text.size() || text.empty()) return std::nullopt;
  return wert;
}

constexpr std::size_t ids_je_abfrage = 400;

// `sql` followed by `n` placeholders and ")": only the number of placeholders varies, every value is bound.
std::string mit_platzhaltern(std::string sql, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  return sql;
}

// Binds `werte` as parameters `ab`, `ab` + 1, ...
template <class T>
sqlite::Ergebnis<void> liste_binden(sqlite::Anweisung& st, int ab, std::span<const T> werte) {
  for (std::size_t i = 0; i < werte.size(); ++i) {
    if (auto b = st.binde(ab + static_cast<int>(i), werte[i]); !b) return b;
  }
  return {};
}

// Appends every row of `st`, read by `lesen`, to `liste`.
template <class T, class F>
Ergebnis<void> zeilen_anhaengen(sqlite::Anweisung& st, F&& lesen, std::vector<T>& liste) {
  for (;;) {
    auto s = st.schritt();
    if (!s) return std::unexpected(std::move(s.error()));
    if (!*s) return {};
    auto z = lesen(st);
    if (!z) return std::unexpected(std::move(z.error()));
    liste.push_back(std::move(*z));
  }
}

}  // namespace

std::optional<std::string> fts_anfrage(std::string_view text) {
  std::string ausdruck;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Skip separators, then take the run of letters and digits.
    uc::Skalar s = uc::naechster_skalar(text, pos);
    if (!ist_wortzeichen(s.wert)) {
      pos += s.laenge;
      continue;
    }
    const std::size_t anfang = pos;
    std::size_t zeichen = 0;
    while (pos < text.size()) {
      s = uc::naechster_skalar(text, pos);
      if (!ist_wortzeichen(s.wert)) break;
      pos += s.laenge;
      ++zeichen;
    }
    // The word holds only letters and digits, so quoting it needs no escaping.
    if (!ausdruck.empty()) ausdruck += " AND ";
    ausdruck += '"';
    ausdruck.append(text.substr(anfang, pos - anfang));
    ausdruck += '"';
    if (zeichen > 2) ausdruck += '*';
  }
  if (ausdruck.empty()) return std::nullopt;
  return ausdruck;
}

Ergebnis<std::vector<Suchtreffer>> Store::volltext_suchen(std::string_view anfrage, const Suchbereich& bereich,
                                                          const Suchfilter& filter, uint32_t limit, bool nach_datum) {
  const auto ausdruck = ausdruck_fuer(anfrage, filter);
  if (!ausdruck) return std::vector<Suchtreffer>{};
  // One snapshot for choosing and reading, so a hit chosen is still there when it is read.
  auto lesen = sqlite::Transaktion::beginnen(db_);
  if (!lesen) return std::unexpected(std::move(lesen.error()));
  std::vector<int64_t> zeilen;
  {
    auto st = db_.vorbereiten(nach_datum ? auswahl_nach_datum : auswahl_nach_rang);
    if (!st) return std::unexpected(std::move(st.error()));
    if (auto b = bedingungen_binden(*st, *ausdruck, bereich, filter); !b) return std::unexpected(b.error());
    if (auto b = st->binde(8, limit); !b) return std::unexpected(b.error());
    for (;;) {
      auto s = st->schritt();
      if (!s) return std::unexpected(std::move(s.error()));
      if (!*s) break;
      auto rowid = st->ganzzahl(0);
      if (!rowid) return std::unexpected(std::move(rowid.error()));
      zeilen.push_back(*rowid);
    }
  }
  std::vector<Suchtreffer> liste;
  liste.reserve(zeilen.size());
  for (std::size_t ab = 0; ab < zeilen.size(); ab += ids_je_abfrage) {
    const std::span<const int64_t> teil(zeilen.data() + ab, std::min(ids_je_abfrage, zeilen.size() - ab));
    auto st = db_.vorbereiten(mit_platzhaltern(treffer_lesen_sql, teil.size()));
    if (!st) return std::unexpected(std::move(st.error()));
    const auto [klein, gross] = std::minmax_element(teil.begin(), teil.end());
    if (auto b = st->binde_alle(*ausdruck, *klein, *gross); !b) return std::unexpected(b.error());
    if (auto b = liste_binden(*st, 4, teil); !b) return std::unexpected(b.error());
    if (auto r = zeilen_anhaengen(*st, treffer_lesen, liste); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = lesen->festschreiben(); !r) return std::unexpected(std::move(r.error()));
  // Newest first, then by id (and account, for one id in two accounts).
  std::sort(liste.begin(), liste.end(), [](const Suchtreffer& a, const Suchtreffer& b) {
    if (a.received_at != b.received_at) return a.received_at > b.received_at;
    return a.id != b.id ? a.id < b.id : a.konto < b.konto;
  });
  return liste;
}

Ergebnis<int64_t> Store::volltext_zaehlen(std::string_view anfrage, const Suchbereich& bereich,
                                          const Suchfilter& filter) {
  const auto ausdruck = ausdruck_fuer(anfrage, filter);
  if (!ausdruck) return 0;
  auto st = db_.vorbereiten(treffer_zaehlen);
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = bedingungen_binden(*st, *ausdruck, bereich, filter); !b) return std::unexpected(b.error());
  auto s = st->schritt();
  if (!s) return std::unexpected(std::move(s.error()));
  if (!*s) return std::unexpected(StoreError::db("query returned no rows"));
  auto n = st->ganzzahl(0);
  if (!n) return std::unexpected(std::move(n.error()));
  return *n;
}

Ergebnis<int64_t> Store::volltext_marke() {
  auto wert = meta("volltext_aufbau");
  if (!wert) return std::unexpected(std::move(wert.error()));
  if (!*wert) return 0;
  return marke_aus_text(**wert).value_or(0);
}

Ergebnis<int64_t> Store::volltext_offen() {
  auto m = volltext_marke();
  if (!m) return m;
  if (*m < 1) return 0;
  return intern::genau_eine(db_.erste("SELECT COUNT(*) FROM messages WHERE rowid <= ?1", intern::zahl0, *m));
}

Ergebnis<int64_t> Store::volltext_aufbau_schritt(uint32_t batch) {
  if (batch == 0) return 0;
  // The marker is read inside the write transaction: two connections stepping at once must not both index the
  // same rows, which would leave duplicate entries in the full-text table.
  auto tx = sqlite::Transaktion::beginnen(db_, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto m = volltext_marke();
  if (!m) return m;
  if (*m <= 0) return 0;

  auto untergrenze = db_.erste(
      "SELECT MIN(rowid) FROM (SELECT rowid FROM messages WHERE rowid <= ?1 ORDER BY rowid DESC LIMIT ?2)",
      [](sqlite::Anweisung& st) { return st.ganzzahl_opt(0); }, *m, batch);
  if (!untergrenze) return std::unexpected(std::move(untergrenze.error()));
  int64_t neu = 0;
  if (*untergrenze && **untergrenze) {
    const int64_t l = ***untergrenze;
    if (auto r = db_.ausfuehren("INSERT INTO mail_fts (rowid, subject, from_name, from_email, empfaenger, body_text)\n"
                                "SELECT rowid, subject, from_name, from_email, empfaenger, body_text\n"
                                "FROM messages WHERE rowid <= ?1 AND rowid >= ?2",
                                *m, l);
        !r) {
      return std::unexpected(std::move(r.error()));
    }
    auto darunter =
        intern::genau_eine(db_.erste("SELECT COUNT(*) FROM messages WHERE rowid <= ?1", intern::zahl0, l - 1));
    if (!darunter) return darunter;
    neu = *darunter > 0 ? l - 1 : 0;
  }
  if (auto r = db_.ausfuehren("INSERT INTO meta (key, value) VALUES ('volltext_aufbau', ?1)\n"
                              "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                              std::to_string(neu));
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = tx->festschreiben(); !r) return std::unexpected(std::move(r.error()));
  if (neu == 0) return 0;
  return volltext_offen();
}

Ergebnis<std::vector<Indexzeile>> Store::indexzeilen(std::string_view account, std::span<const std::string> ids) {
  std::vector<Indexzeile> liste;
  for (std::size_t anfang = 0; anfang < ids.size(); anfang += ids_je_abfrage) {
    const auto teil = ids.subspan(anfang, std::min(ids_je_abfrage, ids.size() - anfang));
    auto st =
        db_.vorbereiten(mit_platzhaltern("SELECT id, folder, subject, body_text, from_name, from_email, received_at\n"
                                         "FROM messages WHERE account = ?1 AND id IN (",
                                         teil.size()));
    if (!st) return std::unexpected(std::move(st.error()));
    if (auto b = st->binde(1, account); !b) return std::unexpected(b.error());
    if (auto b = liste_binden(*st, 2, teil); !b) return std::unexpected(b.error());
    if (auto r = zeilen_anhaengen(*st, indexzeile_lesen, liste); !r) return std::unexpected(std::move(r.error()));
  }
  return liste;
}

Ergebnis<std::vector<Nachspeisezeile>> Store::nachspeisezeilen(int64_t ab, uint32_t limit) {
  auto r = db_.alle(
      "SELECT m.id, m.folder, m.subject, m.body_text, m.from_name, m.from_email, m.received_at, m.rowid, m.account,\n"
      "       COALESCE(f.role IN ('trash', 'junk'), 0)\n"
      "FROM messages m LEFT JOIN folders f ON f.account = m.account AND f.id = m.folder\n"
      "WHERE m.rowid > ?1 ORDER BY m.rowid LIMIT ?2",
      [](sqlite::Anweisung& st) -> sqlite::Ergebnis<Nachspeisezeile> {
        auto z = indexzeile_lesen(st);
        if (!z) return std::unexpected(std::move(z.error()));
        auto rowid = st.ganzzahl(7);
        auto account = st.text(8);
        auto ohne = st.ganzzahl(9);
        if (auto f = zeilen::erster_fehler(rowid, account, ohne)) return std::unexpected(std::move(*f));
        return Nachspeisezeile{*rowid, std::move(*account), *ohne != 0, std::move(*z)};
      },
      ab, limit);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

Ergebnis<uint64_t> Store::nachspeisen_offen(int64_t ab) {
  auto n = intern::genau_eine(db_.erste("SELECT COUNT(*) FROM messages WHERE rowid > ?1", intern::zahl0, ab));
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<uint64_t>(*n);
}

Ergebnis<int64_t> Store::nachrichten_hoechste_zeile() {
  return intern::genau_eine(db_.erste("SELECT COALESCE(MAX(rowid), 0) FROM messages", intern::zahl0));
}

Ergebnis<int64_t> Store::index_journal_stand() {
  // The sequence outlives dropped entries, so that a number handed out once is never handed out again.
  return intern::genau_eine(db_.erste(
      "SELECT MAX(COALESCE((SELECT MAX(folge) FROM index_journal), 0),\n"
      "           COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'index_journal'), 0))",
      intern::zahl0));
}

Ergebnis<std::vector<Journalzeile>> Store::index_journal(uint32_t limit) {
  auto r = db_.alle(
      "SELECT m.id, m.folder, m.subject, m.body_text, m.from_name, m.from_email, m.received_at, j.folge, j.account,\n"
      "       j.id, COALESCE(f.role IN ('trash', 'junk'), 0)\n"
      "FROM index_journal j LEFT JOIN messages m ON m.account = j.account AND m.id = j.id\n"
      "LEFT JOIN folders f ON f.account = m.account AND f.id = m.folder\n"
      "ORDER BY j.folge LIMIT ?1",
      [](sqlite::Anweisung& st) -> sqlite::Ergebnis<Journalzeile> {
        auto folge = st.ganzzahl(7);
        auto account = st.text(8);
        auto id = st.text(9);
        auto ohne = st.ganzzahl(10);
        if (auto f = zeilen::erster_fehler(folge, account, id, ohne)) return std::unexpected(std::move(*f));
        Journalzeile j{*folge, std::move(*account), std::move(*id), *ohne != 0, std::nullopt};
        if (!st.ist_null(0)) {
          auto z = indexzeile_lesen(st);
          if (!z) return std::unexpected(std::move(z.error()));
          j.zeile = std::move(*z);
        }
        return j;
      },
      limit);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

Ergebnis<void> Store::index_journal_leeren(int64_t nach, int64_t bis) {
  return intern::erledigt(db_.ausfuehren("DELETE FROM index_journal WHERE folge > ?1 AND folge <= ?2", nach, bis));
}

Ergebnis<uint64_t> Store::index_journal_offen() {
  auto n = intern::genau_eine(db_.erste("SELECT COUNT(*) FROM index_journal", intern::zahl0));
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<uint64_t>(*n);
}

Ergebnis<uint64_t> Store::indexierbare_nachrichten() {
  auto n = intern::genau_eine(
      db_.erste("SELECT COUNT(*) FROM messages m LEFT JOIN folders f ON f.account = m.account AND f.id = m.folder\n"
                "WHERE COALESCE(f.role IN ('trash', 'junk'), 0) = 0",
                intern::zahl0));
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<uint64_t>(*n);
}

Ergebnis<std::vector<Indexzeile>> Store::indexzeilen_in_account(std::string_view account, uint32_t limit) {
  auto r = db_.alle(
      "SELECT id, folder, subject, body_text, from_name, from_email, received_at\n"
      "FROM messages WHERE account = ?1\n"
      "ORDER BY received_at DESC LIMIT ?2",
      indexzeile_lesen, account, limit);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

}  // namespace korbel_store
