#include "app/sicht/leser.hpp"

#include <system_error>

namespace korbel_app::sicht {

namespace {

// The reader's page cache in KiB (SQLite's negative form). The lists read whole tables of contacts, events and
// tasks; with SQLite's 2 MiB such a list no longer fits once a table and its index outgrow the cache, and every
// call reads the same pages from the file again.
constexpr const char* lesercache = "PRAGMA cache_size = -16384";

// The reader maps the file into memory instead of copying each page it reads: a search touches the full-text
// index and the filter rows of every match, and through reads into the page cache half its time went into the
// kernel. Only the reader does so; the pages it maps belong to the file, which the system can drop at any time.
constexpr const char* leserabbild = "PRAGMA mmap_size = 1073741824";

}  // namespace

api::ApiErgebnis<Leser> Leser::oeffnen(const std::filesystem::path& datenverzeichnis) {
  std::error_code ec;
  std::filesystem::create_directories(datenverzeichnis, ec);
  if (ec) return std::unexpected(api::ApiError::ablage(ec.message()));
  auto store = korbel_store::Store::open((datenverzeichnis / "korbel.db").string());
  if (!store) return std::unexpected(api::ApiError(std::move(store.error())));
  for (const char* einstellung : {lesercache, leserabbild}) {
    if (auto r = store->verbindung().skript(einstellung); !r) {
      return std::unexpected(api::ApiError(korbel_store::StoreError(std::move(r.error()))));
    }
  }
  return Leser(std::move(*store));
}

api::ApiErgebnis<Leser> Leser::fluechtig() {
  auto store = korbel_store::Store::open_in_memory();
  if (!store) return std::unexpected(api::ApiError(std::move(store.error())));
  return Leser(std::move(*store));
}

}  // namespace korbel_app::sicht
