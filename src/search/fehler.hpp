#pragma once
// SearchError: the error of every operation of the search index (full-text and vectors), with its German
// display text. Callers show it after their own prefix ("Index: …").
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace korbel_search {

namespace fehler {
// The full-text engine failed (opening, writing, committing, reading).
struct Text {
  std::string meldung;
  friend bool operator==(const Text&, const Text&) = default;
};
// The vector library failed, or the key map could not be written.
struct Vector {
  std::string meldung;
  friend bool operator==(const Vector&, const Vector&) = default;
};
// A vector of the wrong length.
struct Dimension {
  std::uint64_t erwartet = 0;
  std::uint64_t bekommen = 0;
  friend bool operator==(const Dimension&, const Dimension&) = default;
};
// The operating system refused a file operation.
struct Io {
  std::string meldung;
  friend bool operator==(const Io&, const Io&) = default;
};
// The index directory cannot hold an index at all.
struct Dir {
  std::string meldung;
  friend bool operator==(const Dir&, const Dir&) = default;
};
}  // namespace fehler

class SearchError {
 public:
  using Art = std::variant<fehler::Text, fehler::Vector, fehler::Dimension, fehler::Io, fehler::Dir>;

  template <class T>
  requires std::is_constructible_v<Art, T&&> SearchError(T&& art)
      : art_(std::forward<T>(art)) {}  // NOLINT: implicit from each variant on purpose

  static SearchError text(std::string meldung) { return fehler::Text{std::move(meldung)}; }
  static SearchError vector(std::string meldung) { return fehler::Vector{std::move(meldung)}; }
  static SearchError dimension(std::uint64_t erwartet, std::uint64_t bekommen) {
    return fehler::Dimension{erwartet, bekommen};
  }
  static SearchError io(std::string meldung) { return fehler::Io{std::move(meldung)}; }
  static SearchError dir(std::string meldung) { return fehler::Dir{std::move(meldung)}; }

  const Art& art() const noexcept { return art_; }
  template <class T>
  bool ist() const noexcept {
    return std::holds_alternative<T>(art_);
  }
  template <class T>
  const T* als() const noexcept {
    return std::get_if<T>(&art_);
  }

  // "Volltextindex: …", "Vektorindex: …", "Falsche Vektorlänge: erwartet 64, bekommen 3", "Ein-/Ausgabe: …",
  // "Indexverzeichnis: …".
  std::string text() const;

  friend bool operator==(const SearchError&, const SearchError&) = default;

 private:
  Art art_;
};

}  // namespace korbel_search
