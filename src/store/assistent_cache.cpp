// The assistant's result cache (one result per account, message and kind, stamped with the fingerprint of the
// text it was made from) and the token-usage journal.
#include "basis/fnv.hpp"
#include "store/intern.hpp"
#include "store/store.hpp"
#include "store/zeilen.hpp"

namespace korbel_store {

namespace {

// Columns: art, inhalt, modell, wann_ms.
sqlite::Ergebnis<AssistAblage> assist_lesen_aus(sqlite::Anweisung& st) {
  auto art = st.text(0);
  auto inhalt = st.text(1);
  auto modell = st.text(2);
  auto wann = st.ganzzahl(3);
  if (auto f = zeilen::erster_fehler(art, inhalt, modell, wann)) return std::unexpected(std::move(*f));
  return AssistAblage{std::move(*art), std::move(*inhalt), std::move(*modell), *wann};
}

sqlite::Ergebnis<VerbrauchZeile> verbrauch_lesen(sqlite::Anweisung& st) {
  auto konto = st.text(0);
  auto anlass = st.text(1);
  auto ein = st.ganzzahl(2);
  auto aus = st.ganzzahl(3);
  auto anzahl = st.ganzzahl(4);
  if (auto f = zeilen::erster_fehler(konto, anlass, ein, aus, anzahl)) return std::unexpected(std::move(*f));
  return VerbrauchZeile{std::move(*konto), std::move(*anlass), *ein, *aus, *anzahl};
}

}  // namespace

std::string Store::text_stand(std::string_view text) {
  return korbel_basis::fnv::hex16(korbel_basis::fnv::fnv1a_64(text));
}

Ergebnis<void> Store::assist_merken(std::string_view account, std::string_view id, std::string_view art,
                                    std::string_view stand, std::string_view inhalt, std::string_view modell,
                                    int64_t wann_ms) {
  return intern::erledigt(
      db_.ausfuehren("INSERT INTO assist_ergebnis (account, id, art, stand, inhalt, modell, wann_ms)\n"
                     "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
                     "             ON CONFLICT(account, id, art) DO UPDATE SET\n"
                     "                 stand   = excluded.stand,\n"
                     "                 inhalt  = excluded.inhalt,\n"
                     "                 modell  = excluded.modell,\n"
                     "                 wann_ms = excluded.wann_ms",
                     account, id, art, stand, inhalt, modell, wann_ms));
}

Ergebnis<std::optional<AssistAblage>> Store::assist_lesen(std::string_view account, std::string_view id,
                                                          std::string_view art, std::string_view stand) {
  return intern::weiter(
      db_.erste("SELECT art, inhalt, modell, wann_ms FROM assist_ergebnis\n"
                "                 WHERE account = ?1 AND id = ?2 AND art = ?3 AND stand = ?4",
                assist_lesen_aus, account, id, art, stand));
}

Ergebnis<std::vector<AssistAblage>> Store::assist_alles(std::string_view account, std::string_view id) {
  return intern::weiter(
      db_.alle("SELECT art, inhalt, modell, wann_ms FROM assist_ergebnis\n"
               "             WHERE account = ?1 AND id = ?2 ORDER BY art",
               assist_lesen_aus, account, id));
}

Ergebnis<std::vector<std::string>> Store::assist_offen(std::string_view account, std::string_view ordner,
                                                       std::string_view art, uint32_t limit) {
  return intern::weiter(
      db_.alle("SELECT m.id FROM messages m\n"
               "             WHERE m.account = ?1 AND m.folder = ?2\n"
               "               AND NOT EXISTS (\n"
               "                   SELECT 1 FROM assist_ergebnis a\n"
               "                   WHERE a.account = m.account AND a.id = m.id AND a.art = ?3\n"
               "               )\n"
               "             ORDER BY m.is_read ASC, m.received_at DESC\n"
               "             LIMIT ?4",
               intern::text0, account, ordner, art, limit));
}

Ergebnis<std::vector<std::string>> Store::assist_vorhanden(std::string_view account, std::string_view art,
                                                           std::string_view ordner) {
  return intern::weiter(
      db_.alle("SELECT a.id FROM assist_ergebnis a\n"
               "             JOIN messages m ON m.account = a.account AND m.id = a.id\n"
               "             WHERE a.account = ?1 AND a.art = ?2 AND m.folder = ?3\n"
               "               AND a.modell <> 'vorpruefung'",
               intern::text0, account, art, ordner));
}

Ergebnis<int64_t> Store::assist_verwaiste_ausmisten() {
  auto r = db_.ausfuehren(
      "DELETE FROM assist_ergebnis WHERE NOT EXISTS (\n"
      "                 SELECT 1 FROM messages m\n"
      "                 WHERE m.account = assist_ergebnis.account AND m.id = assist_ergebnis.id\n"
      "             )");
  if (!r) return std::unexpected(std::move(r.error()));
  return *r;
}

Ergebnis<void> Store::verbrauch_buchen(std::string_view konto, std::string_view anlass, std::string_view modell,
                                       uint32_t eingabe_token, uint32_t ausgabe_token, int64_t wann_ms) {
  return intern::erledigt(
      db_.ausfuehren("INSERT INTO llm_verbrauch\n"
                     "(konto, anlass, modell, eingabe_token, ausgabe_token, wann_ms)\n"
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     konto, anlass, modell, eingabe_token, ausgabe_token, wann_ms));
}

Ergebnis<std::vector<VerbrauchZeile>> Store::verbrauch_seit(int64_t seit_ms) {
  return intern::weiter(
      db_.alle("SELECT konto, anlass, SUM(eingabe_token), SUM(ausgabe_token), COUNT(*)\n"
               "             FROM llm_verbrauch WHERE wann_ms >= ?1\n"
               "             GROUP BY konto, anlass\n"
               "             ORDER BY SUM(eingabe_token) + SUM(ausgabe_token) DESC, konto, anlass",
               verbrauch_lesen, seit_ms));
}

Ergebnis<VerbrauchSumme> Store::verbrauch_summe(int64_t seit_ms) {
  auto r = db_.erste(
      "SELECT COALESCE(SUM(eingabe_token), 0), COALESCE(SUM(ausgabe_token), 0), COUNT(*)\n"
      "             FROM llm_verbrauch WHERE wann_ms >= ?1",
      [](sqlite::Anweisung& st) -> sqlite::Ergebnis<VerbrauchSumme> {
        auto ein = st.ganzzahl(0);
        auto aus = st.ganzzahl(1);
        auto anzahl = st.ganzzahl(2);
        if (auto f = zeilen::erster_fehler(ein, aus, anzahl)) return std::unexpected(std::move(*f));
        return VerbrauchSumme{*ein, *aus, *anzahl};
      },
      seit_ms);
  return intern::genau_eine(std::move(r));
}

}  // namespace korbel_store
