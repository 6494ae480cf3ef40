#include "agent/markiert.hpp"

#include <algorithm>
#include <utility>

namespace korbel_agent::markiert {

namespace {

json::Fehler verortet(json::Fehler f, const json::Fehler& ort) {
  if (!f.hat_position()) {
    f.zeile = ort.zeile;
    f.spalte = ort.spalte;
  }
  return f;
}

}  // namespace

json::Ergebnis<Markiert> Markiert::lesen(json::Leser& l, std::string_view erwartet) {
  const auto c = l.leerraum();
  if (!c) return std::unexpected(l.peek_fehler(json::meldung::eof_wert));
  if (*c != '{') return std::unexpected(l.unerwartet(erwartet));
  if (auto r = l.tiefer(); !r) return std::unexpected(std::move(r.error()));
  l.eat();
  Markiert m;
  bool erst = true;
  json::Ergebnis<void> inhalt;
  for (;;) {
    auto schluessel = l.naechster_schluessel(erst);
    if (!schluessel) {
      inhalt = std::unexpected(std::move(schluessel.error()));
      break;
    }
    if (!*schluessel) break;
    if (auto r = l.doppelpunkt(); !r) {
      inhalt = std::move(r);
      break;
    }
    Glied g;
    const auto n = l.leerraum();
    if (n == '"') {
      l.eat();
      auto t = l.text_rest();
      if (!t) {
        inhalt = std::unexpected(std::move(t.error()));
        break;
      }
      g.text = std::move(*t);
    } else if (n == 'n') {
      l.eat();
      if (auto r = l.ident("ull"); !r) {
        inhalt = std::move(r);
        break;
      }
      g.null = true;
    } else {
      g.fehler = l.unerwartet(std::string("a string for key `") + **schluessel + "`");
      // Scalars were consumed by the type error; lists and objects are skipped here.
      if (const auto rest = l.leerraum(); rest == '{' || rest == '[') {
        if (auto r = l.ueberspringen(); !r) {
          inhalt = std::move(r);
          break;
        }
      }
    }
    auto [it, neu] = m.glieder_.try_emplace(std::move(**schluessel), std::move(g));
    if (!neu) it->second.doppelt = true;
  }
  l.hoeher();
  if (!inhalt) return std::unexpected(l.verorten(std::move(inhalt.error())));
  if (auto r = l.objekt_ende(); !r) return std::unexpected(std::move(r.error()));
  m.ende_ = l.fehler("");
  return m;
}

json::Ergebnis<const Markiert::Glied*> Markiert::glied(std::string_view name, bool pflicht) const {
  const auto it = glieder_.find(name);
  if (it == glieder_.end()) {
    if (pflicht) return std::unexpected(verortet(json::fehlendes_feld(name), ende_));
    return nullptr;
  }
  const Glied& g = it->second;
  if (g.doppelt) return std::unexpected(verortet(json::doppeltes_feld(name), ende_));
  if (g.fehler) return std::unexpected(*g.fehler);
  if (g.null && pflicht) {
    return std::unexpected(
        verortet(json::falscher_typ("null", std::string("a string for key `") + std::string(name) + "`"), ende_));
  }
  return &g;
}

json::Ergebnis<std::size_t> Markiert::art(std::span<const std::string_view> namen) const {
  auto t = text("art");
  if (!t) return std::unexpected(std::move(t.error()));
  const auto it = std::ranges::find(namen, *t);
  if (it == namen.end()) return std::unexpected(verortet(json::unbekannte_variante(*t, namen), ende_));
  return static_cast<std::size_t>(it - namen.begin());
}

json::Ergebnis<std::string> Markiert::text(std::string_view name) const {
  auto g = glied(name, true);
  if (!g) return std::unexpected(std::move(g.error()));
  return *(*g)->text;
}

json::Ergebnis<std::optional<std::string>> Markiert::wahlweise(std::string_view name) const {
  auto g = glied(name, false);
  if (!g) return std::unexpected(std::move(g.error()));
  if (*g == nullptr || (*g)->null) return std::optional<std::string>();
  return (*g)->text;
}

json::Ergebnis<std::optional<std::size_t>> Markiert::auswahl(std::string_view name,
                                                             std::span<const std::string_view> namen) const {
  auto t = wahlweise(name);
  if (!t) return std::unexpected(std::move(t.error()));
  if (!*t) return std::optional<std::size_t>();
  const auto it = std::ranges::find(namen, **t);
  if (it == namen.end()) return std::unexpected(verortet(json::unbekannte_variante(**t, namen), ende_));
  return std::optional<std::size_t>(static_cast<std::size_t>(it - namen.begin()));
}

}  // namespace korbel_agent::markiert
