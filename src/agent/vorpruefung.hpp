#pragma once
// Checks on a mail before the assistant spends a model call on it. Here: the language guess from function words.
#include <optional>
#include <string>
#include <string_view>

namespace korbel_agent::vorpruefung {

// "de", "en", "fr", "es" or "it" when the text's function words name one language clearly; none for a text
// under 40 characters, without any listed word, or with a tie.
std::optional<std::string> sprache(std::string_view text);

}  // namespace korbel_agent::vorpruefung
