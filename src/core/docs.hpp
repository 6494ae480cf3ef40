#pragma once
// HTML bodies as one line of plain text (for the store, the search index and plain-text mail parts), and the key
// under which a message is known to the search index and the embedding queue.
#include <string>
#include <string_view>

#include "core/ids.hpp"

namespace korbel_core::docs {

// A tolerant tag stripper, not a parser: drops tags and the content of style and script elements, turns br, p*
// and div tags into a blank, decodes &nbsp; &amp; &lt; &gt; &quot; &#39; and collapses all white space to single
// blanks. Never fails; an unclosed style or script element swallows the rest.
std::string text_aus_html(std::string_view html);

// Account id, "/", item id, neither escaped.
std::string doc_key(const ids::AccountId& konto, const ids::ItemId& item);

}  // namespace korbel_core::docs
