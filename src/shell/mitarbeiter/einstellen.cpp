// The one place where the agent's settings change: checked, stored, and the work the old settings held back
// released.
#include <fmt/format.h>

#include "basis/uhr.hpp"
#include "shell/mitarbeiter/arbeiter.hpp"

namespace korbel::mitarbeiter {

Ergebnis<void> einstellen(Speicher& speicher, const std::filesystem::path& verzeichnis, const Einstellungen& neu,
                          bool fremd) {
  if (neu.tageslimit < 10 || neu.tageslimit > 2000 || neu.persoenlichkeit.size() > 8000) {
    return std::unexpected(std::string("Tageslimit: 10–2000; Persönlichkeit: höchstens 8000 Zeichen."));
  }
  if (auto f = neu.kontext.pruefen()) return std::unexpected(*f);
  auto alt = speicher.einstellungen();
  if (!alt) return std::unexpected(alt.error());
  auto& db = speicher.verbindung();
  if (neu.tageslimit > alt->tageslimit) {
    if (auto r = db.ausfuehren("UPDATE arbeit SET status='wartet' WHERE status='budget'"); !r) {
      return std::unexpected(r.error().meldung);
    }
  }
  if (neu.aktiv && !alt->aktiv) {
    const int64_t jetzt = korbel_basis::now_ms();
    if (auto r = speicher.setzen("seit", fmt::format("{}", jetzt)); !r) return r;
    if (auto r = speicher.ereignisse(verzeichnis, jetzt); !r) return r;
    if (auto r = db.ausfuehren("UPDATE arbeit SET status='wartet' WHERE status='pausiert'"); !r) {
      return std::unexpected(r.error().meldung);
    }
  }
  // A new style from outside is marked before it is stored, and an unmarked one loses the old mark only after: a
  // failure in between never leaves an outside style unmarked. An empty style carries nothing.
  const bool neuer_stil = neu.persoenlichkeit != alt->persoenlichkeit;
  const bool stil_fremd = fremd && neu.persoenlichkeit.find_first_not_of(" \t\r\n") != std::string::npos;
  if (neuer_stil && stil_fremd) {
    if (auto r = speicher.persoenlichkeit_markieren(neu.persoenlichkeit); !r) return r;
  }
  if (auto r = speicher.setzen("einstellungen", neu.als_text()); !r) return r;
  if (neuer_stil && !stil_fremd) {
    if (auto r = speicher.persoenlichkeit_markieren(""); !r) return r;
  }
  wecken();
  return {};
}

}  // namespace korbel::mitarbeiter
