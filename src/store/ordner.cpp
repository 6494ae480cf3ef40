// Mail folders: the server's folder list per account, local counts, and emptying folders.
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "store/intern.hpp"
#include "store/store.hpp"

namespace korbel_store {

namespace model = korbel_core::model;
using intern::text0;

Ergebnis<void> Store::set_folders(std::string_view account, std::span<const model::Folder> liste) {
  // Readers on other connections see the old or the new list, never a mixture. The statements write before
  // they read, so a deferred transaction takes the write lock (waiting for it) at its first statement.
  auto tx = sqlite::Transaktion::beginnen(db_, sqlite::Beginn::aufgeschoben);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto r = db_.ausfuehren("DELETE FROM folders WHERE account = ?1", account); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto einfuegen = db_.vorbereiten(
      "INSERT INTO folders (id, account, parent, name, role, total, unread)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!einfuegen) return std::unexpected(std::move(einfuegen.error()));
  // Rows are inserted in list order into increasing rowids, which is the order `folders` answers.
  for (const model::Folder& f : liste) {
    einfuegen->zuruecksetzen();
    std::optional<std::string_view> parent;
    if (f.parent) parent = f.parent->text();
    if (auto b = einfuegen->binde_alle(f.id.text(), account, parent, f.name, model::folder_role_text(f.role), f.total,
                                       f.unread);
        !b) {
      return std::unexpected(std::move(b.error()));
    }
    if (auto r = einfuegen->ausfuehren(); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = tx->festschreiben(); !r) return std::unexpected(std::move(r.error()));
  return {};
}

Ergebnis<std::vector<model::Folder>> Store::folders(std::string_view account) {
  return db_.alle(
      "SELECT id, parent, name, role, total, unread FROM folders WHERE account = ?1\n"
      "ORDER BY rowid",
      [account](sqlite::Anweisung& st) {
        sqlite::Zeile z(st);
        model::Folder f;
        f.id = korbel_core::ids::FolderId(z.text());
        if (auto parent = z.text_opt()) f.parent = korbel_core::ids::FolderId(std::move(*parent));
        f.name = z.text();
        f.role = model::folder_role_aus_text(z.text()).value_or(model::FolderRole::other);
        f.total = z.u32();
        f.unread = z.u32();
        f.account = korbel_core::ids::AccountId(account);
        return z.ergebnis(std::move(f));
      },
      account);
}

Ergebnis<std::vector<std::string>> Store::ausser_ordnern_entfernen(std::string_view account,
                                                                   std::span<const std::string> ordner) {
  // Reads before it writes: see ordner_leeren.
  auto tx = sqlite::Transaktion::beginnen(db_, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // Per folder, from the counts the store keeps: the messages table is read only for a folder that is gone.
  auto belegt =
      db_.alle("SELECT folder FROM ordnerzahlen WHERE account = ?1 AND anzahl > 0 AND folder <> ''", text0, account);
  if (!belegt) return std::unexpected(std::move(belegt.error()));
  const std::set<std::string_view> bleiben(ordner.begin(), ordner.end());
  std::vector<std::string> entfernt;
  for (const std::string& folder : *belegt) {
    if (bleiben.contains(folder)) continue;
    auto ids = db_.alle("SELECT id FROM messages WHERE account = ?1 AND folder = ?2", text0, account, folder);
    if (!ids) return std::unexpected(std::move(ids.error()));
    entfernt.insert(entfernt.end(), std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
    for (const std::string_view sql : {"DELETE FROM messages WHERE account = ?1 AND folder = ?2",
                                       "DELETE FROM sync_state WHERE account = ?1 AND collection = ?2"}) {
      if (auto r = db_.ausfuehren(sql, account, folder); !r) return std::unexpected(std::move(r.error()));
    }
    for (const std::string& schluessel : {folder, nachhol_schluessel(folder), vermisst_schluessel(folder)}) {
      if (auto r = db_.ausfuehren("DELETE FROM baseline WHERE account = ?1 AND collection = ?2", account, schluessel);
          !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
  }
  if (auto r = tx->festschreiben(); !r) return std::unexpected(std::move(r.error()));
  return entfernt;
}

Ergebnis<std::map<std::string, OrdnerZaehler>> Store::ordner_zaehler(std::string_view account) {
  using Paar = std::pair<std::string, OrdnerZaehler>;
  return intern::als_karte(db_.alle(
      "SELECT folder, anzahl, ungelesen FROM ordnerzahlen WHERE account = ?1 AND anzahl > 0",
      [](sqlite::Anweisung& st) {
        sqlite::Zeile z(st);
        Paar p;
        p.first = z.text();
        p.second.anzahl = z.u32();
        p.second.ungelesen = z.u32();
        return z.ergebnis(std::move(p));
      },
      account));
}

Ergebnis<std::vector<std::string>> Store::ordner_leeren(std::string_view account, std::span<const std::string> leeren,
                                                        std::span<const std::string> entfernen) {
  // Reads before it writes: an immediate transaction waits for another connection's write lock instead of
  // failing when that connection commits between the first read and the first delete.
  auto tx = sqlite::Transaktion::beginnen(db_, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(std::move(tx.error()));
  std::vector<std::string> entfernt;
  for (const std::string& folder : leeren) {
    auto ids = db_.alle("SELECT id FROM messages WHERE account = ?1 AND folder = ?2", text0, account, folder);
    if (!ids) return std::unexpected(std::move(ids.error()));
    entfernt.insert(entfernt.end(), std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
    if (auto r = db_.ausfuehren("DELETE FROM messages WHERE account = ?1 AND folder = ?2", account, folder); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  for (const std::string& folder : entfernen) {
    if (auto r = db_.ausfuehren("DELETE FROM folders WHERE account = ?1 AND id = ?2", account, folder); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (auto r = db_.ausfuehren("DELETE FROM sync_state WHERE account = ?1 AND collection = ?2", account, folder); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (auto r = tx->festschreiben(); !r) return std::unexpected(std::move(r.error()));
  return entfernt;
}

}  // namespace korbel_store
