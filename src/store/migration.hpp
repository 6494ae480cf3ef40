#pragma once
// The schema of korbel.db as a sequence of migration scripts: script n brings a file from version n - 1 to n.
#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "store/fehler.hpp"
#include "store/sqlite.hpp"

namespace korbel_store::migration {

// PRAGMA application_id of every file this program migrated or opened: "KRBL". A database marked otherwise, or
// unmarked and not one of our older files, is another program's.
inline constexpr int32_t anwendungskennung = 0x4B52424C;

// The scripts 1 to schema_version, in order (index 0 holds script 1).
std::span<const char* const> skripte();

// Reads PRAGMA user_version (before any transaction); below the current version it runs the missing scripts and
// sets the new version in one immediate transaction, so that a failure leaves the file at its old version and
// schema. The version is read again under that transaction's write lock, so a connection that migrated the same
// file meanwhile is not repeated. A file at the current version or above is left unchanged; a negative version
// (only a foreign tool writes one) is refused. Every file it leaves is marked with `anwendungskennung`: with the
// scripts when they run, else on its own when an older file of ours was opened that did not carry the mark yet.
Ergebnis<void> migrieren(sqlite::Verbindung& db);

// The tables (without SQLite's own) that the scripts 1 to `version` create, read from a private database they ran on.
Ergebnis<std::set<std::string>> tabellen_bis(int64_t version);

// The table names of the connection's main database, without SQLite's own.
Ergebnis<std::set<std::string>> tabellen(sqlite::Verbindung& db);

// PRAGMA user_version of the connection's main database.
Ergebnis<int64_t> version(sqlite::Verbindung& db);

}  // namespace korbel_store::migration
