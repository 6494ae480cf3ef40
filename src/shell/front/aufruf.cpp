#include "shell/front/aufruf.hpp"

#include <nlohmann/json.hpp>

#include "basis/json/leser.hpp"

namespace korbel::front {

std::optional<Aufruf> aufruf_lesen(std::string_view rumpf, std::string fenster) {
  korbel_basis::json::Leser leser(rumpf);
  if (!leser.pruefen() || !leser.ende()) return std::nullopt;
  const auto wert = nlohmann::ordered_json::parse(rumpf, nullptr, false);
  if (wert.is_discarded() || !wert.is_object()) return std::nullopt;
  const auto cmd = wert.find("cmd");
  if (cmd == wert.end() || !cmd->is_string()) return std::nullopt;
  const auto args = wert.find("args");
  if (args != wert.end() && !args->is_object() && !args->is_null()) return std::nullopt;
  Aufruf aufruf{std::move(fenster), cmd->get<std::string>(), "{}"};
  if (args != wert.end() && args->is_object()) aufruf.argumente = args->dump();
  return aufruf;
}

}  // namespace korbel::front
