#include "basis/json/schreiber.hpp"

#include <fmt/core.h>

namespace korbel_basis::json {
namespace {

std::size_t utf8_gueltig(std::string_view s) noexcept {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n;
  unsigned char min1 = 0x80, max1 = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3;
    if (b0 == 0xe0) min1 = 0xa0;
    if (b0 == 0xed) max1 = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4;
    if (b0 == 0xf0) min1 = 0x90;
    if (b0 == 0xf4) max1 = 0x8f;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < min1 || b1 > max1) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 || b > 0xbf) return 0;
  }
  return n;
}

}  // namespace

void text_anhaengen(std::string& aus, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  aus.reserve(aus.size() + text.size() + 2);
  aus += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      const std::size_t n = utf8_gueltig(text.substr(i));
      if (n == 0) {
        aus += "\xef\xbf\xbd";
        ++i;
      } else {
        aus.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': aus += "\\\""; break;
      case '\\': aus += "\\\\"; break;
      case '\b': aus += "\\b"; break;
      case '\f': aus += "\\f"; break;
      case '\n': aus += "\\n"; break;
      case '\r': aus += "\\r"; break;
      case '\t': aus += "\\t"; break;
      default:
        if (b < 0x20) {
          aus += "\\u00";
          aus += kHex[b >> 4];
          aus += kHex[b & 0xf];
        } else {
          aus += c;
        }
    }
    ++i;
  }
  aus += '"';
}

std::string zitiert(std::string_view text) {
  std::string aus;
  text_anhaengen(aus, text);
  return aus;
}

void Schreiber::vor_wert() {
  if (nach_schluessel_) {
    nach_schluessel_ = false;
    return;
  }
  if (!offen_.empty()) {
    if (!offen_.back().leer) aus_ += ',';
    offen_.back().leer = false;
  }
}

Schreiber& Schreiber::objekt() {
  vor_wert();
  aus_ += '{';
  offen_.push_back({'}', true});
  return *this;
}

Schreiber& Schreiber::liste() {
  vor_wert();
  aus_ += '[';
  offen_.push_back({']', true});
  return *this;
}

Schreiber& Schreiber::ende() {
  if (offen_.empty()) return *this;
  aus_ += offen_.back().zu;
  offen_.pop_back();
  return *this;
}

Schreiber& Schreiber::schluessel(std::string_view name) {
  vor_wert();
  text_anhaengen(aus_, name);
  aus_ += ':';
  nach_schluessel_ = true;
  return *this;
}

Schreiber& Schreiber::text(std::string_view wert) {
  vor_wert();
  text_anhaengen(aus_, wert);
  return *this;
}

Schreiber& Schreiber::wahr(bool wert) {
  vor_wert();
  aus_ += wert ? "true" : "false";
  return *this;
}

Schreiber& Schreiber::null() {
  vor_wert();
  aus_ += "null";
  return *this;
}

Schreiber& Schreiber::zahl(std::int64_t wert) {
  vor_wert();
  aus_ += fmt::format("{}", wert);
  return *this;
}

Schreiber& Schreiber::zahl_u(std::uint64_t wert) {
  vor_wert();
  aus_ += fmt::format("{}", wert);
  return *this;
}

Schreiber& Schreiber::roh(std::string_view json) {
  vor_wert();
  aus_ += json;
  return *this;
}

}  // namespace korbel_basis::json
