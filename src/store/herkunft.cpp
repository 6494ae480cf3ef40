#include "store/herkunft.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>
#include <mutex>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "store/gewoehnlich.hpp"
#include "store/migration.hpp"
#include "store/store.hpp"

namespace korbel_store::herkunft {

namespace {

// The files this process holds open as its store, by device and inode, with the number of stores on each. A file
// is looked at only before the first of them opens it: a second connection (the list reader's) finds it held.
struct Angenommene {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, std::size_t> dateien;
};

// Never destroyed: a store kept in a static may give up its file after the registry's own static was gone.
Angenommene& angenommene() {
  static auto* a = new Angenommene;
  return *a;
}

std::optional<std::pair<dev_t, ino_t>> kennung_von(const std::string& pfad) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// A "file:" URI that opens the file read-only as immutable: SQLite then takes no lock, reads no write-ahead log and
// creates no -wal or -shm file. Every byte outside the unreserved set and '/' is percent-encoded, so that a '?',
// '#' or '%' in the path stays part of it; leading slashes are one, so that the path is no authority.
std::string unveraenderlich(std::string_view pfad) {
  while (pfad.size() > 1 && pfad[0] == '/' && pfad[1] == '/') pfad.remove_prefix(1);
  std::string uri = "file:";
  for (const char c : pfad) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += c;
    } else {
      uri += fmt::format("%{:02X}", b);
    }
  }
  return uri + "?immutable=1";
}

std::optional<std::int64_t> zahl(sqlite::Verbindung& db, const char* pragma) {
  auto v = db.erste(pragma, [](sqlite::Anweisung& st) { return st.ganzzahl(0); });
  if (!v || !*v) return std::nullopt;
  return **v;
}

// What the details say of a database another program made: in words, not its identifiers.
StoreError fremd(std::size_t tabellen) {
  if (tabellen == 0) return StoreError::fremd("fremde Datenbank: Sie stammt von einem anderen Programm");
  return StoreError::fremd(fmt::format("fremde Datenbank: Sie stammt von einem anderen Programm ({} {})", tabellen,
                                       tabellen == 1 ? "Tabelle" : "Tabellen"));
}

}  // namespace

std::shared_ptr<void> angenommen(std::string_view pfad) {
  if (pfad.empty() || pfad == ":memory:" || pfad.starts_with("file:") || pfad.find('\0') != std::string_view::npos) {
    return nullptr;
  }
  const auto kennung = kennung_von(std::string(pfad));
  if (!kennung) return nullptr;
  auto& a = angenommene();
  {
    const std::lock_guard sperre(a.mutex);
    ++a.dateien[*kennung];
  }
  using Kennung = std::pair<dev_t, ino_t>;
  return {new Kennung(*kennung), [](Kennung* k) {
            auto& liste = angenommene();
            {
              const std::lock_guard sperre(liste.mutex);
              if (auto it = liste.dateien.find(*k); it != liste.dateien.end() && --it->second == 0) {
                liste.dateien.erase(it);
              }
            }
            delete k;
          }};
}

namespace {

enum class Befund {
  angenommen,  // ours, or a file that may become ours
  leer,        // no table and no version: empty, or ours before its first scripts were written back
  unlesbar,    // the connection could not read it
};

// The verdict over what `db` shows of the file; another program's database is the error.
std::expected<Befund, StoreError> befinden(sqlite::Verbindung& db, const Eigene& eigene) {
  const auto kennung_roh = zahl(db, "PRAGMA application_id");
  const auto version_roh = zahl(db, "PRAGMA user_version");
  if (!kennung_roh || !version_roh) return Befund::unlesbar;
  const auto kennung = static_cast<std::uint32_t>(*kennung_roh);
  const auto version = *version_roh;
  if (kennung == static_cast<std::uint32_t>(eigene.kennung)) return Befund::angenommen;
  if (kennung != 0) return std::unexpected(fremd(0));
  auto vorhanden = migration::tabellen(db);
  if (!vorhanden) return Befund::unlesbar;
  if (vorhanden->empty()) {
    if (version == 0) return Befund::leer;
    return std::unexpected(fremd(0));
  }
  if (version == 0 && !eigene.ohne_fassung.empty() &&
      std::includes(vorhanden->begin(), vorhanden->end(), eigene.ohne_fassung.begin(), eigene.ohne_fassung.end())) {
    return Befund::angenommen;
  }
  if (version < 1 || version > eigene.hoechste_fassung) return std::unexpected(fremd(vorhanden->size()));
  auto erwartet = eigene.tabellen_bis(version);
  if (!erwartet) return std::unexpected(std::move(erwartet.error()));
  if (std::includes(vorhanden->begin(), vorhanden->end(), erwartet->begin(), erwartet->end())) {
    return Befund::angenommen;
  }
  return std::unexpected(fremd(vorhanden->size()));
}

// Whether a write-ahead log with content or a rollback journal lies beside the file: what the file alone shows may
// then not be all of it.
bool mit_beilage(const std::string& datei) {
  std::error_code ec;
  const auto wal = std::filesystem::file_size(datei + "-wal", ec);
  if (!ec && wal > 0) return true;
  return std::filesystem::exists(datei + "-journal", ec);
}

using sqlite::keine_datei;
static_assert(sqlite::code_keine_datei == code_keine_datei);

// The files SQLite opens beside a database, and whether a leftover one shows that a database was there.
struct Beilage {
  const char* endung;
  bool zeugt;
};
constexpr Beilage beilagen[] = {{"-wal", true}, {"-shm", true}, {"-journal", false}};

// The error for what the connection `db` could not read.
StoreError unlesbar(sqlite::Verbindung& db) {
  if (auto r = db.skript("SELECT count(*) FROM sqlite_master"); !r) return StoreError(std::move(r.error()));
  return StoreError::db("die Datei und ihr Protokoll lassen sich nicht lesen");
}

}  // namespace

Ergebnis<void> pruefen(std::string_view pfad) {
  static const Eigene postfach{migration::anwendungskennung, schema_version, migration::tabellen_bis};
  return pruefen(pfad, postfach);
}

Ergebnis<void> pruefen(std::string_view pfad, const Eigene& eigene) {
  if (pfad.empty() || pfad == ":memory:" || pfad.starts_with("file:") || pfad.find('\0') != std::string_view::npos) {
    return {};
  }
  const std::string datei(pfad);
  const std::string name = std::filesystem::path(datei).filename().string();
  // Only plain files are opened: SQLite waits in open or read for a named pipe's writer for good.
  bool da = false;
  if (auto art = keine_datei(datei, da)) {
    return std::unexpected(StoreError::keine_datei(fmt::format("{} ist {}, keine gewöhnliche Datei", name, *art)));
  }
  std::string hinterlassen;
  for (const auto& b : beilagen) {
    bool beilage_da = false;
    if (auto art = keine_datei(datei + b.endung, beilage_da)) {
      return std::unexpected(
          StoreError::keine_datei(fmt::format("{}{} ist {}, keine gewöhnliche Datei", name, b.endung, *art)));
    }
    if (beilage_da && b.zeugt)
      hinterlassen += fmt::format("{}{}{}", hinterlassen.empty() ? "" : " und ", name, b.endung);
  }
  std::error_code ec;
  if (!da || std::filesystem::file_size(datei, ec) == 0) {
    // SQLite would take the file for a new database and delete the log beside it (or start a new one over it).
    if (!hinterlassen.empty()) {
      return std::unexpected(StoreError::fremdes_protokoll(
          fmt::format("{} {}, aber daneben liegt, was eine Datenbank hinterlassen hat: {}", name,
                      da ? "ist leer" : "fehlt", hinterlassen)));
    }
    return {};  // missing or empty: the open creates our store
  }
  const auto kennung_der_datei = kennung_von(datei);
  if (!kennung_der_datei) return {};
  {
    auto& a = angenommene();
    const std::lock_guard sperre(a.mutex);
    if (a.dateien.contains(*kennung_der_datei)) return {};
  }
  // The header is read through SQLite, never through a descriptor of our own: closing any descriptor of a file drops
  // every lock this process holds on it, and SQLite keeps its descriptors open while it holds locks. An immutable
  // connection takes no lock and notes no damage.
  auto db = sqlite::Verbindung::oeffnen(unveraenderlich(datei), sqlite::Zugriff::nur_lesen);
  if (!db) return {};  // the open proper says what is wrong
  auto befund = befinden(*db, eigene);
  if (!befund) return std::unexpected(std::move(befund.error()));
  if (*befund == Befund::angenommen || !mit_beilage(datei)) return {};
  // Empty or unreadable on its own, with a log or journal beside it: the content may lie there (another program
  // still writing, or a file read while it was written back). It is judged with its log, only read: a connection
  // that may write would check the log into the file when it closes and delete it.
  auto mit_log = sqlite::Verbindung::oeffnen(datei, sqlite::Zugriff::unberuehrt);
  if (!mit_log) return std::unexpected(StoreError(std::move(mit_log.error())));
  auto zweiter = befinden(*mit_log, eigene);
  if (!zweiter) return std::unexpected(std::move(zweiter.error()));
  if (*zweiter == Befund::unlesbar) return std::unexpected(unlesbar(*mit_log));
  return {};
}

}  // namespace korbel_store::herkunft
