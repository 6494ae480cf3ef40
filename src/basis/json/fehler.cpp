#include "basis/json/fehler.hpp"

#include <fmt/core.h>

namespace korbel_basis::json {

std::string Fehler::text() const {
  if (!hat_position()) return meldung;
  return fmt::format("{} at line {} column {}", meldung, zeile, spalte);
}

Fehler fehlendes_feld(std::string_view feld) { return {fmt::format("missing field `{}`", feld)}; }
Fehler doppeltes_feld(std::string_view feld) { return {fmt::format("duplicate field `{}`", feld)}; }

Fehler unbekannte_variante(std::string_view variante, std::span<const std::string_view> erwartet) {
  std::string liste;
  if (erwartet.empty()) return {fmt::format("unknown variant `{}`, there are no variants", variante)};
  if (erwartet.size() == 1) {
    liste = fmt::format("`{}`", erwartet[0]);
  } else if (erwartet.size() == 2) {
    liste = fmt::format("`{}` or `{}`", erwartet[0], erwartet[1]);
  } else {
    liste = "one of ";
    for (std::size_t i = 0; i < erwartet.size(); ++i) {
      if (i > 0) liste += ", ";
      liste += fmt::format("`{}`", erwartet[i]);
    }
  }
  return {fmt::format("unknown variant `{}`, expected {}", variante, liste)};
}

Fehler falsche_laenge(std::size_t laenge, std::string_view erwartet) {
  return {fmt::format("invalid length {}, expected {}", laenge, erwartet)};
}
Fehler falscher_typ(std::string_view unerwartet, std::string_view erwartet) {
  return {fmt::format("invalid type: {}, expected {}", unerwartet, erwartet)};
}
Fehler falscher_wert(std::string_view unerwartet, std::string_view erwartet) {
  return {fmt::format("invalid value: {}, expected {}", unerwartet, erwartet)};
}

std::string beschreibung_text(std::string_view s) { return "string " + debug_zitat(s); }
std::string beschreibung_zahl(std::uint64_t v) { return fmt::format("integer `{}`", v); }
std::string beschreibung_zahl(std::int64_t v) { return fmt::format("integer `{}`", v); }
std::string beschreibung_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }

std::string beschreibung_gleitzahl(double v) {
  // Shortest round-trip form, written the way the messages quote it: "1e20", "1e-7", "1.5", "3.0".
  std::string z = fmt::format("{}", v);
  if (const auto e = z.find('e'); e != std::string::npos) {
    std::string mantisse = z.substr(0, e);
    std::string exponent = z.substr(e + 1);
    bool negativ = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
      negativ = exponent[0] == '-';
      exponent.erase(0, 1);
    }
    while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
    z = mantisse + "e" + (negativ ? "-" : "") + exponent;
  } else if (z.find('.') == std::string::npos && z.find_first_of("ni") == std::string::npos) {
    z += ".0";
  }
  return fmt::format("floating point `{}`", z);
}

std::string debug_zitat(std::string_view s) {
  std::string aus = "\"";
  aus.reserve(s.size() + 2);
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': aus += "\\\""; break;
      case '\\': aus += "\\\\"; break;
      case '\n': aus += "\\n"; break;
      case '\r': aus += "\\r"; break;
      case '\t': aus += "\\t"; break;
      case '\0': aus += "\\0"; break;
      default:
        if (b < 0x20 || b == 0x7f) {
          aus += fmt::format("\\u{{{:x}}}", b);
        } else {
          aus += c;
        }
    }
  }
  aus += '"';
  return aus;
}

}  // namespace korbel_basis::json
