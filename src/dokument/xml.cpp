#include "dokument/xml.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <mutex>

namespace korbel_dokument::xml {

std::string_view ortsname(std::string_view qualifiziert) {
  auto doppelpunkt = qualifiziert.find(':');
  return doppelpunkt == std::string_view::npos ? qualifiziert : qualifiziert.substr(doppelpunkt + 1);
}

std::optional<std::string_view> Element::attr(std::string_view gesucht) const {
  for (const auto& [n, w] : attribute) {
    if (n == gesucht) return std::string_view(w);
  }
  return std::nullopt;
}

namespace {

// A document type declaration is refused before the parser sees it, in 8-bit and in both 16-bit encodings, so
// that no declaration (entities, external subsets) is ever processed.
bool hat_dokumenttyp(std::string_view teil) {
  static constexpr std::string_view kMuster = "<!DOCTYPE";
  if (teil.find(kMuster) != std::string_view::npos) return true;
  for (int versatz = 0; versatz < 2; ++versatz) {
    std::string breit;
    for (char c : kMuster) {
      if (versatz == 0) {
        breit.push_back(c);
        breit.push_back('\0');
      } else {
        breit.push_back('\0');
        breit.push_back(c);
      }
    }
    if (teil.find(breit) != std::string_view::npos) return true;
  }
  return false;
}

std::string_view als_text(const xmlChar* t) {
  return t == nullptr ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(t));
}

bool zeichen_zulaessig(std::uint64_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of the reference at `pos` (which holds "&") when the reader skips it — an entity other than the five
// predefined ones, or a character reference to no XML character — else 0.
std::size_t uebergehbar(std::string_view t, std::size_t pos) {
  const auto ende = t.find(';', pos + 1);
  if (ende == std::string_view::npos || ende - pos > 64) return 0;
  const auto name = t.substr(pos + 1, ende - pos - 1);
  if (name.empty()) return 0;
  if (name == "lt" || name == "gt" || name == "quot" || name == "apos" || name == "amp") return 0;
  if (name[0] == '#') {
    const bool hex = name.size() > 1 && name[1] == 'x';
    const auto ziffern = name.substr(hex ? 2 : 1);
    if (ziffern.empty()) return 0;
    std::uint64_t wert = 0;
    for (char c : ziffern) {
      int z = -1;
      if (c >= '0' && c <= '9') z = c - '0';
      if (hex && c >= 'a' && c <= 'f') z = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') z = c - 'A' + 10;
      if (z < 0) return 0;  // malformed: the parser reports it
      wert = std::min<std::uint64_t>(wert * (hex ? 16 : 10) + static_cast<std::uint64_t>(z), 0x110000);
    }
    return zeichen_zulaessig(wert) ? 0 : ende - pos + 1;
  }
  for (char c : name) {
    if (c == '&' || c == '<' || c == '>' || c == ' ' || c == '"' || c == '\'') return 0;
  }
  return ende - pos + 1;
}

// The part without the references the reader skips; none when it has none. Comments, processing instructions
// and CDATA sections are left alone, as an ampersand there is plain text. 16-bit parts are taken as they are.
std::optional<std::string> ohne_uebergangene(std::string_view t) {
  if (t.starts_with("\xFF\xFE") || t.starts_with("\xFE\xFF") || (t.size() > 1 && (t[0] == '\0' || t[1] == '\0'))) {
    return std::nullopt;
  }
  std::optional<std::string> aus;
  std::size_t kopiert = 0;
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '<') {
      std::string_view bis;
      if (t.compare(i, 4, "<!--") == 0) {
        bis = "-->";
      } else if (t.compare(i, 9, "<![CDATA[") == 0) {
        bis = "]]>";
      } else if (t.compare(i, 2, "<?") == 0) {
        bis = "?>";
      }
      if (!bis.empty()) {
        const auto e = t.find(bis, i + 2);
        i = e == std::string_view::npos ? t.size() : e + bis.size();
        continue;
      }
    } else if (c == '&') {
      if (const auto n = uebergehbar(t, i)) {
        if (!aus) aus.emplace().reserve(t.size());
        aus->append(t.substr(kopiert, i - kopiert));
        i += n;
        kopiert = i;
        continue;
      }
    }
    ++i;
  }
  if (aus) aus->append(t.substr(kopiert));
  return aus;
}

// The parser refuses a text node above 10 MB and with it the whole part (its limit for huge documents instead is
// quadratic in long attribute values). No reader keeps that much of one piece: the Word reader drops a piece above
// its 8 MiB text limit with "abgeschnitten", the workbook reader keeps 128 KiB of a value. So character data and
// CDATA contents longer than this are cut here, measured as the parser will decode them, which changes no result.
constexpr std::size_t kTextlauf = 9'000'000;

// Bytes of UTF-8 that the reference `&name;` decodes to (the references the parser skips are gone by now).
std::size_t verweis_laenge(std::string_view name) {
  if (!name.starts_with('#')) return 1;
  const bool hex = name.size() > 1 && name[1] == 'x';
  std::uint64_t wert = 0;
  for (char c : name.substr(hex ? 2 : 1)) {
    const int z = c >= '0' && c <= '9'          ? c - '0'
                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : 0;
    wert = std::min<std::uint64_t>(wert * (hex ? 16 : 10) + static_cast<std::uint64_t>(z), 0x110000);
  }
  return wert < 0x80 ? 1 : wert < 0x800 ? 2 : wert < 0x10000 ? 3 : 4;
}

// Where the run [anfang, ende) reaches kTextlauf decoded bytes, at the boundary of a reference and of a UTF-8
// sequence; `ende` when it never does.
std::size_t schnitt_im_lauf(std::string_view t, std::size_t anfang, std::size_t ende) {
  std::size_t dekodiert = 0;
  std::size_t i = anfang;
  while (i < ende && dekodiert < kTextlauf) {
    if (t[i] == '&') {
      const auto schluss = t.find(';', i);
      if (schluss == std::string_view::npos || schluss >= ende) return ende;  // malformed: the parser reports it
      dekodiert += verweis_laenge(t.substr(i + 1, schluss - i - 1));
      i = schluss + 1;
    } else if (t[i] == '\r' && i + 1 < ende && t[i + 1] == '\n') {
      i += 2;
      ++dekodiert;
    } else {
      ++i;
      ++dekodiert;
    }
  }
  if (i >= ende) return ende;
  while (i > anfang && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) --i;
  return i;
}

// The part with over-long runs of character data and CDATA contents cut to kTextlauf; none when it has none.
// Markup is skipped as a whole, a quoted attribute value with ">" inside included. 16-bit parts stay as they are.
std::optional<std::string> lange_texte_kuerzen(std::string_view t) {
  if (t.size() <= kTextlauf || t.starts_with("\xFF\xFE") || t.starts_with("\xFE\xFF") ||
      (t.size() > 1 && (t[0] == '\0' || t[1] == '\0'))) {
    return std::nullopt;
  }
  std::optional<std::string> aus;
  std::size_t kopiert = 0;
  auto lauf = [&](std::size_t anfang, std::size_t ende) {
    if (ende - anfang <= kTextlauf) return;
    const std::size_t schnitt = schnitt_im_lauf(t, anfang, ende);
    if (schnitt == ende) return;
    if (!aus) aus.emplace().reserve(t.size());
    aus->append(t.substr(kopiert, schnitt - kopiert));
    kopiert = ende;
  };
  std::size_t anfang = 0;
  for (std::size_t i = t.find('<'); i != std::string_view::npos; i = t.find('<', anfang)) {
    lauf(anfang, i);
    std::size_t e = std::string_view::npos;
    if (t.compare(i, 4, "<!--") == 0) {
      e = t.find("-->", i + 4);
      if (e != std::string_view::npos) e += 3;
    } else if (t.compare(i, 9, "<![CDATA[") == 0) {
      e = t.find("]]>", i + 9);
      lauf(i + 9, e == std::string_view::npos ? t.size() : e);
      if (e != std::string_view::npos) e += 3;
    } else if (t.compare(i, 2, "<?") == 0) {
      e = t.find("?>", i + 2);
      if (e != std::string_view::npos) e += 2;
    } else {
      char zitat = 0;
      for (std::size_t j = i + 1; j < t.size(); ++j) {
        const char c = t[j];
        if (zitat != 0) {
          if (c == zitat) zitat = 0;
        } else if (c == '"' || c == '\'') {
          zitat = c;
        } else if (c == '>') {
          e = j + 1;
          break;
        }
      }
    }
    if (e == std::string_view::npos) {
      anfang = t.size();
      break;
    }
    anfang = e;
  }
  lauf(anfang, t.size());
  if (aus) aus->append(t.substr(kopiert));
  return aus;
}

}  // namespace

struct Leser::Zustand {
  std::string_view teil;
  std::optional<std::string> bereinigt;
  xmlTextReaderPtr leser = nullptr;
  std::uint64_t tiefe = 0;
  std::uint64_t grenze = 0;
  std::optional<std::string> ende_wartend;
  std::optional<std::string> fehler;
  bool dokumenttyp = false;

  static void melden(void* ziel, xmlErrorPtr e) {
    auto* z = static_cast<Zustand*>(ziel);
    if (e == nullptr || e->level == XML_ERR_WARNING || z->fehler) return;
    std::string text = e->message != nullptr ? e->message : "unbekannter Fehler";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (e->line > 0) text = "Zeile " + std::to_string(e->line) + ": " + text;
    z->fehler = std::move(text);
  }
};

Leser::Leser(std::string_view teil, std::uint64_t tiefe_grenze) : z_(std::make_unique<Zustand>()) {
  static std::once_flag einmal;
  std::call_once(einmal, [] { xmlInitParser(); });
  z_->bereinigt = ohne_uebergangene(teil);
  if (z_->bereinigt) teil = *z_->bereinigt;
  if (auto gekuerzt = lange_texte_kuerzen(teil)) {
    z_->bereinigt = std::move(gekuerzt);
    teil = *z_->bereinigt;
  }
  z_->teil = teil;
  z_->grenze = tiefe_grenze;
  z_->dokumenttyp = hat_dokumenttyp(teil);
  if (z_->dokumenttyp) return;
  z_->leser = xmlReaderForMemory(teil.data(), static_cast<int>(teil.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (z_->leser != nullptr) xmlTextReaderSetStructuredErrorHandler(z_->leser, &Zustand::melden, z_.get());
}

Leser::~Leser() {
  if (z_ && z_->leser != nullptr) xmlFreeTextReader(z_->leser);
}

std::expected<std::optional<Stueck>, Fehler> Leser::weiter() {
  auto& z = *z_;
  if (z.dokumenttyp) return std::unexpected(Fehler::dokumenttyp());
  if (z.ende_wartend) {
    Ende e{std::move(*z.ende_wartend)};
    z.ende_wartend.reset();
    return Stueck(std::move(e));
  }
  if (z.leser == nullptr) return std::unexpected(Fehler::unlesbar("der Teil lässt sich nicht lesen"));
  for (;;) {
    const int r = xmlTextReaderRead(z.leser);
    if (z.fehler) return std::unexpected(Fehler::unlesbar(*z.fehler));
    if (r == 0) return std::nullopt;
    if (r < 0) return std::unexpected(Fehler::unlesbar("unbekannter Fehler"));
    switch (xmlTextReaderNodeType(z.leser)) {
      case XML_READER_TYPE_ELEMENT: {
        const bool leer = xmlTextReaderIsEmptyElement(z.leser) == 1;
        if (!leer && ++z.tiefe > z.grenze) {
          return std::unexpected(Fehler::zu_gross("die Verschachtelung im Dokument"));
        }
        Element e;
        e.name = ortsname(als_text(xmlTextReaderConstName(z.leser)));
        if (xmlTextReaderMoveToFirstAttribute(z.leser) == 1) {
          do {
            e.attribute.emplace_back(std::string(ortsname(als_text(xmlTextReaderConstName(z.leser)))),
                                     std::string(als_text(xmlTextReaderConstValue(z.leser))));
          } while (xmlTextReaderMoveToNextAttribute(z.leser) == 1);
          xmlTextReaderMoveToElement(z.leser);
        }
        if (z.fehler) return std::unexpected(Fehler::unlesbar(*z.fehler));
        if (leer) z.ende_wartend = e.name;
        return Stueck(Anfang{std::move(e)});
      }
      case XML_READER_TYPE_END_ELEMENT:
        if (z.tiefe > 0) --z.tiefe;
        return Stueck(Ende{std::string(ortsname(als_text(xmlTextReaderConstName(z.leser))))});
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
        auto text = als_text(xmlTextReaderConstValue(z.leser));
        if (text.empty()) continue;
        return Stueck(Text{text});
      }
      case XML_READER_TYPE_DOCUMENT_TYPE: return std::unexpected(Fehler::dokumenttyp());
      default: continue;  // comments, processing instructions, skipped references
    }
  }
}

}  // namespace korbel_dokument::xml
