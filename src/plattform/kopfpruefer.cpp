#include "plattform/kopfpruefer.hpp"

#include <algorithm>
#include <array>

namespace korbel_plattform {

namespace {

// The methods the server library reads (it refuses any other after the whole head).
constexpr std::array<std::string_view, 10> kMethoden{"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                     "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
constexpr std::array<std::string_view, 2> kVersionen{"HTTP/1.1\r\n", "HTTP/1.0\r\n"};
constexpr std::size_t kZielHoechstens = 8192;
constexpr std::size_t kNameHoechstens = 256;

template <std::size_t N>
bool anfang_von(const std::array<std::string_view, N>& liste, std::string_view stueck) {
  return std::ranges::any_of(liste, [&](std::string_view w) { return w.starts_with(stueck); });
}

bool token_zeichen(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

void Kopfpruefer::neu() {
  teil_ = Teil::methode;
  stueck_.clear();
  laenge_ = 0;
}

Kopfpruefer::Stand Kopfpruefer::stand() const {
  if (teil_ == Teil::fertig) return Stand::fertig;
  if (teil_ == Teil::kaputt) return Stand::kaputt;
  return Stand::weiter;
}

Kopfpruefer::Stand Kopfpruefer::nehmen(std::string_view bytes) {
  for (const char c : bytes) {
    if (teil_ == Teil::fertig || teil_ == Teil::kaputt) break;
    if (!schritt(static_cast<unsigned char>(c))) teil_ = Teil::kaputt;
  }
  return stand();
}

bool Kopfpruefer::schritt(unsigned char c) {
  switch (teil_) {
    case Teil::methode:
      if (c == ' ') {
        if (std::ranges::find(kMethoden, stueck_) == kMethoden.end()) return false;
        teil_ = Teil::ziel;
        laenge_ = 0;
        return true;
      }
      stueck_.push_back(static_cast<char>(c));
      return anfang_von(kMethoden, stueck_);
    case Teil::ziel:
      if (c == ' ') {
        if (laenge_ == 0) return false;
        teil_ = Teil::version;
        stueck_.clear();
        return true;
      }
      return c > 0x20 && c < 0x7F && ++laenge_ <= kZielHoechstens;
    case Teil::version:
      stueck_.push_back(static_cast<char>(c));
      if (!anfang_von(kVersionen, stueck_)) return false;
      if (stueck_.size() == kVersionen.front().size()) {
        teil_ = Teil::name;
        laenge_ = 0;
      }
      return true;
    case Teil::name:
      if (c == '\r' && laenge_ == 0) {
        teil_ = Teil::kopfende;
        return true;
      }
      if (c == ':') {
        teil_ = Teil::wert;
        return laenge_ > 0;
      }
      // A blank or tab at the start of a line would continue the previous one, which HTTP/1.1 no longer allows.
      return token_zeichen(c) && ++laenge_ <= kNameHoechstens;
    case Teil::wert:
      if (c == '\r') {
        teil_ = Teil::zeilenende;
        return true;
      }
      // A header line ended by a line feed alone: read as a line (so that no line slips past the checks); only the
      // empty line must be a whole CR LF.
      if (c == '\n') {
        teil_ = Teil::name;
        laenge_ = 0;
        return true;
      }
      return c == '\t' || (c >= 0x20 && c != 0x7F);
    case Teil::zeilenende:
      teil_ = Teil::name;
      laenge_ = 0;
      return c == '\n';
    case Teil::kopfende: teil_ = Teil::fertig; return c == '\n';
    case Teil::fertig:
    case Teil::kaputt: break;
  }
  return true;
}

}  // namespace korbel_plattform
