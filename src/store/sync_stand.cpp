// Delta-sync tokens per collection, and the baseline of a full listing (which ids the server named).
#include <string>
#include <unordered_set>
#include <vector>

#include "store/intern.hpp"
#include "store/store.hpp"

namespace korbel_store {

using intern::erledigt;
using intern::text0;

Ergebnis<std::optional<std::string>> Store::sync_state(std::string_view account, std::string_view collection) {
  return db_.erste("SELECT state FROM sync_state WHERE account = ?1 AND collection = ?2", text0, account, collection);
}

Ergebnis<void> Store::set_sync_state(std::string_view account, std::string_view collection, std::string_view state,
                                     int64_t updated_at) {
  return erledigt(
      db_.ausfuehren("INSERT INTO sync_state (account, collection, state, updated_at)\n"
                     "VALUES (?1, ?2, ?3, ?4)\n"
                     "ON CONFLICT(account, collection) DO UPDATE\n"
                     "SET state = excluded.state, updated_at = excluded.updated_at",
                     account, collection, state, updated_at));
}

Ergebnis<void> Store::sync_state_vergessen(std::string_view account, std::string_view collection) {
  return erledigt(db_.ausfuehren("DELETE FROM sync_state WHERE account = ?1 AND collection = ?2", account, collection));
}

// The pass is open while the marker row with the empty id exists, so an interrupted pass is still open on the
// next run. Two statements without a transaction: a failure between them leaves no pass open at all.
Ergebnis<void> Store::baseline_beginnen(std::string_view account, std::string_view collection) {
  if (auto r = baseline_abschliessen(account, collection); !r) return r;
  return erledigt(db_.ausfuehren("INSERT OR IGNORE INTO baseline (account, collection, id) VALUES (?1, ?2, '')",
                                 account, collection));
}

Ergebnis<void> Store::baseline_merken(std::string_view account, std::string_view collection,
                                      std::span<const std::string> ids) {
  auto st = db_.vorbereiten("INSERT OR IGNORE INTO baseline (account, collection, id) VALUES (?1, ?2, ?3)");
  if (!st) return std::unexpected(std::move(st.error()));
  for (const std::string& id : ids) {
    // Only the marker may have the empty id.
    if (id.empty()) continue;
    st->zuruecksetzen();
    if (auto b = st->binde_alle(account, collection, id); !b) return std::unexpected(std::move(b.error()));
    if (auto r = st->ausfuehren(); !r) return std::unexpected(std::move(r.error()));
  }
  return {};
}

Ergebnis<bool> Store::baseline_offen(std::string_view account, std::string_view collection) {
  auto n =
      intern::genau_eine(db_.erste("SELECT COUNT(*) FROM baseline WHERE account = ?1 AND collection = ?2 AND id = ''",
                                   intern::zahl0, account, collection));
  if (!n) return std::unexpected(std::move(n.error()));
  return *n > 0;
}

Ergebnis<std::vector<std::string>> Store::baseline_stand(std::string_view account, std::string_view collection) {
  return db_.alle("SELECT id FROM baseline WHERE account = ?1 AND collection = ?2 AND id != ''", text0, account,
                  collection);
}

Ergebnis<void> Store::baseline_abschliessen(std::string_view account, std::string_view collection) {
  return erledigt(db_.ausfuehren("DELETE FROM baseline WHERE account = ?1 AND collection = ?2", account, collection));
}

Ergebnis<std::vector<std::string>> Store::nicht_genannte(std::string_view account, std::string_view folder,
                                                         std::span<const std::string> genannt) {
  // Linear in stored and named ids; the named list can be far longer than SQLite's parameter limit.
  const std::unordered_set<std::string_view> menge(genannt.begin(), genannt.end());
  auto ids = db_.alle("SELECT id FROM messages WHERE account = ?1 AND folder = ?2", text0, account, folder);
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::vector<std::string> uebrig;
  for (std::string& id : *ids) {
    if (!menge.contains(id)) uebrig.push_back(std::move(id));
  }
  return uebrig;
}

Ergebnis<Store::Kopie> Store::kopie(std::string_view account, std::string_view id) {
  auto art = db_.erste(
      "SELECT CASE WHEN received_at = 0 AND subject = '' AND from_email = '' THEN 1\n"
      "            WHEN instr(extensions, '\"gekuerzt\"') > 0 THEN 2 ELSE 3 END\n"
      "FROM messages WHERE account = ?1 AND id = ?2",
      intern::zahl0, account, id);
  if (!art) return std::unexpected(std::move(art.error()));
  if (!*art) return Kopie::keine;
  return **art == 1 ? Kopie::nur_kennung : **art == 2 ? Kopie::unvollstaendig : Kopie::ganz;
}

Ergebnis<void> Store::nachholen_merken(std::string_view account, std::string_view folder,
                                       std::span<const std::string> ids) {
  return baseline_merken(account, nachhol_schluessel(folder), ids);
}

Ergebnis<std::vector<std::string>> Store::nachholen_liste(std::string_view account, std::string_view folder,
                                                          uint32_t limit, std::string_view nach) {
  return db_.alle("SELECT id FROM baseline WHERE account = ?1 AND collection = ?2 AND id > ?4 ORDER BY id LIMIT ?3",
                  text0, account, nachhol_schluessel(folder), limit, nach);
}

Ergebnis<void> Store::nachholen_streichen(std::string_view account, std::string_view folder, std::string_view id) {
  return erledigt(db_.ausfuehren("DELETE FROM baseline WHERE account = ?1 AND collection = ?2 AND id = ?3", account,
                                 nachhol_schluessel(folder), id));
}

Ergebnis<void> Store::vermisst_merken(std::string_view account, std::string_view folder,
                                      std::span<const std::string> ids) {
  return baseline_merken(account, vermisst_schluessel(folder), ids);
}

Ergebnis<std::vector<std::string>> Store::vermisst_liste(std::string_view account, std::string_view folder,
                                                         uint32_t limit) {
  return db_.alle("SELECT id FROM baseline WHERE account = ?1 AND collection = ?2 ORDER BY id LIMIT ?3", text0, account,
                  vermisst_schluessel(folder), limit);
}

Ergebnis<void> Store::vermisst_streichen(std::string_view account, std::string_view folder, std::string_view id) {
  return erledigt(db_.ausfuehren("DELETE FROM baseline WHERE account = ?1 AND collection = ?2 AND id = ?3", account,
                                 vermisst_schluessel(folder), id));
}

}  // namespace korbel_store
