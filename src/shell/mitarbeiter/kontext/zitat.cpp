#include "shell/mitarbeiter/kontext/zitat.hpp"

#include <functional>

namespace korbel::mitarbeiter::kontext {

namespace {

// Longer texts are looked for by their windows at every half window: a stretch this long always holds one.
constexpr std::size_t kLang = Zitate::kFenster + Zitate::kFenster / 2 - 1;

bool leerraum(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The text with every run of white space as one blank and none at either end.
std::string gefaltet(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  bool luecke = false;
  for (const char c : text) {
    if (leerraum(c)) {
      luecke = !aus.empty();
      continue;
    }
    if (luecke) aus.push_back(' ');
    luecke = false;
    aus.push_back(c);
  }
  return aus;
}

std::size_t streuwert(std::string_view s) { return std::hash<std::string_view>{}(s); }

}  // namespace

Zitate::Zitate(std::string_view nachricht) : nachricht_(gefaltet(nachricht)) {
  const std::string_view n = nachricht_;
  for (std::size_t i = 0; i + kFenster <= n.size(); ++i) fenster_.insert(streuwert(n.substr(i, kFenster)));
}

bool Zitate::zitiert(std::string_view text) const {
  const std::string t = gefaltet(text);
  if (t.size() < kKuerzest) return false;
  const std::string_view n = nachricht_;
  if (t.size() <= kLang) return n.find(t) != std::string_view::npos;
  const std::string_view s = t;
  for (std::size_t i = 0; i + kFenster <= s.size(); i += kFenster / 2) {
    const std::string_view stueck = s.substr(i, kFenster);
    if (fenster_.contains(streuwert(stueck)) && n.find(stueck) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace korbel::mitarbeiter::kontext
