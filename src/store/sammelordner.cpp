// Folders of contacts, tasks and notes (kontaktordner, aufgabenordner, notizordner): stored, listed in the user's
// order, re-ordered, pruned after a synchronisation and removed. The three tables have the same columns; their
// statements differ only in the table name, which is chosen here from a fixed set and never taken from a caller.
#include <array>

#include "store/intern.hpp"
#include "store/store.hpp"
#include "store/zeilen.hpp"

namespace korbel_store {

namespace m = korbel_core::model;

namespace {

enum class Tabelle : std::size_t { kontaktordner, aufgabenordner, notizordner };

struct OrdnerSql {
  const char* lesen;
  const char* merken;
  const char* rang;
  // Keeps the folders named in temp.werteliste (a list of any length, unlike bound parameters).
  const char* ausser;
  const char* entfernen;
  const char* ohne_kennung;
};

#define KORBEL_ORDNER_SQL(t, ohne_kennung)                                                       \
  OrdnerSql {                                                                                    \
    "SELECT id, name, standard FROM " t                                                          \
    " WHERE account = ?1\n"                                                                      \
    "ORDER BY rang IS NULL, rang, name, id",                                                     \
        "INSERT INTO " t                                                                         \
        " (id, account, name, standard)\n"                                                       \
        "                 VALUES (?1, ?2, ?3, ?4)\n"                                             \
        "                 ON CONFLICT(account, id) DO UPDATE SET\n"                              \
        "                   name     = excluded.name,\n"                                         \
        "                   standard = excluded.standard",                                       \
        "UPDATE " t " SET rang = ?3 WHERE account = ?1 AND id = ?2",                             \
        "DELETE FROM " t " WHERE account = ?1 AND id NOT IN (SELECT wert FROM temp.werteliste)", \
        "DELETE FROM " t " WHERE account = ?1 AND id = ?2", ohne_kennung                         \
  }

constexpr std::array<OrdnerSql, 3> sql_der_tabellen = {
    KORBEL_ORDNER_SQL("kontaktordner", "Kontaktordner ohne Kennung"),
    KORBEL_ORDNER_SQL("aufgabenordner", "aufgabenordner ohne Kennung"),
    KORBEL_ORDNER_SQL("notizordner", "notizordner ohne Kennung"),
};

#undef KORBEL_ORDNER_SQL

const OrdnerSql& sql_von(Tabelle t) { return sql_der_tabellen[static_cast<std::size_t>(t)]; }

Tabelle tabelle_von(Ablage a) { return a == Ablage::aufgabenordner ? Tabelle::aufgabenordner : Tabelle::notizordner; }

Ergebnis<std::vector<m::Sammelordner>> lesen(sqlite::Verbindung& db, Tabelle t, std::string_view account) {
  auto r = db.alle(
      sql_von(t).lesen,
      [account](sqlite::Anweisung& st) -> sqlite::Ergebnis<m::Sammelordner> {
        auto id = st.text(0);
        auto name = st.text(1);
        auto standard = st.wahr(2);
        if (auto f = zeilen::erster_fehler(id, name, standard)) return std::unexpected(std::move(*f));
        return m::Sammelordner{std::move(*id), korbel_core::ids::AccountId(account), std::move(*name), *standard};
      },
      account);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

Ergebnis<void> merken(sqlite::Verbindung& db, Tabelle t, const m::Sammelordner& ordner) {
  if (ordner.id.empty()) return std::unexpected(StoreError::corrupt(sql_von(t).ohne_kennung));
  return intern::erledigt(
      db.ausfuehren(sql_von(t).merken, ordner.id, ordner.account.text(), ordner.name, ordner.standard));
}

Ergebnis<void> rang_setzen(sqlite::Verbindung& db, Tabelle t, std::string_view account,
                           std::span<const std::string> ids) {
  auto tx = sqlite::Transaktion::beginnen(db, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto st = db.vorbereiten(sql_von(t).rang);
  if (!st) return std::unexpected(std::move(st.error()));
  for (std::size_t p = 0; p < ids.size(); ++p) {
    st->zuruecksetzen();
    if (auto b = st->binde_alle(account, ids[p], p); !b) return std::unexpected(std::move(b.error()));
    if (auto r = st->ausfuehren(); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = tx->festschreiben(); !r) return std::unexpected(std::move(r.error()));
  return {};
}

// Deletes the folders not in `behalten` (and, for contact folders, the contacts filed in them) in one transaction.
Ergebnis<uint64_t> ausser(sqlite::Verbindung& db, Tabelle t, std::string_view account,
                          std::span<const std::string> behalten) {
  // An empty list would delete every folder; the server listing nothing is no reason to.
  if (behalten.empty()) return 0;
  auto tx = sqlite::Transaktion::beginnen(db, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto r = db.werteliste_fuellen(behalten); !r) return std::unexpected(std::move(r.error()));
  if (t == Tabelle::kontaktordner) {
    // Contacts without a folder id are never deleted here, even when the standard folder goes.
    if (auto r = db.ausfuehren("DELETE FROM kontakte WHERE account = ?1 AND ordner IN\n"
                               "             (SELECT id FROM kontaktordner WHERE account = ?1 AND id NOT IN "
                               "(SELECT wert FROM temp.werteliste))",
                               account);
        !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  auto n = db.ausfuehren(sql_von(t).ausser, account);
  if (!n) return std::unexpected(std::move(n.error()));
  if (auto r = tx->festschreiben(); !r) return std::unexpected(std::move(r.error()));
  return static_cast<uint64_t>(*n);
}

Ergebnis<bool> entfernen(sqlite::Verbindung& db, Tabelle t, std::string_view account, std::string_view id) {
  auto n = db.ausfuehren(sql_von(t).entfernen, account, id);
  if (!n) return std::unexpected(std::move(n.error()));
  return *n == 1;
}

}  // namespace

Ergebnis<std::vector<m::Sammelordner>> Store::kontaktordner(std::string_view account) {
  return lesen(db_, Tabelle::kontaktordner, account);
}
Ergebnis<void> Store::kontaktordner_merken(const m::Sammelordner& ordner) {
  return merken(db_, Tabelle::kontaktordner, ordner);
}
Ergebnis<void> Store::kontaktordner_rang(std::string_view account, std::span<const std::string> ids) {
  return rang_setzen(db_, Tabelle::kontaktordner, account, ids);
}
Ergebnis<uint64_t> Store::kontaktordner_ausser(std::string_view account, std::span<const std::string> behalten) {
  return ausser(db_, Tabelle::kontaktordner, account, behalten);
}

Ergebnis<std::vector<m::Sammelordner>> Store::ablage_lesen(Ablage tabelle, std::string_view account) {
  return lesen(db_, tabelle_von(tabelle), account);
}
Ergebnis<void> Store::ablage_merken(Ablage tabelle, const m::Sammelordner& ordner) {
  return merken(db_, tabelle_von(tabelle), ordner);
}
Ergebnis<void> Store::ablage_rang(Ablage tabelle, std::string_view account, std::span<const std::string> ids) {
  return rang_setzen(db_, tabelle_von(tabelle), account, ids);
}
Ergebnis<uint64_t> Store::ablage_ausser(Ablage tabelle, std::string_view account,
                                        std::span<const std::string> behalten) {
  return ausser(db_, tabelle_von(tabelle), account, behalten);
}

Ergebnis<std::vector<m::Sammelordner>> Store::aufgabenordner(std::string_view account) {
  return ablage_lesen(Ablage::aufgabenordner, account);
}
Ergebnis<void> Store::aufgabenordner_merken(const m::Sammelordner& ordner) {
  return ablage_merken(Ablage::aufgabenordner, ordner);
}
Ergebnis<void> Store::aufgabenordner_rang(std::string_view account, std::span<const std::string> ids) {
  return ablage_rang(Ablage::aufgabenordner, account, ids);
}
Ergebnis<uint64_t> Store::aufgabenordner_ausser(std::string_view account, std::span<const std::string> behalten) {
  return ablage_ausser(Ablage::aufgabenordner, account, behalten);
}
Ergebnis<bool> Store::aufgabenordner_entfernen(std::string_view account, std::string_view id) {
  return entfernen(db_, Tabelle::aufgabenordner, account, id);
}

Ergebnis<std::vector<m::Sammelordner>> Store::notizordner(std::string_view account) {
  return ablage_lesen(Ablage::notizordner, account);
}
Ergebnis<void> Store::notizordner_merken(const m::Sammelordner& ordner) {
  return ablage_merken(Ablage::notizordner, ordner);
}
Ergebnis<void> Store::notizordner_rang(std::string_view account, std::span<const std::string> ids) {
  return ablage_rang(Ablage::notizordner, account, ids);
}
Ergebnis<uint64_t> Store::notizordner_ausser(std::string_view account, std::span<const std::string> behalten) {
  return ablage_ausser(Ablage::notizordner, account, behalten);
}
Ergebnis<bool> Store::notizordner_entfernen(std::string_view account, std::string_view id) {
  return entfernen(db_, Tabelle::notizordner, account, id);
}

}  // namespace korbel_store
