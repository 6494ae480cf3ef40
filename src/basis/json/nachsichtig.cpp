#include "basis/json/nachsichtig.hpp"

namespace korbel_basis::json {

Ergebnis<std::map<std::string, std::string>> textkarte_nachsichtig(std::string_view text) {
  Leser l(text);
  const auto c = l.leerraum();
  if (!c) return std::unexpected(l.peek_fehler(meldung::eof_wert));
  if (*c != '{') return std::unexpected(l.unerwartet("a map"));
  if (auto r = l.tiefer(); !r) return std::unexpected(std::move(r.error()));
  l.eat();
  std::map<std::string, std::string> karte;
  bool erst = true;
  while (true) {
    auto schluessel = l.naechster_schluessel(erst);
    if (!schluessel) return std::unexpected(std::move(schluessel.error()));
    if (!*schluessel) break;
    if (auto r = l.doppelpunkt(); !r) return std::unexpected(std::move(r.error()));
    Leser probe = l;
    std::string wert;
    if (json_lesen(probe, wert)) {
      l = probe;
      karte.emplace(std::move(**schluessel), std::move(wert));  // a key named again keeps its first value
    } else if (auto r = l.ueberspringen(); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  l.hoeher();
  if (auto r = l.objekt_ende(); !r) return std::unexpected(std::move(r.error()));
  if (auto r = l.ende(); !r) return std::unexpected(std::move(r.error()));
  return karte;
}

}  // namespace korbel_basis::json
