#include "basis/base64.hpp"

#include <array>
#include <cstdint>

namespace korbel_basis::base64 {
namespace {

constexpr std::string_view standard_ziffern = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_ziffern = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t ungueltig = 0xFF;

constexpr std::array<std::uint8_t, 256> rueckwaerts(std::string_view ziffern) {
  std::array<std::uint8_t, 256> tabelle{};
  tabelle.fill(ungueltig);
  for (std::size_t i = 0; i < ziffern.size(); ++i)
    tabelle[static_cast<unsigned char>(ziffern[i])] = static_cast<std::uint8_t>(i);
  return tabelle;
}

constexpr auto standard_tabelle = rueckwaerts(standard_ziffern);
constexpr auto url_tabelle = rueckwaerts(url_ziffern);

bool ist_ascii_leerraum(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

void anhaengen(std::string& aus, std::string_view bytes, Kodieroptionen optionen) {
  const std::string_view z = optionen.alphabet == Alphabet::url ? url_ziffern : standard_ziffern;
  // Written through a pointer into room made once: a byte at a time through the string would check its capacity
  // for every digit, and a MIME text with attachments is tens of megabytes.
  const std::size_t vorher = aus.size();
  aus.resize(vorher + (bytes.size() + 2) / 3 * 4);
  char* p = aus.data() + vorher;
  std::size_t i = 0;
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    *p++ = z[(n >> 18) & 63];
    *p++ = z[(n >> 12) & 63];
    *p++ = z[(n >> 6) & 63];
    *p++ = z[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t n = (b(i) << 16) | (rest == 2 ? b(i + 1) << 8 : 0);
    *p++ = z[(n >> 18) & 63];
    *p++ = z[(n >> 12) & 63];
    if (rest == 2) *p++ = z[(n >> 6) & 63];
    if (optionen.auffuellen) {
      *p++ = '=';
      if (rest == 1) *p++ = '=';
    }
  }
  aus.resize(static_cast<std::size_t>(p - aus.data()));
}

std::string kodieren(std::string_view bytes, Kodieroptionen optionen) {
  std::string aus;
  anhaengen(aus, bytes, optionen);
  return aus;
}

std::optional<std::string> dekodieren(std::string_view text, Dekodieroptionen optionen) {
  std::string ohne_leerraum;
  if (optionen.leerraum_ignorieren) {
    ohne_leerraum.reserve(text.size());
    for (char c : text) {
      if (!ist_ascii_leerraum(c)) ohne_leerraum += c;
    }
    text = ohne_leerraum;
  }

  std::size_t fuell = 0;
  while (fuell < text.size() && text[text.size() - 1 - fuell] == '=') ++fuell;
  if (fuell > 2) return std::nullopt;
  switch (optionen.auffuellung) {
    case Auffuellung::pflicht:
      if (text.size() % 4 != 0) return std::nullopt;
      break;
    case Auffuellung::verboten:
      if (fuell != 0) return std::nullopt;
      break;
    case Auffuellung::beliebig:
      if (fuell != 0 && text.size() % 4 != 0) return std::nullopt;
      break;
  }
  const std::string_view daten = text.substr(0, text.size() - fuell);
  if (daten.size() % 4 == 1) return std::nullopt;
  // With a length that is a multiple of four, padding is only right when it completes a partial group.
  if (fuell != 0 && daten.size() % 4 == 0) return std::nullopt;

  const auto& tabelle = optionen.alphabet == Alphabet::url ? url_tabelle : standard_tabelle;
  // Whole groups of four digits give three bytes each; the rest (two or three digits) one or two.
  const std::size_t gruppen = daten.size() / 4, rest = daten.size() % 4;
  std::string aus;
  aus.resize(gruppen * 3 + (rest == 0 ? 0 : rest - 1));
  const auto* q = reinterpret_cast<const unsigned char*>(daten.data());
  char* z = aus.data();
  for (std::size_t i = 0; i < gruppen; ++i, q += 4, z += 3) {
    const std::uint32_t a = tabelle[q[0]], b = tabelle[q[1]], c = tabelle[q[2]], d = tabelle[q[3]];
    // Digits are below 64; the mark of a character outside the alphabet has the high bits set.
    if (((a | b | c | d) & 0xC0) != 0) return std::nullopt;
    const std::uint32_t w = a << 18 | b << 12 | c << 6 | d;
    z[0] = static_cast<char>(w >> 16);
    z[1] = static_cast<char>(w >> 8 & 0xFF);
    z[2] = static_cast<char>(w & 0xFF);
  }
  if (rest != 0) {
    std::uint32_t w = 0;
    for (std::size_t i = 0; i < rest; ++i) {
      const std::uint8_t wert = tabelle[q[i]];
      if (wert == ungueltig) return std::nullopt;
      w = w << 6 | wert;
    }
    // Two digits carry one byte and four unused bits, three digits two bytes and two unused bits.
    const int ungenutzt = rest == 2 ? 4 : 2;
    // The unused bits must be zero; otherwise two different texts would decode to the same bytes.
    if (optionen.restbits_pruefen && (w & ((1U << ungenutzt) - 1)) != 0) return std::nullopt;
    w >>= ungenutzt;
    if (rest == 3) {
      z[0] = static_cast<char>(w >> 8);
      z[1] = static_cast<char>(w & 0xFF);
    } else {
      z[0] = static_cast<char>(w & 0xFF);
    }
  }
  return aus;
}

}  // namespace korbel_basis::base64

namespace korbel_basis::hex {
namespace {

int ziffer_wert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string kodieren(std::string_view bytes) {
  static constexpr char ziffern[] = "0123456789abcdef";
  std::string aus;
  aus.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    aus += ziffern[b >> 4];
    aus += ziffern[b & 0xF];
  }
  return aus;
}

std::optional<std::string> dekodieren(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string aus;
  aus.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hoch = ziffer_wert(text[i]);
    const int tief = ziffer_wert(text[i + 1]);
    if (hoch < 0 || tief < 0) return std::nullopt;
    aus += static_cast<char>((hoch << 4) | tief);
  }
  return aus;
}

}  // namespace korbel_basis::hex
