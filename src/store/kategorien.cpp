// Category names in use on stored messages, across accounts, each with the newest time it was seen.
#include <map>
#include <set>

#include "basis/unicode.hpp"
#include "store/intern.hpp"
#include "store/store.hpp"
#include "store/zeilen.hpp"

namespace korbel_store {

namespace uc = korbel_basis::unicode;

namespace {

// The time of a name only ever moves forward.
constexpr const char* kategorie_vermerken =
    "INSERT INTO kategorien_bekannt (name, zuletzt) VALUES (?1, ?2)\n"
    "                 ON CONFLICT(name) DO UPDATE SET zuletzt = MAX(zuletzt, excluded.zuletzt)";

}  // namespace

Ergebnis<void> Store::kategorien_gesehen(std::span<const std::string> namen, int64_t wann_ms) {
  for (const auto& name : namen) {
    // The message keeps its categories as JSON, whose writer turns ill-formed UTF-8 into U+FFFD; the list of
    // known names holds the same form, so that one category never appears twice.
    const std::string heil = uc::reparieren(name);
    const auto n = uc::trimmen(heil);
    if (n.empty()) continue;
    if (auto r = db_.ausfuehren(kategorie_vermerken, n, wann_ms); !r) return std::unexpected(std::move(r.error()));
  }
  return {};
}

Ergebnis<bool> Store::kategorien_nachtragen() {
  auto gelaufen = meta("kategorien_nachgetragen");
  if (!gelaufen) return std::unexpected(std::move(gelaufen.error()));
  if (*gelaufen) return false;

  std::map<std::string, int64_t, std::less<>> neueste;
  {
    auto st = db_.vorbereiten("SELECT kategorien, received_at FROM messages WHERE kategorien != '[]'");
    if (!st) return std::unexpected(std::move(st.error()));
    for (;;) {
      auto s = st->schritt();
      if (!s) return std::unexpected(std::move(s.error()));
      if (!*s) break;
      auto kategorien = st->text(0);
      auto wann = st->ganzzahl(1);
      if (auto f = zeilen::erster_fehler(kategorien, wann)) return std::unexpected(std::move(*f));
      for (const auto& name : zeilen::texte_lesen(*kategorien)) {
        const auto n = uc::trimmen(name);
        if (n.empty()) continue;
        auto [it, neu] = neueste.try_emplace(std::string(n), *wann);
        if (!neu && *wann > it->second) it->second = *wann;
      }
    }
  }
  // One statement per name without a common transaction: recording is idempotent, so an interrupted run is
  // simply repeated.
  for (const auto& [name, wann] : neueste) {
    if (auto r = db_.ausfuehren(kategorie_vermerken, name, wann); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = set_meta("kategorien_nachgetragen", "1"); !r) return std::unexpected(std::move(r.error()));
  return true;
}

Ergebnis<std::vector<std::string>> Store::kategorien_in_gebrauch() {
  auto r = db_.alle("SELECT name FROM kategorien_bekannt ORDER BY name", intern::text0);
  if (!r) return std::unexpected(std::move(r.error()));
  // Names recorded raw by earlier versions read in the messages' form.
  std::set<std::string> namen;
  for (const auto& name : *r) namen.insert(uc::reparieren(name));
  return std::vector<std::string>(namen.begin(), namen.end());
}

}  // namespace korbel_store
