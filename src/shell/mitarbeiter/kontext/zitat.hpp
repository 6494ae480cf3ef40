#pragma once
// Whether a user's message quotes a stored text. A marked text the request leaves out (too large for the memory
// budget, or a round the history has no room for) still reaches the model when the user's message quotes it, so
// the request's mark looks for such quotes too.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace korbel::mitarbeiter::kontext {

class Zitate {
 public:
  // Texts shorter than this are words anyone may write, not a quote.
  static constexpr std::size_t kKuerzest = 12;
  // A longer text counts as quoted when one of its windows of this many bytes, taken every half window, stands in
  // the message: a quoted stretch of 95 bytes or more always holds one.
  static constexpr std::size_t kFenster = 64;

  explicit Zitate(std::string_view nachricht);
  // Whether the message holds all of `text` or, for a text longer than 95 bytes, a stretch of it; runs of white
  // space count as one blank on both sides.
  bool zitiert(std::string_view text) const;

 private:
  std::string nachricht_;
  std::unordered_set<std::size_t> fenster_;  // hashes of every window of the message
};

}  // namespace korbel::mitarbeiter::kontext
