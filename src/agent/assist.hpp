#pragma once
// The assistant's view of one message and its conversation, as the core prepares it for a model call.
#include <string>

namespace korbel_agent::assist {

// One earlier or later message of the conversation.
struct FadenTeil {
  std::string zeit;  // the receive time as display text
  std::string name;  // the sender as shown
  std::string text;  // the plain text
  bool von_mir = false;
  friend bool operator==(const FadenTeil&, const FadenTeil&) = default;
};

}  // namespace korbel_agent::assist
