#pragma once
// The forgiving XML reader for everything Exchange sends (SOAP answers, streamed notification envelopes,
// Autodiscover answers), its element tree, and the escaping of values inserted into request templates.
// The reader never checks that tags match, drops namespace declarations and prefixes, and reads as far as the text
// goes; it refuses only a text without any element and nesting deeper than 128 levels.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korbel_ews::xml {

// One element. Names are compared exactly (case-sensitive) against local element names; attribute names keep
// their prefix as written.
struct Knoten {
  std::string name;  // local name: after the last colon of the name as written
  std::vector<std::pair<std::string, std::string>> attribute;  // in tag order, values decoded, no xmlns*
  std::vector<Knoten> kinder;
  std::string text;  // all character data directly inside, decoded, untrimmed; CDATA appended as is

  // The first direct child with that name.
  const Knoten* kind(std::string_view name) const;
  // The direct children with that name, in order.
  std::vector<const Knoten*> alle(std::string_view name) const;
  // The first element with that name in document order, this one included (tested first).
  const Knoten* erster(std::string_view name) const;
  // Appends every element with that name, this one included, in document order (parents before children).
  void suche_in(std::string_view name, std::vector<const Knoten*>& liste) const;
  // The value of the first attribute with exactly that name.
  const std::string* attr(std::string_view name) const;
  // The text of the first direct child with that name, untrimmed.
  const std::string* text_von(std::string_view name) const;

  friend bool operator==(const Knoten&, const Knoten&) = default;
};

inline constexpr std::size_t max_tiefe = 128;

// The first completed top-level element, or the German error "kein Element im Dokument" or
// "tiefer als 128 Ebenen verschachtelt (bei <NAME>)".
std::expected<Knoten, std::string> lesen(std::string_view text);

// Appends `roh` to `ziel` with the five named entities and numeric character references decoded; anything it
// cannot decode (unknown names such as &nbsp;, a lone "&", invalid code points) stays literally.
void entschluesseln_in(std::string_view roh, std::string& ziel);

// `text` made safe for element content and double- or single-quoted attribute values: & < > " ' become entities,
// characters that XML 1.0 forbids (control characters other than tab, line feed and carriage return; U+FFFE,
// U+FFFF) are left out, and ill-formed UTF-8 becomes U+FFFD, so that a request never turns unreadable for the
// server.
std::string geschuetzt(std::string_view text);

}  // namespace korbel_ews::xml
