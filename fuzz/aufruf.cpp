// Fuzz target: a page's call as both front-ends read it, `{"cmd": NAME, "args": OBJECT | null}`. An accepted call
// names a command that is the body's own "cmd" string, and its arguments are a JSON object that a value tree reads
// back to exactly the body's "args" member (or `{}` when there is none or it is null).
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/front/aufruf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string rumpf(reinterpret_cast<const char*>(daten), groesse);
  const auto aufruf = korbel::front::aufruf_lesen(rumpf, "main");
  if (!aufruf) return 0;
  if (aufruf->fenster != "main") std::abort();
  // Accepted bodies passed the strict reader (nesting bounded), so a value tree of them is safe to build here.
  const auto ganz = nlohmann::json::parse(rumpf, nullptr, false);
  if (ganz.is_discarded() || !ganz.is_object()) std::abort();
  const auto cmd = ganz.find("cmd");
  if (cmd == ganz.end() || !cmd->is_string() || cmd->get<std::string>() != aufruf->befehl) std::abort();
  const auto argumente = nlohmann::json::parse(aufruf->argumente, nullptr, false);
  if (argumente.is_discarded() || !argumente.is_object()) std::abort();
  const auto args = ganz.find("args");
  const auto erwartet = (args == ganz.end() || args->is_null()) ? nlohmann::json::object() : *args;
  if (argumente != erwartet) std::abort();
  return 0;
}
