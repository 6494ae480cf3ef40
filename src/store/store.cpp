#include "store/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "store/herkunft.hpp"
#include "store/migration.hpp"

namespace korbel_store {

namespace {

// Connection settings, in this order. An in-memory database keeps its memory journal; asking for WAL there is
// answered without error.
constexpr const char* einstellungen =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA busy_timeout = 5000;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA temp_store = MEMORY;";

// Switching a new file to write-ahead logging takes an exclusive lock for a moment. Without a busy time-out in
// place, a second connection opening the same new file at that moment fails at once ("database is locked"); and even
// with one, SQLite answers busy without waiting when two connections would otherwise wait for each other. So the
// time-out comes first and a busy answer is retried within the same 5000 ms (or the patience asked for).
Ergebnis<void> einstellen(sqlite::Verbindung& db, std::chrono::milliseconds geduld) {
  const std::string warten = "PRAGMA busy_timeout = " + std::to_string(geduld.count());
  if (auto r = db.skript(warten.c_str()); !r) return std::unexpected(std::move(r.error()));
  const auto frist = std::chrono::steady_clock::now() + geduld;
  for (;;) {
    auto r = db.skript(einstellungen);
    if (r) return {};
    if (!r.error().ist_besetzt() || std::chrono::steady_clock::now() >= frist) {
      return std::unexpected(std::move(r.error()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ist_dateipfad(std::string_view pfad) { return !pfad.empty() && pfad != ":memory:" && !pfad.starts_with("file:"); }

// Creates a missing database file readable and writable by its owner only, before SQLite opens it: SQLite would
// create it with the default mode, and its -wal and -shm files take the mode of the database file.
void privat_anlegen(std::string_view pfad) {
  if (!ist_dateipfad(pfad) || pfad.find('\0') != std::string_view::npos) return;
  const std::string p(pfad);
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Any failure (the file exists, the directory is missing) is left to SQLite, which reports its own error.
  if (fd >= 0) ::close(fd);
}

// Whether the file at `pfad` is missing, empty, or has a rollback journal beside it: a new store another connection
// may be setting up right now.
bool wird_angelegt(std::string_view pfad) {
  if (!ist_dateipfad(pfad) || pfad.find('\0') != std::string_view::npos) return false;
  const std::string p(pfad);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return true;
  if (S_ISREG(st.st_mode) && st.st_size == 0) return true;
  return ::lstat((p + "-journal").c_str(), &st) == 0;
}

// Whether a plain file with content stands at `pfad`.
bool steht_etwas(std::string_view pfad) {
  struct stat st {};
  return ::stat(std::string(pfad).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

Ergebnis<Store> Store::einrichten(sqlite::Verbindung db, bool auf_platte, std::chrono::milliseconds geduld) {
  if (auto r = einstellen(db, geduld); !r) return std::unexpected(std::move(r.error()));
  if (auto r = migration::migrieren(db); !r) return std::unexpected(std::move(r.error()));
  return Store(std::move(db), auf_platte);
}

Ergebnis<Store> Store::open(std::string_view pfad) { return open(pfad, std::chrono::milliseconds(5000)); }

Ergebnis<Store> Store::open(std::string_view pfad, std::chrono::milliseconds geduld) {
  // Another copy of the program may be creating the same new file at this moment: what it has half written reads as
  // no database of ours, or SQLite meets its first write. A file that was missing, empty or being written (a journal
  // beside it) when the open began, and holds something after the failure, is opened again, within the patience
  // asked for. A failure nobody else's writing explains (no folder, no room) stays the answer at once.
  const auto frist = std::chrono::steady_clock::now() + geduld;
  for (;;) {
    const bool im_werden = wird_angelegt(pfad);
    auto store = einmal_oeffnen(pfad, geduld);
    if (store || !im_werden || !steht_etwas(pfad) || std::chrono::steady_clock::now() >= frist) return store;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Ergebnis<Store> Store::einmal_oeffnen(std::string_view pfad, std::chrono::milliseconds geduld) {
  // Another program's database is refused before SQLite opens it for writing, which alone would change it.
  if (auto r = herkunft::pruefen(pfad); !r) return std::unexpected(std::move(r.error()));
  privat_anlegen(pfad);
  auto db = sqlite::Verbindung::oeffnen(pfad, sqlite::Zugriff::lesen_schreiben_anlegen);
  if (!db) return std::unexpected(std::move(db.error()));
  auto store = einrichten(std::move(*db), true, geduld);
  if (store) store->angenommen_ = herkunft::angenommen(pfad);
  return store;
}

Ergebnis<Store> Store::open_in_memory() {
  auto db = sqlite::Verbindung::im_speicher();
  if (!db) return std::unexpected(std::move(db.error()));
  return einrichten(std::move(*db), false);
}

bool Store::verschluesselt() const {
  // The file name is looked up so that a platform with file encryption can ask about it; Linux has none that
  // the application switches on per file.
  (void)db_.dateiname();
  return false;
}

}  // namespace korbel_store
