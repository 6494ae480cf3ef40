#include "store/aufbewahrung.hpp"

#include "store/intern.hpp"

namespace korbel_store::aufbewahrung {

Ergebnis<std::vector<std::string>> veraltete_loeschen(Store& store, std::string_view account, int64_t grenze_ms) {
  auto& db = store.verbindung();
  // Immediate: the read and the delete must see the same rows although read views write beside us.
  auto tx = sqlite::Transaktion::beginnen(db, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(StoreError(std::move(tx.error())));
  Ergebnis<std::vector<std::string>> ids =
      db.alle("SELECT id FROM messages WHERE account = ?1 AND received_at < ?2 AND received_at <> 0", intern::text0,
              account, grenze_ms);
  if (!ids) return ids;
  if (auto r = db.ausfuehren("DELETE FROM messages WHERE account = ?1 AND received_at < ?2 AND received_at <> 0",
                             account, grenze_ms);
      !r) {
    return std::unexpected(StoreError(std::move(r.error())));
  }
  // What went is asked for no more: the folders' retry lists forget what they no longer name a stored row for.
  if (auto r = db.ausfuehren("DELETE FROM baseline WHERE account = ?1 AND substr(collection, 1, length(?2)) = ?2\n"
                             "AND id NOT IN (SELECT id FROM messages WHERE account = ?1)",
                             account, nachhol_schluessel(""));
      !r) {
    return std::unexpected(StoreError(std::move(r.error())));
  }
  if (auto f = tx->festschreiben(); !f) return std::unexpected(StoreError(std::move(f.error())));
  return ids;
}

}  // namespace korbel_store::aufbewahrung
