#pragma once
// The relevance of full-text hits as FTS5's bm25 gives it (column weights 10, 4, 4, 4, 1), computed in two halves so
// that a search can run over parts of the table at once: per row, the weighted frequency of every phrase and the
// row's length (gathered by the FTS5 function `korbel_rangdaten`); per search, the table's statistics and the
// number of rows holding each phrase. Together they give bm25's value to the bit.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/sqlite.hpp"

namespace korbel_store::volltext_rang {

// The column weights of subject, sender name, sender address, recipients and body.
inline constexpr double gewichte[] = {10.0, 4.0, 4.0, 4.0, 1.0};

// Where `korbel_rangdaten(table, ?)` appends the data of each row it is called for; bound with `sammler_art`.
struct Sammler {
  std::vector<double> haeufigkeit;  // per row, one weighted frequency per phrase of the query
  std::vector<double> laenge;       // per row, its number of tokens
  int phrasen = 0;
};
inline constexpr const char* sammler_art = "korbel_rangsammler";

// What a search needs of every message beside its full-text row — the fields the filter asks about and the row's
// length in tokens — read once from mail_suchfilter and the table's row sizes, and kept while the file stays as it
// was. Looking a match up here costs a step along an array, where a lookup in those tables costs a descent through
// their trees for every match.
struct Spiegel {
  static constexpr uint32_t unbekannt = UINT32_MAX;
  struct Zeile {
    int64_t received_at = 0;
    uint32_t ort = 0;             // index into `orte`
    uint32_t laenge = unbekannt;  // tokens of the row, once `laengen` are read
    bool anhang = false;
  };
  std::vector<int64_t> zeilen;  // row ids, ascending
  std::vector<Zeile> daten;     // in the order of `zeilen`
  std::vector<int64_t> orte;    // the place numbers (suchorte.nr) the rows use
  bool laengen = false;
  // The state of the file this copy was read from: the connection's data version and its own changes.
  int64_t datenstand = -1;
  int64_t aenderungen = -1;
  // Rows of the whole table holding a phrase, as counted for earlier searches of the same state.
  std::map<std::string, int64_t> phrasentreffer;
};

// Reads the filter fields of every message into a new copy, with room for `erwartet` rows.
sqlite::Ergebnis<Spiegel> spiegel_lesen(sqlite::Verbindung& db, std::size_t erwartet);
// Adds the length of every row of mail_fts.
sqlite::Ergebnis<void> laengen_lesen(sqlite::Verbindung& db, Spiegel& spiegel);
// The lengths of the given rows of mail_fts, in their order; `laenge_offen` for a row the table does not hold.
sqlite::Ergebnis<std::vector<double>> laengen_von(sqlite::Verbindung& db, std::span<const int64_t> zeilen);

// The length `korbel_treffer` gives a row while the copy holds no lengths: read after the pass where it matters.
inline constexpr double laenge_offen = -1.0;

// Which rows a search admits, looked up in a `Spiegel` when there is one.
struct Trefferfilter {
  const Spiegel* spiegel = nullptr;
  std::vector<char> orte;  // per index of `Spiegel::orte`: searched
  std::optional<int64_t> von;
  std::optional<int64_t> bis;
  bool nur_anhang = false;
  bool rang = true;  // whether the relevance data of the admitted rows is gathered

  // Whether a row of a searched place with this time and attachment flag is admitted.
  bool zulassen(int64_t received_at, bool anhang) const {
    return (!von || received_at >= *von) && (!bis || received_at < *bis) && (!nur_anhang || anhang);
  }
};

// Where `korbel_treffer(table, ?)` puts what it finds, for one part of a search; bound with `teilsammler_art`.
struct Teilsammler {
  const Trefferfilter* filter = nullptr;
  int64_t gesehen = 0;               // rows of the match, admitted or not
  std::vector<int64_t> zeilen;       // admitted rows
  std::vector<int64_t> received_at;  // their times
  Sammler rang;                      // by rank: their relevance data
  std::size_t stelle = 0;            // where the last row was found in the copy
};
inline constexpr const char* teilsammler_art = "korbel_teilsammler";

// Makes `korbel_rangdaten` and `korbel_treffer` callable on the connection's FTS5 tables.
sqlite::Ergebnis<void> anmelden(sqlite::Verbindung& db);

// The rows of the table `mail_fts` and their tokens, as its statistics record holds them.
struct Statistik {
  int64_t zeilen = 0;
  int64_t tokens = 0;
};
sqlite::Ergebnis<Statistik> statistik(sqlite::Verbindung& db);

// The weight of a phrase found in `treffer` of `zeilen` rows.
double idf(int64_t zeilen, int64_t treffer);

// bm25 (smaller is better) of a row with the weighted phrase frequencies `haeufigkeit` and `laenge` tokens.
double rang(std::span<const double> idf, const double* haeufigkeit, double laenge, const Statistik& s);

}  // namespace korbel_store::volltext_rang
