// Fuzz target: a page's call as both front-ends read it, `{"cmd": NAME, "args": OBJECT | null}`. An accepted call
// names a command that is the body's own "cmd" string, and its arguments are a JSON object that a value tree reads
// back to exactly the body's "args" member (or `{}` when there is none or it is null).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "basis/json/baum.hpp"
#include "shell/front/aufruf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string rumpf(reinterpret_cast<const char*>(daten), groesse);
  const auto aufruf = korbel::front::aufruf_lesen(rumpf, "main");
  if (!aufruf) return 0;
  if (aufruf->fenster != "main") std::abort();
  // Accepted bodies passed the strict reader (nesting bounded), so the bounded reader takes them too.
  const auto ganz = korbel_basis::json::lesen(rumpf);
  if (!ganz || !ganz->is_object()) std::abort();
  const auto cmd = ganz->find("cmd");
  if (cmd == ganz->end() || !cmd->is_string() || cmd->get<std::string>() != aufruf->befehl) std::abort();
  const auto argumente = korbel_basis::json::lesen(aufruf->argumente);
  if (!argumente || !argumente->is_object()) std::abort();
  const auto args = ganz->find("args");
  const auto erwartet = (args == ganz->end() || args->is_null()) ? nlohmann::json::object() : *args;
  if (*argumente != erwartet) std::abort();
  return 0;
}
