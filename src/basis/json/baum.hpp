#pragma once
// The only way from JSON text to a nlohmann value tree. The strict reader checks the text first, without recursion:
// nesting deeper than the typed readers allow is refused, because nlohmann copies, compares and writes a tree
// recursively and a tree a million levels deep overflows the stack there. A tree read here is therefore safe to
// copy, compare, walk recursively and write.
//
// Outside bytes (network answers, files, model output, tool arguments, stored settings) go through `lesen`; a text
// the program wrote itself a moment ago (a writer's output, a built-in constant) may go through `aus_eigenem_text`.
#include <nlohmann/json.hpp>
#include <limits>
#include <string_view>

#include "basis/json/leser.hpp"

namespace korbel_basis::json {

// The value of a whole JSON text, white space around it allowed. Fails with the strict reader's error (with line
// and column) for malformed text and for nesting deeper than Leser::kMaxTiefe levels; `rueckruf`, when given, is
// nlohmann's parser callback (e.g. to notice a key named twice).
Ergebnis<nlohmann::json> lesen(std::string_view text, const nlohmann::json::parser_callback_t& rueckruf = nullptr);
// The same with the members of every object in the order of the text.
Ergebnis<nlohmann::ordered_json> lesen_geordnet(std::string_view text);
// How much a text read from outside may hold beyond what `lesen` always checks.
struct Grenzen {
  // Scalars, lists and objects each count once, keys do not; the text is refused before a tree is built.
  std::size_t werte = std::numeric_limits<std::size_t>::max();
};
// The same, refusing with meldung::zu_viele_werte a text beyond `grenzen`.
Ergebnis<nlohmann::json> lesen(std::string_view text, const Grenzen& grenzen);
// Whether `lesen` takes the text, without building the tree.
Ergebnis<void> pruefen(std::string_view text);
Ergebnis<void> pruefen(std::string_view text, const Grenzen& grenzen);

// A text this program wrote itself, read like `lesen`; a text that does not read is a programming error and
// throws nlohmann::json::parse_error, as nlohmann::json::parse does.
nlohmann::json aus_eigenem_text(std::string_view text);
nlohmann::ordered_json aus_eigenem_text_geordnet(std::string_view text);

}  // namespace korbel_basis::json
