#include "basis/json/baum.hpp"

#include <utility>

namespace korbel_basis::json {
namespace {

Ergebnis<void> pruefen_mit(std::string_view text, const Grenzen& grenzen) {
  Leser leser(text);
  leser.werte_begrenzen(grenzen.werte);
  if (auto r = leser.pruefen(); !r) return r;
  return leser.ende();
}

template <class J>
Ergebnis<J> baum(std::string_view text, const typename J::parser_callback_t& rueckruf, const Grenzen& grenzen = {}) {
  if (auto r = pruefen_mit(text, grenzen); !r) return std::unexpected(std::move(r.error()));
  try {
    return J::parse(text, rueckruf);
  } catch (const nlohmann::json::exception& e) {
    // Both readers follow the same grammar; what the strict one lets through nlohmann reads, so this is a guard.
    return std::unexpected(Fehler{e.what()});
  }
}

template <class J>
J eigener(std::string_view text) {
  auto wert = baum<J>(text, nullptr);
  if (!wert) throw nlohmann::json::parse_error::create(101, wert.error().spalte, wert.error().text(), nullptr);
  return std::move(*wert);
}

}  // namespace

Ergebnis<void> pruefen(std::string_view text) { return pruefen_mit(text, {}); }
Ergebnis<void> pruefen(std::string_view text, const Grenzen& grenzen) { return pruefen_mit(text, grenzen); }

Ergebnis<nlohmann::json> lesen(std::string_view text, const nlohmann::json::parser_callback_t& rueckruf) {
  return baum<nlohmann::json>(text, rueckruf);
}

Ergebnis<nlohmann::json> lesen(std::string_view text, const Grenzen& grenzen) {
  return baum<nlohmann::json>(text, nullptr, grenzen);
}

Ergebnis<nlohmann::ordered_json> lesen_geordnet(std::string_view text) {
  return baum<nlohmann::ordered_json>(text, nullptr);
}

nlohmann::json aus_eigenem_text(std::string_view text) { return eigener<nlohmann::json>(text); }
nlohmann::ordered_json aus_eigenem_text_geordnet(std::string_view text) {
  return eigener<nlohmann::ordered_json>(text);
}

}  // namespace korbel_basis::json
