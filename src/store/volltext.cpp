// Full-text search over mail with the FTS5 table mail_fts, its stepwise backfill, and the row extracts of the
// separate search index.
#include "store/volltext.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <thread>
#include <variant>

#include "basis/unicode.hpp"
#include "core/suchanfrage.hpp"
#include "store/intern.hpp"
#include "store/store.hpp"
#include "store/volltext_rang.hpp"
#include "store/zeilen.hpp"

namespace korbel_store {

namespace uc = korbel_basis::unicode;
namespace suchanfrage = korbel_core::suchanfrage;

namespace {

// A search reads the matches once: the full-text table drives the loop and, for each match, the function
// `korbel_treffer` decides from a copy of the narrow filter rows (kept while the file stays as it is) whether it
// counts, and keeps its row id, its time and its phrase frequencies; while the copy is out of date, every match is
// kept and filtered after the pass. From that pass come the number of all hits and the chosen ones; a row's length
// is read only where it can still reach the limit, and only the chosen are read in full. The table can be read in
// parts by row id, several at once on their own connections: bm25 weighs a row by the whole table's statistics and
// the number of rows holding each phrase, which are gathered once per search, so a row's value does not depend on
// the part it was read in. The sender, which few searches ask for, is looked up in the message row only when given.
#define KORBEL_TREFFER_QUELLE "  FROM mail_fts CROSS JOIN mail_suchfilter o ON o.zeile = mail_fts.rowid\n"

// The conditions of the count: ?1 expression, ?2 account or '', ?3 folder or '', ?4 from (incl.) or NULL,
// ?5 to (excl.) or NULL, ?6 attachments only, ?7 sender address or ''. The folders searched are chosen once per
// query, from the few places mail is stored in.
#define KORBEL_ORTE                                                      \
  "SELECT s.nr FROM suchorte s\n"                                        \
  "  LEFT JOIN folders f ON f.account = s.account AND f.id = s.folder\n" \
  "  WHERE (?2 = '' OR s.account = ?2) AND (?3 = '' OR s.folder = ?3)\n" \
  "    AND COALESCE(f.role, 'other') NOT IN ('trash', 'junk')"
#define KORBEL_TREFFER_BEDINGUNG                  \
  "  WHERE mail_fts MATCH ?1\n"                   \
  "    AND o.ort IN (" KORBEL_ORTE                \
  ")\n"                                           \
  "    AND (?4 IS NULL OR o.received_at >= ?4)\n" \
  "    AND (?5 IS NULL OR o.received_at <  ?5)\n" \
  "    AND (?6 = 0  OR o.has_attachments <> 0)\n" \
  "    AND (?7 = '' OR (SELECT m.from_email FROM messages m WHERE m.rowid = o.zeile) = ?7)\n"

// The places searched, with ?2 and ?3 as above.
constexpr const char* orte_sql = KORBEL_ORTE;

// One part of the table, rows ?3 to ?4, with ?1 the expression and ?2 the collector; the sender ?5, when given.
#define KORBEL_TEIL                                     \
  "SELECT korbel_treffer(mail_fts, ?2) FROM mail_fts\n" \
  "  WHERE mail_fts MATCH ?1 AND mail_fts.rowid BETWEEN ?3 AND ?4"
constexpr const char* teil_sql = KORBEL_TEIL;
constexpr const char* teil_mit_absender_sql =
    KORBEL_TEIL "\n    AND (SELECT m.from_email FROM messages m WHERE m.rowid = mail_fts.rowid) = ?5";

constexpr const char* treffer_zaehlen = "SELECT COUNT(*)\n" KORBEL_TREFFER_QUELLE KORBEL_TREFFER_BEDINGUNG;

#undef KORBEL_TEIL
#undef KORBEL_TREFFER_QUELLE
#undef KORBEL_TREFFER_BEDINGUNG
#undef KORBEL_ORTE

// The chosen hits in full, by row id; excerpt and relevance are filled in from the excerpt table below.
constexpr const char* treffer_lesen_sql =
    "SELECT m.account, m.id, m.folder, COALESCE(f.name, ''), m.subject, m.from_name, m.from_email,\n"
    "       m.received_at, m.is_read, '', 0.0,\n"
    "       m.anlass_art, m.anlass_start, m.anlass_ende, m.anlass_ort, m.einladung_art, m.einladung_zusage,\n"
    "       m.has_attachments, m.rowid,\n"
    "       " KORBEL_VERSCHIEBUNG_WARTET("m.account", "m.id") "\n"
    "  FROM messages m LEFT JOIN folders f ON f.account = m.account AND f.id = m.folder\n"
    "  WHERE m.rowid IN (";

// The excerpt of a hit depends only on its own text and the expression, yet an expression with a prefix word
// makes every reader of the large table merge the lists of all words with that prefix, whatever rows it is asked
// for. So the few chosen messages are copied into a small table of this connection, with the same columns and
// tokenizer, and their excerpts are taken there.
constexpr const char* ausschnitt_tabelle =
    "CREATE VIRTUAL TABLE IF NOT EXISTS temp.suchausschnitt USING fts5 (\n"
    "    subject, from_name, from_email, empfaenger, body_text,\n"
    "    tokenize = 'unicode61 remove_diacritics 2'\n"
    ");\n"
    "DELETE FROM temp.suchausschnitt;";
constexpr const char* ausschnitt_fuellen =
    "INSERT INTO temp.suchausschnitt (rowid, subject, from_name, from_email, empfaenger, body_text)\n"
    "  SELECT rowid, subject, from_name, from_email, empfaenger, body_text FROM messages WHERE rowid IN (";
constexpr const char* ausschnitt_lesen =
    "SELECT rowid, snippet(suchausschnitt, -1, char(14), char(15), '…', 12), korbel_rangdaten(suchausschnitt, ?2)\n"
    "  FROM temp.suchausschnitt WHERE suchausschnitt MATCH ?1";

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
  auto ausstehend = st.wahr(19);
  if (auto f = zeilen::erster_fehler(konto, id, ordner, ordner_name, subject, from_name, from_email, received_at,
                                     is_read, ausschnitt, rang, anlass, hat_anhang, ausstehend)) {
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
  t.ausstehend = *ausstehend;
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
  z.from_email = std::move(*from_email);
  z.from_label = (*from_name && !(*from_name)->empty()) ? std::move(**from_name) : z.from_email;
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

// Matches a part must have to be worth its own connection and thread: every part first gathers the lists of
// the words it looks for, and on a busy machine a thread may wait for a processor.
constexpr int64_t treffer_je_teil = 40000;

// The longest word beginning the full-text table keeps a list of its own for (its option prefix = '3 4').
constexpr std::size_t laengster_gelisteter_anfang = 4;

// Whether the phrase is a beginning longer than that: the table then merges the lists of every word it begins into
// one, for every statement that asks, whatever rows it reads — so parts would each merge them anew.
bool wird_zusammengefuehrt(std::string_view phrase) {
  const std::size_t anfang = phrase.find('"');
  const std::size_t ende = phrase.rfind('"');
  if (anfang == std::string_view::npos || ende <= anfang || phrase.find("\"*", ende) != ende) return false;
  std::size_t zeichen = 0;
  for (std::size_t i = anfang + 1; i < ende; ++i) {
    if ((static_cast<unsigned char>(phrase[i]) & 0xC0) != 0x80) ++zeichen;
  }
  return zeichen > laengster_gelisteter_anfang;
}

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

// One part of the table, rows `von` to `bis`, and what reading it found.
struct Teil {
  int64_t von = 0;
  int64_t bis = 0;
  volltext_rang::Teilsammler sammler;
  Ergebnis<void> ergebnis;
};

struct Suchlauf {
  const std::string& ausdruck;
  const Suchfilter& filter;
};

Ergebnis<void> teil_lesen(sqlite::Verbindung& db, const Suchlauf& lauf, Teil& teil) {
  const bool absender = !lauf.filter.von_adresse.empty();
  auto st = db.vorbereiten(absender ? teil_mit_absender_sql : teil_sql);
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->binde(1, lauf.ausdruck); !b) return std::unexpected(b.error());
  if (auto b = st->binde_zeiger(2, &teil.sammler, volltext_rang::teilsammler_art); !b) {
    return std::unexpected(b.error());
  }
  if (auto b = st->binde(3, teil.von); !b) return std::unexpected(b.error());
  if (auto b = st->binde(4, teil.bis); !b) return std::unexpected(b.error());
  if (absender) {
    if (auto b = st->binde(5, lauf.filter.von_adresse); !b) return std::unexpected(b.error());
  }
  const sqlite::Verbindung::Sperre sperre(db);
  for (;;) {
    auto s = st->schritt();
    if (!s) return std::unexpected(std::move(s.error()));
    if (!*s) break;
  }
  const auto& t = teil.sammler;
  if (t.filter->rang && t.rang.laenge.size() != t.zeilen.size()) {
    return std::unexpected(StoreError::db("relevance data missing for a match"));
  }
  return {};
}

// The number of rows holding each phrase, in the whole table: what bm25 weighs a phrase by. Counts of earlier
// searches of the same state in `bekannt` are taken from there, new ones added.
sqlite::Ergebnis<std::vector<int64_t>> phrasen_zaehlen(sqlite::Verbindung& db, const std::vector<std::string>& phrasen,
                                                       std::map<std::string, int64_t>& bekannt) {
  std::vector<int64_t> liste;
  for (const auto& p : phrasen) {
    auto [it, neu] = bekannt.try_emplace(p, 0);
    if (neu) {
      auto n = db.erste(
          "SELECT count(*) FROM mail_fts WHERE mail_fts MATCH ?1", [](sqlite::Anweisung& st) { return st.ganzzahl(0); },
          p);
      if (!n) {
        bekannt.erase(it);
        return std::unexpected(std::move(n.error()));
      }
      it->second = n->value_or(0);
    }
    liste.push_back(it->second);
  }
  return liste;
}

// The numbers of the places a search in `bereich` reads, ascending.
Ergebnis<std::vector<int64_t>> orte_waehlen(sqlite::Verbindung& db, const Suchbereich& bereich) {
  const Grenzen g = grenzen(bereich);
  auto st = db.vorbereiten(orte_sql);
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->binde(2, g.konto); !b) return std::unexpected(b.error());
  if (auto b = st->binde(3, g.ordner); !b) return std::unexpected(b.error());
  std::vector<int64_t> nummern;
  if (auto r = zeilen_anhaengen(
          *st, [](sqlite::Anweisung& a) { return a.ganzzahl(0); }, nummern);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  std::sort(nummern.begin(), nummern.end());
  return nummern;
}

// The filter fields of one message row, ?1, as the copy of the filter rows holds them.
constexpr const char* filterzeile_sql =
    "SELECT ort, received_at, has_attachments FROM mail_suchfilter WHERE zeile = ?1";

// The changed rows a kept copy of `zeilen` rows is brought up to date with at most: beyond that, reading it anew
// costs less than looking every changed row up. The journal keeps its latest 8,192 entries at least.
std::size_t nachfuehren_hoechstens(std::size_t zeilen) { return std::clamp<std::size_t>(zeilen / 32, 256, 8192); }

// The rows named in the search journal after the copy's change `von` up to `bis`, ascending and each once, and
// those of them whose full-text entry may have changed.
struct Journalauszug {
  std::vector<int64_t> zeilen;
  std::vector<int64_t> text;
};

// None when entries in between were already dropped, when one stands for every row, or when more than
// `hoechstens` rows changed.
Ergebnis<std::optional<Journalauszug>> journal_seit(sqlite::Verbindung& db, int64_t von, int64_t bis,
                                                    std::size_t hoechstens) {
  if (bis - von > static_cast<int64_t>(hoechstens)) return std::nullopt;
  auto st = db.vorbereiten("SELECT zeile, text FROM suchjournal WHERE folge > ?1 AND folge <= ?2");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->binde_alle(von, bis); !b) return std::unexpected(b.error());
  Journalauszug auszug;
  int64_t eintraege = 0;
  for (;;) {
    auto s = st->schritt();
    if (!s) return std::unexpected(std::move(s.error()));
    if (!*s) break;
    if (st->ist_null(0)) return std::nullopt;
    auto zeile = st->ganzzahl(0);
    auto text = st->wahr(1);
    if (auto f = zeilen::erster_fehler(zeile, text)) return std::unexpected(std::move(*f));
    auszug.zeilen.push_back(*zeile);
    if (*text) auszug.text.push_back(*zeile);
    ++eintraege;
  }
  // The numbers follow each other without gaps; fewer entries than numbers means older ones were dropped.
  if (eintraege != bis - von) return std::nullopt;
  for (auto* liste : {&auszug.zeilen, &auszug.text}) {
    std::sort(liste->begin(), liste->end());
    liste->erase(std::unique(liste->begin(), liste->end()), liste->end());
  }
  return auszug;
}

// Per place of the copy: whether it is among `nummern`.
std::vector<char> orte_im_spiegel(const volltext_rang::Spiegel& spiegel, std::span<const int64_t> nummern) {
  std::vector<char> orte(spiegel.orte.size(), 0);
  for (std::size_t i = 0; i < orte.size(); ++i) {
    orte[i] = std::binary_search(nummern.begin(), nummern.end(), spiegel.orte[i]) ? 1 : 0;
  }
  return orte;
}

// Keeps the rows of `t` that `zeit` admits, with the time it answers for them, and drops the others with their
// relevance data.
template <class F>
Ergebnis<void> nachfiltern(volltext_rang::Teilsammler& t, bool rang, F&& zeit) {
  const auto phrasen = static_cast<std::size_t>(t.rang.phrasen);
  std::size_t neu = 0;
  for (std::size_t i = 0; i < t.zeilen.size(); ++i) {
    auto z = zeit(t.zeilen[i]);
    if (!z) return std::unexpected(std::move(z.error()));
    if (!*z) continue;
    t.zeilen[neu] = t.zeilen[i];
    t.zeiten[neu] = **z;
    if (rang) {
      std::copy_n(t.rang.haeufigkeit.begin() + static_cast<std::ptrdiff_t>(i * phrasen), phrasen,
                  t.rang.haeufigkeit.begin() + static_cast<std::ptrdiff_t>(neu * phrasen));
      t.rang.laenge[neu] = t.rang.laenge[i];
    }
    ++neu;
  }
  t.zeilen.resize(neu);
  t.zeiten.resize(neu);
  if (rang) {
    t.rang.haeufigkeit.resize(neu * phrasen);
    t.rang.laenge.resize(neu);
  }
  return {};
}

// Runs `sql`, completed with one placeholder per row id, for the rows of `reihe` in pieces; `jede` takes each
// result row.
template <class F>
Ergebnis<void> in_stuecken(sqlite::Verbindung& db, const char* sql, std::span<const int64_t> reihe, F&& jede) {
  for (std::size_t ab = 0; ab < reihe.size(); ab += ids_je_abfrage) {
    const auto teil = reihe.subspan(ab, std::min(ids_je_abfrage, reihe.size() - ab));
    auto st = db.vorbereiten(mit_platzhaltern(sql, teil.size()));
    if (!st) return std::unexpected(std::move(st.error()));
    if (auto b = liste_binden(*st, 1, teil); !b) return std::unexpected(b.error());
    for (;;) {
      auto s = st->schritt();
      if (!s) return std::unexpected(std::move(s.error()));
      if (!*s) break;
      if (auto r = jede(*st); !r) return r;
    }
  }
  return {};
}

// Row id -> message id of the given rows.
Ergebnis<std::map<int64_t, std::string>> ids_der_zeilen(sqlite::Verbindung& db, std::span<const int64_t> reihe) {
  std::map<int64_t, std::string> ids;
  auto r = in_stuecken(db, "SELECT rowid, id FROM messages WHERE rowid IN (", reihe,
                       [&](sqlite::Anweisung& st) -> Ergebnis<void> {
                         auto zeile = st.ganzzahl(0);
                         auto id = st.text(1);
                         if (auto f = zeilen::erster_fehler(zeile, id)) return std::unexpected(std::move(*f));
                         ids[*zeile] = std::move(*id);
                         return {};
                       });
  if (!r) return std::unexpected(std::move(r.error()));
  return ids;
}

struct Kandidat {
  double rang = 0.0;
  int64_t received_at = 0;
  int64_t zeile = 0;
};

// A candidate whose length is not read yet: its place in the list and its phrase frequencies.
struct Offen {
  std::size_t stelle = 0;
  const double* haeufigkeit = nullptr;
};

// Rows read without their length stand in `alle` with the best relevance they can reach, that of a row of no
// length: every phrase weighs less in a longer row. They are taken in that order, best first, and their lengths
// read, until the next one can no longer reach the `limit`-th best relevance found; the rest leave `alle`, as they
// can neither be chosen nor tie at the limit. When that takes many rows, the lengths of all rows are read into the
// copy, for this search and those after it.
Ergebnis<void> laengen_nachtragen(sqlite::Verbindung& db, volltext_rang::Spiegel* spiegel, std::vector<Kandidat>& alle,
                                  std::vector<Offen>& offen, std::span<const double> idf,
                                  const volltext_rang::Statistik& statistik, uint32_t limit) {
  constexpr std::size_t stueck = 64;
  constexpr std::size_t alle_lesen_ab = 8000;
  std::sort(offen.begin(), offen.end(),
            [&](const Offen& a, const Offen& b) { return alle[a.stelle].rang < alle[b.stelle].rang; });
  std::vector<char> weg(alle.size(), 0);
  for (const Offen& o : offen) weg[o.stelle] = 1;
  // The `limit` best values known so far; the top is the `limit`-th.
  std::priority_queue<double> besten;
  const auto aufnehmen = [&](double rang) {
    if (besten.size() < limit) {
      besten.push(rang);
    } else if (rang < besten.top()) {
      besten.pop();
      besten.push(rang);
    }
  };
  for (std::size_t i = 0; i < alle.size(); ++i) {
    if (weg[i] == 0) aufnehmen(alle[i].rang);
  }
  const auto erreichbar = [&](const Offen& o) { return besten.size() < limit || alle[o.stelle].rang <= besten.top(); };
  std::size_t fertig = 0;
  std::vector<int64_t> zeilen;
  while (fertig < offen.size() && erreichbar(offen[fertig])) {
    std::size_t bis = fertig;
    while (bis < offen.size() && bis - fertig < stueck && erreichbar(offen[bis])) ++bis;
    std::vector<double> laengen;
    if (bis > alle_lesen_ab && spiegel != nullptr) {
      if (!spiegel->laengen) {
        if (auto r = volltext_rang::laengen_lesen(db, *spiegel); !r) {
          return std::unexpected(StoreError(std::move(r.error())));
        }
      }
      bis = offen.size();
      for (std::size_t k = fertig; k < bis; ++k) {
        const auto& sp = *spiegel;
        const auto it = std::lower_bound(sp.zeilen.begin(), sp.zeilen.end(), alle[offen[k].stelle].zeile);
        const uint32_t l = sp.daten[static_cast<std::size_t>(it - sp.zeilen.begin())].laenge;
        if (l == volltext_rang::Spiegel::unbekannt) {
          return std::unexpected(StoreError::db("full-text row size unreadable"));
        }
        laengen.push_back(static_cast<double>(l));
      }
    } else {
      zeilen.clear();
      for (std::size_t k = fertig; k < bis; ++k) zeilen.push_back(alle[offen[k].stelle].zeile);
      auto l = volltext_rang::laengen_von(db, zeilen);
      if (!l) return std::unexpected(StoreError(std::move(l.error())));
      laengen = std::move(*l);
    }
    for (std::size_t k = fertig; k < bis; ++k) {
      const double laenge = laengen[k - fertig];
      // A row the table no longer holds (stored anew since a part read it) is not a hit.
      if (laenge == volltext_rang::laenge_offen) continue;
      const Offen& o = offen[k];
      alle[o.stelle].rang = volltext_rang::rang(idf, o.haeufigkeit, laenge, statistik);
      weg[o.stelle] = 0;
      aufnehmen(alle[o.stelle].rang);
    }
    fertig = bis;
  }
  std::size_t behalten = 0;
  for (std::size_t i = 0; i < alle.size(); ++i) {
    if (weg[i] == 0) alle[behalten++] = alle[i];
  }
  alle.resize(behalten);
  return {};
}

// The row ids of the hits that survive the limit: the best by relevance, then newer first, then by message id; or
// the newest, then by message id. The message id is read only for rows that tie at the limit.
Ergebnis<std::vector<int64_t>> auswaehlen(sqlite::Verbindung& db, volltext_rang::Spiegel* spiegel,
                                          const std::vector<Teil>& liste, std::span<const double> idf,
                                          const volltext_rang::Statistik& statistik, uint32_t limit, bool nach_datum,
                                          std::vector<Kandidat>& alle) {
  alle.clear();
  std::vector<Offen> offen;
  std::size_t anzahl = 0;
  for (const auto& t : liste) anzahl += t.sammler.zeilen.size();
  alle.reserve(anzahl);
  for (const auto& t : liste) {
    const auto& s = t.sammler;
    if (!nach_datum && !s.zeilen.empty() && static_cast<std::size_t>(s.rang.phrasen) != idf.size()) {
      return std::unexpected(StoreError::db("relevance data does not fit the query"));
    }
    for (std::size_t j = 0; j < s.zeilen.size(); ++j) {
      double rang = 0.0;
      if (!nach_datum) {
        const double* h = s.rang.haeufigkeit.data() + j * idf.size();
        const double laenge = s.rang.laenge[j];
        if (laenge == volltext_rang::laenge_offen) {
          offen.push_back({alle.size(), h});
          rang = volltext_rang::rang(idf, h, 0.0, statistik);
        } else {
          rang = volltext_rang::rang(idf, h, laenge, statistik);
        }
      }
      alle.push_back({rang, s.zeiten[j], s.zeilen[j]});
    }
  }
  if (!offen.empty()) {
    if (auto r = laengen_nachtragen(db, spiegel, alle, offen, idf, statistik, limit); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  const auto gleichauf = [](const Kandidat& a, const Kandidat& b) {
    return a.rang == b.rang && a.received_at == b.received_at;
  };
  const auto vorher = [](const Kandidat& a, const Kandidat& b) {
    if (a.rang != b.rang) return a.rang < b.rang;
    if (a.received_at != b.received_at) return a.received_at > b.received_at;
    return a.zeile < b.zeile;
  };
  if (alle.size() > limit) {
    const auto grenze_it = alle.begin() + (limit - 1);
    std::nth_element(alle.begin(), grenze_it, alle.end(), vorher);
    const Kandidat grenze = *grenze_it;
    const bool mehr_gleichauf =
        std::any_of(alle.begin() + limit, alle.end(), [&](const Kandidat& k) { return gleichauf(k, grenze); });
    if (mehr_gleichauf) {
      // Rows that tie at the limit are taken in the order of their message ids.
      std::vector<int64_t> gleiche;
      std::size_t drinnen = 0;
      for (std::size_t i = 0; i < alle.size(); ++i) {
        if (!gleichauf(alle[i], grenze)) continue;
        gleiche.push_back(alle[i].zeile);
        if (i < limit) ++drinnen;
      }
      auto ids = ids_der_zeilen(db, gleiche);
      if (!ids) return std::unexpected(std::move(ids.error()));
      std::sort(gleiche.begin(), gleiche.end(), [&](int64_t a, int64_t b) {
        const auto& ia = (*ids)[a];
        const auto& ib = (*ids)[b];
        return ia != ib ? ia < ib : a < b;
      });
      std::vector<Kandidat> neu;
      for (std::size_t i = 0; i < limit; ++i) {
        if (!gleichauf(alle[i], grenze)) neu.push_back(alle[i]);
      }
      for (std::size_t i = 0; i < drinnen; ++i) neu.push_back({grenze.rang, grenze.received_at, gleiche[i]});
      alle.assign(neu.begin(), neu.end());
    }
    alle.resize(limit);
  }
  std::vector<int64_t> gewaehlt;
  gewaehlt.reserve(alle.size());
  for (const auto& k : alle) gewaehlt.push_back(k.zeile);
  return gewaehlt;
}

// The chosen rows in full, with excerpt and relevance.
Ergebnis<std::vector<Suchtreffer>> treffer_lesen_fuer(sqlite::Verbindung& db, std::span<const int64_t> gewaehlt,
                                                      const std::string& ausdruck, std::span<const double> idf,
                                                      const volltext_rang::Statistik& statistik) {
  if (auto r = db.skript(ausschnitt_tabelle); !r) return std::unexpected(std::move(r.error()));
  if (auto r = in_stuecken(db, ausschnitt_fuellen, gewaehlt, [](sqlite::Anweisung&) { return Ergebnis<void>{}; }); !r) {
    return std::unexpected(std::move(r.error()));
  }
  struct Ausschnitt {
    std::string text;
    double rang = 0.0;
  };
  std::map<int64_t, Ausschnitt> ausschnitte;
  {
    volltext_rang::Sammler sammler;
    std::vector<int64_t> reihe;
    auto st = db.vorbereiten(ausschnitt_lesen);
    if (!st) return std::unexpected(std::move(st.error()));
    if (auto b = st->binde(1, ausdruck); !b) return std::unexpected(b.error());
    if (auto b = st->binde_zeiger(2, &sammler, volltext_rang::sammler_art); !b) return std::unexpected(b.error());
    for (;;) {
      auto s = st->schritt();
      if (!s) return std::unexpected(std::move(s.error()));
      if (!*s) break;
      auto zeile = st->ganzzahl(0);
      auto text = st->text(1);
      if (auto f = zeilen::erster_fehler(zeile, text)) return std::unexpected(std::move(*f));
      ausschnitte[*zeile].text = std::move(*text);
      reihe.push_back(*zeile);
    }
    if (sammler.laenge.size() != reihe.size() ||
        (!reihe.empty() && static_cast<std::size_t>(sammler.phrasen) != idf.size())) {
      return std::unexpected(StoreError::db("relevance data does not fit the query"));
    }
    for (std::size_t j = 0; j < reihe.size(); ++j) {
      ausschnitte[reihe[j]].rang =
          volltext_rang::rang(idf, sammler.haeufigkeit.data() + j * idf.size(), sammler.laenge[j], statistik);
    }
  }
  if (auto r = db.skript("DELETE FROM temp.suchausschnitt"); !r) return std::unexpected(std::move(r.error()));
  std::vector<Suchtreffer> liste;
  liste.reserve(gewaehlt.size());
  auto r = in_stuecken(db, treffer_lesen_sql, gewaehlt, [&](sqlite::Anweisung& st) -> Ergebnis<void> {
    auto t = treffer_lesen(st);
    auto zeile = st.ganzzahl(18);
    if (!t) return std::unexpected(std::move(t.error()));
    if (!zeile) return std::unexpected(std::move(zeile.error()));
    // A row changed since it was chosen no longer matches; it is left out.
    const auto a = ausschnitte.find(*zeile);
    if (a == ausschnitte.end()) return {};
    t->ausschnitt = std::move(a->second.text);
    t->rang = a->second.rang;
    liste.push_back(std::move(*t));
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return liste;
}

// New mail adds to the number of rows holding a phrase what it holds itself: its rows, as far as the full-text
// table holds them yet, are copied into the small table of this connection and each phrase counted there.
Ergebnis<void> phrasen_nachzaehlen(sqlite::Verbindung& db, std::span<const int64_t> neue,
                                   std::map<std::string, int64_t>& gezaehlt) {
  auto laengen = volltext_rang::laengen_von(db, neue);
  if (!laengen) return std::unexpected(StoreError(std::move(laengen.error())));
  std::vector<int64_t> im_index;
  for (std::size_t i = 0; i < neue.size(); ++i) {
    if ((*laengen)[i] != volltext_rang::laenge_offen) im_index.push_back(neue[i]);
  }
  if (im_index.empty()) return {};
  if (auto r = db.skript(ausschnitt_tabelle); !r) return std::unexpected(std::move(r.error()));
  if (auto r = in_stuecken(db, ausschnitt_fuellen, im_index, [](sqlite::Anweisung&) { return Ergebnis<void>{}; }); !r) {
    return r;
  }
  for (auto& [phrase, n] : gezaehlt) {
    auto k = db.erste(
        "SELECT count(*) FROM temp.suchausschnitt WHERE suchausschnitt MATCH ?1",
        [](sqlite::Anweisung& st) { return st.ganzzahl(0); }, phrase);
    if (!k) return std::unexpected(std::move(k.error()));
    n += k->value_or(0);
  }
  return intern::erledigt(db.ausfuehren("DELETE FROM temp.suchausschnitt"));
}

}  // namespace

// What a search fills anew each time and keeps for the next one, so that its large lists keep their memory instead
// of taking it from the system and touching it afresh at every search: the collectors of the parts and the list of
// candidates.
struct Suchpuffer {
  std::vector<volltext_rang::Teilsammler> sammler;
  std::vector<Kandidat> kandidaten;
};

namespace {

void leeren(volltext_rang::Teilsammler& t) {
  t.filter = nullptr;
  t.gesehen = 0;
  t.zeilen.clear();
  t.zeiten.clear();
  t.rang.haeufigkeit.clear();
  t.rang.laenge.clear();
  t.rang.phrasen = 0;
  t.stelle = 0;
  t.phrasenzeilen = nullptr;
}

// Takes the kept collectors for the parts of a search and gives them back when it ends, whichever way it ends.
class Geliehen {
 public:
  Geliehen(Suchpuffer& puffer, std::vector<Teil>& liste) : puffer_(puffer), liste_(liste) {
    for (std::size_t i = 0; i < liste_.size() && i < puffer_.sammler.size(); ++i) {
      liste_[i].sammler = std::move(puffer_.sammler[i]);
      leeren(liste_[i].sammler);
    }
  }
  ~Geliehen() {
    if (puffer_.sammler.size() < liste_.size()) puffer_.sammler.resize(liste_.size());
    for (std::size_t i = 0; i < liste_.size(); ++i) {
      puffer_.sammler[i] = std::move(liste_[i].sammler);
      puffer_.sammler[i].filter = nullptr;
    }
  }
  Geliehen(const Geliehen&) = delete;
  Geliehen& operator=(const Geliehen&) = delete;

 private:
  Suchpuffer& puffer_;
  std::vector<Teil>& liste_;
};

}  // namespace

std::vector<std::string> fts_phrasen(std::string_view text) {
  std::vector<std::string> phrasen;
  for (const auto& glied : suchanfrage::glieder(text)) {
    // The words hold only letters and digits, so quoting them needs no escaping.
    std::string phrase = "\"";
    for (std::size_t i = 0; i < glied.woerter.size(); ++i) {
      if (i > 0) phrase += ' ';
      phrase.append(glied.woerter[i]);
    }
    phrase += '"';
    // A word is also the beginning of longer words, unless it is short, a number, or part of an address.
    const std::string_view wort = glied.woerter.front();
    if (!glied.adresse && uc::skalare_zaehlen(wort) > 2 && !suchanfrage::ist_zahl(wort)) phrase += '*';
    phrasen.push_back(std::move(phrase));
  }
  return phrasen;
}

std::optional<std::string> fts_anfrage(std::string_view text) {
  std::string ausdruck;
  for (const auto& p : fts_phrasen(text)) {
    if (!ausdruck.empty()) ausdruck += " AND ";
    ausdruck += p;
  }
  if (ausdruck.empty()) return std::nullopt;
  return ausdruck;
}

Ergebnis<std::vector<Suchtreffer>> Store::volltext_suchen(std::string_view anfrage, const Suchbereich& bereich,
                                                          const Suchfilter& filter, uint32_t limit, bool nach_datum) {
  auto r = volltext_suchen_zaehlen(anfrage, bereich, filter, limit, nach_datum);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->treffer);
}

Ergebnis<std::size_t> Store::suchhelfer(std::size_t anzahl) {
  const std::string datei = db_.dateiname();
  if (datei.empty()) return 0;
  while (suchhelfer_.size() < anzahl) {
    auto v = sqlite::Verbindung::oeffnen(datei, sqlite::Zugriff::nur_lesen);
    if (!v) break;
    // Read through memory mapping as the reader does, so that the parts share the system's pages of the file;
    // their own page caches then hold little, and are kept small.
    if (!v->skript("PRAGMA busy_timeout = 5000; PRAGMA mmap_size = 1073741824; PRAGMA cache_size = -512;")) break;
    if (!volltext_rang::anmelden(*v)) break;
    suchhelfer_.push_back(std::move(*v));
  }
  return std::min(anzahl, suchhelfer_.size());
}

Ergebnis<void> Store::suchspeicher_abgeben() {
  suchpuffer_.reset();
  for (auto& helfer : suchhelfer_) {
    if (auto r = helfer.speicher_abgeben(); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = db_.speicher_abgeben(); !r) return std::unexpected(std::move(r.error()));
  return {};
}

Ergebnis<std::shared_ptr<volltext_rang::Spiegel>> Store::suchspiegel(bool behalten, bool lesen) {
  auto stand = intern::genau_eine(db_.erste("SELECT COALESCE(MAX(folge), 0) FROM suchjournal", intern::zahl0));
  if (!stand) return std::unexpected(std::move(stand.error()));
  if (spiegel_ && spiegel_->stand == *stand) return spiegel_;
  if (spiegel_ && spiegel_->stand < *stand) {
    auto nachgefuehrt = spiegel_nachfuehren(*stand, behalten);
    if (!nachgefuehrt) return std::unexpected(std::move(nachgefuehrt.error()));
    if (*nachgefuehrt) return nachgefuehrt;
  }
  std::shared_ptr<volltext_rang::Spiegel> spiegel;
  if (lesen) {
    // Room for the rows of the last copy and some more, as mail is mostly added.
    const std::size_t erwartet = spiegel_ ? spiegel_->zeilen.size() + spiegel_->zeilen.size() / 8 : 0;
    auto neu = volltext_rang::spiegel_lesen(db_, erwartet);
    if (!neu) return std::unexpected(StoreError(std::move(neu.error())));
    spiegel = std::make_shared<volltext_rang::Spiegel>(std::move(*neu));
    spiegel->stand = *stand;
    if (behalten) spiegel_ = spiegel;
  }
  return spiegel;
}

Ergebnis<std::shared_ptr<volltext_rang::Spiegel>> Store::spiegel_nachfuehren(int64_t stand, bool behalten) {
  auto journal = journal_seit(db_, spiegel_->stand, stand, nachfuehren_hoechstens(spiegel_->zeilen.size()));
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (!*journal) return std::shared_ptr<volltext_rang::Spiegel>();
  // The kept copy is changed in place; inside a transaction that may yet be rolled back, a copy of it.
  auto spiegel = behalten ? spiegel_ : std::make_shared<volltext_rang::Spiegel>(*spiegel_);
  if (behalten) spiegel_.reset();
  // A changed full-text row changes the number of rows holding a phrase: a few new rows add theirs to the counts
  // kept, any other such change drops them.
  const auto& text = (*journal)->text;
  auto& gezaehlt = spiegel->phrasentreffer;
  if (!text.empty() && !gezaehlt.empty()) {
    constexpr std::size_t hoechstens = 64;
    const bool nur_neue = text.size() <= hoechstens && gezaehlt.size() <= hoechstens &&
                          std::none_of(text.begin(), text.end(), [&](int64_t zeile) {
                            return std::binary_search(spiegel->zeilen.begin(), spiegel->zeilen.end(), zeile);
                          });
    if (!nur_neue) {
      gezaehlt.clear();
    } else if (auto r = phrasen_nachzaehlen(db_, text, gezaehlt); !r) {
      gezaehlt.clear();
      return std::unexpected(std::move(r.error()));
    }
  }
  if (auto r = volltext_rang::spiegel_nachfuehren(db_, *spiegel, (*journal)->zeilen, filterzeile_sql); !r) {
    return std::unexpected(StoreError(std::move(r.error())));
  }
  spiegel->stand = stand;
  if (behalten) spiegel_ = spiegel;
  return spiegel;
}

Ergebnis<Volltextergebnis> Store::volltext_suchen_zaehlen(std::string_view anfrage, const Suchbereich& bereich,
                                                          const Suchfilter& filter, uint32_t limit, bool nach_datum) {
  auto phrasen = fts_phrasen(anfrage);
  if (phrasen.empty()) return Volltextergebnis{};
  std::string ausdruck;
  for (auto& p : phrasen) {
    if (!ausdruck.empty()) ausdruck += " AND ";
    ausdruck += p;
    if (filter.nur_betreff) p = "subject:(" + p + ")";
  }
  if (filter.nur_betreff) ausdruck = "subject:(" + ausdruck + ")";
  if (!rang_angemeldet_) {
    if (auto r = volltext_rang::anmelden(db_); !r) return std::unexpected(std::move(r.error()));
    rang_angemeldet_ = true;
  }
  // Other connections do not see what an open transaction of this one has not committed yet, and what it has
  // changed may yet be rolled back.
  const bool vorher_offen = db_.in_transaktion();
  const bool allein = !auf_platte_ || vorher_offen;
  // One snapshot of this connection for the parts it reads, the statistics and the hits read in full.
  auto lesen = sqlite::Transaktion::beginnen(db_);
  if (!lesen) return std::unexpected(std::move(lesen.error()));
  auto spanne = db_.erste(
      "SELECT (SELECT MIN(zeile) FROM mail_suchfilter), (SELECT MAX(zeile) FROM mail_suchfilter)",
      [](sqlite::Anweisung& st) -> sqlite::Ergebnis<std::pair<std::optional<int64_t>, std::optional<int64_t>>> {
        auto von = st.ganzzahl_opt(0);
        auto bis = st.ganzzahl_opt(1);
        if (auto f = zeilen::erster_fehler(von, bis)) return std::unexpected(std::move(*f));
        return std::pair{*von, *bis};
      });
  if (!spanne) return std::unexpected(std::move(spanne.error()));
  if (!*spanne || !(*spanne)->first || !(*spanne)->second) return Volltextergebnis{};
  const int64_t erste = *(*spanne)->first;
  const int64_t letzte = *(*spanne)->second;

  // The copy of the filter rows as kept, when it is still valid; otherwise read after the pass only when many
  // matches need it.
  auto spiegel = suchspiegel(!vorher_offen, false);
  if (!spiegel) return std::unexpected(std::move(spiegel.error()));
  std::map<std::string, int64_t> ohne_spiegel;
  auto& gezaehlt = *spiegel ? (*spiegel)->phrasentreffer : ohne_spiegel;
  // The rows holding each phrase weigh the phrases; the fewest of them bound the number of matches, and so how
  // many parts are worth their cost: each part starts by gathering the lists of the words it looks for. The rows
  // of a single phrase are those the pass over the matches sees, unless the sender narrows that pass.
  const bool im_lauf = phrasen.size() == 1 && filter.von_adresse.empty() && !gezaehlt.contains(phrasen[0]);
  std::vector<int64_t> phrasentreffer;
  std::optional<int64_t> hoechstens;
  if (!im_lauf) {
    auto n = phrasen_zaehlen(db_, phrasen, gezaehlt);
    if (!n) return std::unexpected(StoreError(std::move(n.error())));
    phrasentreffer = std::move(*n);
    hoechstens = *std::min_element(phrasentreffer.begin(), phrasentreffer.end());
  }
  // A long beginning is merged in every part anew, and that merge costs more than the rest of a part's work: such a
  // search reads in one part.
  const bool zusammengefuehrt = std::any_of(phrasen.begin(), phrasen.end(), wird_zusammengefuehrt);
  std::size_t teile = 1;
  if (!allein && hoechstens.value_or(1) > 0) {
    if (suchteile_ != 0) {
      teile = suchteile_;
    } else if (hoechstens && !zusammengefuehrt) {
      teile = std::min<std::size_t>(std::thread::hardware_concurrency(),
                                    static_cast<std::size_t>(*hoechstens / treffer_je_teil));
    }
    teile = std::clamp<std::size_t>(teile, 1, 8);
    teile = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(teile), letzte - erste + 1));
  }
  if (teile > 1) {
    auto helfer = suchhelfer(teile - 1);
    if (!helfer) return std::unexpected(std::move(helfer.error()));
    teile = *helfer + 1;
  }
  volltext_rang::Trefferfilter trefferfilter;
  auto orte = orte_waehlen(db_, bereich);
  if (!orte) return std::unexpected(std::move(orte.error()));
  if (*spiegel) {
    trefferfilter.spiegel = spiegel->get();
    trefferfilter.orte = orte_im_spiegel(**spiegel, *orte);
  }
  trefferfilter.von = filter.von_ms;
  trefferfilter.bis = filter.bis_ms;
  trefferfilter.nur_merkmal = filter.nur_anhang;
  trefferfilter.rang = !nach_datum;

  const Suchlauf lauf{ausdruck, filter};
  std::vector<Teil> liste(teile);
  if (!suchpuffer_) suchpuffer_ = std::make_shared<Suchpuffer>();
  const Geliehen geliehen(*suchpuffer_, liste);
  const int64_t breite = (letzte - erste) / static_cast<int64_t>(teile) + 1;
  for (std::size_t i = 0; i < teile; ++i) {
    liste[i].von = erste + static_cast<int64_t>(i) * breite;
    liste[i].bis = i + 1 == teile ? letzte : liste[i].von + breite - 1;
    liste[i].sammler.filter = &trefferfilter;
  }
  // The first and last part reach to the ends of the table, so that the pass sees every row of the match.
  liste.front().von = std::numeric_limits<int64_t>::min();
  liste.back().bis = std::numeric_limits<int64_t>::max();
  if (hoechstens.value_or(1) > 0) {
    // The parts after the first each read on a connection of their own.
    std::vector<std::jthread> faeden;
    for (std::size_t i = 1; i < teile; ++i) {
      faeden.emplace_back([&, i] { liste[i].ergebnis = teil_lesen(suchhelfer_[i - 1], lauf, liste[i]); });
    }
    liste[0].ergebnis = teil_lesen(db_, lauf, liste[0]);
  }
  Volltextergebnis ergebnis;
  int64_t gesehen = 0;
  std::size_t ungefiltert = 0;
  for (auto& t : liste) {
    if (!t.ergebnis) return std::unexpected(std::move(t.ergebnis.error()));
    gesehen += t.sammler.gesehen;
    ungefiltert += t.sammler.zeilen.size();
  }
  // Without a copy every match was kept: a few are looked up one by one, many with a new copy.
  if (!*spiegel && ungefiltert > suchspiegel_ab_) {
    spiegel = suchspiegel(!vorher_offen, true);
    if (!spiegel) return std::unexpected(std::move(spiegel.error()));
    const volltext_rang::Spiegel& sp = **spiegel;
    trefferfilter.orte = orte_im_spiegel(sp, *orte);
    for (auto& t : liste) {
      auto r = nachfiltern(t.sammler, !nach_datum, [&](int64_t zeile) -> Ergebnis<std::optional<int64_t>> {
        const auto it = std::lower_bound(sp.zeilen.begin(), sp.zeilen.end(), zeile);
        if (it == sp.zeilen.end() || *it != zeile) return std::nullopt;
        const auto& d = sp.daten[static_cast<std::size_t>(it - sp.zeilen.begin())];
        if (trefferfilter.orte[d.ort] == 0 || !trefferfilter.zulassen(d.zeit, d.merkmal)) return std::nullopt;
        return d.zeit;
      });
      if (!r) return std::unexpected(std::move(r.error()));
    }
  } else if (!*spiegel) {
    auto st = db_.vorbereiten("SELECT ort, received_at, has_attachments FROM mail_suchfilter WHERE zeile = ?1");
    if (!st) return std::unexpected(std::move(st.error()));
    for (auto& t : liste) {
      auto r = nachfiltern(t.sammler, !nach_datum, [&](int64_t zeile) -> Ergebnis<std::optional<int64_t>> {
        st->zuruecksetzen();
        if (auto b = st->binde(1, zeile); !b) return std::unexpected(std::move(b.error()));
        auto z = st->schritt();
        if (!z) return std::unexpected(std::move(z.error()));
        if (!*z) return std::nullopt;
        auto ort = st->ganzzahl(0);
        auto received_at = st->ganzzahl(1);
        auto anhang = st->wahr(2);
        if (auto f = zeilen::erster_fehler(ort, received_at, anhang)) return std::unexpected(std::move(*f));
        if (!std::binary_search(orte->begin(), orte->end(), *ort) || !trefferfilter.zulassen(*received_at, *anhang)) {
          return std::nullopt;
        }
        return *received_at;
      });
      if (!r) return std::unexpected(std::move(r.error()));
    }
  }
  for (const auto& t : liste) ergebnis.gesamt += static_cast<int64_t>(t.sammler.zeilen.size());
  if (im_lauf) {
    phrasentreffer = {gesehen};
    // Parts read on other connections may have seen a newer state than this one.
    if (teile == 1) gezaehlt.emplace(phrasen[0], gesehen);
  }
  const auto abschliessen = [&]() -> Ergebnis<void> {
    if (auto r = lesen->festschreiben(); !r) return std::unexpected(std::move(r.error()));
    return {};
  };
  if (ergebnis.gesamt == 0 || limit == 0) {
    if (auto r = abschliessen(); !r) return std::unexpected(std::move(r.error()));
    return ergebnis;
  }
  auto statistik = volltext_rang::statistik(db_);
  if (!statistik) return std::unexpected(StoreError(std::move(statistik.error())));
  std::vector<double> idf;
  for (const int64_t n : phrasentreffer) idf.push_back(volltext_rang::idf(statistik->zeilen, n));

  auto gewaehlt = auswaehlen(db_, spiegel->get(), liste, idf, *statistik, limit, nach_datum, suchpuffer_->kandidaten);
  if (!gewaehlt) return std::unexpected(std::move(gewaehlt.error()));
  auto treffer = treffer_lesen_fuer(db_, *gewaehlt, ausdruck, idf, *statistik);
  if (!treffer) return std::unexpected(std::move(treffer.error()));
  if (auto r = abschliessen(); !r) return std::unexpected(std::move(r.error()));
  ergebnis.treffer = std::move(*treffer);
  // Newest first, then by id (and account, for one id in two accounts).
  std::sort(ergebnis.treffer.begin(), ergebnis.treffer.end(), [](const Suchtreffer& a, const Suchtreffer& b) {
    if (a.received_at != b.received_at) return a.received_at > b.received_at;
    return a.id != b.id ? a.id < b.id : a.konto < b.konto;
  });
  return ergebnis;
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
    // Rows entered the full-text table without a change of their message: copies of the row lengths are read anew.
    if (auto r = db_.ausfuehren("INSERT INTO suchjournal (zeile, text) VALUES (NULL, 1)"); !r) {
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
  return intern::genau_eine(
      db_.erste("SELECT MAX(COALESCE((SELECT MAX(folge) FROM index_journal), 0),\n"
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
