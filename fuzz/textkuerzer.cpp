// Fuzz target: a JSON text through the filter that cuts long texts as the text streams in. However the text is split,
// the result is the same; a text the strict reader takes is never refused, comes through unchanged when nothing needs
// cutting, and comes out as a text the strict reader takes when its texts are cut; the output keeps to its bound.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "basis/json/baum.hpp"
#include "basis/json/textkuerzer.hpp"

namespace {

namespace kj = korbel_basis::json;

struct Ergebnis {
  bool gut = false;
  std::string ausgabe;
  std::size_t schnitte = 0;
};

Ergebnis filtern(std::string_view text, std::size_t teil, const kj::Textkuerzer::Grenzen& g) {
  kj::Textkuerzer k(g);
  Ergebnis e;
  e.gut = k.weiter(text.substr(0, teil)) && k.weiter(text.substr(teil)) && k.ende();
  if (k.ausgabe().size() > g.ausgabe + text.size()) std::abort();
  if (k.schnitte().size() > g.schnitte + g.eintraege) std::abort();
  if (e.gut) {
    e.ausgabe = k.ausgabe();
    e.schnitte = k.schnitte().size();
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse == 0) return 0;
  // The first byte picks the budget of a text and where the rest is split.
  const std::size_t je_text = daten[0] % 16;
  const std::string_view text(reinterpret_cast<const char*>(daten + 1), groesse - 1);
  const std::size_t teil = text.empty() ? 0 : daten[0] % (text.size() + 1);
  const kj::Textkuerzer::Grenzen knapp{.je_text = je_text,
                                       .je_schluessel = je_text + 1,
                                       .je_zahl = je_text + 2,
                                       .ausgabe = 4'096,
                                       .tiefe = 16,
                                       .schnitte = 8,
                                       .eintraege = 8};
  const Ergebnis ganz = filtern(text, 0, knapp);
  const Ergebnis geteilt = filtern(text, teil, knapp);
  if (ganz.gut != geteilt.gut || ganz.ausgabe != geteilt.ausgabe || ganz.schnitte != geteilt.schnitte) std::abort();

  const bool gueltig = kj::pruefen(text).has_value();
  const Ergebnis weit = filtern(
      text, teil,
      {.je_text = text.size(), .je_schluessel = text.size(), .je_zahl = text.size(), .ausgabe = text.size(), .tiefe = 200});
  if (gueltig && (!weit.gut || weit.ausgabe != text || weit.schnitte != 0)) std::abort();
  // A list or object left out becomes null: the output is at most twice as long as the text.
  if (gueltig && 2 * text.size() <= knapp.ausgabe && (!ganz.gut || !kj::lesen(ganz.ausgabe))) std::abort();
  return 0;
}
