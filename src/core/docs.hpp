#pragma once
// HTML bodies as one line of plain text (for the store, the search index and plain-text mail parts), and the key
// under which a message is known to the search index and the embedding queue.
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
// (blockquote) get "> " per level in front of each line; style, script and head content is dropped, entities
// are decoded, runs of white space outside pre become one blank. Lines are joined by LF, at most one empty line
// in a row, no blanks at line ends. Never fails.
std::string klartext_aus_html(std::string_view html);

// Account id, "/", item id, neither escaped.
std::string doc_key(const ids::AccountId& konto, const ids::ItemId& item);

}  // namespace korbel_core::docs
