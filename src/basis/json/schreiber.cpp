#include "basis/json/schreiber.hpp"

#include "basis/unicode.hpp"
#include <fmt/core.h>

namespace korbel_basis::json {
namespace {}  // namespace

void text_anhaengen(std::string& aus, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  aus.reserve(aus.size() + text.size() + 2);
  aus += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // A run of characters that stand as they are goes in with one append.
    std::size_t ende = i;
    while (ende < text.size()) {
      const auto b = static_cast<unsigned char>(text[ende]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++ende;
    }
    aus.append(text.data() + i, ende - i);
    i = ende;
    if (i == text.size()) break;
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      const std::size_t n = unicode::utf8_laenge(text.substr(i));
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
