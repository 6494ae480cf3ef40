#include "shell/front/aufruf.hpp"

#include "basis/json/glieder.hpp"

namespace korbel::front {

std::optional<Aufruf> aufruf_lesen(std::string_view rumpf, std::string fenster) {
  korbel_basis::json::Leser leser(rumpf);
  if (!leser.pruefen() || !leser.ende()) return std::nullopt;
  // The arguments go on as the page wrote them, a slice of the body: a mail with large attachments is tens of
  // megabytes here, and a value tree of it and its text written anew would each cost that again.
  const auto glieder = korbel_basis::json::mitglieder(rumpf);
  if (!glieder) return std::nullopt;
  const auto cmd = glieder->find("cmd");
  if (cmd == glieder->end()) return std::nullopt;
  korbel_basis::json::Leser name_leser(cmd->second);
  std::string name;
  if (cmd->second.front() != '"' || !korbel_basis::json::json_lesen(name_leser, name)) return std::nullopt;
  Aufruf aufruf{std::move(fenster), std::move(name), "{}"};
  if (const auto args = glieder->find("args"); args != glieder->end()) {
    if (args->second.front() == '{') {
      aufruf.argumente = std::string(args->second);
    } else if (args->second != "null") {
      return std::nullopt;
    }
  }
  return aufruf;
}

}  // namespace korbel::front
