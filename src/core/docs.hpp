#pragma once
// HTML bodies as one line of plain text (for the store, the search index and plain-text mail parts), and the key
// under which a message is known to the search index and the embedding queue.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/ids.hpp"

namespace korbel_core::docs {

// A tolerant tag stripper, not a parser: drops tags and the content of style and script elements, turns br, p*,
// div and every other block tag (headings, list items, table cells and rows, forms, …) into a blank, decodes &nbsp; &amp; &lt; &gt; &quot; &#39; and collapses all white space to single
// blanks. Never fails; an unclosed style or script element swallows the rest.
std::string text_aus_html(std::string_view html);

// The plain-text part of outgoing mail from its HTML body: paragraphs and headings end in an empty line, div and
// br in a line break, list items start with "- ", table cells are separated by a blank, quoted blocks
// (blockquote) get "> " per level in front of each line, for at most `zitat_tiefe_hoechstens` levels (deeper
// ones read as the deepest); style, script and head content is dropped, entities are decoded, runs of white space
// outside pre become one blank. Lines are joined by LF, at most one empty line in a row, no blanks at line ends.
// A text that would grow past `klartext_hoechstens` bytes ends there with the line `gekuerzt_hinweis` (the HTML
// part of the mail holds it whole). Never fails; linear in the length of the HTML.
std::string klartext_aus_html(std::string_view html);

// A thread of replies that each quote the one before nests a level per reply; beyond two dozen levels the marks
// only widen the lines.
inline constexpr int zitat_tiefe_hoechstens = 24;
// Several times what any mail's plain text needs; each level of a deep quote adds two bytes to every line, so that
// without the cap a few megabytes of HTML could make gigabytes of text.
inline constexpr std::size_t klartext_hoechstens = std::size_t{8} * 1024 * 1024;
inline constexpr std::string_view gekuerzt_hinweis =
    "[Gekürzt: Vollständig steht der Text in der HTML-Fassung dieser Nachricht.]";

// Account id, "/", item id, neither escaped.
std::string doc_key(const ids::AccountId& konto, const ids::ItemId& item);

}  // namespace korbel_core::docs
