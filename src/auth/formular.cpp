#include "auth/formular.hpp"

#include "basis/unicode.hpp"

namespace korbel_auth::formular {
namespace {

int hexwert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string teil_dekodieren(std::string_view t) {
  std::string roh;
  roh.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '+') {
      roh += ' ';
    } else if (c == '%' && i + 2 < t.size() && hexwert(t[i + 1]) >= 0 && hexwert(t[i + 2]) >= 0) {
      roh += static_cast<char>(hexwert(t[i + 1]) * 16 + hexwert(t[i + 2]));
      i += 2;
    } else {
      roh += c;
    }
  }
  return korbel_basis::unicode::reparieren(roh);
}

}  // namespace

std::string kodieren(std::string_view text) {
  static constexpr char ziffern[] = "0123456789ABCDEF";
  std::string aus;
  aus.reserve(text.size());
  for (const unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      aus += static_cast<char>(c);
    } else if (c == ' ') {
      aus += '+';
    } else {
      aus += '%';
      aus += ziffern[c >> 4];
      aus += ziffern[c & 0x0F];
    }
  }
  return aus;
}

std::string serialisieren(const Paare& paare) {
  std::string aus;
  for (const auto& [name, wert] : paare) {
    if (!aus.empty()) aus += '&';
    aus += kodieren(name);
    aus += '=';
    aus += kodieren(wert);
  }
  return aus;
}

std::map<std::string, std::string> dekodieren(std::string_view text) {
  std::map<std::string, std::string> paare;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view stueck = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (stueck.empty()) continue;
    const auto gleich = stueck.find('=');
    const std::string name = teil_dekodieren(stueck.substr(0, gleich));
    const std::string wert =
        gleich == std::string_view::npos ? std::string() : teil_dekodieren(stueck.substr(gleich + 1));
    paare[name] = wert;
  }
  return paare;
}

}  // namespace korbel_auth::formular
