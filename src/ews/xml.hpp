#pragma once
// The forgiving XML reader for everything Exchange sends (SOAP answers, streamed notification envelopes,
// Autodiscover answers), its element tree, and the escaping of values inserted into request templates.
// The reader never checks that tags match, drops namespace declarations and prefixes, and reads as far as the text
// goes; it refuses only a text without any element, nesting deeper than 128 levels, and more elements or
// attributes than any real answer holds. It reads a text twice: first counting, then building the tree in blocks of
// exactly that size. The document keeps the text (a copy, or the string handed over); names, values and texts are
// positions in it, and only what needs decoding or joining (entities, several runs of text in one element) is
// written beside it. So a tree costs the text, at most as much again for decoded texts, 40 bytes per element and
// 16 per attribute, and nothing for growing lists.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korbel_ews::xml {

// An attribute as (name as written, decoded value).
using Attribut = std::pair<std::string_view, std::string_view>;

inline constexpr std::size_t max_tiefe = 128;

// The most elements and the most attributes one document may hold. The defaults lie above the largest answer
// Exchange sends to this program's requests (a batch of 20 meetings with 5,000 attendees each, the most an
// on-premises server allows by default, holds some 800,000 elements); every element costs 40 bytes and every
// attribute 16 however short its text, so that the caps keep a hostile answer of empty elements from taking more
// than some tens of megabytes.
struct Grenzen {
  std::size_t elemente = 1'000'000;
  std::size_t attribute = 1'000'000;
};

namespace intern {
struct Dokument;
class Bauer;
// A run of the document's characters: where it starts and how long it is.
struct Lage {
  std::uint32_t anfang = 0;
  std::uint32_t laenge = 0;
};
struct AttributLage {
  Lage name;
  Lage wert;
};
// Where positions point: first the text as read, then behind it what had to be decoded or joined.
struct Quellen {
  const char* text = nullptr;
  std::uint32_t text_laenge = 0;
  const char* dahinter = nullptr;

  std::string_view an(Lage lage) const {
    if (lage.laenge == 0) return {};
    if (lage.anfang < text_laenge) return {text + lage.anfang, lage.laenge};
    return {dahinter + (lage.anfang - text_laenge), lage.laenge};
  }
};
}  // namespace intern

// A text found in the tree, or none; used like a pointer to it. The text lives as long as the tree does.
class Wert {
 public:
  constexpr Wert() = default;
  constexpr Wert(std::nullptr_t) {}  // none, as from a null pointer
  constexpr explicit Wert(std::string_view text) : text_(text), da_(true) {}

  constexpr explicit operator bool() const { return da_; }
  constexpr std::string_view operator*() const { return text_; }
  constexpr const std::string_view* operator->() const { return &text_; }
  friend constexpr bool operator==(const Wert& w, std::nullptr_t) { return !w.da_; }

 private:
  std::string_view text_;
  bool da_ = false;
};

// The attributes of one element, in tag order.
class Attribute {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Attribut;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Attribut;

    iterator() = default;
    iterator(const intern::Quellen* quellen, const intern::AttributLage* lage) : quellen_(quellen), lage_(lage) {}
    Attribut operator*() const { return {quellen_->an(lage_->name), quellen_->an(lage_->wert)}; }
    iterator& operator++() { return ++lage_, *this; }
    iterator operator++(int) { return iterator(quellen_, lage_++); }
    bool operator==(const iterator& o) const { return lage_ == o.lage_; }

   private:
    const intern::Quellen* quellen_ = nullptr;
    const intern::AttributLage* lage_ = nullptr;
  };

  Attribute() = default;
  Attribute(const intern::Quellen* quellen, std::span<const intern::AttributLage> lagen)
      : quellen_(quellen), lagen_(lagen) {}
  iterator begin() const { return {quellen_, lagen_.data()}; }
  iterator end() const { return {quellen_, lagen_.data() + lagen_.size()}; }
  std::size_t size() const { return lagen_.size(); }
  bool empty() const { return lagen_.empty(); }

 private:
  const intern::Quellen* quellen_ = nullptr;
  std::span<const intern::AttributLage> lagen_;
};

// One element. Names are compared exactly (case-sensitive) against local element names; attribute names keep
// their prefix as written. Elements live in the document their root (`Baum`) holds: a `Knoten` reached from a
// root, and every text it hands out, is valid as long as a `Baum` of that document lives; a `Knoten` cannot be
// copied out of it.
class Knoten {
 public:
  Knoten() = default;

  // The local name: after the last colon of the name as written.
  std::string_view name() const;
  // All character data directly inside, decoded, untrimmed; CDATA appended as is.
  std::string_view text() const;
  std::span<const Knoten> kinder() const;
  // In tag order, values decoded, no xmlns*.
  Attribute attribute() const;

  // The first direct child with that name.
  const Knoten* kind(std::string_view name) const;
  // The direct children with that name, in order.
  std::vector<const Knoten*> alle(std::string_view name) const;
  // The first element with that name in document order, this one included (tested first).
  const Knoten* erster(std::string_view name) const;
  // Appends every element with that name, this one included, in document order (parents before children).
  void suche_in(std::string_view name, std::vector<const Knoten*>& liste) const;
  // The value of the first attribute with exactly that name.
  Wert attr(std::string_view name) const;
  // The text of the first direct child with that name, untrimmed.
  Wert text_von(std::string_view name) const;

 protected:
  Knoten(const Knoten&) = default;
  Knoten(Knoten&&) = default;
  Knoten& operator=(const Knoten&) = default;
  Knoten& operator=(Knoten&&) = default;

 private:
  friend class intern::Bauer;

  const intern::Dokument* dokument_ = nullptr;
  intern::Lage name_;
  intern::Lage text_;
  std::uint32_t kinder_anfang_ = 0;  // the first child's slot in the document's block of elements
  std::uint32_t kinder_zahl_ = 0;
  std::uint32_t attribute_anfang_ = 0;
  std::uint32_t attribute_zahl_ = 0;
};

// The root element of a read document, holding the document: every element reached from it stays valid as long as
// one `Baum` of that document lives. Copies share the document.
class Baum : public Knoten {
 public:
  Baum() = default;
  // An element of this document as the root of a `Baum` that shares the document.
  Baum teil(const Knoten& element) const;

 private:
  Baum(const Knoten& wurzel, std::shared_ptr<const intern::Dokument> dokument)
      : Knoten(wurzel), halter_(std::move(dokument)) {}
  friend class intern::Bauer;

  std::shared_ptr<const intern::Dokument> halter_;
};

// The first completed top-level element, or a German error: "kein Element im Dokument",
// "tiefer als 128 Ebenen verschachtelt (bei <NAME>)", "mehr als 1.000.000 Elemente", "mehr als 1.000.000 Attribute"
// (with the caps of `grenzen`), "länger als 2 GiB" (beyond what the tree can address).
std::expected<Baum, std::string> lesen(std::string_view text, const Grenzen& grenzen = {});
// The same without a copy: the tree keeps `text` itself (a refused text is left as it was).
std::expected<Baum, std::string> lesen(std::string&& text, const Grenzen& grenzen = {});
std::expected<Baum, std::string> lesen(const char* text, const Grenzen& grenzen = {});

// Appends `roh` to `ziel` with the five named entities and numeric character references decoded; anything it
// cannot decode (unknown names such as &nbsp;, a lone "&", invalid code points) stays literally.
void entschluesseln_in(std::string_view roh, std::string& ziel);

// `text` made safe for element content and double- or single-quoted attribute values: & < > " ' become entities,
// characters that XML 1.0 forbids (control characters other than tab, line feed and carriage return; U+FFFE,
// U+FFFF) are left out, and ill-formed UTF-8 becomes U+FFFD, so that a request never turns unreadable for the
// server.
std::string geschuetzt(std::string_view text);

}  // namespace korbel_ews::xml
