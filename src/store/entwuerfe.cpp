// What editors could not save in their mailbox yet: notes, events, contacts, tasks and invitation answers kept on
// this computer under the token of the editor that wrote them.
#include "store/intern.hpp"
#include "store/store.hpp"
#include "store/zeilen.hpp"

namespace korbel_store {

using intern::weiter;

namespace {

#define KORBEL_ENTWURF_SPALTEN \
  "account, marke, art, id, inhalt, fehler, ungewiss, abgewiesen, offen, geaendert_ms, versuche"

// Columns of KORBEL_ENTWURF_SPALTEN.
sqlite::Ergebnis<Entwurf> map_entwurf(sqlite::Anweisung& st) {
  auto account = st.text(0);
  auto marke = st.text(1);
  auto art = st.text(2);
  auto id = st.text(3);
  auto inhalt = st.text(4);
  auto fehler = st.text(5);
  auto ungewiss = st.wahr(6);
  auto abgewiesen = st.wahr(7);
  auto offen = st.wahr(8);
  auto geaendert = st.ganzzahl(9);
  auto versuche = st.ganzzahl(10);
  if (auto f = zeilen::erster_fehler(account, marke, art, id, inhalt, fehler, ungewiss, abgewiesen, offen, geaendert,
                                     versuche)) {
    return std::unexpected(std::move(*f));
  }
  // A count out of range reads as spent: the entry then waits for its user rather than going out for ever.
  const uint32_t gezaehlt =
      *versuche < 0 || *versuche > versuche_grenze ? versuche_grenze : static_cast<uint32_t>(*versuche);
  return Entwurf{std::move(*account),
                 std::move(*marke),
                 std::move(*art),
                 std::move(*id),
                 std::move(*inhalt),
                 std::move(*fehler),
                 *ungewiss,
                 *abgewiesen,
                 *offen,
                 *geaendert,
                 gezaehlt};
}

}  // namespace

Ergebnis<void> Store::entwurf_merken(const Entwurf& e) {
  if (e.marke.empty()) return std::unexpected(StoreError::corrupt("Ungespeicherter Eintrag ohne Marke"));
  return intern::erledigt(db_.ausfuehren("INSERT OR REPLACE INTO entwuerfe (" KORBEL_ENTWURF_SPALTEN ")\n"
                                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                                         e.account, e.marke, e.art, e.id, e.inhalt, e.fehler, e.ungewiss, e.abgewiesen,
                                         e.offen, e.geaendert_ms, static_cast<int64_t>(e.versuche)));
}

Ergebnis<std::optional<Entwurf>> Store::entwurf(std::string_view account, std::string_view marke) {
  return weiter(db_.erste("SELECT " KORBEL_ENTWURF_SPALTEN " FROM entwuerfe WHERE account = ?1 AND marke = ?2",
                          map_entwurf, account, marke));
}

Ergebnis<std::vector<Entwurf>> Store::entwuerfe(std::optional<std::string_view> account,
                                                std::optional<std::string_view> art) {
  return weiter(db_.alle("SELECT " KORBEL_ENTWURF_SPALTEN " FROM entwuerfe\n"
                         "WHERE offen = 1 AND (?1 IS NULL OR account = ?1) AND (?2 IS NULL OR art = ?2)\n"
                         "ORDER BY geaendert_ms DESC, marke",
                         map_entwurf, account, art));
}

Ergebnis<void> Store::entwurf_gespeichert(std::string_view account, std::string_view marke, std::string_view id,
                                          std::string_view inhalt, int64_t jetzt_ms, int64_t aelter_als_ms) {
  // Two statements without a transaction: a row kept saved a little longer harms no one.
  if (auto r = intern::erledigt(db_.ausfuehren("UPDATE entwuerfe SET id = ?3, offen = 0, ungewiss = 0, abgewiesen = 0, "
                                               "versuche = 0, fehler = '', inhalt = ?5,\n"
                                               "  geaendert_ms = ?4\n"
                                               "WHERE account = ?1 AND marke = ?2",
                                               account, marke, id, jetzt_ms,
                                               inhalt.empty() ? std::string_view("{}") : inhalt));
      !r) {
    return r;
  }
  return intern::erledigt(db_.ausfuehren("DELETE FROM entwuerfe WHERE offen = 0 AND geaendert_ms < ?1", aelter_als_ms));
}

Ergebnis<bool> Store::entwurf_verwerfen(std::string_view account, std::string_view marke) {
  return intern::etwas_geaendert(
      db_.ausfuehren("DELETE FROM entwuerfe WHERE account = ?1 AND marke = ?2", account, marke));
}

Ergebnis<uint64_t> Store::entwuerfe_des_eintrags_verwerfen(std::string_view account, std::string_view art,
                                                           std::string_view id, std::string_view ausser) {
  if (id.empty()) return uint64_t{0};
  auto r = db_.ausfuehren("DELETE FROM entwuerfe WHERE account = ?1 AND art = ?2 AND id = ?3 AND marke <> ?4", account,
                          art, id, ausser);
  if (!r) return std::unexpected(StoreError(std::move(r.error())));
  return static_cast<uint64_t>(*r);
}

#undef KORBEL_ENTWURF_SPALTEN

}  // namespace korbel_store
