// Reconciling a contact folder with the server's listing: the local contacts of the folder that the server no
// longer lists are deleted, unless they were filed elsewhere meanwhile.
#include <unordered_set>

#include "store/intern.hpp"
#include "store/store.hpp"

namespace korbel_store {

Ergebnis<std::vector<std::string>> Store::kontaktbestand(std::string_view account, std::string_view ordner) {
  auto r = db_.alle(
      "SELECT id FROM kontakte WHERE account = ?1 AND (ordner = ?2 OR\n"
      "             (ordner = '' AND EXISTS (SELECT 1 FROM kontaktordner\n"
      "                WHERE account = ?1 AND id = ?2 AND standard = 1)))",
      intern::text0, account, ordner);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

Ergebnis<uint64_t> Store::kontaktbestand_abgleichen(std::string_view account, std::string_view ordner,
                                                    std::span<const std::string> lokal,
                                                    std::span<const std::string> server) {
  const std::unordered_set<std::string_view> gelistet(server.begin(), server.end());
  auto tx = sqlite::Transaktion::beginnen(db_, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // The folder test is repeated per row, so a contact moved to another folder since `lokal` was read stays.
  auto st = db_.vorbereiten(
      "DELETE FROM kontakte WHERE account = ?1 AND id = ?3 AND (ordner = ?2 OR\n"
      "                 (ordner = '' AND EXISTS (SELECT 1 FROM kontaktordner\n"
      "                    WHERE account = ?1 AND id = ?2 AND standard = 1)))");
  if (!st) return std::unexpected(std::move(st.error()));
  uint64_t geloescht = 0;
  for (const auto& id : lokal) {
    if (gelistet.contains(id)) continue;
    st->zuruecksetzen();
    if (auto b = st->binde_alle(account, ordner, id); !b) return std::unexpected(std::move(b.error()));
    auto n = st->ausfuehren();
    if (!n) return std::unexpected(std::move(n.error()));
    geloescht += static_cast<uint64_t>(*n);
  }
  if (auto r = tx->festschreiben(); !r) return std::unexpected(std::move(r.error()));
  return geloescht;
}

}  // namespace korbel_store
