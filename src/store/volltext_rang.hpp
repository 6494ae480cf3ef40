#pragma once
// The relevance of full-text hits as FTS5's bm25 gives it (column weights 10, 4, 4, 4, 1), computed in two halves so
// that a search can run over parts of the table at once: per row, the weighted frequency of every phrase and the
// row's length (gathered by the FTS5 function `korbel_rangdaten`); per search, the table's statistics and the
// number of rows holding each phrase. Together they give bm25's value to the bit.
#include <cstdint>
#include <span>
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

// Makes `korbel_rangdaten` callable on the connection's FTS5 tables.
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
