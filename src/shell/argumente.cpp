#include "shell/argumente.hpp"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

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
}  // namespace texte

namespace {

using nlohmann::json;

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

std::optional<std::int64_t> als_int64(const json& w) {
  if (w.is_number_unsigned()) {
    auto u = w.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (w.is_number_integer()) return w.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> als_uint64(const json& w) {
  if (w.is_number_unsigned()) return w.get<std::uint64_t>();
  if (w.is_number_integer() && w.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(w.get<std::int64_t>());
  return std::nullopt;
}

// The value converted to the parameter's type; none when it does not fit.
std::optional<Wert> umwandeln(const Parameter& p, const json& w) {
  switch (p.typ) {
    case Typ::text:
      if (w.is_string()) return Wert(w.get<std::string>());
      return std::nullopt;
    case Typ::wahr:
      if (w.is_boolean()) return Wert(w.get<bool>());
      return std::nullopt;
    case Typ::int64:
      if (auto i = als_int64(w)) return Wert(*i);
      return std::nullopt;
    case Typ::int32:
      if (auto i = als_int64(w);
          i && *i >= std::numeric_limits<std::int32_t>::min() && *i <= std::numeric_limits<std::int32_t>::max())
        return Wert(*i);
      return std::nullopt;
    case Typ::uint32:
      if (auto u = als_uint64(w); u && *u <= std::numeric_limits<std::uint32_t>::max()) return Wert(*u);
      return std::nullopt;
    case Typ::uint64:
      if (auto u = als_uint64(w)) return Wert(*u);
      return std::nullopt;
    case Typ::bytes: {
      if (!w.is_array()) return std::nullopt;
      std::vector<std::uint8_t> bytes;
      bytes.reserve(w.size());
      for (const auto& e : w) {
        auto u = als_uint64(e);
        if (!u || *u > 255) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*u));
      }
      return Wert(std::move(bytes));
    }
    case Typ::texte: {
      if (!w.is_array()) return std::nullopt;
      std::vector<std::string> texte;
      texte.reserve(w.size());
      for (const auto& e : w) {
        if (!e.is_string()) return std::nullopt;
        texte.push_back(e.get<std::string>());
      }
      return Wert(std::move(texte));
    }
    case Typ::objekte:
      if (!w.is_array()) return std::nullopt;
      return Wert(w);
    case Typ::json:
    case Typ::objekt:
      // The owning subsystem reads the value with its type's own reader.
      return Wert(w);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<Wert>, std::string> argumente_lesen(const Befehl& befehl, std::string_view text) {
  if (text.size() > befehl.grenze) return std::unexpected(texte::zu_gross(befehl.name, befehl.grenze));
  json objekt = json::object();
  if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    objekt = json::parse(text, nullptr, false);
    if (!objekt.is_object()) return std::unexpected(texte::kein_objekt(befehl.name));
  }
  std::vector<Wert> werte;
  werte.reserve(befehl.parameter.size());
  for (const auto& p : befehl.parameter) {
    auto it = objekt.find(p.schluessel);
    if (it == objekt.end() || it->is_null()) {
      if (!p.optional) return std::unexpected(texte::fehlt(befehl.name, p.schluessel));
      werte.emplace_back(std::monostate{});
      continue;
    }
    auto wert = umwandeln(p, *it);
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
  const Wert& w = wert(s);
  if (std::holds_alternative<std::monostate>(w)) return null;
  return genau<nlohmann::json>(w);
}

std::string Ruf::typfehler(std::string_view schluessel, std::string_view grund) const {
  return texte::passt_nicht(befehl_.name, schluessel, grund);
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
