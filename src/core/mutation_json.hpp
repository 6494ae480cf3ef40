#pragma once
// The stored JSON text of a Mutation (the outbox payload): {"Variant":{fields in declaration order}}, e.g.
// {"MarkRead":{"id":"A1","read":true}}; raw_mime as a Base64 string. Rows written by one version are read by the
// next, so this spelling only grows: raw_mime in the earlier form, an array of byte values, is still read.
#include <string>
#include <string_view>

#include "basis/json/leser.hpp"
#include "core/mutation.hpp"

namespace korbel_core::backend {

// Compact JSON text; cannot fail.
std::string mutation_json(const Mutation& m);
// The mutation, or the reader's error (its text names what and where).
korbel_basis::json::Ergebnis<Mutation> mutation_aus_json(std::string_view text);

korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Mutation& ziel);

}  // namespace korbel_core::backend
