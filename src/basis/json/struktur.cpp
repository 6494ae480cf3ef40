#include "basis/json/struktur.hpp"

#include <fmt/core.h>

namespace korbel_basis::json {
namespace {

std::optional<std::size_t> index_von(std::span<const std::string_view> namen, std::string_view name) {
  for (std::size_t i = 0; i < namen.size(); ++i) {
    if (namen[i] == name) return i;
  }
  return std::nullopt;
}

Ergebnis<void> reihe_lesen(Leser& l, std::string_view erwartet, std::span<const FeldInfo> felder,
                           FunktionsRef<Ergebnis<void>(std::size_t)> feld_lesen) {
  bool erst = true;
  for (std::size_t i = 0; i < felder.size(); ++i) {
    auto folgt = l.element_folgt(erst);
    if (!folgt) return std::unexpected(std::move(folgt.error()));
    if (!*folgt) {
      if (felder[i].pflicht == Pflicht::nie) continue;
      const std::size_t n = felder.size();
      return std::unexpected(falsche_laenge(i, fmt::format("{} with {} element{}", erwartet, n, n == 1 ? "" : "s")));
    }
    if (auto r = feld_lesen(i); !r) return r;
  }
  return {};
}

Ergebnis<void> objekt_lesen(Leser& l, std::span<const FeldInfo> felder,
                            FunktionsRef<Ergebnis<void>(std::size_t)> feld_lesen) {
  std::uint64_t gesehen = 0;
  bool erst = true;
  while (true) {
    auto schluessel = l.naechster_schluessel(erst);
    if (!schluessel) return std::unexpected(std::move(schluessel.error()));
    if (!*schluessel) break;
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < felder.size(); ++i) {
      if (felder[i].name == **schluessel) index = i;
    }
    if (index && (gesehen & (std::uint64_t{1} << *index))) return std::unexpected(doppeltes_feld(**schluessel));
    if (auto r = l.doppelpunkt(); !r) return r;
    if (!index) {
      if (auto r = l.ueberspringen(); !r) return r;
      continue;
    }
    if (auto r = feld_lesen(*index); !r) return r;
    gesehen |= std::uint64_t{1} << *index;
  }
  for (std::size_t i = 0; i < felder.size(); ++i) {
    if (felder[i].pflicht == Pflicht::immer && !(gesehen & (std::uint64_t{1} << i))) {
      return std::unexpected(fehlendes_feld(felder[i].name));
    }
  }
  return {};
}

}  // namespace

Ergebnis<void> struktur_lesen(Leser& l, std::string_view erwartet, std::span<const FeldInfo> felder,
                              FunktionsRef<Ergebnis<void>(std::size_t)> feld_lesen) {
  const auto c = l.leerraum();
  if (!c) return std::unexpected(l.peek_fehler(meldung::eof_wert));
  if (*c != '[' && *c != '{') return std::unexpected(l.unerwartet(erwartet));
  const bool liste = *c == '[';
  if (auto r = l.tiefer(); !r) return r;
  l.eat();
  auto inhalt = liste ? reihe_lesen(l, erwartet, felder, feld_lesen) : objekt_lesen(l, felder, feld_lesen);
  l.hoeher();
  // The closing bracket is consumed even after a failure, so data errors point just past the record.
  auto ende = liste ? l.liste_ende() : l.objekt_ende();
  if (!inhalt) return std::unexpected(l.verorten(std::move(inhalt.error())));
  return ende;
}

Ergebnis<std::size_t> enum_lesen(Leser& l, std::span<const std::string_view> namen,
                                 std::span<const std::string_view> erwartet,
                                 FunktionsRef<Ergebnis<void>(std::size_t)> rumpf_lesen) {
  auto ist_einheit = [&](std::size_t i) { return i >= erwartet.size() || erwartet[i].empty(); };
  auto name_lesen = [&]() -> Ergebnis<std::size_t> {
    const auto c = l.leerraum();
    if (!c) return std::unexpected(l.peek_fehler(meldung::eof_wert));
    if (*c != '"') return std::unexpected(l.unerwartet("variant identifier"));
    l.eat();
    auto name = l.text_rest();
    if (!name) return std::unexpected(std::move(name.error()));
    const auto i = index_von(namen, *name);
    if (!i) return std::unexpected(l.verorten(unbekannte_variante(*name, namen)));
    return *i;
  };

  const auto c = l.leerraum();
  if (!c) return std::unexpected(l.peek_fehler(meldung::eof_wert));
  if (*c == '"') {
    auto i = name_lesen();
    if (!i || ist_einheit(*i)) return i;
    // A bare name is no value for a variant that carries fields.
    return std::unexpected(l.verorten(falscher_typ(beschreibung_text(namen[*i]), erwartet[*i])));
  }
  if (*c != '{') return std::unexpected(l.peek_fehler(meldung::wert));

  if (auto r = l.tiefer(); !r) return std::unexpected(std::move(r.error()));
  l.eat();
  auto inhalt = [&]() -> Ergebnis<std::size_t> {
    auto i = name_lesen();
    if (!i) return i;
    if (auto r = l.doppelpunkt(); !r) return std::unexpected(std::move(r.error()));
    if (ist_einheit(*i)) {
      Null n;
      if (auto r = json_lesen(l, n); !r) return std::unexpected(std::move(r.error()));
    } else if (auto r = rumpf_lesen(*i); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return i;
  }();
  l.hoeher();
  if (!inhalt) return std::unexpected(l.verorten(std::move(inhalt.error())));
  const auto t = l.leerraum();
  if (t == '}') {
    l.eat();
    return inhalt;
  }
  // Only one member: a second one (or anything else) after the body is refused.
  return std::unexpected(l.fehler(t ? meldung::wert : meldung::eof_objekt));
}

}  // namespace korbel_basis::json
