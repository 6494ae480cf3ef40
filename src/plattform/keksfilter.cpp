#include "plattform/keksfilter.hpp"

namespace korbel_plattform {

namespace {

constexpr std::string_view kKeks = "cookie:";

char klein(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `anfang` is how "Cookie:" begins, in any case.
bool keks_beginn(std::string_view anfang) {
  if (anfang.size() > kKeks.size()) return false;
  for (std::size_t i = 0; i < anfang.size(); ++i) {
    if (klein(anfang[i]) != kKeks[i]) return false;
  }
  return true;
}

}  // namespace

Keksfilter::Keksfilter(std::string name, std::size_t laenge) : name_(std::move(name)), laenge_(laenge) {}

void Keksfilter::neu() {
  art_ = Art::Durch;  // the request line
  anfang_.clear();
  paar_.clear();
  zu_lang_ = false;
}

void Keksfilter::paar_beenden(std::string& aus) {
  while (!paar_.empty() && (paar_.back() == ' ' || paar_.back() == '\t')) paar_.pop_back();
  if (!zu_lang_ && paar_.size() > name_.size() + 1 && paar_.starts_with(name_) && paar_[name_.size()] == '=') {
    aus += "Cookie: ";
    aus += paar_;
    aus += "\r\n";
  }
  paar_.clear();
  zu_lang_ = false;
}

std::size_t Keksfilter::nehmen(std::string_view roh, std::string& aus) {
  std::size_t i = 0;
  while (i < roh.size() && art_ != Art::Fertig) {
    const char c = roh[i++];
    switch (art_) {
      case Art::Durch:
        aus += c;
        if (c == '\n') art_ = Art::Zeilenanfang;
        break;
      case Art::Zeilenanfang:
        anfang_ += c;
        if (anfang_ == "\r\n") {
          aus += anfang_;
          anfang_.clear();
          art_ = Art::Fertig;
        } else if (anfang_ == "\r") {
          // may be the empty line
        } else if (keks_beginn(anfang_)) {
          if (anfang_.size() == kKeks.size()) {
            anfang_.clear();
            art_ = Art::Keks;
          }
        } else {
          aus += anfang_;
          art_ = c == '\n' ? Art::Zeilenanfang : Art::Durch;
          anfang_.clear();
        }
        break;
      case Art::Keks:
        if (c == ';' || c == '\n') {
          paar_beenden(aus);
          if (c == '\n') art_ = Art::Zeilenanfang;
        } else if (c == '\r' || ((c == ' ' || c == '\t') && paar_.empty())) {
          // blanks before a pair, the line's end
        } else if (paar_.size() < name_.size() + 1 + laenge_) {
          paar_ += c;
        } else {
          zu_lang_ = true;
        }
        break;
      case Art::Fertig: break;
    }
  }
  return i;
}

}  // namespace korbel_plattform
