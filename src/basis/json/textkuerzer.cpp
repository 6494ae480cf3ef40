#include "basis/json/textkuerzer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "basis/unicode.hpp"

namespace korbel_basis::json {

namespace {

constexpr std::size_t schluessel_hoechstens = 256;

unsigned char b(char c) { return static_cast<unsigned char>(c); }

bool leerraum(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::uint32_t hex4(const char* p) {
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    n = n * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return n;
}

// Bytes of the UTF-8 sequence a byte of 0x80 and above begins; 1 for one that begins none.
std::size_t folge_laenge(unsigned char c) {
  if (c >= 0xc2 && c <= 0xdf) return 2;
  if (c >= 0xe0 && c <= 0xef) return 3;
  if (c >= 0xf0 && c <= 0xf4) return 4;
  return 1;
}

// A byte that stands alone in a string: printable ASCII other than the quote and the backslash.
bool schlicht_byte(char c) { return b(c) >= 0x20 && b(c) < 0x80 && c != '"' && c != '\\'; }

bool zahl_byte(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// What a whole escape, escaped surrogate pair or other character of a string stands for, in UTF-8.
std::string aufgeloest(std::string_view e) {
  if (e.size() < 2 || e[0] != '\\') return std::string(e);
  switch (e[1]) {
    case 'b': return "\b";
    case 'f': return "\f";
    case 'n': return "\n";
    case 'r': return "\r";
    case 't': return "\t";
    case 'u': break;
    default: return std::string(1, e[1]);
  }
  std::uint32_t c = hex4(e.data() + 2);
  if (e.size() == 12) c = 0x10000 + ((c - 0xd800) << 10) + (hex4(e.data() + 8) - 0xdc00);
  std::string r;
  unicode::anhaengen(r, static_cast<char32_t>(c));
  return r;
}

// Whether two cuts lie in the same entry: the same member of the top object and the same first two steps.
bool gleicher_eintrag(const Textkuerzer::Schnitt& a, const Textkuerzer::Schnitt& b) {
  if (a.oben != b.oben) return false;
  const std::size_t n = std::min<std::size_t>(2, std::max(a.pfad.size(), b.pfad.size()));
  if (a.pfad.size() < n || b.pfad.size() < n) return false;
  return std::equal(a.pfad.begin(), a.pfad.begin() + static_cast<std::ptrdiff_t>(n), b.pfad.begin());
}

}  // namespace

void Textkuerzer::scheitern(std::string_view was) {
  if (fehler_.empty()) fehler_ = fmt::format("Die Antwort ist kein gültiges JSON: {} (Byte {}).", was, stelle_ + 1);
}

std::expected<void, std::string> Textkuerzer::weiter(std::string_view s) {
  if (!fehler_.empty()) return std::unexpected(fehler_);
  const std::size_t anfang = stelle_;
  std::size_t i = 0;
  while (i < s.size() && fehler_.empty()) {
    stelle_ = anfang + i;
    switch (zustand_) {
      case Zustand::Text: i += text(s.substr(i)); break;
      case Zustand::Tief: i += tief(s.substr(i)); break;
      case Zustand::Zahl: {
        std::size_t j = i;
        while (j < s.size() && zahl_byte(s[j])) ++j;
        zahl_laenge_ += j - i;
        if (!zahl_weg_ && zahl_laenge_ > g_.je_zahl) {
          // Longer than any number a reader takes: left out, as a list nested too deep is.
          aus_.resize(zahl_anfang_);
          aus_ += "null";
          zahl_weg_ = true;
        } else if (!zahl_weg_) {
          aus_.append(s.substr(i, j - i));
        }
        i = j;
        if (i < s.size()) zahl_schliessen();  // the byte after the number is taken as structure next
        break;
      }
      case Zustand::Wort:
        if (s[i] >= 'a' && s[i] <= 'z') {
          wort_ += s[i];
          aus_ += s[i];
          if (!std::string_view("true").starts_with(wort_) && !std::string_view("false").starts_with(wort_) &&
              !std::string_view("null").starts_with(wort_)) {
            scheitern("unbekanntes Wort");
          }
          ++i;
        } else if (wort_schliessen()) {
          wert_fertig();
        }
        break;
      default:
        struktur(s[i]);
        ++i;
        break;
    }
  }
  stelle_ = anfang + s.size();
  if (fehler_.empty() && aus_.size() > g_.ausgabe) {
    fehler_ = fmt::format("Die Antwort ist auch mit gekürzten Texten größer als erlaubt ({} Bytes).", g_.ausgabe);
    zu_gross_ = true;
  }
  if (!fehler_.empty()) return std::unexpected(fehler_);
  return {};
}

std::expected<void, std::string> Textkuerzer::ende() {
  if (!fehler_.empty()) return std::unexpected(fehler_);
  if (zustand_ == Zustand::Zahl) {
    zahl_schliessen();
  } else if (zustand_ == Zustand::Wort && (wort_ == "true" || wort_ == "false" || wort_ == "null")) {
    wert_fertig();
  }
  // White space alone is an empty answer, which passes as it is.
  if (zustand_ == Zustand::Fertig || (zustand_ == Zustand::Wert && ebenen_.empty())) return {};
  fehler_ = fmt::format("Die Antwort ist kein gültiges JSON: sie bricht nach {} Bytes ab.", stelle_);
  return std::unexpected(fehler_);
}

bool Textkuerzer::wort_schliessen() {
  if (wort_ == "true" || wort_ == "false" || wort_ == "null") return true;
  scheitern("unbekanntes Wort");
  return false;
}

bool Textkuerzer::in_eintrag() const noexcept {
  return g_.je_eintrag > 0 && ebenen_.size() == 3 && ebenen_[0].objekt && !ebenen_[1].objekt && ebenen_[2].objekt;
}

void Textkuerzer::wert_fertig() {
  zustand_ = ebenen_.empty() ? Zustand::Fertig : Zustand::Danach;
  if (!in_eintrag()) return;
  // A member of an entry that ends beyond the entry's bound is left out whole, but for what names the entry.
  const std::string& name = ebenen_.back().schluessel;
  if (aus_.size() - eintrag_anfang_ > g_.je_eintrag && name != "id" && name != "@removed") {
    aus_.resize(mitglied_anfang_);
    schnitt(0, 0, true);
    return;
  }
  eintrag_leer_ = false;
}

void Textkuerzer::zahl_schliessen() {
  if (zahl_weg_) schnitt(0, 0, true);
  wert_fertig();
}

void Textkuerzer::oeffnen(char c) {
  if (ebenen_.size() >= g_.tiefe) {
    tief_offen_ = 1;
    tief_text_ = false;
    tief_escape_ = false;
    zustand_ = Zustand::Tief;
    return;
  }
  aus_ += c;
  ebenen_.push_back(Ebene{c == '{', {}, 0});
  zustand_ = c == '{' ? Zustand::SchluesselOderObjektende : Zustand::WertOderListenende;
  if (in_eintrag()) {
    eintrag_anfang_ = aus_.size() - 1;
    eintrag_leer_ = true;
  }
}

void Textkuerzer::struktur(char c) {
  if (leerraum(c)) {
    aus_ += c;
    return;
  }
  switch (zustand_) {
    case Zustand::Wert:
    case Zustand::WertOderListenende:
      if (c == '{' || c == '[') {
        oeffnen(c);
      } else if (c == '"') {
        aus_ += c;
        schluessel_ = false;
        budget_ = g_.je_text;
        behalten_ = zeichen_behalten_ = zeichen_gesamt_ = 0;
        geschnitten_ = false;
        zustand_ = Zustand::Text;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        zahl_anfang_ = aus_.size();
        zahl_laenge_ = 1;
        zahl_weg_ = g_.je_zahl == 0;
        aus_ += zahl_weg_ ? std::string_view("null") : std::string_view(&c, 1);
        zustand_ = Zustand::Zahl;
      } else if (c == 't' || c == 'f' || c == 'n') {
        aus_ += c;
        wort_.assign(1, c);
        zustand_ = Zustand::Wort;
      } else if (c == ']' && zustand_ == Zustand::WertOderListenende) {
        aus_ += c;
        ebenen_.pop_back();
        wert_fertig();
      } else {
        scheitern("ein Wert fehlt");
      }
      return;
    case Zustand::SchluesselOderObjektende:
    case Zustand::Schluessel:
      if (c == '"') {
        if (zustand_ == Zustand::SchluesselOderObjektende && in_eintrag()) mitglied_anfang_ = aus_.size();
        aus_ += c;
        schluessel_ = true;
        budget_ = g_.je_schluessel;
        behalten_ = zeichen_behalten_ = zeichen_gesamt_ = 0;
        geschnitten_ = false;
        ebenen_.back().schluessel.clear();
        zustand_ = Zustand::Text;
      } else if (c == '}' && zustand_ == Zustand::SchluesselOderObjektende) {
        aus_ += c;
        ebenen_.pop_back();
        wert_fertig();
      } else {
        scheitern("ein Schlüssel fehlt");
      }
      return;
    case Zustand::Doppelpunkt:
      if (c == ':') {
        aus_ += c;
        zustand_ = Zustand::Wert;
      } else {
        scheitern("ein Doppelpunkt fehlt");
      }
      return;
    case Zustand::Danach: {
      Ebene& e = ebenen_.back();
      if (c == ',') {
        if (in_eintrag()) {
          // Members before it all left out: the entry's next member follows its opening brace directly.
          mitglied_anfang_ = aus_.size();
          if (!eintrag_leer_) aus_ += c;
        } else {
          aus_ += c;
        }
        ++e.stelle;
        zustand_ = e.objekt ? Zustand::Schluessel : Zustand::Wert;
      } else if (c == (e.objekt ? '}' : ']')) {
        aus_ += c;
        ebenen_.pop_back();
        wert_fertig();
      } else {
        scheitern("ein Komma oder eine schließende Klammer fehlt");
      }
      return;
    }
    default: scheitern("nach dem Wert folgt noch etwas"); return;
  }
}

std::size_t Textkuerzer::text(std::string_view s) {
  const std::size_t anfang = stelle_;
  std::size_t i = 0;
  while (i < s.size() && fehler_.empty()) {
    stelle_ = anfang + i;
    if (einheit_laenge_ == 0) {
      std::size_t j = i;
      while (j < s.size() && schlicht_byte(s[j])) ++j;
      if (j > i) {
        schlicht(s.substr(i, j - i));
        i = j;
        continue;
      }
      if (s[i] == '"') {
        text_schliessen();
        return i + 1;
      }
      if (b(s[i]) < 0x20) {
        scheitern("ein Steuerzeichen in einem Text");
        return i;
      }
    } else if (einheit_[0] != '\\' && (b(s[i]) & 0xc0) != 0x80) {
      // A UTF-8 sequence broken off: it passes as it came (the reader replaces it), and the byte is taken anew.
      einheit_nehmen(einheit_laenge_);
      continue;
    }
    einheit_[einheit_laenge_++] = s[i++];
    einheit_pruefen();
  }
  return i;
}

// Takes the pending bytes as one character when they are one whole: an escape, an escaped surrogate pair or a UTF-8
// sequence. The byte added last is checked.
void Textkuerzer::einheit_pruefen() {
  const std::size_t n = einheit_laenge_;
  const char c = einheit_[n - 1];
  if (einheit_[0] != '\\') {
    if (n == folge_laenge(b(einheit_[0]))) einheit_nehmen(n);
    return;
  }
  if (n == 1) return;
  if (n == 2) {
    if (c == 'u') return;
    if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') {
      einheit_nehmen(2);
    } else {
      scheitern("ein ungültiges Escape in einem Text");
    }
    return;
  }
  if ((n <= 6 || n > 8) && !hex(c)) return scheitern("ein ungültiges Escape in einem Text");
  if ((n == 7 && c != '\\') || (n == 8 && c != 'u')) return scheitern("ein Ersatzzeichen ohne sein zweites");
  if (n == 6) {
    const std::uint32_t erst = hex4(einheit_.data() + 2);
    if (erst >= 0xdc00 && erst <= 0xdfff) return scheitern("ein Ersatzzeichen ohne sein erstes");
    if (erst < 0xd800 || erst > 0xdbff) einheit_nehmen(6);
    return;
  }
  if (n == 12) {
    const std::uint32_t zweit = hex4(einheit_.data() + 8);
    if (zweit < 0xdc00 || zweit > 0xdfff) return scheitern("ein Ersatzzeichen ohne sein zweites");
    einheit_nehmen(12);
  }
}

void Textkuerzer::name_erweitern(std::string_view roh) {
  std::string& name = ebenen_.back().schluessel;
  if (name.size() >= schluessel_hoechstens) return;
  const std::string zeichen = aufgeloest(roh);
  name.append(zeichen.substr(0, schluessel_hoechstens - name.size()));
}

void Textkuerzer::schlicht(std::string_view lauf) {
  if (schluessel_) {
    std::string& name = ebenen_.back().schluessel;
    name.append(lauf.substr(0, schluessel_hoechstens - std::min(name.size(), schluessel_hoechstens)));
  }
  zeichen_gesamt_ += lauf.size();
  if (geschnitten_) return;
  const std::size_t passt = std::min(lauf.size(), budget_ - behalten_);
  aus_.append(lauf.substr(0, passt));
  behalten_ += passt;
  zeichen_behalten_ += passt;
  geschnitten_ = passt < lauf.size();
}

void Textkuerzer::einheit_nehmen(std::size_t n) {
  const std::string_view e(einheit_.data(), n);
  einheit_laenge_ = 0;
  if (schluessel_) name_erweitern(e);
  ++zeichen_gesamt_;
  if (geschnitten_ || behalten_ + n > budget_) {
    geschnitten_ = true;
    return;
  }
  aus_.append(e);
  behalten_ += n;
  ++zeichen_behalten_;
}

void Textkuerzer::text_schliessen() {
  aus_ += '"';
  if (geschnitten_) schnitt(zeichen_behalten_, zeichen_gesamt_, false);
  if (schluessel_) {
    zustand_ = Zustand::Doppelpunkt;
    return;
  }
  wert_fertig();
}

std::size_t Textkuerzer::tief(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (tief_text_) {
      if (tief_escape_) {
        tief_escape_ = false;
      } else if (c == '\\') {
        tief_escape_ = true;
      } else if (c == '"') {
        tief_text_ = false;
      }
    } else if (c == '"') {
      tief_text_ = true;
    } else if (c == '[' || c == '{') {
      ++tief_offen_;
    } else if ((c == ']' || c == '}') && --tief_offen_ == 0) {
      aus_ += "null";
      schnitt(0, 0, true);
      wert_fertig();
      return i + 1;
    }
  }
  return s.size();
}

void Textkuerzer::schnitt(std::size_t behalten, std::size_t gesamt, bool weggelassen) {
  if (rest_) return;
  Schnitt s{{}, behalten, gesamt, weggelassen};
  if (!ebenen_.empty() && ebenen_.front().objekt) s.oben = ebenen_.front().stelle;
  s.pfad.reserve(ebenen_.size());
  for (const Ebene& e : ebenen_) {
    if (e.objekt) {
      s.pfad.emplace_back(e.schluessel);
    } else {
      s.pfad.emplace_back(e.stelle);
    }
  }
  if (schnitte_.size() < g_.schnitte) {
    schnitte_.push_back(std::move(s));
    return;
  }
  // Beyond the cuts named one by one, each entry that lost something is still named once, so that none of them
  // passes for whole; past the bound of those, the rest counts as cut.
  s.weitere = true;
  if (!schnitte_.empty() && gleicher_eintrag(schnitte_.back(), s)) {
    schnitte_.back().weitere = true;
    return;
  }
  if (schnitte_.size() >= g_.schnitte + g_.eintraege) {
    rest_ = std::move(s);
    return;
  }
  schnitte_.push_back(std::move(s));
}

}  // namespace korbel_basis::json
