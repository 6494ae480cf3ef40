#include "core/suchanfrage.hpp"

#include <cstddef>
#include <set>
#include <string>

#include "basis/unicode.hpp"

namespace korbel_core::suchanfrage {

namespace uc = korbel_basis::unicode;

namespace {

bool wortzeichen(const uc::Skalar& s) {
  return s.gueltig && (uc::ist_alphabetisch(s.wert) || uc::ist_numerisch(s.wert));
}

// The characters that join the words of an address: dots and hyphens of names and domains, the underscore and plus
// of local parts, and the at sign.
bool bindezeichen(char c) { return c == '.' || c == '-' || c == '_' || c == '+' || c == '@'; }

// The query's first kHoechstZeichen characters; when the cut falls inside a word, up to that word's start (a
// single word longer than that is searched by its beginning).
std::string_view anfang(std::string_view anfrage) {
  const std::string_view kopf = uc::erste_skalare(anfrage, kHoechstZeichen);
  if (kopf.size() == anfrage.size()) return anfrage;
  if (!wortzeichen(uc::naechster_skalar(anfrage, kopf.size()))) return kopf;
  std::size_t ende = kopf.size();
  while (ende > 0) {
    const uc::Skalar s = uc::vorheriger_skalar(kopf, ende);
    if (!wortzeichen(s)) break;
    ende -= s.laenge;
  }
  return ende > 0 ? kopf.substr(0, ende) : kopf;
}

// Two groups that look for the same: the same words in the same order, letter case aside.
std::string schluessel(const Glied& g) {
  std::string k = g.adresse ? "@" : "";
  for (const auto w : g.woerter) {
    k += uc::klein(w);
    k += ' ';
  }
  return k;
}

}  // namespace

std::vector<Glied> glieder(std::string_view ganz) {
  const std::string_view anfrage = anfang(ganz);
  std::vector<std::string_view> woerter;
  std::vector<char> fugen;  // per word: the one joining character right before it, or 0
  std::size_t pos = 0;
  std::size_t ende_davor = 0;
  while (pos < anfrage.size()) {
    uc::Skalar s = uc::naechster_skalar(anfrage, pos);
    if (!wortzeichen(s)) {
      pos += s.laenge;
      continue;
    }
    const std::size_t anfang = pos;
    while (pos < anfrage.size()) {
      s = uc::naechster_skalar(anfrage, pos);
      if (!wortzeichen(s)) break;
      pos += s.laenge;
    }
    const bool verbunden = !woerter.empty() && anfang == ende_davor + 1 && bindezeichen(anfrage[ende_davor]);
    fugen.push_back(verbunden ? anfrage[ende_davor] : '\0');
    woerter.push_back(anfrage.substr(anfang, pos - anfang));
    ende_davor = pos;
  }

  std::vector<Glied> liste;
  std::set<std::string> gesehen;
  const auto dazu = [&](Glied g) {
    if (liste.size() < kHoechstGlieder && gesehen.insert(schluessel(g)).second) liste.push_back(std::move(g));
  };
  for (std::size_t i = 0; i < woerter.size() && liste.size() < kHoechstGlieder;) {
    std::size_t j = i + 1;
    bool at = false;
    for (; j < woerter.size() && fugen[j] != '\0'; ++j) at = at || fugen[j] == '@';
    if (at) {
      dazu(
          {{woerter.begin() + static_cast<std::ptrdiff_t>(i), woerter.begin() + static_cast<std::ptrdiff_t>(j)}, true});
    } else {
      for (std::size_t k = i; k < j; ++k) dazu({{woerter[k]}, false});
    }
    i = j;
  }
  return liste;
}

bool ist_zahl(std::string_view wort) {
  if (wort.empty()) return false;
  for (std::size_t pos = 0; pos < wort.size();) {
    const uc::Skalar s = uc::naechster_skalar(wort, pos);
    if (!s.gueltig || !uc::ist_numerisch(s.wert)) return false;
    pos += s.laenge;
  }
  return true;
}

}  // namespace korbel_core::suchanfrage
