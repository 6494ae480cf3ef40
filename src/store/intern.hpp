#pragma once
// Small helpers shared by the store's implementation files (not part of the public interface).
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/fehler.hpp"
#include "store/sqlite.hpp"

// Whether a move of the message `id` of account `konto` (SQL expressions) made here still waits for the server: its
// job is open and not given up (versuche_grenze attempts). Found through the outbox's own index.
#define KORBEL_VERSCHIEBUNG_WARTET(konto, id)                                         \
  "EXISTS (SELECT 1 FROM outbox o WHERE o.account = " konto " AND o.verschoben = " id \
  " AND o.done_at IS NULL AND o.attempts < 5)"

namespace korbel_store::intern {

// The outcome of a statement whose changed-row count nobody needs.
inline Ergebnis<void> erledigt(sqlite::Ergebnis<int64_t> r) {
  if (!r) return std::unexpected(StoreError(std::move(r.error())));
  return {};
}

// A query's result as the store's result (the row values as they are, a failure as a Db error).
template <class T>
Ergebnis<T> weiter(sqlite::Ergebnis<T> r) {
  if (!r) return std::unexpected(StoreError(std::move(r.error())));
  return std::move(*r);
}

// Whether a statement changed any row (an insert that was ignored, a delete that found nothing: false).
inline Ergebnis<bool> etwas_geaendert(sqlite::Ergebnis<int64_t> r) {
  if (!r) return std::unexpected(StoreError(std::move(r.error())));
  return *r > 0;
}

// Rows of (key, value) as a map; of several rows with one key the last one counts.
template <class V>
Ergebnis<std::map<std::string, V>> als_karte(sqlite::Ergebnis<std::vector<std::pair<std::string, V>>> zeilen) {
  if (!zeilen) return std::unexpected(StoreError(std::move(zeilen.error())));
  std::map<std::string, V> karte;
  for (auto& [schluessel, wert] : *zeilen) karte.insert_or_assign(std::move(schluessel), std::move(wert));
  return karte;
}

// Row readers for single-column results.
inline sqlite::Ergebnis<std::string> text0(sqlite::Anweisung& st) { return st.text(0); }
inline sqlite::Ergebnis<int64_t> zahl0(sqlite::Anweisung& st) { return st.ganzzahl(0); }

// The value of a query that always yields one row (COUNT and the like); no row is a Db error.
template <class T>
Ergebnis<T> genau_eine(sqlite::Ergebnis<std::optional<T>> r) {
  if (!r) return std::unexpected(StoreError(std::move(r.error())));
  if (!*r) return std::unexpected(StoreError::db("query returned no rows"));
  return std::move(**r);
}

}  // namespace korbel_store::intern
