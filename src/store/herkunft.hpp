#pragma once
// Whose database a file is, asked before the store opens it for writing: opening alone switches a file to the
// write-ahead log and migrating adds our tables, so another program's database must be refused before either.
#include <memory>
#include <string_view>

#include "store/fehler.hpp"
#include "store/sqlite.hpp"

namespace korbel_store::herkunft {

// Nothing when the file at `pfad` may become or stay the mailbox file: missing or empty, marked as ours
// (`migration::anwendungskennung`), an older file of ours from before the mark (its schema version one of ours and
// every table of that version present), or no database at all or unreadable (SQLite's open then says what is wrong).
// Another program's database is a `StoreError::fremd` naming what was found; it is only read, without a lock and
// without a -wal or -shm file beside it, so it stays as it was byte for byte. A path that is no plain file path (a
// "file:" URI, ":memory:") is not looked at.
// A file this process holds open as its store (told by `angenommen`) is not looked at again. True when the file alone
// showed nothing or could not be read while a write-ahead log with content or a rollback journal lies beside it: the
// connection that opens it then looks again with `pruefen_offen` before anything is written.
Ergebnis<bool> pruefen(std::string_view pfad);

// The same verdict over what the open connection `db` shows (the file with its log).
Ergebnis<void> pruefen_offen(sqlite::Verbindung& db);

// Notes that the file at `pfad` is open as this process's store for as long as the answer is kept.
std::shared_ptr<void> angenommen(std::string_view pfad);

}  // namespace korbel_store::herkunft
