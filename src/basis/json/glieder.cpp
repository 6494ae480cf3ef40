#include "basis/json/glieder.hpp"

namespace korbel_basis::json {

std::optional<Glieder> mitglieder(Leser& l, std::string_view text) {
  if (l.leerraum() != '{') return std::nullopt;
  l.eat();
  Glieder werte;
  bool erst = true;
  for (;;) {
    auto schluessel = l.naechster_schluessel(erst);
    if (!schluessel) return std::nullopt;
    if (!*schluessel) break;
    if (!l.doppelpunkt()) return std::nullopt;
    l.leerraum();
    const auto anfang = l.index();
    if (!l.pruefen()) return std::nullopt;
    if (!werte.emplace(std::move(**schluessel), text.substr(anfang, l.index() - anfang)).second) return std::nullopt;
  }
  if (!l.objekt_ende()) return std::nullopt;
  return werte;
}

std::optional<Glieder> mitglieder(std::string_view text) {
  Leser l(text);
  auto werte = mitglieder(l, text);
  if (!werte || !l.ende()) return std::nullopt;
  return werte;
}

}  // namespace korbel_basis::json
