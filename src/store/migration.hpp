#pragma once
// The schema of korbel.db as a sequence of migration scripts: script n brings a file from version n - 1 to n.
#include <cstdint>
#include <span>

#include "store/fehler.hpp"
#include "store/sqlite.hpp"

namespace korbel_store::migration {

// The scripts 1 to schema_version, in order (index 0 holds script 1).
std::span<const char* const> skripte();

// Reads PRAGMA user_version (before any transaction); below the current version it runs the missing scripts and
// sets the new version in one immediate transaction, so that a failure leaves the file at its old version and
// schema. The version is read again under that transaction's write lock, so a connection that migrated the same
// file meanwhile is not repeated. A file at the current version or above is left unchanged; a negative version
// (only a foreign tool writes one) is refused.
Ergebnis<void> migrieren(sqlite::Verbindung& db);

// PRAGMA user_version of the connection's main database.
Ergebnis<int64_t> version(sqlite::Verbindung& db);

}  // namespace korbel_store::migration
