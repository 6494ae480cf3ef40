#pragma once
// The cleaning of signature HTML: parsed as an HTML5 fragment and written out again with only what a mail
// signature needs (text formatting, tables, links, embedded logos, the quote marker); everything that could run
// code, fetch outside content or escape into the surrounding page is removed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korbel_app::htmlsicherheit {

// The cleaned HTML. Never fails: broken markup is read by the HTML5 parsing rules and comes out well-formed.
std::string bereinigen(std::string_view html);

// What the cleaner made of the HTML, and whether it had to stop early: an HTML5 parser's work grows with the
// number of open elements times the tags and text that follow, so input with more markup than a signature ever
// has (thousands of tags, deep nesting in front of long text) is read only up to that point, and a parse that
// would need more memory than the limit gives nothing.
struct Bereinigt {
  std::string html;
  bool gekuerzt = false;
};
Bereinigt bereinigen_mit_befund(std::string_view html);

// The limits: tags read at most, formatting elements (b, i, a, font, …) open at once, and tags times text
// characters (the parser's work per character grows with the elements open before it).
inline constexpr std::size_t kHoechstTags = 2'000;
inline constexpr std::size_t kHoechstFormatierung = 64;
inline constexpr std::uint64_t kHoechstArbeit = 100'000'000;

}  // namespace korbel_app::htmlsicherheit
