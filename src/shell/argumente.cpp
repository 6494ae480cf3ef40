#include "shell/argumente.hpp"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <stdexcept>

#include "basis/json/baum.hpp"
#include "basis/json/glieder.hpp"
#include "basis/json/leser.hpp"
#include "basis/json/schreiber.hpp"
#include "shell/app_state.hpp"
#include "shell/laufzeit.hpp"

namespace korbel {

namespace texte {
std::string unbekannt(std::string_view befehl) { return fmt::format("Der Befehl „{}“ ist unbekannt.", befehl); }
std::string nicht_gebaut(std::string_view befehl) {
  return fmt::format("Der Befehl „{}“ ist noch nicht gebaut.", befehl);
}
std::string fehlt(std::string_view befehl, std::string_view schluessel) {
  return fmt::format("Befehl „{}“: Die Angabe „{}“ fehlt.", befehl, schluessel);
}
std::string passt_nicht(std::string_view befehl, std::string_view schluessel, std::string_view erwartet) {
  return fmt::format("Befehl „{}“: Die Angabe „{}“ passt nicht (erwartet: {}).", befehl, schluessel, erwartet);
}
std::string kein_objekt(std::string_view befehl) {
  return fmt::format("Befehl „{}“: Die Angaben sind kein JSON-Objekt.", befehl);
}
std::string zu_gross(std::string_view befehl, std::size_t grenze) {
  return fmt::format("Befehl „{}“: Die Angaben sind zu groß (höchstens {} MiB).", befehl, grenze >> 20);
}
std::string ohne_zustand(std::string_view befehl) {
  return fmt::format("Befehl „{}“: Der Anwendungszustand ist nicht eingerichtet.", befehl);
}
std::string abgebrochen(std::string_view befehl) {
  return fmt::format("Der Befehl „{}“ ist unerwartet abgebrochen.", befehl);
}
std::string ohne_antwort(std::string_view befehl) {
  return fmt::format("Der Befehl „{}“ endete ohne Antwort.", befehl);
}
std::string beim_beenden() { return "Vexo Pavon wird gerade beendet — dieser Auftrag wurde nicht mehr angenommen."; }
}  // namespace texte

namespace {

std::string erwartet(const Parameter& p) {
  switch (p.typ) {
    case Typ::text: return "Text";
    case Typ::wahr: return "Wahrheitswert";
    case Typ::int64: return "ganze Zahl (64 Bit)";
    case Typ::int32: return "ganze Zahl (32 Bit)";
    case Typ::uint32: return "ganze Zahl ab 0 (32 Bit)";
    case Typ::uint64: return "ganze Zahl ab 0 (64 Bit)";
    case Typ::bytes: return "Liste von Bytes 0 bis 255";
    case Typ::texte: return "Liste von Texten";
    case Typ::json: return "JSON-Wert";
    case Typ::objekt: return p.typname;
    case Typ::objekte: return "Liste von " + p.typname;
  }
  return {};
}

// Reads one value of type T from its own text with the strict reader; none when it does not fit.
template <class T>
std::optional<T> streng(std::string_view text) {
  korbel_basis::json::Leser l(text);
  T ziel{};
  if (!korbel_basis::json::json_lesen(l, ziel) || !l.ende()) return std::nullopt;
  return ziel;
}

// The value (its JSON text) converted to the parameter's type; none when it does not fit.
std::optional<Wert> umwandeln(const Parameter& p, std::string_view text) {
  switch (p.typ) {
    case Typ::text:
      if (auto w = streng<std::string>(text)) return Wert(std::move(*w));
      return std::nullopt;
    case Typ::wahr:
      if (auto w = streng<bool>(text)) return Wert(*w);
      return std::nullopt;
    case Typ::int64:
      if (auto w = streng<std::int64_t>(text)) return Wert(*w);
      return std::nullopt;
    case Typ::int32:
      if (auto w = streng<std::int32_t>(text)) return Wert(std::int64_t{*w});
      return std::nullopt;
    case Typ::uint32:
      if (auto w = streng<std::uint32_t>(text)) return Wert(std::uint64_t{*w});
      return std::nullopt;
    case Typ::uint64:
      if (auto w = streng<std::uint64_t>(text)) return Wert(*w);
      return std::nullopt;
    case Typ::bytes:
      if (auto w = streng<std::vector<std::uint8_t>>(text)) return Wert(std::move(*w));
      return std::nullopt;
    case Typ::texte:
      if (auto w = streng<std::vector<std::string>>(text)) return Wert(std::move(*w));
      return std::nullopt;
    case Typ::objekte:
      if (text.find_first_not_of(" \t\r\n") == std::string_view::npos ||
          text[text.find_first_not_of(" \t\r\n")] != '[') {
        return std::nullopt;
      }
      [[fallthrough]];
    case Typ::json:
    case Typ::objekt:
      // The owning subsystem reads the value with its type's own reader, when it needs it; the text was checked
      // while the arguments were found.
      return Wert(JsonText{text});
  }
  return std::nullopt;
}

// Where each top-level value of the arguments object stands in the text; none when the text is no JSON
// object or names a key twice.
std::optional<korbel_basis::json::Glieder> werte_finden(std::string_view text) {
  auto anfang = text.find_first_not_of(" \t\r\n");
  // No arguments at all: nothing, or null from a caller that sent none.
  if (anfang == std::string_view::npos ||
      text.substr(anfang, text.find_last_not_of(" \t\r\n") + 1 - anfang) == "null") {
    return korbel_basis::json::Glieder{};
  }
  return korbel_basis::json::mitglieder(text);
}

}  // namespace

std::expected<std::vector<Wert>, std::string> argumente_lesen(const Befehl& befehl, std::string_view text) {
  if (text.size() > befehl.grenze) return std::unexpected(texte::zu_gross(befehl.name, befehl.grenze));
  auto werte_im_text = werte_finden(text);
  if (!werte_im_text) return std::unexpected(texte::kein_objekt(befehl.name));
  std::vector<Wert> werte;
  werte.reserve(befehl.parameter.size());
  for (const auto& p : befehl.parameter) {
    auto it = werte_im_text->find(p.schluessel);
    if (it == werte_im_text->end() || it->second == "null") {
      if (!p.optional) return std::unexpected(texte::fehlt(befehl.name, p.schluessel));
      werte.emplace_back(std::monostate{});
      continue;
    }
    auto wert = umwandeln(p, it->second);
    if (!wert) return std::unexpected(texte::passt_nicht(befehl.name, p.schluessel, erwartet(p)));
    werte.push_back(std::move(*wert));
  }
  return werte;
}

// ---- Ruf ----

AppState& Ruf::zustand() const {
  if (!zustand_) throw std::logic_error("Befehl ohne Anwendungszustand");
  return *zustand_;
}

const Wert& Ruf::wert(std::string_view schluessel) const {
  for (std::size_t i = 0; i < befehl_.parameter.size(); ++i) {
    if (befehl_.parameter[i].schluessel == schluessel) return werte_.at(i);
  }
  throw std::logic_error("Befehl fragt nach einer Angabe, die er nicht erklärt");
}

namespace {
template <class T>
const T& genau(const Wert& w) {
  if (const T* t = std::get_if<T>(&w)) return *t;
  throw std::logic_error("Angabe eines anderen Typs erfragt");
}
template <class T>
std::optional<T> vielleicht(const Wert& w) {
  if (std::holds_alternative<std::monostate>(w)) return std::nullopt;
  return genau<T>(w);
}
}  // namespace

const std::string& Ruf::text(std::string_view s) const { return genau<std::string>(wert(s)); }
std::optional<std::string> Ruf::text_opt(std::string_view s) const { return vielleicht<std::string>(wert(s)); }
bool Ruf::wahr(std::string_view s) const { return genau<bool>(wert(s)); }
std::optional<bool> Ruf::wahr_opt(std::string_view s) const { return vielleicht<bool>(wert(s)); }
std::int64_t Ruf::int64(std::string_view s) const { return genau<std::int64_t>(wert(s)); }
std::optional<std::int64_t> Ruf::int64_opt(std::string_view s) const { return vielleicht<std::int64_t>(wert(s)); }
std::uint64_t Ruf::uint64(std::string_view s) const { return genau<std::uint64_t>(wert(s)); }
std::optional<std::uint64_t> Ruf::uint64_opt(std::string_view s) const { return vielleicht<std::uint64_t>(wert(s)); }
const std::vector<std::uint8_t>& Ruf::bytes(std::string_view s) const {
  return genau<std::vector<std::uint8_t>>(wert(s));
}
const std::vector<std::string>& Ruf::texte(std::string_view s) const {
  return genau<std::vector<std::string>>(wert(s));
}
std::optional<std::vector<std::string>> Ruf::texte_opt(std::string_view s) const {
  return vielleicht<std::vector<std::string>>(wert(s));
}
const nlohmann::json& Ruf::json(std::string_view s) const {
  static const nlohmann::json null;
  const auto text = json_text(s);
  if (!text) return null;
  if (auto it = baeume_.find(s); it != baeume_.end()) return it->second;
  auto baum = korbel_basis::json::lesen(*text);
  // The strict reader accepted the text, its nesting bounded, while the arguments were found.
  if (!baum) throw std::logic_error("Angabe ist kein JSON-Wert");
  return baeume_.emplace(std::string(s), std::move(*baum)).first->second;
}

std::optional<std::string_view> Ruf::json_text(std::string_view s) const {
  const Wert& w = wert(s);
  if (std::holds_alternative<std::monostate>(w)) return std::nullopt;
  return genau<JsonText>(w).text;
}

std::string Ruf::typfehler(std::string_view schluessel) const {
  for (const auto& p : befehl_.parameter) {
    if (p.schluessel == schluessel) return texte::passt_nicht(befehl_.name, schluessel, erwartet(p));
  }
  throw std::logic_error("Befehl fragt nach einer Angabe, die er nicht erklärt");
}

void Ruf::hintergrund(std::function<void()> arbeit) const {
  if (befehl_.klasse != Klasse::direkt_bg && befehl_.klasse != Klasse::aufgabe_bg) {
    throw std::logic_error("Hintergrundarbeit nur für Befehle mit Hintergrundjob");
  }
  laufzeit_.blockierend(std::move(arbeit));
}

// ---- answers ----

Ergebnis json_antwort(bool wert) { return std::string(wert ? "true" : "false"); }
Ergebnis json_antwort(std::int64_t wert) { return std::to_string(wert); }
Ergebnis json_antwort(std::uint64_t wert) { return std::to_string(wert); }
Ergebnis json_antwort(std::string_view text) { return korbel_basis::json::zitiert(text); }
Ergebnis json_antwort(const std::optional<std::string>& text) {
  return text ? korbel_basis::json::zitiert(*text) : std::string("null");
}
Ergebnis json_antwort(std::span<const std::string> texte) {
  korbel_basis::json::Schreiber s;
  s.liste();
  for (const auto& t : texte) s.text(t);
  s.ende();
  return std::move(s).ergebnis();
}

}  // namespace korbel
