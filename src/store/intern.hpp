#pragma once
// Small helpers shared by the store's implementation files (not part of the public interface).
#include <cstdint>
#include <string>
#include <utility>

#include "store/fehler.hpp"
#include "store/sqlite.hpp"

namespace korbel_store::intern {

// The outcome of a statement whose changed-row count nobody needs.
inline Ergebnis<void> erledigt(sqlite::Ergebnis<int64_t> r) {
    if (!r) return std::unexpected(StoreError(std::move(r.error())));
    return {};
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
