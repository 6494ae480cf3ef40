#pragma once
// Why a model's answer does not have the form its schema asks for, in German and without repeating the answer: the
// answer is the model's text, and nothing in it is for the user to act on. A value outside a list of choices is
// named by at most 40 characters, cleaned of controls and line breaks and marked as the model's wording. Shared by the writing help and the
// assistant tasks, whose schemas are built from `agent/schema.hpp`.
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "basis/json/fehler.hpp"

namespace korbel_agent::formfehler {

// The first place where `antwort` leaves `schema`, for an answer the strict reader refused with `lesefehler`:
// "Die Antwort des Modells ist nicht lesbar" when it is no JSON at all (or the reason is none of the kinds below),
// the object or a member missing, a member of the wrong kind, or a member given twice. `freiwillig` names members
// the reader fills in when they are missing.
std::string erklaeren(const nlohmann::json& schema, std::string_view antwort,
                      const korbel_basis::json::Fehler& lesefehler,
                      std::initializer_list<std::string_view> freiwillig = {});

inline constexpr std::string_view kUnlesbar = "Die Antwort des Modells ist nicht lesbar";

}  // namespace korbel_agent::formfehler
