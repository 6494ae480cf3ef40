// Calendar events in the store (termine). A series is stored once, as the backend delivers it; the store never
// expands it and keeps its recurrence rule as text.
#include <algorithm>

#include "core/model_json.hpp"
#include "store/intern.hpp"
#include "store/store.hpp"
#include "store/zeilen.hpp"

namespace korbel_store {

namespace m = korbel_core::model;
namespace ids = korbel_core::ids;

namespace {

#define KORBEL_TERMIN_SPALTEN                                                                      \
  "id, account, collection, titel, beginn_ms, ende_ms, ganztaegig, ort, organisator, teilnehmer, " \
  "wiederholung, extensions, nachricht"

// Columns of KORBEL_TERMIN_SPALTEN. Unreadable JSON gives no organiser, no attendees or no extensions.
sqlite::Ergebnis<m::CalendarEvent> map_termin(sqlite::Anweisung& st) {
  auto id = st.text(0);
  auto account = st.text(1);
  auto collection = st.text(2);
  auto titel = st.text(3);
  auto beginn = st.ganzzahl(4);
  auto ende = st.ganzzahl(5);
  auto ganztaegig = st.wahr(6);
  auto ort = st.text_opt(7);
  auto organisator = st.text_opt(8);
  auto teilnehmer = st.text(9);
  auto wiederholung = st.text_opt(10);
  auto extensions = st.text(11);
  auto nachricht = st.text_opt(12);
  if (auto f = zeilen::erster_fehler(id, account, collection, titel, beginn, ende, ganztaegig, ort, organisator,
                                     teilnehmer, wiederholung, extensions, nachricht)) {
    return std::unexpected(std::move(*f));
  }
  m::CalendarEvent t;
  t.id = ids::ItemId(std::move(*id));
  t.account = ids::AccountId(std::move(*account));
  t.collection = ids::CollectionId(std::move(*collection));
  t.titel = std::move(*titel);
  t.beginn_ms = *beginn;
  t.ende_ms = *ende;
  t.ganztaegig = *ganztaegig;
  t.ort = std::move(*ort);
  if (*organisator) t.organisator = zeilen::adresse_lesen(**organisator);
  t.teilnehmer = zeilen::adressen_lesen(*teilnehmer);
  t.wiederholung = std::move(*wiederholung);
  t.extensions = zeilen::erweiterungen_lesen(*extensions);
  t.nachricht = std::move(*nachricht);
  return t;
}

}  // namespace

Ergebnis<void> Store::termin_merken(const m::CalendarEvent& termin) {
  if (termin.id.leer()) return std::unexpected(StoreError::corrupt("Termin ohne Kennung"));
  std::optional<std::string> organisator;
  if (termin.organisator) organisator = m::address_json(*termin.organisator);
  const std::string teilnehmer = m::adressen_json(termin.teilnehmer);
  const std::string extensions = zeilen::erweiterungen_json(termin.extensions);
  // An end before the start is stored as the start, which keeps the table's check satisfied for any input.
  const int64_t ende = std::max(termin.beginn_ms, termin.ende_ms);
  return intern::erledigt(db_.ausfuehren(
      "INSERT INTO termine\n"
      "               (id, account, collection, titel, beginn_ms, ende_ms, ganztaegig, ort,\n"
      "                organisator, teilnehmer, wiederholung, extensions, nachricht)\n"
      "             VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)\n"
      "             ON CONFLICT(account, id) DO UPDATE SET\n"
      "               collection   = excluded.collection,\n"
      "               titel        = excluded.titel,\n"
      "               beginn_ms    = excluded.beginn_ms,\n"
      "               ende_ms      = excluded.ende_ms,\n"
      "               ganztaegig   = excluded.ganztaegig,\n"
      "               ort          = excluded.ort,\n"
      "               organisator  = excluded.organisator,\n"
      "               teilnehmer   = excluded.teilnehmer,\n"
      "               wiederholung = excluded.wiederholung,\n"
      "               extensions   = excluded.extensions,\n"
      "               nachricht    = excluded.nachricht",
      termin.id.text(), termin.account.text(), termin.collection.text(), termin.titel, termin.beginn_ms, ende,
      termin.ganztaegig, termin.ort, organisator, teilnehmer, termin.wiederholung, extensions, termin.nachricht));
}

Ergebnis<std::optional<m::CalendarEvent>> Store::termin(std::string_view account, std::string_view id) {
  auto r = db_.erste("SELECT " KORBEL_TERMIN_SPALTEN " FROM termine WHERE account = ?1 AND id = ?2", map_termin,
                     account, id);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

Ergebnis<std::vector<m::CalendarEvent>> Store::termine_zwischen(std::string_view account, int64_t von_ms,
                                                                int64_t bis_ms) {
  auto r = db_.alle("SELECT " KORBEL_TERMIN_SPALTEN
                    " FROM termine\n"
                    "WHERE account = ?1 AND ende_wirksam > ?2 AND beginn_ms < ?3\n"
                    "ORDER BY beginn_ms, id",
                    map_termin, account, von_ms, bis_ms);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

Ergebnis<int64_t> Store::termin_anzahl(std::string_view account) {
  return intern::genau_eine(db_.erste("SELECT COUNT(*) FROM termine WHERE account = ?1", intern::zahl0, account));
}

Ergebnis<bool> Store::termin_loeschen(std::string_view account, std::string_view id) {
  auto n = db_.ausfuehren("DELETE FROM termine WHERE account = ?1 AND id = ?2", account, id);
  if (!n) return std::unexpected(std::move(n.error()));
  return *n == 1;
}

#undef KORBEL_TERMIN_SPALTEN

}  // namespace korbel_store
