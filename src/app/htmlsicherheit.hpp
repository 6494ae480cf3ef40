#pragma once
// The cleaning of signature HTML: parsed as an HTML5 fragment and written out again with only what a mail
// signature needs (text formatting, tables, links, embedded logos, the quote marker); everything that could run
// code, fetch outside content or escape into the surrounding page is removed.
#include <string>
#include <string_view>

namespace korbel_app::htmlsicherheit {

// The cleaned HTML. Never fails: broken markup is read by the HTML5 parsing rules and comes out well-formed.
std::string bereinigen(std::string_view html);

}  // namespace korbel_app::htmlsicherheit
