// Only plain files are opened as databases: SQLite waits in open or read for a named pipe's writer for good.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korbel_store::sqlite {

// What lies at `pfad` when something is there that is no plain file (links followed): "eine benannte Pipe", "ein
// Ordner", …; none for a plain file or nothing. `da` tells whether anything is there. A path that cannot be looked at
// counts as nothing: the open then says what is wrong.
std::optional<std::string_view> keine_datei(const std::string& pfad, bool& da);

// The code of the error for a database path where the file, or its log, shared-memory or journal file, is no plain
// file (SQLITE_CANTOPEN, extended as SQLite itself never does); the same as `korbel_store::code_keine_datei`.
inline constexpr int code_keine_datei = 14 /* SQLITE_CANTOPEN */ | (0x4b << 8);

}  // namespace korbel_store::sqlite
