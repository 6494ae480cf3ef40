#include "core/zitat.hpp"

#include "basis/unicode.hpp"

#include <algorithm>
#include <array>

namespace korbel_core::zitat {
namespace {

namespace uc = korbel_basis::unicode;

constexpr std::size_t kopf_fenster = 200;
constexpr std::size_t trenner_fenster = 12;
constexpr std::size_t praeposition_fenster = 60;
constexpr std::size_t doppelpunkt_fenster = 140;

char ascii_klein(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool gleich_an(std::string_view text, std::size_t pos, std::string_view nadel) {
  for (std::size_t i = 0; i < nadel.size(); ++i) {
    if (ascii_klein(text[pos + i]) != ascii_klein(nadel[i])) return false;
  }
  return true;
}

bool beginnt_mit(std::string_view text, std::string_view nadel) {
  return text.size() >= nadel.size() && gleich_an(text, 0, nadel);
}

// The last occurrence of `nadel` in `text` under ASCII case folding. The prepositions searched here are ASCII, and
// no non-ASCII character lower-cases to one of their letters or to a blank, so ASCII folding finds exactly what a
// full lower-casing would, while positions stay those of the original text.
std::optional<std::size_t> finde_letztes(std::string_view text, std::string_view nadel) {
  if (nadel.empty() || nadel.size() > text.size()) return std::nullopt;
  for (std::size_t i = text.size() - nadel.size() + 1; i-- > 0;) {
    if (gleich_an(text, i, nadel)) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> kleinste(std::optional<std::size_t> a, std::optional<std::size_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Where a marker such as "-----Ursprüngliche Nachricht" begins: the first occurrence with "--" in the 12 bytes
// before it, widened back over the hyphens and blanks of that window.
std::optional<std::size_t> trennzeile_mit(std::string_view text, std::string_view marke) {
  for (auto p = finde(text, marke, 0); p; p = finde(text, marke, *p + 1)) {
    const std::size_t anfang = uc::grenze_aufrunden(text, *p >= trenner_fenster ? *p - trenner_fenster : 0);
    if (anfang >= *p) continue;
    const std::string_view fenster = text.substr(anfang, *p - anfang);
    if (fenster.find("--") == std::string_view::npos) continue;
    std::size_t pos = *p;
    while (pos > anfang) {
      const uc::Skalar s = uc::vorheriger_skalar(text, pos);
      if (s.laenge > pos - anfang || !(s.wert == U'-' || uc::ist_leerraum(s.wert))) break;
      pos -= s.laenge;
    }
    return pos;
  }
  return std::nullopt;
}

std::optional<std::size_t> trennzeile(std::string_view text) {
  std::optional<std::size_t> ergebnis;
  for (std::string_view marke : {"urspr", "weitergeleit", "original message", "forwarded message"}) {
    ergebnis = kleinste(ergebnis, trennzeile_mit(text, marke));
  }
  return ergebnis;
}

// The first line that, after its leading white space, starts a header ("Von:", "From:") or a quote (">", "&gt;").
std::optional<std::size_t> kopf_oder_zitatzeile(std::string_view text) {
  std::size_t zeilenanfang = 0;
  while (zeilenanfang <= text.size()) {
    const std::size_t ende = std::min(text.find('\n', zeilenanfang), text.size());
    const std::string_view zeile = text.substr(zeilenanfang, ende - zeilenanfang);
    const std::string_view rest = uc::trimmen_anfang(zeile);
    if (beginnt_mit(rest, "von:") || beginnt_mit(rest, "from:") || rest.starts_with(">") || rest.starts_with("&gt;")) {
      return zeilenanfang + (zeile.size() - rest.size());
    }
    zeilenanfang = ende + 1;
  }
  return std::nullopt;
}

std::string_view vor_zitat(std::string_view text) {
  const auto pos = zitat_ab(text);
  if (!pos) return text;
  const std::string_view davor = uc::trimmen_ende(text.substr(0, *pos));
  return davor.empty() ? text : davor;
}

}  // namespace

std::optional<std::size_t> finde(std::string_view text, std::string_view nadel, std::size_t ab) {
  if (nadel.empty() || nadel.size() > text.size() || ab >= text.size()) return std::nullopt;
  for (std::size_t i = ab; i + nadel.size() <= text.size(); ++i) {
    if (gleich_an(text, i, nadel)) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> kopfblock(std::string_view text, std::string_view erst, std::string_view zweit) {
  for (auto p = finde(text, erst, 0); p; p = finde(text, erst, *p + erst.size())) {
    const std::size_t ende = uc::grenze_abrunden(text, *p + std::min(kopf_fenster, text.size() - *p));
    const std::string_view fenster = text.substr(*p, ende - *p);
    if (finde(fenster, zweit, erst.size())) return *p;
  }
  return std::nullopt;
}

std::optional<std::size_t> zeitstempelkopf(std::string_view text, std::string_view verb,
                                           std::string_view praeposition) {
  for (auto v = finde(text, verb, 0); v; v = finde(text, verb, *v + verb.size())) {
    const std::size_t anfang = uc::grenze_aufrunden(text, *v >= praeposition_fenster ? *v - praeposition_fenster : 0);
    const auto vor = finde_letztes(text.substr(anfang, *v - anfang), praeposition);
    if (!vor) continue;
    const std::size_t p = anfang + *vor;
    const std::string_view dazwischen = text.substr(p, *v - p);
    if (std::none_of(dazwischen.begin(), dazwischen.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::size_t nach = *v + verb.size();
    const std::size_t ende = uc::grenze_abrunden(text, nach + std::min(doppelpunkt_fenster, text.size() - nach));
    if (text.substr(nach, ende - nach).find(':') != std::string_view::npos) return p;
  }
  return std::nullopt;
}

std::optional<std::size_t> zitat_ab(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kopfpaare = {{
      {"von:", "gesendet:"},
      {"von:", "datum:"},
      {"from:", "sent:"},
      {"from:", "date:"},
  }};
  std::optional<std::size_t> ergebnis;
  for (const auto& [erst, zweit] : kopfpaare) ergebnis = kleinste(ergebnis, kopfblock(text, erst, zweit));
  ergebnis = kleinste(ergebnis, trennzeile(text));
  ergebnis = kleinste(ergebnis, zeitstempelkopf(text, "schrieb", "am "));
  ergebnis = kleinste(ergebnis, zeitstempelkopf(text, "wrote", "on "));
  ergebnis = kleinste(ergebnis, kopf_oder_zitatzeile(text));
  return ergebnis;
}

std::string_view ohne_zitat(std::string_view text) { return vor_zitat(text); }

std::string text_zum_einbetten(std::string_view betreff, std::optional<std::string_view> text,
                               std::size_t max_zeichen) {
  const std::string_view kopf = uc::trimmen(betreff);
  std::string ergebnis(kopf);
  if (text) {
    const std::string betreff_klein = uc::klein(kopf);
    const bool weiterleitung = betreff_klein.starts_with("wg:") || betreff_klein.starts_with("fw:") ||
                               betreff_klein.starts_with("fwd:") || betreff_klein.starts_with("weitergeleitet");
    // A forward's point is the forwarded message itself, so its "quote" is kept.
    const std::string_view koerper = uc::trimmen(weiterleitung ? *text : vor_zitat(*text));
    if (!koerper.empty()) {
      ergebnis += '\n';
      ergebnis += koerper;
    }
  }
  const std::size_t laenge = uc::erste_skalare(ergebnis, max_zeichen).size();
  ergebnis.resize(laenge);
  return ergebnis;
}

}  // namespace korbel_core::zitat
