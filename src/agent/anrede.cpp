#include "agent/anrede.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "agent/vorpruefung.hpp"
#include "basis/unicode.hpp"
#include "core/zitat.hpp"

namespace korbel_agent::anrede {

namespace {

namespace unicode = korbel_basis::unicode;

enum class Gruss : std::uint8_t { du, sie, neutral };

// Collects the evidence; each key counts once per message, however often its word occurs.
struct Sammler {
  std::vector<Merkmal> merkmale;
  std::vector<std::string> schluessel;

  void merke(std::string_view key, bool sie, std::uint32_t gewicht, std::string text) {
    if (std::find(schluessel.begin(), schluessel.end(), key) != schluessel.end()) return;
    schluessel.emplace_back(key);
    merkmale.push_back(Merkmal{std::move(text), gewicht, sie});
  }
};

bool beginnt(std::string_view s, std::string_view p) { return s.starts_with(p); }
bool enthaelt(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

template <std::size_t N>
bool eines_von(std::string_view w, const std::array<std::string_view, N>& liste) {
  return std::find(liste.begin(), liste.end(), w) != liste.end();
}

// Lower case with the umlauts and ß spelled out, so that "Grüße" and "Gruesse" compare alike.
std::string entschaerft(std::string_view text) {
  const std::string klein = unicode::klein(text);
  std::string aus;
  aus.reserve(klein.size());
  for (std::size_t i = 0; i < klein.size();) {
    const auto s = unicode::naechster_skalar(klein, i);
    switch (s.wert) {
      case U'ä': aus += "ae"; break;
      case U'ö': aus += "oe"; break;
      case U'ü': aus += "ue"; break;
      case U'ß': aus += "ss"; break;
      default: aus.append(klein, i, s.laenge);
    }
    i += s.laenge;
  }
  return aus;
}

std::string gekuerzt(std::string_view text) {
  if (unicode::skalare_zaehlen(text) <= 48) return std::string(text);
  return std::string(unicode::trimmen_ende(unicode::erste_skalare(text, 48))) + "…";
}

bool enthaelt_adresse(std::string_view zeile) {
  const auto auf = zeile.find('<');
  if (auf == std::string_view::npos) return false;
  const auto zu = zeile.find('>', auf + 1);
  if (zu == std::string_view::npos) return false;
  const auto innen = zeile.substr(auf + 1, zu - auf - 1);
  return !innen.empty() && enthaelt(innen, "@") && !enthaelt(innen, " ");
}

// The closing formula of a line in normal form.
std::optional<Gruss> grussformel(std::string_view l) {
  const std::size_t laenge = unicode::skalare_zaehlen(l);
  if (laenge > 40) return std::nullopt;
  static constexpr std::array<std::pair<std::string_view, Gruss>, 15> formeln{{
      {"mit freundlichen gruessen", Gruss::sie},
      {"mit freundlichem gruss", Gruss::sie},
      {"mit besten gruessen", Gruss::sie},
      {"freundliche gruesse", Gruss::sie},
      {"beste gruesse", Gruss::sie},
      {"liebe gruesse", Gruss::du},
      {"bis dann", Gruss::du},
      {"bis bald", Gruss::du},
      {"bis morgen", Gruss::du},
      {"herzliche gruesse", Gruss::neutral},
      {"viele gruesse", Gruss::neutral},
      {"schoene gruesse", Gruss::neutral},
      {"sonnige gruesse", Gruss::neutral},
      {"gruesse", Gruss::neutral},
      {"gruss", Gruss::neutral},
  }};
  for (const auto& [formel, gruss] : formeln) {
    if (beginnt(l, formel)) return gruss;
  }
  if (laenge > 20) return std::nullopt;
  static constexpr std::array<std::pair<std::string_view, Gruss>, 4> kuerzel{
      {{"mfg", Gruss::sie}, {"lg", Gruss::du}, {"vg", Gruss::du}, {"vlg", Gruss::du}}};
  for (const auto& [k, gruss] : kuerzel) {
    if (!beginnt(l, k)) continue;
    if (l.size() == k.size() || !unicode::ist_alphabetisch(unicode::naechster_skalar(l, k.size()).wert)) return gruss;
  }
  return std::nullopt;
}

// A line that opens the quoted history or the forwarded part ends the scan.
bool kopfzeile(std::string_view l) {
  for (auto s : {"urspruengliche nachricht", "original message", "weitergeleitete nachricht", "forwarded message"}) {
    if (enthaelt(l, s)) return true;
  }
  for (auto s : {"von:", "gesendet:", "from:", "sent:"}) {
    if (beginnt(l, s)) return true;
  }
  if (beginnt(l, "<") && enthaelt_adresse(l)) return true;
  const bool schluss = l.ends_with(":") || enthaelt_adresse(l);
  if (beginnt(l, "am ") && enthaelt(l, "schrieb") && schluss) return true;
  return beginnt(l, "on ") && enthaelt(l, "wrote") && schluss;
}

// Step 1: the lines of the writer's own part that count.
std::vector<std::string_view> zeilen(std::string_view text) {
  std::vector<std::string_view> gesammelt;
  std::size_t gezaehlt = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto ende = text.find('\n', pos);
    if (ende == std::string_view::npos) ende = text.size();
    std::string_view zeile = text.substr(pos, ende - pos);
    if (zeile.ends_with('\r')) zeile.remove_suffix(1);
    pos = ende + 1;

    const auto t = unicode::trimmen(zeile);
    if (beginnt(t, ">") || beginnt(t, "&gt;")) continue;
    if (t == "--") break;
    const std::string l = entschaerft(t);
    if (kopfzeile(l)) break;
    gesammelt.push_back(zeile);
    if (!t.empty() && ++gezaehlt >= 2 && grussformel(l)) break;
  }
  return gesammelt;
}

// Runs of the characters `teil` accepts, with their byte position.
template <class F>
std::vector<std::pair<std::size_t, std::string_view>> woerter(std::string_view text, F teil) {
  std::vector<std::pair<std::size_t, std::string_view>> aus;
  constexpr std::size_t keiner = std::string_view::npos;
  std::size_t anfang = keiner;
  for (std::size_t i = 0; i < text.size();) {
    const auto s = unicode::naechster_skalar(text, i);
    if (teil(s.wert)) {
      if (anfang == keiner) anfang = i;
    } else if (anfang != keiner) {
      aus.emplace_back(anfang, text.substr(anfang, i - anfang));
      anfang = keiner;
    }
    i += s.laenge;
  }
  if (anfang != keiner) aus.emplace_back(anfang, text.substr(anfang));
  return aus;
}

constexpr std::array<std::string_view, 5> foermlich{"herr", "frau", "herrn", "damen", "herren"};

// Step 3: the salutation line.
void anredezeile(std::string_view zeile, Sammler& s) {
  const std::string l = entschaerft(zeile);
  const auto w = woerter(l, [](char32_t c) { return unicode::ist_alphabetisch(c) || unicode::ist_numerisch(c); });
  const std::string text = fmt::format("Anrede „{}“", gekuerzt(zeile));
  static constexpr std::array<std::string_view, 6> hallo{"hallo", "hi", "hey", "moin", "servus", "na"};
  static constexpr std::array<std::string_view, 8> gruppe{"ihr",   "alle",     "team",       "euch",
                                                          "leute", "zusammen", "allerseits", "miteinander"};
  if (enthaelt(l, "sehr geehrt")) {
    s.merke("anrede", true, 4, text);
  } else if (std::any_of(w.begin(), w.end(), [](const auto& p) { return eines_von(p.second, foermlich); })) {
    s.merke("anrede", true, 1, text);
  } else if (w.size() >= 2 && eines_von(w[0].second, hallo) && !eines_von(w[1].second, gruppe)) {
    s.merke("anrede", false, 1, text);
  }
}

// The characters after which a capitalised pronoun opens a sentence rather than addressing the reader.
bool satzanfang_nach(char32_t c) {
  static constexpr std::u32string_view zeichen = U"!(*-./:;>?[|«»–—“„•…\"";
  return zeichen.find(c) != std::u32string_view::npos;
}

// Step 4: the pronouns of one line.
void pronomen(std::string_view zeile, bool komma_davor, Sammler& s) {
  static constexpr std::array<std::string_view, 3> du_stark{"du", "dir", "dich"};
  static constexpr std::array<std::string_view, 7> dein{"dein",   "deine",  "deins", "deinem",
                                                        "deinen", "deiner", "deines"};
  static constexpr std::array<std::string_view, 6> ihr{"Ihr", "Ihre", "Ihrem", "Ihren", "Ihrer", "Ihres"};
  static constexpr std::array<std::string_view, 56> verben{
      "hat",      "hatte",  "ist",      "war",      "kam",     "kommt",    "geht",   "ging",    "macht", "machte",
      "sagt",     "sagte",  "schreibt", "schrieb",  "liefert", "lieferte", "meldet", "meldete", "will",  "wollte",
      "kann",     "konnte", "muss",     "musste",   "soll",    "sollte",   "mag",    "mochte",  "wird",  "wurde",
      "bleibt",   "blieb",  "fehlt",    "fehlte",   "steht",   "stand",    "sitzt",  "sass",    "ruft",  "rief",
      "arbeitet", "wohnt",  "braucht",  "brauchte", "bringt",  "brachte",  "nimmt",  "nahm",    "gibt",  "gab",
      "sieht",    "sah",    "findet",   "fand",     "weiss",   "wusste"};
  const auto w = woerter(zeile, [](char32_t c) { return unicode::ist_alphabetisch(c); });
  for (std::size_t i = 0; i < w.size(); ++i) {
    const auto [pos, wort] = w[i];
    const std::string k = unicode::klein(wort);
    if (eines_von(k, du_stark)) {
      s.merke(k, false, 2, fmt::format("„{}“ im Text", wort));
      continue;
    }
    if (eines_von(k, dein)) {
      s.merke("dein", false, 1, fmt::format("„{}“ im Text", wort));
      continue;
    }
    std::uint32_t gewicht = 0;
    std::string key;
    if (wort == "Sie" || wort == "Ihnen") {
      gewicht = 2;
      key = k;
    } else if (eines_von(wort, ihr)) {
      gewicht = 1;
      key = "ihr";
    } else {
      continue;
    }
    const auto vor = unicode::trimmen_ende(zeile.substr(0, pos));
    if (vor.empty()) {
      if (!komma_davor) continue;
    } else if (satzanfang_nach(unicode::vorheriger_skalar(vor, vor.size()).wert)) {
      continue;
    }
    // "Sie hat …" speaks of her or them, not to the reader.
    if (wort == "Sie" && i + 1 < w.size() && eines_von(unicode::klein(w[i + 1].second), verben)) continue;
    s.merke(key, true, gewicht, fmt::format("„{}“ mitten im Satz", wort));
  }
}

}  // namespace

AnredeBefund anrede(std::string_view text) {
  const auto gesammelt = zeilen(korbel_core::zitat::ohne_zitat(text));
  std::string verbunden;
  for (std::size_t i = 0; i < gesammelt.size(); ++i) {
    if (i > 0) verbunden += '\n';
    verbunden += gesammelt[i];
  }
  if (auto sprache = vorpruefung::sprache(verbunden); sprache && *sprache != "de") return {};

  std::vector<std::string_view> inhalt;
  for (auto z : gesammelt) {
    if (!unicode::trimmen(z).empty()) inhalt.push_back(z);
  }
  Sammler s;
  if (!inhalt.empty()) anredezeile(unicode::trimmen(inhalt.front()), s);
  bool komma = false;
  for (auto z : inhalt) {
    pronomen(z, komma, s);
    komma = unicode::trimmen_ende(z).ends_with(',');
  }
  if (inhalt.size() > 1) {
    const auto letzte = unicode::trimmen(inhalt.back());
    const auto g = grussformel(entschaerft(letzte));
    if (g && *g != Gruss::neutral) {
      s.merke("gruss", *g == Gruss::sie, 1, fmt::format("Grussformel „{}“", gekuerzt(letzte)));
    }
  }

  std::uint32_t du = 0;
  std::uint32_t sie = 0;
  for (const auto& m : s.merkmale) (m.sie ? sie : du) += m.gewicht;
  const std::uint32_t hoch = std::max(du, sie);
  const std::uint32_t tief = std::min(du, sie);
  AnredeBefund b;
  b.merkmale = std::move(s.merkmale);
  b.sie = du < sie;
  if (hoch < 2 || hoch < tief + 2) {
    b.sicherheit = Sicherheit::Offen;
  } else if (hoch >= 4 && hoch >= 3 * tief) {
    b.sicherheit = Sicherheit::Sicher;
  } else {
    b.sicherheit = Sicherheit::Vermutet;
  }
  return b;
}

std::string ohne_zitat(std::string_view text) { return std::string(korbel_core::zitat::ohne_zitat(text)); }

}  // namespace korbel_agent::anrede
