// The arithmetic below is written exactly as FTS5's bm25 computes it, operation by operation, and must not be
// contracted into fused multiply-adds: hits are ordered by these values and compared with FTS5's own.
#pragma GCC optimize("fp-contract=off")
#include "store/volltext_rang.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "basis/base64.hpp"

namespace korbel_store::volltext_rang {

namespace {

// One walk over the instances of every phrase in the current row: counts the row once for each phrase it holds into
// `zeilen` (when given) and appends the weighted frequency of every phrase to `sammler` (when given). The instances
// are those `xInstCount` lists, phrase by phrase, without building its merged list of all of them.
int phrasen_erfassen(const Fts5ExtensionApi* api, Fts5Context* fts, std::vector<int64_t>* zeilen, Sammler* sammler) {
  const int anzahl = std::max(api->xPhraseCount(fts), 0);
  const auto phrasen = static_cast<std::size_t>(anzahl);
  if (zeilen != nullptr && zeilen->size() < phrasen) zeilen->resize(phrasen, 0);
  double* haeufigkeit = nullptr;
  if (sammler != nullptr) {
    sammler->phrasen = anzahl;
    const std::size_t ab = sammler->haeufigkeit.size();
    sammler->haeufigkeit.resize(ab + phrasen, 0.0);
    haeufigkeit = sammler->haeufigkeit.data() + ab;
  }
  for (std::size_t p = 0; p < phrasen; ++p) {
    Fts5PhraseIter iter;
    int spalte = -1;
    int stelle = -1;
    if (const int rc = api->xPhraseFirst(fts, static_cast<int>(p), &iter, &spalte, &stelle); rc != SQLITE_OK) {
      return rc;
    }
    if (zeilen != nullptr && spalte >= 0) ++(*zeilen)[p];
    if (haeufigkeit == nullptr) continue;
    const auto& g = sammler->gewichte;
    for (; spalte >= 0; api->xPhraseNext(fts, &iter, &spalte, &stelle)) {
      haeufigkeit[p] += spalte < static_cast<int>(g.size()) ? g[static_cast<std::size_t>(spalte)] : 1.0;
    }
  }
  return SQLITE_OK;
}

// Appends the row's length: `tokens`, or as FTS5 reads it when that is `Spiegel::unbekannt`.
int laenge_anhaengen(const Fts5ExtensionApi* api, Fts5Context* fts, Sammler& sammler, uint32_t tokens) {
  if (tokens == Spiegel::unbekannt) {
    int n = 0;
    if (const int rc = api->xColumnSize(fts, -1, &n); rc != SQLITE_OK) return rc;
    tokens = static_cast<uint32_t>(n);
  }
  sammler.laenge.push_back(static_cast<double>(tokens));
  return SQLITE_OK;
}

void rangdaten(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int n, sqlite3_value** werte) {
  auto* sammler = n >= 1 ? static_cast<Sammler*>(sqlite3_value_pointer(werte[0], sammler_art)) : nullptr;
  if (sammler == nullptr) {
    sqlite3_result_error(ctx, "korbel_rangdaten needs its collector", -1);
    return;
  }
  int rc = phrasen_erfassen(api, fts, nullptr, sammler);
  if (rc == SQLITE_OK) rc = laenge_anhaengen(api, fts, *sammler, Spiegel::unbekannt);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sqlite3_result_null(ctx);
}

// For each row of the match: counts it, looks it up in the copy of the filter fields and keeps it when the filter
// admits it, with its relevance data when the search ranks. A row the copy does not hold was stored after the copy
// was read and is not admitted. Without a copy every row is kept, its time unknown, for the filter after the pass.
void treffer(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int n, sqlite3_value** werte) {
  auto* t = n >= 1 ? static_cast<Teilsammler*>(sqlite3_value_pointer(werte[0], teilsammler_art)) : nullptr;
  if (t == nullptr || t->filter == nullptr) {
    sqlite3_result_error(ctx, "korbel_treffer needs its collector", -1);
    return;
  }
  sqlite3_result_null(ctx);
  ++t->gesehen;
  const Trefferfilter& f = *t->filter;
  const int64_t zeile = api->xRowid(fts);
  const Spiegel::Zeile* d = nullptr;
  bool zugelassen = true;
  if (f.spiegel != nullptr) {
    const auto& zeilen = f.spiegel->zeilen;
    // The matches come by ascending row id, so the search goes on from the last row found, in growing steps.
    const std::size_t anzahl = zeilen.size();
    std::size_t von = t->stelle < anzahl && zeilen[t->stelle] <= zeile ? t->stelle : 0;
    std::size_t bis = von;
    for (std::size_t weite = 1; bis < anzahl && zeilen[bis] < zeile; weite *= 2) {
      von = bis + 1;
      bis = von + weite;
    }
    const auto it = std::lower_bound(zeilen.begin() + static_cast<std::ptrdiff_t>(von),
                                     zeilen.begin() + static_cast<std::ptrdiff_t>(std::min(bis, anzahl)), zeile);
    t->stelle = static_cast<std::size_t>(it - zeilen.begin());
    if (it == zeilen.end() || *it != zeile) {
      zugelassen = false;
    } else {
      d = &f.spiegel->daten[t->stelle];
      zugelassen = f.orte[d->ort] != 0 && f.zulassen(d->zeit, d->merkmal);
    }
  }
  // Every row of the match counts for the phrases it holds; an admitted row gives its relevance data in the same walk.
  Sammler* sammler = zugelassen && f.rang ? &t->rang : nullptr;
  if (t->phrasenzeilen != nullptr || sammler != nullptr) {
    if (const int rc = phrasen_erfassen(api, fts, t->phrasenzeilen, sammler); rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
  }
  if (!zugelassen) return;
  if (sammler != nullptr) {
    // Without the lengths in the copy, a row's length is read after the pass, and only where it can matter.
    if (d != nullptr && f.spiegel->laengen) {
      if (const int rc = laenge_anhaengen(api, fts, *sammler, d->laenge); rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
      }
    } else {
      sammler->laenge.push_back(laenge_offen);
    }
  }
  t->zeilen.push_back(zeile);
  t->zeiten.push_back(d != nullptr ? d->zeit : 0);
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

// The length of a row from its record of sizes, one variable-length integer per column; `Spiegel::unbekannt` for
// a record of another size, which FTS5 reports as damaged when it reads it.
uint32_t laenge_aus(std::span<const unsigned char> sz, std::size_t spalten) {
  uint64_t summe = 0;
  std::size_t j = 0;
  for (std::size_t spalte = 0; spalte < spalten; ++spalte) {
    uint64_t wert = 0;
    const std::size_t l = j < sz.size() ? varint(sz.data() + j, sz.size() - j, wert) : 0;
    if (l == 0) return Spiegel::unbekannt;
    summe += wert;
    j += l;
  }
  if (j != sz.size() || summe >= Spiegel::unbekannt) return Spiegel::unbekannt;
  return static_cast<uint32_t>(summe);
}

// Runs `st` once for every row id of `zeilen`, bound as ?1, and hands `jede` the row id and whether a row came.
template <class F>
sqlite::Ergebnis<void> je_zeile(sqlite::Verbindung& db, sqlite::Anweisung& st, std::span<const int64_t> zeilen,
                                F&& jede) {
  const sqlite::Verbindung::Sperre sperre(db);
  for (const int64_t zeile : zeilen) {
    st.zuruecksetzen();
    if (auto b = st.binde(1, zeile); !b) return std::unexpected(std::move(b.error()));
    auto schritt = st.schritt();
    if (!schritt) return std::unexpected(std::move(schritt.error()));
    if (auto r = jede(zeile, *schritt); !r) return r;
  }
  return {};
}

}  // namespace

sqlite::Ergebnis<void> anmelden(sqlite::Verbindung& db) {
  if (auto r = db.fts5_funktion("korbel_rangdaten", rangdaten); !r) return r;
  return db.fts5_funktion("korbel_treffer", treffer);
}

sqlite::Ergebnis<Spiegel> spiegel_lesen(sqlite::Verbindung& db, std::size_t erwartet) {
  return spiegel_lesen(db, "SELECT zeile, ort, received_at, has_attachments FROM mail_suchfilter ORDER BY zeile",
                       erwartet);
}

sqlite::Ergebnis<Spiegel> spiegel_lesen(sqlite::Verbindung& db, const char* abfrage, std::size_t erwartet) {
  Spiegel s;
  s.zeilen.reserve(erwartet);
  s.daten.reserve(erwartet);
  auto st = db.vorbereiten(abfrage);
  if (!st) return std::unexpected(std::move(st.error()));
  std::unordered_map<int64_t, uint32_t> orte;
  const sqlite::Verbindung::Sperre sperre(db);
  for (;;) {
    auto schritt = st->schritt();
    if (!schritt) return std::unexpected(std::move(schritt.error()));
    if (!*schritt) break;
    auto zeile = st->ganzzahl(0);
    auto ort = st->ganzzahl(1);
    auto zeit = st->ganzzahl(2);
    auto merkmal = st->wahr(3);
    if (!zeile || !ort || !zeit || !merkmal) {
      return std::unexpected(sqlite::Fehler{SQLITE_MISMATCH, "search filter row unreadable"});
    }
    const auto [o, neu] = orte.try_emplace(*ort, static_cast<uint32_t>(s.orte.size()));
    if (neu) s.orte.push_back(*ort);
    s.zeilen.push_back(*zeile);
    s.daten.push_back({*zeit, o->second, Spiegel::unbekannt, *merkmal});
  }
  return s;
}

sqlite::Ergebnis<void> laengen_lesen(sqlite::Verbindung& db, Spiegel& spiegel, const Tabelle& tabelle) {
  auto st = db.vorbereiten(std::string("SELECT id, sz FROM ") + tabelle.name + "_docsize ORDER BY id");
  if (!st) return std::unexpected(std::move(st.error()));
  const sqlite::Verbindung::Sperre sperre(db);
  std::size_t i = 0;
  for (;;) {
    auto schritt = st->schritt();
    if (!schritt) return std::unexpected(std::move(schritt.error()));
    if (!*schritt) break;
    auto zeile = st->ganzzahl(0);
    if (!zeile) return std::unexpected(std::move(zeile.error()));
    while (i < spiegel.zeilen.size() && spiegel.zeilen[i] < *zeile) ++i;
    if (i == spiegel.zeilen.size()) break;
    if (spiegel.zeilen[i] != *zeile) continue;
    auto sz = st->bytes(1);
    if (!sz) return std::unexpected(std::move(sz.error()));
    spiegel.daten[i].laenge = laenge_aus(*sz, tabelle.gewichte.size());
  }
  spiegel.laengen = true;
  return {};
}

sqlite::Ergebnis<void> spiegel_nachfuehren(sqlite::Verbindung& db, Spiegel& spiegel, std::span<const int64_t> zeilen,
                                           const char* abfrage, const Tabelle& tabelle) {
  // The rows as they are now; `vorhanden` is false for a row that is gone.
  struct Stand {
    int64_t zeile = 0;
    bool vorhanden = false;
    Spiegel::Zeile daten;
  };
  std::vector<Stand> staende;
  staende.reserve(zeilen.size());
  std::vector<int64_t> da;
  auto st = db.vorbereiten(abfrage);
  if (!st) return std::unexpected(std::move(st.error()));
  auto gelesen = je_zeile(db, *st, zeilen, [&](int64_t zeile, bool vorhanden) -> sqlite::Ergebnis<void> {
    Stand z{zeile, vorhanden, {}};
    if (vorhanden) {
      auto ort = st->ganzzahl(0);
      auto zeit = st->ganzzahl(1);
      auto merkmal = st->wahr(2);
      if (!ort || !zeit || !merkmal) {
        return std::unexpected(sqlite::Fehler{SQLITE_MISMATCH, "search filter row unreadable"});
      }
      // A place first used now goes to the end of the list.
      const auto o = std::find(spiegel.orte.begin(), spiegel.orte.end(), *ort);
      const auto index = static_cast<uint32_t>(o - spiegel.orte.begin());
      if (o == spiegel.orte.end()) spiegel.orte.push_back(*ort);
      z.daten = {*zeit, index, Spiegel::unbekannt, *merkmal};
      da.push_back(zeile);
    }
    staende.push_back(z);
    return {};
  });
  if (!gelesen) return gelesen;
  if (spiegel.laengen && !da.empty()) {
    auto l = laengen_von(db, da, tabelle);
    if (!l) return std::unexpected(std::move(l.error()));
    std::size_t k = 0;
    for (auto& z : staende) {
      if (!z.vorhanden) continue;
      const double laenge = (*l)[k++];
      // A row not (yet) in the table has its length read where it is found.
      if (laenge != laenge_offen) z.daten.laenge = static_cast<uint32_t>(laenge);
    }
  }
  // Changed rows in place; whether rows are to be dropped, and the new ones.
  bool entfernen = false;
  std::vector<const Stand*> neue;
  for (auto& z : staende) {
    const auto it = std::lower_bound(spiegel.zeilen.begin(), spiegel.zeilen.end(), z.zeile);
    const bool gehalten = it != spiegel.zeilen.end() && *it == z.zeile;
    if (gehalten && z.vorhanden) {
      spiegel.daten[static_cast<std::size_t>(it - spiegel.zeilen.begin())] = z.daten;
    } else if (gehalten) {
      entfernen = true;
    } else if (z.vorhanden) {
      neue.push_back(&z);
    }
  }
  if (!entfernen && (neue.empty() || spiegel.zeilen.empty() || neue.front()->zeile > spiegel.zeilen.back())) {
    // Mail mostly comes with row ids above all others.
    for (const Stand* z : neue) {
      spiegel.zeilen.push_back(z->zeile);
      spiegel.daten.push_back(z->daten);
    }
    return {};
  }
  // Otherwise both lists are merged into new ones, leaving out the rows gone.
  std::vector<int64_t> zeilen_neu;
  std::vector<Spiegel::Zeile> daten_neu;
  zeilen_neu.reserve(spiegel.zeilen.size() + neue.size());
  daten_neu.reserve(spiegel.zeilen.size() + neue.size());
  std::size_t k = 0;
  std::size_t j = 0;
  while (j < spiegel.zeilen.size() || k < neue.size()) {
    if (k < neue.size() && (j == spiegel.zeilen.size() || neue[k]->zeile < spiegel.zeilen[j])) {
      zeilen_neu.push_back(neue[k]->zeile);
      daten_neu.push_back(neue[k]->daten);
      ++k;
      continue;
    }
    const int64_t zeile = spiegel.zeilen[j];
    const auto z =
        std::lower_bound(staende.begin(), staende.end(), zeile, [](const Stand& a, int64_t b) { return a.zeile < b; });
    if (z == staende.end() || z->zeile != zeile || z->vorhanden) {
      zeilen_neu.push_back(zeile);
      daten_neu.push_back(spiegel.daten[j]);
    }
    ++j;
  }
  spiegel.zeilen = std::move(zeilen_neu);
  spiegel.daten = std::move(daten_neu);
  return {};
}

sqlite::Ergebnis<std::vector<double>> laengen_von(sqlite::Verbindung& db, std::span<const int64_t> zeilen,
                                                  const Tabelle& tabelle) {
  std::vector<double> laengen;
  laengen.reserve(zeilen.size());
  auto st = db.vorbereiten(std::string("SELECT sz FROM ") + tabelle.name + "_docsize WHERE id = ?1");
  if (!st) return std::unexpected(std::move(st.error()));
  auto gelesen = je_zeile(db, *st, zeilen, [&](int64_t, bool vorhanden) -> sqlite::Ergebnis<void> {
    if (!vorhanden) {
      laengen.push_back(laenge_offen);
      return {};
    }
    auto sz = st->bytes(0);
    if (!sz) return std::unexpected(std::move(sz.error()));
    const uint32_t laenge = laenge_aus(*sz, tabelle.gewichte.size());
    if (laenge == Spiegel::unbekannt) {
      return std::unexpected(sqlite::Fehler{SQLITE_CORRUPT, "full-text row size unreadable"});
    }
    laengen.push_back(static_cast<double>(laenge));
    return {};
  });
  if (!gelesen) return std::unexpected(std::move(gelesen.error()));
  return laengen;
}

sqlite::Ergebnis<Statistik> statistik(sqlite::Verbindung& db, const Tabelle& tabelle) {
  // The record with id 1 of the table's data holds the number of rows, then the tokens of each column.
  auto st = db.vorbereiten(std::string("SELECT hex(block) FROM ") + tabelle.name + "_data WHERE id = 1");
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
  for (std::size_t spalte = 0; spalte < tabelle.gewichte.size() && i < n; ++spalte) {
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
