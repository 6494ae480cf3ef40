// The remembered form of address ("du" or "Sie") per account and correspondent. A form the user set always wins;
// an inferred form only replaces an older or equally old inferred one.
#include "basis/unicode.hpp"
#include "store/intern.hpp"
#include "store/store.hpp"
#include "store/zeilen.hpp"

namespace korbel_store {

namespace uc = korbel_basis::unicode;

namespace {

bool gleich_ohne_fall(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Columns: adresse, anrede, herkunft, wann_ms. Unexpected texts fall back to Sie and gesetzt.
sqlite::Ergebnis<AnredeEintrag> anrede_lesen_aus(sqlite::Anweisung& st) {
  auto adresse = st.text(0);
  auto anrede = st.text(1);
  auto herkunft = st.text(2);
  auto wann = st.ganzzahl(3);
  if (auto f = zeilen::erster_fehler(adresse, anrede, herkunft, wann)) return std::unexpected(std::move(*f));
  return AnredeEintrag{std::move(*adresse), gleich_ohne_fall(uc::trimmen(*anrede), "du") ? Anrede::du : Anrede::sie,
                       anrede_herkunft_aus_text(*herkunft), *wann};
}

}  // namespace

AnredeHerkunft anrede_herkunft_aus_text(std::string_view text) {
  return gleich_ohne_fall(uc::trimmen(text), "erschlossen") ? AnredeHerkunft::erschlossen : AnredeHerkunft::gesetzt;
}

std::string_view anrede_text(Anrede a) noexcept { return a == Anrede::du ? "du" : "sie"; }

std::string_view anrede_herkunft_text(AnredeHerkunft h) noexcept {
  return h == AnredeHerkunft::erschlossen ? "erschlossen" : "gesetzt";
}

Ergebnis<std::optional<AnredeEintrag>> Store::anrede_lesen(std::string_view account, std::string_view adresse) {
  const auto schluessel = adresse_schluessel(adresse);
  if (!schluessel) return std::optional<AnredeEintrag>{};
  return intern::weiter(
      db_.erste("SELECT adresse, anrede, herkunft, wann_ms FROM anreden WHERE account = ?1 AND adresse = ?2",
                anrede_lesen_aus, account, *schluessel));
}

Ergebnis<std::vector<AnredeEintrag>> Store::anreden(std::string_view account) {
  return intern::weiter(
      db_.alle("SELECT adresse, anrede, herkunft, wann_ms FROM anreden WHERE account = ?1 ORDER BY adresse",
               anrede_lesen_aus, account));
}

Ergebnis<bool> Store::anrede_setzen(std::string_view account, std::string_view adresse, Anrede anrede,
                                    int64_t wann_ms) {
  const auto schluessel = adresse_schluessel(adresse);
  if (!schluessel) return false;
  auto r = db_.ausfuehren(
      "INSERT INTO anreden (account, adresse, anrede, herkunft, wann_ms)\n"
      "             VALUES (?1, ?2, ?3, 'gesetzt', ?4)\n"
      "             ON CONFLICT(account, adresse) DO UPDATE SET\n"
      "                 anrede   = excluded.anrede,\n"
      "                 herkunft = excluded.herkunft,\n"
      "                 wann_ms  = excluded.wann_ms",
      account, *schluessel, anrede_text(anrede), wann_ms);
  if (!r) return std::unexpected(std::move(r.error()));
  return true;
}

Ergebnis<bool> Store::anrede_vormerken(std::string_view account, std::string_view adresse, Anrede anrede,
                                       int64_t wann_ms) {
  const auto schluessel = adresse_schluessel(adresse);
  if (!schluessel) return false;
  auto r = db_.ausfuehren(
      "INSERT INTO anreden (account, adresse, anrede, herkunft, wann_ms)\n"
      "             VALUES (?1, ?2, ?3, 'erschlossen', ?4)\n"
      "             ON CONFLICT(account, adresse) DO UPDATE SET\n"
      "                 anrede  = excluded.anrede,\n"
      "                 wann_ms = excluded.wann_ms\n"
      "             WHERE anreden.herkunft = 'erschlossen'\n"
      "               AND excluded.wann_ms >= anreden.wann_ms",
      account, *schluessel, anrede_text(anrede), wann_ms);
  if (!r) return std::unexpected(std::move(r.error()));
  return *r == 1;
}

Ergebnis<bool> Store::anrede_vergessen(std::string_view account, std::string_view adresse) {
  const auto schluessel = adresse_schluessel(adresse);
  if (!schluessel) return false;
  auto r = db_.ausfuehren("DELETE FROM anreden WHERE account = ?1 AND adresse = ?2", account, *schluessel);
  if (!r) return std::unexpected(std::move(r.error()));
  return *r == 1;
}

}  // namespace korbel_store
