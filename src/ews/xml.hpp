#pragma once
// The forgiving XML reader for everything Exchange sends (SOAP answers, streamed notification envelopes,
// Autodiscover answers), its element tree, and the escaping of values inserted into request templates.
// The reader never checks that tags match, drops namespace declarations and prefixes, and reads as far as the text
// goes; it refuses only a text without any element, nesting deeper than 128 levels, and more elements or
// attributes than any real answer holds. It reads a text twice: first counting, then building the tree in blocks of
// exactly that size, so that a tree costs a fixed amount per element and nothing for growing lists.
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korbel_ews::xml {

using Attribut = std::pair<std::string, std::string>;

inline constexpr std::size_t max_tiefe = 128;

// The most elements and the most attributes one document may hold. The defaults lie above the largest answer
// Exchange sends to this program's requests (a batch of 20 meetings with 5,000 attendees each, the most an
// on-premises server allows by default, holds some 800,000 elements); every element costs about a hundred bytes
// however short its text, so that the caps keep a hostile answer of empty elements from taking gigabytes.
struct Grenzen {
  std::size_t elemente = 1'000'000;
  std::size_t attribute = 1'000'000;
};

// One element. Names are compared exactly (case-sensitive) against local element names; attribute names keep
// their prefix as written. Elements live in the document their root (`Baum`) holds: a `Knoten` reached from a
// root is valid as long as a `Baum` of that document lives, and cannot be copied out of it.
struct Knoten {
  std::string name;                     // local name: after the last colon of the name as written
  std::span<const Attribut> attribute;  // in tag order, values decoded, no xmlns*
  std::span<const Knoten> kinder;
  std::string text;  // all character data directly inside, decoded, untrimmed; CDATA appended as is

  Knoten() = default;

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

 protected:
  Knoten(const Knoten&) = default;
  Knoten(Knoten&&) = default;
  Knoten& operator=(const Knoten&) = default;
  Knoten& operator=(Knoten&&) = default;
};

// The root element of a read document, holding the document: every element reached from it stays valid as long as
// one `Baum` of that document lives. Copies share the document.
class Baum : public Knoten {
 public:
  Baum() = default;
  // An element of this document as the root of a `Baum` that shares the document.
  Baum teil(const Knoten& element) const;

 private:
  Baum(const Knoten& wurzel, std::shared_ptr<const void> dokument) : Knoten(wurzel), dokument_(std::move(dokument)) {}
  Baum(Knoten&& wurzel, std::shared_ptr<const void> dokument)
      : Knoten(std::move(wurzel)), dokument_(std::move(dokument)) {}
  friend std::expected<Baum, std::string> lesen(std::string_view text, const Grenzen& grenzen);

  std::shared_ptr<const void> dokument_;
};

// The first completed top-level element, or a German error: "kein Element im Dokument",
// "tiefer als 128 Ebenen verschachtelt (bei <NAME>)", "mehr als 1.000.000 Elemente", "mehr als 1.000.000 Attribute"
// (with the caps of `grenzen`).
std::expected<Baum, std::string> lesen(std::string_view text, const Grenzen& grenzen = {});

// Appends `roh` to `ziel` with the five named entities and numeric character references decoded; anything it
// cannot decode (unknown names such as &nbsp;, a lone "&", invalid code points) stays literally.
void entschluesseln_in(std::string_view roh, std::string& ziel);

// `text` made safe for element content and double- or single-quoted attribute values: & < > " ' become entities,
// characters that XML 1.0 forbids (control characters other than tab, line feed and carriage return; U+FFFE,
// U+FFFF) are left out, and ill-formed UTF-8 becomes U+FFFD, so that a request never turns unreadable for the
// server.
std::string geschuetzt(std::string_view text);

}  // namespace korbel_ews::xml
