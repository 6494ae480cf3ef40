#include "basis/json/wert.hpp"

#include <nlohmann/json.hpp>

#include "basis/json/fehler.hpp"

namespace korbel_basis::json {
namespace {

template <class J>
Ergebnis<std::string> als_text(const J& wert) {
  try {
    return wert.dump();
  } catch (const nlohmann::json::exception&) {
    // dump refuses strings that are not UTF-8.
    return std::unexpected(Fehler{std::string(meldung::codepunkt)});
  }
}

}  // namespace

Ergebnis<std::string> wert_als_text(const nlohmann::json& wert) { return als_text(wert); }
Ergebnis<std::string> wert_als_text(const nlohmann::ordered_json& wert) { return als_text(wert); }

}  // namespace korbel_basis::json
