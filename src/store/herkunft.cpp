#include "store/herkunft.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "store/migration.hpp"
#include "store/store.hpp"

namespace korbel_store::herkunft {

namespace {

using Kopf = std::array<unsigned char, 100>;

// The 100-byte database header, or none for a file shorter than that (missing, empty, cut) or unreadable.
std::optional<Kopf> kopf_lesen(const std::string& pfad) {
  const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Kopf k{};
  const ssize_t n = ::pread(fd, k.data(), k.size(), 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(k.size())) return std::nullopt;
  return k;
}

std::uint32_t gross_endig(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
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

StoreError fremd(std::uint32_t kennung, std::int64_t version, std::size_t tabellen) {
  return StoreError::fremd(fmt::format("fremde Datenbank (Anwendungskennung {:#010x}, Schemaversion {}, {} Tabellen)",
                                       kennung, version, tabellen));
}

}  // namespace

Ergebnis<void> pruefen(std::string_view pfad) {
  if (pfad.empty() || pfad == ":memory:" || pfad.starts_with("file:") || pfad.find('\0') != std::string_view::npos) {
    return {};
  }
  const std::string datei(pfad);
  const auto kopf = kopf_lesen(datei);
  static constexpr char magie[] = "SQLite format 3";  // with its NUL, the first 16 bytes
  if (!kopf || std::memcmp(kopf->data(), magie, sizeof magie) != 0) return {};
  const std::uint32_t kennung = gross_endig(kopf->data() + 68);
  const auto version = static_cast<std::int32_t>(gross_endig(kopf->data() + 60));
  if (kennung == static_cast<std::uint32_t>(migration::anwendungskennung)) return {};
  if (kennung != 0) return std::unexpected(fremd(kennung, version, 0));

  auto db = sqlite::Verbindung::oeffnen(unveraenderlich(datei), sqlite::Zugriff::nur_lesen);
  if (!db) return {};
  auto vorhanden = migration::tabellen(*db);
  // Unreadable without a lock (say, damaged): the open proper reads it under its locks and says what is wrong.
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
