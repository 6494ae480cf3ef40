#pragma once
// Canonical compact JSON writing: no white space, keys in the order the caller writes them, strings with the
// standard escapes and non-ASCII characters as UTF-8. Bytes that are not valid UTF-8 are written as U+FFFD so
// that the output is always valid JSON.
#include <concepts>
#include <type_traits>
#include <utility>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korbel_basis::json {

// Appends `text` as a quoted JSON string.
void text_anhaengen(std::string& aus, std::string_view text);
// `text` as a quoted JSON string.
std::string zitiert(std::string_view text);

// Builds one JSON text; commas and colons are placed automatically.
//   Schreiber s; s.objekt().schluessel("id").text("A1").schluessel("read").wahr(true).ende();
class Schreiber {
 public:
  Schreiber& objekt();
  Schreiber& liste();
  // Closes the innermost open object or list.
  Schreiber& ende();
  Schreiber& schluessel(std::string_view name);
  Schreiber& text(std::string_view wert);
  Schreiber& wahr(bool wert);
  Schreiber& null();
  Schreiber& zahl(std::int64_t wert);
  Schreiber& zahl_u(std::uint64_t wert);
  template <std::integral T>
  requires(!std::same_as<T, bool>) Schreiber& zahl(T wert) {
    if constexpr (std::is_signed_v<T>) {
      return zahl(static_cast<std::int64_t>(wert));
    } else {
      return zahl_u(static_cast<std::uint64_t>(wert));
    }
  }
  // Already serialised JSON, inserted as one value.
  Schreiber& roh(std::string_view json);

  const std::string& ergebnis() const& noexcept { return aus_; }
  std::string ergebnis() && noexcept { return std::move(aus_); }

 private:
  void vor_wert();
  std::string aus_;
  struct Ebene {
    char zu;    // closing bracket
    bool leer;  // nothing written yet
  };
  std::vector<Ebene> offen_;
  bool nach_schluessel_ = false;
};

}  // namespace korbel_basis::json
