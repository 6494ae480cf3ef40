#include "ews/xml.hpp"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "basis/unicode.hpp"

namespace korbel_ews::xml {

namespace {

namespace unicode = korbel_basis::unicode;
constexpr auto npos = std::string_view::npos;

bool ist_leerraum(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lokaler_name(std::string_view name) {
  const auto doppelpunkt = name.rfind(':');
  return std::string(doppelpunkt == npos ? name : name.substr(doppelpunkt + 1));
}

bool behalten(std::string_view attributname) {
  return !attributname.empty() && !(attributname.size() >= 5 && attributname.starts_with("xmlns"));
}

// Digits of a character reference; an optional leading "+" is allowed, a lone sign or overflow is not.
std::optional<std::uint32_t> zahl(std::string_view ziffern, int basis) {
  if (ziffern.starts_with('+')) ziffern.remove_prefix(1);
  if (ziffern.empty()) return std::nullopt;
  std::uint32_t wert = 0;
  const auto [ende, fehler] = std::from_chars(ziffern.data(), ziffern.data() + ziffern.size(), wert, basis);
  if (fehler != std::errc{} || ende != ziffern.data() + ziffern.size()) return std::nullopt;
  return wert;
}

bool referenz_anhaengen(std::string_view name, std::string& ziel) {
  if (name == "lt") return ziel += '<', true;
  if (name == "gt") return ziel += '>', true;
  if (name == "amp") return ziel += '&', true;
  if (name == "quot") return ziel += '"', true;
  if (name == "apos") return ziel += '\'', true;
  if (!name.starts_with('#')) return false;
  name.remove_prefix(1);
  std::optional<std::uint32_t> code;
  if (name.starts_with('x') || name.starts_with('X')) {
    code = zahl(name.substr(1), 16);
  } else {
    code = zahl(name, 10);
  }
  if (!code || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return false;
  unicode::anhaengen(ziel, static_cast<char32_t>(*code));
  return true;
}

class Leser {
 public:
  explicit Leser(std::string_view text) : t_(text) {}

  std::expected<Knoten, std::string> lesen() {
    while (i_ < t_.size()) {
      if (t_[i_] != '<') {
        text_lesen();
        continue;
      }
      const std::size_t rest = t_.size() - i_;
      if (rest >= 2 && t_[i_ + 1] == '?') {
        ueberspringen_bis("?>");
      } else if (rest >= 4 && t_.substr(i_, 4) == "<!--") {
        ueberspringen_bis("-->");
      } else if (rest >= 9 && t_.substr(i_, 9) == "<![CDATA[") {
        cdata_lesen();
      } else if (rest >= 2 && t_[i_ + 1] == '!') {
        ueberspringen_bis(">");
      } else if (rest >= 2 && t_[i_ + 1] == '/') {
        ueberspringen_bis(">");
        if (!offen_.empty()) schliessen();
      } else if (auto ok = start_tag_lesen(); !ok) {
        return std::unexpected(ok.error());
      }
    }
    while (!offen_.empty()) schliessen();
    if (!wurzel_) return std::unexpected(std::string("kein Element im Dokument"));
    return std::move(*wurzel_);
  }

 private:
  // Skips up to and including `ende`, searched from the current "<", or to the end of the text.
  void ueberspringen_bis(std::string_view ende) {
    const auto pos = t_.find(ende, i_);
    i_ = pos == npos ? t_.size() : pos + ende.size();
  }

  void text_lesen() {
    auto ende = t_.find('<', i_);
    if (ende == npos) ende = t_.size();
    if (!offen_.empty()) entschluesseln_in(t_.substr(i_, ende - i_), offen_.back().text);
    i_ = ende;
  }

  void cdata_lesen() {
    const std::size_t anfang = i_ + 9;
    const auto ende = t_.find("]]>", anfang);
    const std::size_t inhalt_ende = ende == npos ? t_.size() : ende;
    if (!offen_.empty()) offen_.back().text.append(t_.substr(anfang, inhalt_ende - anfang));
    i_ = ende == npos ? t_.size() : ende + 3;
  }

  std::expected<void, std::string> start_tag_lesen() {
    std::size_t j = i_ + 1;
    while (j < t_.size() && !ist_leerraum(t_[j]) && t_[j] != '/' && t_[j] != '>') ++j;
    Knoten knoten;
    knoten.name = lokaler_name(t_.substr(i_ + 1, j - i_ - 1));
    bool selbstschliessend = false;
    while (j < t_.size() && t_[j] != '>') {
      const char c = t_[j];
      if (ist_leerraum(c)) {
        ++j;
        continue;
      }
      if (c == '/') {
        selbstschliessend = true;
        ++j;
        continue;
      }
      const std::size_t name_anfang = j;
      while (j < t_.size() && !ist_leerraum(t_[j]) && t_[j] != '/' && t_[j] != '=' && t_[j] != '>') ++j;
      const std::string_view name = t_.substr(name_anfang, j - name_anfang);
      std::string wert;
      std::size_t k = j;
      while (k < t_.size() && ist_leerraum(t_[k])) ++k;
      if (k < t_.size() && t_[k] == '=') {
        j = ++k;  // without a quote, reading goes on right after the "=" (an unquoted value reads as a name)
        while (k < t_.size() && ist_leerraum(t_[k])) ++k;
        if (k < t_.size() && (t_[k] == '"' || t_[k] == '\'')) {
          const auto schluss = t_.find(t_[k], k + 1);
          const std::size_t wert_ende = schluss == npos ? t_.size() : schluss;
          entschluesseln_in(t_.substr(k + 1, wert_ende - k - 1), wert);
          j = schluss == npos ? t_.size() : schluss + 1;
        }
      } else {
        j = k;
      }
      if (behalten(name)) knoten.attribute.emplace_back(std::string(name), std::move(wert));
    }
    i_ = j < t_.size() ? j + 1 : t_.size();

    if (selbstschliessend) {
      ablegen(std::move(knoten));
      return {};
    }
    if (offen_.size() >= max_tiefe) {
      return std::unexpected(fmt::format("tiefer als 128 Ebenen verschachtelt (bei <{}>)", knoten.name));
    }
    offen_.push_back(std::move(knoten));
    return {};
  }

  void schliessen() {
    Knoten knoten = std::move(offen_.back());
    offen_.pop_back();
    ablegen(std::move(knoten));
  }

  // A completed element joins the innermost open one; at top level only the first becomes the root.
  void ablegen(Knoten knoten) {
    if (!offen_.empty()) {
      offen_.back().kinder.push_back(std::move(knoten));
    } else if (!wurzel_) {
      wurzel_ = std::move(knoten);
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::vector<Knoten> offen_;
  std::optional<Knoten> wurzel_;
};

}  // namespace

const Knoten* Knoten::kind(std::string_view gesucht) const {
  for (const auto& k : kinder) {
    if (k.name == gesucht) return &k;
  }
  return nullptr;
}

std::vector<const Knoten*> Knoten::alle(std::string_view gesucht) const {
  std::vector<const Knoten*> liste;
  for (const auto& k : kinder) {
    if (k.name == gesucht) liste.push_back(&k);
  }
  return liste;
}

const Knoten* Knoten::erster(std::string_view gesucht) const {
  if (name == gesucht) return this;
  for (const auto& k : kinder) {
    if (const Knoten* treffer = k.erster(gesucht)) return treffer;
  }
  return nullptr;
}

void Knoten::suche_in(std::string_view gesucht, std::vector<const Knoten*>& liste) const {
  if (name == gesucht) liste.push_back(this);
  for (const auto& k : kinder) k.suche_in(gesucht, liste);
}

const std::string* Knoten::attr(std::string_view gesucht) const {
  for (const auto& [n, w] : attribute) {
    if (n == gesucht) return &w;
  }
  return nullptr;
}

const std::string* Knoten::text_von(std::string_view gesucht) const {
  const Knoten* k = kind(gesucht);
  return k == nullptr ? nullptr : &k->text;
}

std::expected<Knoten, std::string> lesen(std::string_view text) { return Leser(text).lesen(); }

void entschluesseln_in(std::string_view roh, std::string& ziel) {
  std::size_t i = 0;
  while (i < roh.size()) {
    const auto amp = roh.find('&', i);
    if (amp == npos) {
      ziel.append(roh.substr(i));
      return;
    }
    ziel.append(roh.substr(i, amp - i));
    // A reference name has at most 11 characters; looking no further keeps many lone "&" linear.
    const auto semikolon = roh.substr(amp + 1, 12).find(';');
    if (semikolon == npos || !referenz_anhaengen(roh.substr(amp + 1, semikolon), ziel)) {
      ziel += '&';
      i = amp + 1;
      continue;
    }
    i = amp + 1 + semikolon + 1;
  }
}

std::string geschuetzt(std::string_view text) {
  std::string r;
  r.reserve(text.size() + text.size() / 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const auto s = unicode::naechster_skalar(text, i);
      if (!s.gueltig) {
        unicode::anhaengen(r, unicode::ersatzzeichen);
      } else if (s.wert != 0xFFFE && s.wert != 0xFFFF) {
        r.append(text.substr(i, s.laenge));
      }
      i += s.laenge;
      continue;
    }
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&apos;"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') r += c;
    }
    ++i;
  }
  return r;
}

}  // namespace korbel_ews::xml
