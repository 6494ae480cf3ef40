// Re-feeding a full-text index that had to be started afresh: every stored message, in row order, in batches.
#include <fmt/format.h>

#include <string>

#include "app/api.hpp"
#include "app/api/intern.hpp"
#include "core/docs.hpp"

namespace korbel_app::api {

namespace ki = korbel_core::ids;

namespace {

// The last row fed, or none when no re-feed is open.
ApiErgebnis<std::optional<std::int64_t>> marke_lesen(korbel_store::Store& store) {
  auto wert = store.meta(nachspeisen_marke);
  if (!wert) return std::unexpected(ApiError(std::move(wert.error())));
  if (!*wert) return std::optional<std::int64_t>{};
  // An unreadable mark starts again from the first row: feeding twice replaces, it never duplicates.
  return std::optional<std::int64_t>(intern::dezimal<std::int64_t>(**wert).value_or(0));
}

}  // namespace

ApiErgebnis<std::uint64_t> Api::index_nachspeisen(std::uint32_t stapel) {
  auto journal = journal_nachholen(stapel);
  if (!journal) return std::unexpected(std::move(journal.error()));
  auto zeilen = zeilen_nachspeisen(stapel);
  if (!zeilen) return std::unexpected(std::move(zeilen.error()));
  return *journal + *zeilen;
}

ApiErgebnis<std::uint64_t> Api::index_nachspeisen_ganz(std::uint32_t stapel) {
  std::optional<std::uint64_t> vorher;
  for (;;) {
    auto offen = index_nachspeisen(stapel);
    if (!offen || *offen == 0 || (vorher && *offen >= *vorher)) return offen;
    vorher = *offen;
  }
}

ApiErgebnis<std::uint64_t> Api::journal_nachholen(std::uint32_t stapel) {
  // Each journaled message is written as the store holds it now, or leaves the index.
  auto journal = store().index_journal(stapel);
  if (!journal) return std::unexpected(ApiError(std::move(journal.error())));
  if (journal->empty()) return 0;
  for (auto& j : *journal) {
    if (!j.zeile || j.ohne_index) {
      index_.remove(korbel_core::docs::doc_key(ki::AccountId(j.account), ki::ItemId(j.id)));
    } else if (auto r = index_.upsert(korbel_search::dokument(j.account, std::move(*j.zeile))); !r) {
      return std::unexpected(ApiError(std::move(r.error())));
    }
  }
  // Committed before the entries go: a crash in between writes them again, which only replaces.
  if (auto r = index_.commit(); !r) return std::unexpected(ApiError(std::move(r.error())));
  if (auto r = store().index_journal_leeren(0, journal->back().folge); !r) {
    return std::unexpected(ApiError(std::move(r.error())));
  }
  auto rest = store().index_journal_offen();
  if (!rest) return std::unexpected(ApiError(std::move(rest.error())));
  return *rest;
}

ApiErgebnis<std::uint64_t> Api::zeilen_nachspeisen(std::uint32_t stapel) {
  auto marke = marke_lesen(store());
  if (!marke) return std::unexpected(std::move(marke.error()));
  if (!*marke) return 0;
  auto zeilen = store().nachspeisezeilen(**marke, stapel);
  if (!zeilen) return std::unexpected(ApiError(std::move(zeilen.error())));
  std::int64_t bis = **marke;
  for (auto& z : *zeilen) {
    bis = z.rowid;
    if (z.ohne_index) continue;
    if (auto r = index_.upsert(korbel_search::dokument(z.account, std::move(z.zeile))); !r) {
      return std::unexpected(ApiError(std::move(r.error())));
    }
  }
  // Committed before the mark moves: a crash in between feeds the batch again, which only replaces.
  if (auto r = index_.commit(); !r) return std::unexpected(ApiError(std::move(r.error())));
  auto offen = store().nachspeisen_offen(bis);
  if (!offen) return std::unexpected(ApiError(std::move(offen.error())));
  if (*offen == 0) {
    if (auto r = store().meta_loeschen(nachspeisen_marke); !r) return std::unexpected(ApiError(std::move(r.error())));
    return 0;
  }
  if (auto r = store().set_meta(nachspeisen_marke, std::to_string(bis)); !r) {
    return std::unexpected(ApiError(std::move(r.error())));
  }
  return *offen;
}

ApiErgebnis<std::uint64_t> Api::index_nachspeisen_offen() {
  auto marke = marke_lesen(store());
  if (!marke) return std::unexpected(std::move(marke.error()));
  if (!*marke) return 0;
  auto offen = store().nachspeisen_offen(**marke);
  if (!offen) return std::unexpected(ApiError(std::move(offen.error())));
  return *offen;
}

ApiErgebnis<void> index_nachspeisen(Kern& kern, std::stop_token stop) {
  while (!stop.stop_requested()) {
    auto offen = kern.mit([](Api& api) { return api.index_nachspeisen(nachspeisen_stapel); });
    if (!offen) return std::unexpected(ApiError::ungueltig(korbel_basis::Vergiftet::meldung));
    if (!*offen) return std::unexpected(std::move(offen->error()));
    if (**offen == 0) return {};
  }
  return {};
}

}  // namespace korbel_app::api
