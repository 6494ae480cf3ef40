#pragma once
// The relevance of full-text hits as FTS5's bm25 gives it, computed in two halves so that a search can run over parts
// of a table at once: per row, the weighted frequency of every phrase and the row's length (gathered by the FTS5
// functions `korbel_rangdaten` and `korbel_treffer`); per search, the table's statistics and the number of rows
// holding each phrase. Together they give bm25's value to the bit. Used by the mail search (`mail_fts`, column
// weights 10, 4, 4, 4, 1) and the agent's memory search over its chat messages (one column, weight 1).
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/sqlite.hpp"

namespace korbel_store::volltext_rang {

// The column weights of mail_fts: subject, sender name, sender address, recipients and body.
inline constexpr double gewichte[] = {10.0, 4.0, 4.0, 4.0, 1.0};

// An FTS5 table whose hits are ranked: its name (a constant of the program, never input) and the weights bm25 gives
// its columns, one per column.
struct Tabelle {
  const char* name;
  std::span<const double> gewichte;
};
inline constexpr Tabelle mail_fts{"mail_fts", gewichte};

// Where `korbel_rangdaten(table, ?)` appends the data of each row it is called for; bound with `sammler_art`.
struct Sammler {
  std::span<const double> gewichte = volltext_rang::gewichte;  // of the table's columns
  std::vector<double> haeufigkeit;  // per row, one weighted frequency per phrase of the query
  std::vector<double> laenge;       // per row, its number of tokens
  int phrasen = 0;
};
inline constexpr const char* sammler_art = "korbel_rangsammler";

// What a search needs of every row beside its full-text entry — the fields the filter asks about and the row's
// length in tokens — read once (for mail from mail_suchfilter, for chat messages from the messages and their
// clean-up and lock state) and from the table's row sizes, and kept while the file stays as it was. Looking a match
// up here costs a step along an array, where a lookup in those tables costs a descent through their trees for every
// match.
struct Spiegel {
  static constexpr uint32_t unbekannt = UINT32_MAX;
  struct Zeile {
    int64_t zeit = 0;             // mail: received_at
    uint32_t ort = 0;             // index into `orte`
    uint32_t laenge = unbekannt;  // tokens of the row, once `laengen` are read
    bool merkmal = false;         // mail: has attachments; chat message: searchable at all
  };
  std::vector<int64_t> zeilen;  // row ids, ascending
  std::vector<Zeile> daten;     // in the order of `zeilen`
  std::vector<int64_t> orte;    // the place numbers the rows use (mail: suchorte.nr; chat: the conversation)
  bool laengen = false;
  // The number of the last change of the file this copy includes (mail: in suchjournal).
  int64_t stand = -1;
  // Rows of the whole table holding a phrase, as counted for earlier searches of the same state.
  std::map<std::string, int64_t> phrasentreffer;
};

// Reads the filter fields of every message into a new copy, with room for `erwartet` rows.
sqlite::Ergebnis<Spiegel> spiegel_lesen(sqlite::Verbindung& db, std::size_t erwartet);
// The same from `abfrage`, whose rows are (row id, place, time, mark), ascending by row id.
sqlite::Ergebnis<Spiegel> spiegel_lesen(sqlite::Verbindung& db, const char* abfrage, std::size_t erwartet);
// Adds the length of every row of the table.
sqlite::Ergebnis<void> laengen_lesen(sqlite::Verbindung& db, Spiegel& spiegel, const Tabelle& tabelle = mail_fts);
// Brings the copy up to date for the rows `zeilen` (ascending, each once), which changed since it was read:
// `abfrage` answers a row's (place, time, mark) with its row id bound as ?1, or nothing for a row that is gone; a
// copy that holds lengths gets the rows' lengths from the table too. Changed rows are updated in place, rows gone
// dropped and new rows put in their order.
sqlite::Ergebnis<void> spiegel_nachfuehren(sqlite::Verbindung& db, Spiegel& spiegel, std::span<const int64_t> zeilen,
                                           const char* abfrage, const Tabelle& tabelle = mail_fts);
// The lengths of the given rows of the table, in their order; `laenge_offen` for a row the table does not hold.
sqlite::Ergebnis<std::vector<double>> laengen_von(sqlite::Verbindung& db, std::span<const int64_t> zeilen,
                                                  const Tabelle& tabelle = mail_fts);

// The length `korbel_treffer` gives a row while the copy holds no lengths: read after the pass where it matters.
inline constexpr double laenge_offen = -1.0;

// Which rows a search admits, looked up in a `Spiegel` when there is one.
struct Trefferfilter {
  const Spiegel* spiegel = nullptr;
  std::vector<char> orte;  // per index of `Spiegel::orte`: searched
  std::optional<int64_t> von;
  std::optional<int64_t> bis;
  bool nur_merkmal = false;  // mail: attachments only
  bool rang = true;          // whether the relevance data of the admitted rows is gathered

  // Whether a row of a searched place with this time and mark is admitted.
  bool zulassen(int64_t zeit, bool merkmal) const {
    return (!von || zeit >= *von) && (!bis || zeit < *bis) && (!nur_merkmal || merkmal);
  }
};

// Where `korbel_treffer(table, ?)` puts what it finds, for one part of a search; bound with `teilsammler_art`.
struct Teilsammler {
  const Trefferfilter* filter = nullptr;
  int64_t gesehen = 0;          // rows of the match, admitted or not
  std::vector<int64_t> zeilen;  // admitted rows
  std::vector<int64_t> zeiten;  // their times
  Sammler rang;                 // by rank: their relevance data
  std::size_t stelle = 0;       // where the last row was found in the copy
  // When set: per phrase, the rows of the match holding it, admitted or not. For a match of phrases joined by OR
  // these are the rows of the whole table holding each phrase, what bm25 weighs the phrases by.
  std::vector<int64_t>* phrasenzeilen = nullptr;
};
inline constexpr const char* teilsammler_art = "korbel_teilsammler";

// Makes `korbel_rangdaten` and `korbel_treffer` callable on the connection's FTS5 tables.
sqlite::Ergebnis<void> anmelden(sqlite::Verbindung& db);

// The rows of the table and their tokens, as its statistics record holds them.
struct Statistik {
  int64_t zeilen = 0;
  int64_t tokens = 0;
};
sqlite::Ergebnis<Statistik> statistik(sqlite::Verbindung& db, const Tabelle& tabelle = mail_fts);

// The weight of a phrase found in `treffer` of `zeilen` rows.
double idf(int64_t zeilen, int64_t treffer);

// bm25 (smaller is better) of a row with the weighted phrase frequencies `haeufigkeit` and `laenge` tokens.
double rang(std::span<const double> idf, const double* haeufigkeit, double laenge, const Statistik& s);

}  // namespace korbel_store::volltext_rang
