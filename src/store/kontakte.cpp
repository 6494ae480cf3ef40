// Contacts in the store: one row per contact in kontakte and one row per usable e-mail address in
// kontakt_adressen, written together, and the lists, search and lookups over them.
#include <algorithm>
#include <utility>

#include "basis/unicode.hpp"
#include "core/model_json.hpp"
#include "store/intern.hpp"
#include "store/store.hpp"
#include "store/zeilen.hpp"

namespace korbel_store {

namespace uc = korbel_basis::unicode;
namespace m = korbel_core::model;
namespace ids = korbel_core::ids;

namespace {

#define KORBEL_KONTAKT_SPALTEN "id, account, display_name, telefone, organisation, extensions, ordner, anschrift"

// A contact lies in folder ?2 when it is filed there, or when it has no folder id and ?2 is the account's standard
// contact folder.
#define KORBEL_IM_ORDNER                                                \
  "(ordner = ?2 OR\n"                                                   \
  "             (ordner = '' AND EXISTS (SELECT 1 FROM kontaktordner\n" \
  "                WHERE account = ?1 AND id = ?2 AND standard = 1)))"

// Columns of KORBEL_KONTAKT_SPALTEN; `emails` stays empty for the caller to fill. Unreadable JSON gives an empty
// phone list, empty extensions or no postal address.
sqlite::Ergebnis<m::Contact> map_kontakt_ohne_adressen(sqlite::Anweisung& st) {
  auto id = st.text(0);
  auto account = st.text(1);
  auto display_name = st.text(2);
  auto telefone = st.text(3);
  auto organisation = st.text_opt(4);
  auto extensions = st.text(5);
  auto ordner = st.text(6);
  auto anschrift = st.text_opt(7);
  if (auto f =
          zeilen::erster_fehler(id, account, display_name, telefone, organisation, extensions, ordner, anschrift)) {
    return std::unexpected(std::move(*f));
  }
  m::Contact k;
  k.id = ids::ItemId(std::move(*id));
  k.account = ids::AccountId(std::move(*account));
  k.collection = ids::CollectionId(std::move(*ordner));
  k.display_name = std::move(*display_name);
  k.phones = zeilen::texte_lesen(*telefone);
  k.organization = std::move(*organisation);
  if (*anschrift) k.address = zeilen::anschrift_lesen(**anschrift);
  k.extensions = zeilen::erweiterungen_lesen(*extensions);
  return k;
}

// The trimmed display name with A to Z lowered (nothing else), so that lists sort case-blind for ASCII while a
// capital umlaut stays as it is; without a name the key of the first usable address.
std::string sortier_name(const m::Contact& k) {
  std::string name(uc::trimmen(k.display_name));
  if (name.empty()) {
    for (const auto& e : k.emails) {
      if (auto schluessel = Store::adresse_schluessel(e)) return std::move(*schluessel);
    }
    return {};
  }
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

bool enthaelt(std::string_view text, const std::string& gesucht) {
  return uc::klein(text).find(gesucht) != std::string::npos;
}

}  // namespace

Ergebnis<uint32_t> Store::kontakt_merken(const m::Contact& kontakt) {
  if (kontakt.id.leer()) return std::unexpected(StoreError::corrupt("Kontakt ohne Kennung"));
  const std::string telefone = zeilen::texte_json(kontakt.phones);
  const std::string extensions = zeilen::erweiterungen_json(kontakt.extensions);
  std::optional<std::string> anschrift;
  if (kontakt.address && !kontakt.address->ist_leer()) anschrift = m::anschrift_json(*kontakt.address);

  const std::string& id = kontakt.id.text();
  const std::string& account = kontakt.account.text();
  auto tx = sqlite::Transaktion::beginnen(db_, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto r = db_.ausfuehren(
          "INSERT INTO kontakte\n"
          "               (id, account, display_name, sortier_name, telefone, organisation, extensions, ordner,\n"
          "                anschrift)\n"
          "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
          "             ON CONFLICT(account, id) DO UPDATE SET\n"
          "               display_name = excluded.display_name,\n"
          "               sortier_name = excluded.sortier_name,\n"
          "               telefone     = excluded.telefone,\n"
          "               organisation = excluded.organisation,\n"
          "               extensions   = excluded.extensions,\n"
          "               ordner       = excluded.ordner,\n"
          "               anschrift    = excluded.anschrift",
          id, account, kontakt.display_name, sortier_name(kontakt), telefone, kontakt.organization, extensions,
          kontakt.collection.text(), anschrift);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = db_.ausfuehren("DELETE FROM kontakt_adressen WHERE account = ?1 AND kontakt = ?2", account, id); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto st = db_.vorbereiten(
      "INSERT OR IGNORE INTO kontakt_adressen (account, kontakt, adresse, anzeige, rang)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!st) return std::unexpected(std::move(st.error()));
  uint32_t geschrieben = 0;
  // The position counts every entry, so entries without a key leave gaps in the numbering.
  for (std::size_t rang = 0; rang < kontakt.emails.size(); ++rang) {
    const auto& eintrag = kontakt.emails[rang];
    const auto schluessel = adresse_schluessel(eintrag);
    if (!schluessel) continue;
    st->zuruecksetzen();
    if (auto b = st->binde_alle(account, id, *schluessel, uc::trimmen(eintrag), rang); !b) {
      return std::unexpected(std::move(b.error()));
    }
    // A repeated address, or one the column's check refuses, is skipped without an error.
    auto n = st->ausfuehren();
    if (!n) return std::unexpected(std::move(n.error()));
    geschrieben += static_cast<uint32_t>(*n);
  }
  if (auto r = tx->festschreiben(); !r) return std::unexpected(std::move(r.error()));
  return geschrieben;
}

Ergebnis<std::optional<m::Contact>> Store::kontakt(std::string_view account, std::string_view id) {
  auto k = db_.erste("SELECT " KORBEL_KONTAKT_SPALTEN " FROM kontakte WHERE account = ?1 AND id = ?2",
                     map_kontakt_ohne_adressen, account, id);
  if (!k) return std::unexpected(std::move(k.error()));
  if (!*k) return std::optional<m::Contact>{};
  auto adressen = adressen_von(account, id);
  if (!adressen) return std::unexpected(std::move(adressen.error()));
  (*k)->emails = std::move(*adressen);
  return std::move(*k);
}

Ergebnis<std::vector<std::string>> Store::adressen_von(std::string_view account, std::string_view kontakt) {
  auto r = db_.alle("SELECT anzeige FROM kontakt_adressen WHERE account = ?1 AND kontakt = ?2 ORDER BY rang, adresse",
                    intern::text0, account, kontakt);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

Ergebnis<std::vector<m::Contact>> Store::kontakte_in(std::string_view account, std::optional<std::string_view> ordner) {
  auto liste = ordner
                   ? db_.alle("SELECT " KORBEL_KONTAKT_SPALTEN " FROM kontakte WHERE account = ?1 AND " KORBEL_IM_ORDNER
                              "\nORDER BY sortier_name, id",
                              map_kontakt_ohne_adressen, account, *ordner)
                   : db_.alle("SELECT " KORBEL_KONTAKT_SPALTEN
                              " FROM kontakte WHERE account = ?1\n"
                              "ORDER BY sortier_name, id",
                              map_kontakt_ohne_adressen, account);
  if (!liste) return std::unexpected(std::move(liste.error()));

  // The addresses of the whole account in one statement instead of one per contact, each appended to its
  // contact found by id in a sorted list (addresses of contacts outside the folder find none).
  std::vector<std::pair<std::string_view, m::Contact*>> nach_id;
  nach_id.reserve(liste->size());
  for (auto& k : *liste) nach_id.emplace_back(k.id.text(), &k);
  std::sort(nach_id.begin(), nach_id.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto st = db_.vorbereiten(
      "SELECT kontakt, anzeige FROM kontakt_adressen WHERE account = ?1\n"
      "ORDER BY kontakt, rang, adresse");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->binde(1, account); !b) return std::unexpected(std::move(b.error()));
  const sqlite::Verbindung::Sperre sperre(db_);
  for (;;) {
    auto s = st->schritt();
    if (!s) return std::unexpected(std::move(s.error()));
    if (!*s) break;
    auto kontakt = st->text(0);
    auto anzeige = st->text(1);
    if (auto f = zeilen::erster_fehler(kontakt, anzeige)) return std::unexpected(std::move(*f));
    const std::string_view id = *kontakt;
    auto it = std::lower_bound(nach_id.begin(), nach_id.end(), id,
                               [](const auto& eintrag, std::string_view gesucht) { return eintrag.first < gesucht; });
    if (it != nach_id.end() && it->first == id) it->second->emails.push_back(std::move(*anzeige));
  }
  return std::move(*liste);
}

Ergebnis<std::vector<m::Contact>> Store::kontakte_suchen(std::string_view account, std::string_view anfrage,
                                                         std::optional<std::string_view> ordner, uint32_t limit) {
  if (limit == 0) return std::vector<m::Contact>{};
  const std::string gesucht = uc::klein(uc::trimmen(anfrage));
  auto st = db_.vorbereiten("SELECT " KORBEL_KONTAKT_SPALTEN
                            " FROM kontakte\n"
                            "WHERE account = ?1 AND (?2 IS NULL OR " KORBEL_IM_ORDNER
                            ")\n"
                            "ORDER BY sortier_name, id");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->binde_alle(account, ordner); !b) return std::unexpected(std::move(b.error()));
  std::vector<m::Contact> treffer;
  while (treffer.size() < limit) {
    auto s = st->schritt();
    if (!s) return std::unexpected(std::move(s.error()));
    if (!*s) break;
    auto k = map_kontakt_ohne_adressen(*st);
    if (!k) return std::unexpected(std::move(k.error()));
    if (gesucht.empty() || enthaelt(k->display_name, gesucht) ||
        (k->organization && enthaelt(*k->organization, gesucht))) {
      treffer.push_back(std::move(*k));
    }
  }
  for (auto& k : treffer) {
    auto adressen = adressen_von(account, k.id.text());
    if (!adressen) return std::unexpected(std::move(adressen.error()));
    k.emails = std::move(*adressen);
  }
  return treffer;
}

Ergebnis<std::optional<m::Contact>> Store::kontakt_zu_adresse(std::string_view account, std::string_view adresse) {
  const auto schluessel = adresse_schluessel(adresse);
  if (!schluessel) return std::optional<m::Contact>{};
  auto id = db_.erste(
      "SELECT kontakt FROM kontakt_adressen WHERE account = ?1 AND adresse = ?2\n"
      "ORDER BY kontakt LIMIT 1",
      intern::text0, account, *schluessel);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::optional<m::Contact>{};
  return kontakt(account, **id);
}

Ergebnis<int64_t> Store::kontakt_anzahl(std::string_view account) {
  return intern::genau_eine(db_.erste("SELECT COUNT(*) FROM kontakte WHERE account = ?1", intern::zahl0, account));
}

Ergebnis<bool> Store::kontakt_loeschen(std::string_view account, std::string_view id) {
  auto n = db_.ausfuehren("DELETE FROM kontakte WHERE account = ?1 AND id = ?2", account, id);
  if (!n) return std::unexpected(std::move(n.error()));
  return *n == 1;
}

#undef KORBEL_KONTAKT_SPALTEN
#undef KORBEL_IM_ORDNER

}  // namespace korbel_store
