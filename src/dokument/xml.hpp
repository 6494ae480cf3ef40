#pragma once
// A pull reader over one XML part of an Office package: start tags, end tags and text, with a nesting limit.
// Nothing is loaded from outside, no entity but the five predefined ones is expanded, and any document type
// declaration refuses the part.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dokument/modell.hpp"

namespace korbel_dokument::xml {

// The local name: the text after the first colon, or the whole name.
std::string_view ortsname(std::string_view qualifiziert);

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attribute;
  // The value of the first attribute with that local name.
  std::optional<std::string_view> attr(std::string_view name) const;
};

struct Anfang {
  Element element;
};
struct Ende {
  std::string name;
};
// Character data as the parser holds it: valid until the next call of `weiter`, so that a long text is never
// copied before the reader knows how much of it it keeps.
struct Text {
  std::string_view text;
};
using Stueck = std::variant<Anfang, Ende, Text>;

class Leser {
 public:
  // `teil` must outlive the reader.
  Leser(std::string_view teil, std::uint64_t tiefe_grenze);
  ~Leser();
  Leser(const Leser&) = delete;
  Leser& operator=(const Leser&) = delete;

  // The next piece, none at the end of the part, or the error that ends the read.
  std::expected<std::optional<Stueck>, Fehler> weiter();

 private:
  struct Zustand;
  std::unique_ptr<Zustand> z_;
};

}  // namespace korbel_dokument::xml
