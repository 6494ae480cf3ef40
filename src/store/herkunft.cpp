#include "store/herkunft.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <utility>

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

Angenommene& angenommene() {
  static Angenommene a;
  return a;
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

StoreError fremd(std::uint32_t kennung, std::int64_t version, std::size_t tabellen) {
  return StoreError::fremd(fmt::format("fremde Datenbank (Anwendungskennung {:#010x}, Schemaversion {}, {} Tabellen)",
                                       kennung, version, tabellen));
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

Ergebnis<void> pruefen(std::string_view pfad) {
  if (pfad.empty() || pfad == ":memory:" || pfad.starts_with("file:") || pfad.find('\0') != std::string_view::npos) {
    return {};
  }
  const std::string datei(pfad);
  const auto kennung_der_datei = kennung_von(datei);
  if (!kennung_der_datei) return {};  // missing: the open creates it
  {
    auto& a = angenommene();
    const std::lock_guard sperre(a.mutex);
    if (a.dateien.contains(*kennung_der_datei)) return {};
  }
  // The header is read through SQLite, never through a descriptor of our own: closing any descriptor of a file drops
  // every lock this process holds on it, and SQLite keeps its descriptors open while it holds locks. An immutable
  // connection takes no lock and notes no damage.
  auto db = sqlite::Verbindung::oeffnen(unveraenderlich(datei), sqlite::Zugriff::nur_lesen);
  if (!db) return {};
  // No database at all, or unreadable without a lock (say, damaged): the open proper says what is wrong.
  const auto kennung_roh = zahl(*db, "PRAGMA application_id");
  const auto version_roh = zahl(*db, "PRAGMA user_version");
  if (!kennung_roh || !version_roh) return {};
  const auto kennung = static_cast<std::uint32_t>(*kennung_roh);
  const auto version = *version_roh;
  if (kennung == static_cast<std::uint32_t>(migration::anwendungskennung)) return {};
  if (kennung != 0) return std::unexpected(fremd(kennung, version, 0));
  auto vorhanden = migration::tabellen(*db);
  if (!vorhanden) return {};
  if (vorhanden->empty()) {
    // An empty database. Ours at its very start too: our first scripts may still lie in the write-ahead log.
    if (version == 0) return {};
    return std::unexpected(fremd(kennung, version, 0));
  }
  if (version < 1 || version > schema_version) return std::unexpected(fremd(kennung, version, vorhanden->size()));
  auto erwartet = migration::tabellen_bis(version);
  if (!erwartet) return std::unexpected(std::move(erwartet.error()));
  if (std::includes(vorhanden->begin(), vorhanden->end(), erwartet->begin(), erwartet->end())) return {};
  return std::unexpected(fremd(kennung, version, vorhanden->size()));
}

}  // namespace korbel_store::herkunft
