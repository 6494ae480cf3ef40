#pragma once
// Whose database a file is, asked before a store opens it for writing: opening alone switches a file to the
// write-ahead log and migrating adds our tables, so another program's database must be refused before either.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "store/fehler.hpp"
#include "store/sqlite.hpp"

namespace korbel_store::herkunft {

// Nothing when the file at `pfad` may become or stay the mailbox file: missing or empty (with no log or
// shared-memory file of a database beside it), marked as ours (`migration::anwendungskennung`), an older file of ours
// from before the mark (its schema version one of ours and every table of that version present), or no database at
// all or unreadable (SQLite's open then says what is wrong). Anything but a plain file there or beside it, and another
// program's database, are errors (`StoreError::keine_datei`, `fremd`, `fremdes_protokoll`). Only read, without a
// lock and without creating, changing or deleting a file there or beside it, so that what is found stays as it was
// byte for byte; a file that shows nothing on its own while a log lies beside it is judged with that log, still only
// read. A path that is no plain file path (a "file:" URI, ":memory:") is not looked at, nor a file this process holds
// open as its store (told by `angenommen`).
Ergebnis<void> pruefen(std::string_view pfad);

// What makes a database file one of this program's: the application id it is marked with, and for an older file of
// ours from before the mark, its schema versions (1 to `hoechste_fassung`) and the tables a file of each has; a file
// without a version is ours only when `ohne_fassung` names tables and it has them all (a layout from before versions).
struct Eigene {
  std::int32_t kennung;
  std::int64_t hoechste_fassung;
  std::function<Ergebnis<std::set<std::string>>(std::int64_t fassung)> tabellen_bis;
  std::set<std::string> ohne_fassung{};
};

// As above, for a database file of ours that `eigene` describes (the mailbox file's is `korbel.db`'s).
Ergebnis<void> pruefen(std::string_view pfad, const Eigene& eigene);

// Notes that the file at `pfad` is open as this process's store for as long as the answer is kept.
std::shared_ptr<void> angenommen(std::string_view pfad);

}  // namespace korbel_store::herkunft
