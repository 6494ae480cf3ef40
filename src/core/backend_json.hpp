#pragma once
// JSON values of the backend records the application hands out: the capabilities (tool "buero.funktionen")
// and the inbox rules. Members in declaration order.
#include <nlohmann/json_fwd.hpp>
#include <span>

#include "core/backend.hpp"

namespace korbel_core::backend {

// Exactly twelve members; "push" is "LongPoll" or "Poll", the others booleans.
nlohmann::ordered_json capabilities_wert(const Capabilities& c);
// {"id","name","aktiv","von":[…],"ziel":null|"…"}
nlohmann::ordered_json regel_wert(const Regel& r);
nlohmann::ordered_json regeln_wert(std::span<const Regel> regeln);

}  // namespace korbel_core::backend
