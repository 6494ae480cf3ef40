// Accounts and the key-value settings: meta, account_settings, folder_settings.
#include <map>
#include <string>
#include <vector>

#include "store/intern.hpp"
#include "store/store.hpp"

namespace korbel_store {

using intern::erledigt;
using intern::text0;

namespace {

// Runs `eigen` (writes when the account row exists) and `vorab` (writes when it does not) in one immediate
// transaction, so exactly one of them stores the value.
template <class... Args>
Ergebnis<void> vorab_oder_eigen(sqlite::Verbindung& db, std::string_view eigen, std::string_view vorab,
                                const Args&... args) {
  auto tx = sqlite::Transaktion::beginnen(db, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(StoreError(std::move(tx.error())));
  if (auto r = erledigt(db.ausfuehren(eigen, args...)); !r) return r;
  if (auto r = erledigt(db.ausfuehren(vorab, args...)); !r) return r;
  if (auto c = tx->festschreiben(); !c) return std::unexpected(StoreError(std::move(c.error())));
  return {};
}

}  // namespace

Ergebnis<void> Store::ensure_account(std::string_view id, std::string_view display_name, std::string_view email,
                                     std::string_view backend) {
  return erledigt(
      db_.ausfuehren("INSERT OR IGNORE INTO accounts (id, display_name, email, backend)\n"
                     "VALUES (?1, ?2, ?3, ?4)",
                     id, display_name, email, backend));
}

Ergebnis<std::vector<std::string>> Store::accounts() { return db_.alle("SELECT id FROM accounts ORDER BY id", text0); }

// Not a transaction: the ids are read first, so they name exactly the messages that existed before; each delete
// commits by itself and repeating the call finishes an interrupted one.
Ergebnis<std::vector<std::string>> Store::delete_account(std::string_view id) {
  Ergebnis<std::vector<std::string>> ids = db_.alle("SELECT id FROM messages WHERE account = ?1", text0, id);
  if (!ids) return ids;
  // The foreign keys remove every row of the account in the tables that reference accounts.
  if (auto r = db_.ausfuehren("DELETE FROM accounts WHERE id = ?1", id); !r) return std::unexpected(r.error());
  return ids;
}

Ergebnis<std::vector<std::string>> Store::konto_leeren(std::string_view account) {
  Ergebnis<std::vector<std::string>> ids = db_.alle("SELECT id FROM messages WHERE account = ?1", text0, account);
  if (!ids) return ids;
  // Contacts' address rows go with their contacts; tasks made from a message stay.
  static constexpr const char* loeschen[] = {
      "DELETE FROM messages WHERE account = ?1",
      "DELETE FROM folders WHERE account = ?1",
      "DELETE FROM sync_state WHERE account = ?1",
      "DELETE FROM baseline WHERE account = ?1",
      "DELETE FROM embed_queue WHERE account = ?1",
      "DELETE FROM folder_settings WHERE account = ?1",
      "DELETE FROM kontakte WHERE account = ?1",
      "DELETE FROM termine WHERE account = ?1",
      "DELETE FROM aufgaben WHERE account = ?1 AND quelle_nachricht IS NULL",
  };
  for (const char* sql : loeschen) {
    if (auto r = db_.ausfuehren(sql, account); !r) return std::unexpected(r.error());
  }
  return ids;
}

Ergebnis<std::vector<KontoUebersicht>> Store::account_uebersicht() {
  return db_.alle(
      "SELECT a.id, a.display_name,\n"
      "       (SELECT COUNT(*) FROM folders f WHERE f.account = a.id),\n"
      "       (SELECT COUNT(*) FROM messages m WHERE m.account = a.id),\n"
      "       COALESCE((SELECT s.value FROM account_settings s\n"
      "                 WHERE s.account = a.id AND s.key = 'protokoll'), 'graph')\n"
      "FROM accounts a ORDER BY a.id",
      [](sqlite::Anweisung& st) {
        sqlite::Zeile z(st);
        KontoUebersicht k;
        k.id = z.text();
        k.display_name = z.text();
        k.ordner = z.u32();
        k.nachrichten = z.u32();
        k.protokoll = z.text();
        return z.ergebnis(std::move(k));
      });
}

Ergebnis<std::optional<std::string>> Store::meta(std::string_view key) {
  return db_.erste("SELECT value FROM meta WHERE key = ?1", text0, key);
}

Ergebnis<void> Store::meta_loeschen(std::string_view key) {
  return erledigt(db_.ausfuehren("DELETE FROM meta WHERE key = ?1", key));
}

Ergebnis<void> Store::set_meta(std::string_view key, std::string_view value) {
  return erledigt(
      db_.ausfuehren("INSERT INTO meta (key, value) VALUES (?1, ?2)\n"
                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                     key, value));
}

Ergebnis<std::optional<std::string>> Store::konto_wert(std::string_view account, std::string_view key) {
  return db_.erste(
      "SELECT value FROM account_settings WHERE account = ?1 AND key = ?2\n"
      "UNION ALL SELECT value FROM account_settings_vorab WHERE account = ?1 AND key = ?2 LIMIT 1",
      text0, account, key);
}

// An address without an account row keeps its values apart; the account row takes them over when it appears.
// Both writes run in one transaction, so an account row made meanwhile cannot slip between them.
Ergebnis<void> Store::set_konto_wert(std::string_view account, std::string_view key, std::string_view value) {
  return vorab_oder_eigen(db_,
                          "INSERT INTO account_settings (account, key, value) SELECT ?1, ?2, ?3\n"
                          "WHERE EXISTS (SELECT 1 FROM accounts WHERE id = ?1)\n"
                          "ON CONFLICT(account, key) DO UPDATE SET value = excluded.value",
                          "INSERT INTO account_settings_vorab (account, key, value) SELECT ?1, ?2, ?3\n"
                          "WHERE NOT EXISTS (SELECT 1 FROM accounts WHERE id = ?1)\n"
                          "ON CONFLICT(account, key) DO UPDATE SET value = excluded.value",
                          account, key, value);
}

Ergebnis<std::map<std::string, OrdnerEinstellung>> Store::folder_settings(std::string_view account) {
  using Paar = std::pair<std::string, OrdnerEinstellung>;
  return intern::als_karte(db_.alle(
      "SELECT folder, favorit, rang FROM folder_settings WHERE account = ?1\n"
      "UNION ALL SELECT folder, favorit, rang FROM folder_settings_vorab WHERE account = ?1",
      [](sqlite::Anweisung& st) {
        sqlite::Zeile z(st);
        Paar p;
        p.first = z.text();
        p.second.favorit = z.wahr();
        p.second.rang = z.ganzzahl_opt();
        return z.ergebnis(std::move(p));
      },
      account));
}

Ergebnis<void> Store::set_folder_rang(std::string_view account, std::string_view folder, std::optional<int64_t> rang) {
  return vorab_oder_eigen(db_,
                          "INSERT INTO folder_settings (account, folder, rang) SELECT ?1, ?2, ?3\n"
                          "WHERE EXISTS (SELECT 1 FROM accounts WHERE id = ?1)\n"
                          "ON CONFLICT(account, folder) DO UPDATE SET rang = excluded.rang",
                          "INSERT INTO folder_settings_vorab (account, folder, rang) SELECT ?1, ?2, ?3\n"
                          "WHERE NOT EXISTS (SELECT 1 FROM accounts WHERE id = ?1)\n"
                          "ON CONFLICT(account, folder) DO UPDATE SET rang = excluded.rang",
                          account, folder, rang);
}

Ergebnis<void> Store::set_folder_favorit(std::string_view account, std::string_view folder, bool favorit) {
  return vorab_oder_eigen(db_,
                          "INSERT INTO folder_settings (account, folder, favorit) SELECT ?1, ?2, ?3\n"
                          "WHERE EXISTS (SELECT 1 FROM accounts WHERE id = ?1)\n"
                          "ON CONFLICT(account, folder) DO UPDATE SET favorit = excluded.favorit",
                          "INSERT INTO folder_settings_vorab (account, folder, favorit) SELECT ?1, ?2, ?3\n"
                          "WHERE NOT EXISTS (SELECT 1 FROM accounts WHERE id = ?1)\n"
                          "ON CONFLICT(account, folder) DO UPDATE SET favorit = excluded.favorit",
                          account, folder, favorit);
}

}  // namespace korbel_store
