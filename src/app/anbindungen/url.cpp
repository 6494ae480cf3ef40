#include "app/anbindungen/url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace korbel_app::anbindungen {
namespace {

constexpr std::string_view kUnvollstaendig = "Bitte eine vollständige HTTP(S)-Basisadresse eingeben.";
constexpr std::string_view kZusatz = "Zugangsdaten, Parameter und Fragmente gehören nicht in die Basisadresse.";

constexpr char kHex[] = "0123456789ABCDEF";

void prozent(std::string& aus, unsigned char c) {
  aus += '%';
  aus += kHex[c >> 4];
  aus += kHex[c & 15];
}

// The path percent-encode set of the URL standard.
bool im_pfadsatz(unsigned char c) {
  return c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
         c == '{' || c == '}';
}

std::string klein(std::string_view t) {
  std::string k(t);
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
  return k;
}

bool host_zeichen_gut(std::string_view host) {
  constexpr std::string_view verboten = " #%/:<>?@[\\]^|\t\r\n";
  return !host.empty() && std::none_of(host.begin(), host.end(), [&](char c) {
    return verboten.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

bool ipv6_gut(std::string_view innen) {
  return !innen.empty() && std::all_of(innen.begin(), innen.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
  });
}

// The path with "." and ".." segments resolved and characters outside the path set encoded.
std::string pfad_normal(std::string_view roh) {
  std::vector<std::string> teile;
  std::size_t anfang = 1;  // after the leading "/"
  while (true) {
    auto ende = roh.find('/', anfang);
    auto seg = roh.substr(anfang, ende == std::string_view::npos ? std::string_view::npos : ende - anfang);
    const auto k = klein(seg);
    const bool letztes = ende == std::string_view::npos;
    if (k == ".." || k == ".%2e" || k == "%2e." || k == "%2e%2e") {
      if (!teile.empty()) teile.pop_back();
      if (letztes) teile.emplace_back();
    } else if (k == "." || k == "%2e") {
      if (letztes) teile.emplace_back();
    } else {
      std::string s;
      for (unsigned char c : seg) {
        if (im_pfadsatz(c))
          prozent(s, c);
        else
          s += static_cast<char>(c);
      }
      teile.push_back(std::move(s));
    }
    if (letztes) break;
    anfang = ende + 1;
  }
  std::string pfad;
  for (const auto& t : teile) pfad += "/" + t;
  return pfad.empty() ? "/" : pfad;
}

}  // namespace

Ergebnis<Adresse> adresse_lesen(std::string_view text) {
  // Leading and trailing C0 controls and spaces are dropped, tabs and line breaks removed, as browsers do.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string t;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') t += c;
  }
  auto doppelpunkt = t.find(':');
  if (doppelpunkt == std::string::npos || doppelpunkt == 0 || !std::isalpha(static_cast<unsigned char>(t[0]))) {
    return std::unexpected(std::string(kUnvollstaendig));
  }
  for (std::size_t i = 1; i < doppelpunkt; ++i) {
    const char c = t[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return std::unexpected(std::string(kUnvollstaendig));
    }
  }
  Adresse a;
  a.schema = klein(std::string_view(t).substr(0, doppelpunkt));
  std::string rest = t.substr(doppelpunkt + 1);
  const bool besonders = a.schema == "http" || a.schema == "https" || a.schema == "ftp" || a.schema == "ws" ||
                         a.schema == "wss" || a.schema == "file";
  if (besonders) std::replace(rest.begin(), rest.end(), '\\', '/');
  if (rest.find_first_of("?#") != std::string::npos) return std::unexpected(std::string(kZusatz));
  std::size_t schraeg = 0;
  while (schraeg < rest.size() && rest[schraeg] == '/') ++schraeg;
  if (!besonders && schraeg < 2) return std::unexpected(std::string(kZusatz));  // no host
  if (besonders && schraeg == 0) return std::unexpected(std::string(kUnvollstaendig));
  rest = rest.substr(schraeg);
  const auto autoritaet_ende = rest.find('/');
  std::string autoritaet = rest.substr(0, autoritaet_ende);
  std::string pfad = autoritaet_ende == std::string::npos ? "/" : rest.substr(autoritaet_ende);
  if (auto at = autoritaet.rfind('@'); at != std::string::npos) {
    if (at > 0) return std::unexpected(std::string(kZusatz));
    autoritaet = autoritaet.substr(1);
  }
  std::string host;
  std::string port;
  if (autoritaet.starts_with('[')) {
    auto zu = autoritaet.find(']');
    if (zu == std::string::npos || !ipv6_gut(std::string_view(autoritaet).substr(1, zu - 1))) {
      return std::unexpected(std::string(kUnvollstaendig));
    }
    host = klein(autoritaet.substr(0, zu + 1));
    auto nach = autoritaet.substr(zu + 1);
    if (!nach.empty()) {
      if (nach[0] != ':') return std::unexpected(std::string(kUnvollstaendig));
      port = nach.substr(1);
    }
  } else {
    auto p = autoritaet.find(':');
    host = klein(autoritaet.substr(0, p));
    if (p != std::string::npos) port = autoritaet.substr(p + 1);
    if (host.empty()) {
      return std::unexpected(std::string(besonders ? kUnvollstaendig : kZusatz));
    }
    if (!host_zeichen_gut(host)) return std::unexpected(std::string(kUnvollstaendig));
  }
  if (!port.empty()) {
    unsigned wert = 0;
    auto [ende, fehler] = std::from_chars(port.data(), port.data() + port.size(), wert);
    if (fehler != std::errc{} || ende != port.data() + port.size() || wert > 65535) {
      return std::unexpected(std::string(kUnvollstaendig));
    }
    port = std::to_string(wert);
    if ((a.schema == "http" && wert == 80) || (a.schema == "https" && wert == 443)) port.clear();
  }
  a.host = host;
  a.pfad = pfad_normal(pfad);
  a.text = a.schema + "://" + host + (port.empty() ? "" : ":" + port) + a.pfad;
  return a;
}

void segment_anhaengen(std::string& pfad, std::string_view segment) {
  pfad += '/';
  for (unsigned char c : segment) {
    if (im_pfadsatz(c) || c == '/' || c == '%')
      prozent(pfad, c);
    else
      pfad += static_cast<char>(c);
  }
}

void formular_anhaengen(std::string& aus, std::string_view text) {
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
      aus += static_cast<char>(c);
    else if (c == ' ')
      aus += '+';
    else
      prozent(aus, c);
  }
}

}  // namespace korbel_app::anbindungen
