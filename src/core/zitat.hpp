#pragma once
// Where the quoted history of a plain-text mail begins (German and English reply and forward conventions), and the
// short text under which a message is indexed for semantic search. Cheap byte scans with ASCII case folding and
// bounded windows; positions are byte offsets on character boundaries.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korbel_core::zitat {

// Byte offset where the quoted part begins: the smallest position found by any detector, none when none fires.
std::optional<std::size_t> zitat_ab(std::string_view text);

// The new part of a message: the text before the quote without trailing white space; the whole text when there
// is no quote or nothing but white space stands before it. A view into `text`.
std::string_view ohne_zitat(std::string_view text);

// Subject (trimmed), then "\n" and the body's own part (a forward keeps its whole body), cut to at most
// `max_zeichen` scalar values.
std::string text_zum_einbetten(std::string_view betreff, std::optional<std::string_view> text, std::size_t max_zeichen);

// First offset at or after `ab` where `nadel` occurs, comparing A-Z equal to a-z and every other byte exactly.
// None for an empty needle, a needle longer than the text, or `ab` at or beyond the end.
std::optional<std::size_t> finde(std::string_view text, std::string_view nadel, std::size_t ab);

// A header block: `erst` followed, within 200 bytes of its start, by `zweit` ("Von:" … "Gesendet:").
std::optional<std::size_t> kopfblock(std::string_view text, std::string_view erst, std::string_view zweit);

// An attribution line: `praeposition` ("am "), a digit, then `verb` ("schrieb") and a colon soon after it.
std::optional<std::size_t> zeitstempelkopf(std::string_view text, std::string_view verb, std::string_view praeposition);

}  // namespace korbel_core::zitat
