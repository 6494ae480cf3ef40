// The arithmetic below is written exactly as FTS5's bm25 computes it, operation by operation, and must not be
// contracted into fused multiply-adds: hits are ordered by these values and compared with FTS5's own.
#pragma GCC optimize("fp-contract=off")
#include "store/volltext_rang.hpp"

#include <sqlite3.h>

#include <cmath>
#include <string>

#include "basis/base64.hpp"

namespace korbel_store::volltext_rang {

namespace {

void rangdaten(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int n, sqlite3_value** werte) {
  auto* sammler = n >= 1 ? static_cast<Sammler*>(sqlite3_value_pointer(werte[0], sammler_art)) : nullptr;
  if (sammler == nullptr) {
    sqlite3_result_error(ctx, "korbel_rangdaten needs its collector", -1);
    return;
  }
  const int phrasen = api->xPhraseCount(fts);
  sammler->phrasen = phrasen;
  const std::size_t ab = sammler->haeufigkeit.size();
  sammler->haeufigkeit.resize(ab + static_cast<std::size_t>(phrasen), 0.0);
  int treffer = 0;
  int rc = api->xInstCount(fts, &treffer);
  for (int i = 0; rc == SQLITE_OK && i < treffer; ++i) {
    int phrase = 0;
    int spalte = 0;
    int stelle = 0;
    rc = api->xInst(fts, i, &phrase, &spalte, &stelle);
    if (rc == SQLITE_OK) {
      const double w = spalte >= 0 && spalte < static_cast<int>(std::size(gewichte)) ? gewichte[spalte] : 1.0;
      sammler->haeufigkeit[ab + static_cast<std::size_t>(phrase)] += w;
    }
  }
  int tokens = 0;
  if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sammler->laenge.push_back(static_cast<double>(tokens));
  sqlite3_result_null(ctx);
}

// SQLite's variable-length integer: 7 bits a byte, high bit set when more follow; the ninth byte carries 8 bits.
std::size_t varint(const unsigned char* p, std::size_t n, uint64_t& wert) {
  wert = 0;
  for (std::size_t i = 0; i < n && i < 9; ++i) {
    if (i == 8) {
      wert = (wert << 8) | p[i];
      return 9;
    }
    wert = (wert << 7) | (p[i] & 0x7f);
    if ((p[i] & 0x80) == 0) return i + 1;
  }
  return 0;
}

}  // namespace

sqlite::Ergebnis<void> anmelden(sqlite::Verbindung& db) { return db.fts5_funktion("korbel_rangdaten", rangdaten); }

sqlite::Ergebnis<Statistik> statistik(sqlite::Verbindung& db) {
  // The record with id 1 of the table's data holds the number of rows, then the tokens of each column.
  auto st = db.vorbereiten("SELECT hex(block) FROM mail_fts_data WHERE id = 1");
  if (!st) return std::unexpected(std::move(st.error()));
  auto s = st->schritt();
  if (!s) return std::unexpected(std::move(s.error()));
  Statistik ergebnis;
  if (!*s) return ergebnis;
  auto hex = st->text(0);
  if (!hex) return std::unexpected(std::move(hex.error()));
  const auto block = korbel_basis::hex::dekodieren(*hex);
  if (!block) return std::unexpected(sqlite::Fehler{SQLITE_CORRUPT, "full-text statistics unreadable"});
  const auto* p = reinterpret_cast<const unsigned char*>(block->data());
  const std::size_t n = block->size();
  uint64_t wert = 0;
  std::size_t i = varint(p, n, wert);
  if (i == 0) return std::unexpected(sqlite::Fehler{SQLITE_CORRUPT, "full-text statistics unreadable"});
  ergebnis.zeilen = static_cast<int64_t>(wert);
  for (std::size_t spalte = 0; spalte < std::size(gewichte) && i < n; ++spalte) {
    const std::size_t l = varint(p + i, n - i, wert);
    if (l == 0) return std::unexpected(sqlite::Fehler{SQLITE_CORRUPT, "full-text statistics unreadable"});
    ergebnis.tokens += static_cast<int64_t>(wert);
    i += l;
  }
  return ergebnis;
}

double idf(int64_t zeilen, int64_t treffer) {
  // As FTS5: a phrase in more than half of the rows would weigh less than nothing; it weighs almost nothing.
  double w = std::log((zeilen - treffer + 0.5) / (treffer + 0.5));
  if (w <= 0.0) w = 1e-6;
  return w;
}

double rang(std::span<const double> idf, const double* haeufigkeit, double laenge, const Statistik& s) {
  const double k1 = 1.2;
  const double b = 0.75;
  const double avgdl = static_cast<double>(s.tokens) / static_cast<double>(s.zeilen);
  double summe = 0.0;
  for (std::size_t i = 0; i < idf.size(); ++i) {
    summe += idf[i] * ((haeufigkeit[i] * (k1 + 1.0)) / (haeufigkeit[i] + k1 * (1 - b + b * laenge / avgdl)));
  }
  return -1.0 * summe;
}

}  // namespace korbel_store::volltext_rang
