#include "app/htmlsicherheit.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <vector>

namespace korbel_app::htmlsicherheit {

namespace {

constexpr std::array kElemente{
    GUMBO_TAG_P,      GUMBO_TAG_DIV,    GUMBO_TAG_SPAN, GUMBO_TAG_BR,         GUMBO_TAG_A,     GUMBO_TAG_IMG,
    GUMBO_TAG_B,      GUMBO_TAG_STRONG, GUMBO_TAG_I,    GUMBO_TAG_EM,         GUMBO_TAG_U,     GUMBO_TAG_S,
    GUMBO_TAG_STRIKE, GUMBO_TAG_FONT,   GUMBO_TAG_HR,   GUMBO_TAG_TABLE,      GUMBO_TAG_THEAD, GUMBO_TAG_TBODY,
    GUMBO_TAG_TFOOT,  GUMBO_TAG_TR,     GUMBO_TAG_TD,   GUMBO_TAG_TH,         GUMBO_TAG_UL,    GUMBO_TAG_OL,
    GUMBO_TAG_LI,     GUMBO_TAG_PRE,    GUMBO_TAG_CODE, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_H1,    GUMBO_TAG_H2,
    GUMBO_TAG_H3,     GUMBO_TAG_H4,     GUMBO_TAG_SUB,  GUMBO_TAG_SUP,
};

constexpr std::array<std::string_view, 19> kAttribute{
    "href",   "src",    "alt",         "title",       "width",           "height",  "align",
    "valign", "border", "cellpadding", "cellspacing", "colspan",         "rowspan", "bgcolor",
    "color",  "face",   "size",        "style",       "data-zarn-zitat",
};

constexpr std::array<std::string_view, 32> kStilEigenschaften{
    "color",           "background-color", "font-family",    "font-size",       "font-weight",    "font-style",
    "text-decoration", "text-align",       "vertical-align", "line-height",     "border",         "border-top",
    "border-right",    "border-bottom",    "border-left",    "border-collapse", "border-spacing", "padding",
    "padding-top",     "padding-right",    "padding-bottom", "padding-left",    "margin",         "margin-top",
    "margin-right",    "margin-bottom",    "margin-left",    "width",           "height",         "max-width",
    "max-height",      "white-space",
};

constexpr std::array<std::string_view, 5> kSchemata{"https", "http", "mailto", "tel", "cid"};

constexpr std::array<std::string_view, 5> kBildarten{"png", "jpeg", "gif", "webp", "bmp"};

template <class Liste, class T>
bool enthaelt(const Liste& liste, const T& wert) {
  return std::find(liste.begin(), liste.end(), wert) != liste.end();
}

std::string klein(std::string_view text) {
  std::string aus(text);
  for (auto& c : aus) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return aus;
}

bool ist_leer(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trimmen(std::string_view text) {
  while (!text.empty() && ist_leer(text.front())) text.remove_prefix(1);
  while (!text.empty() && ist_leer(text.back())) text.remove_suffix(1);
  return text;
}

// The per-element allowances kept beside the common list.
bool element_attribut(GumboTag tag, std::string_view name) {
  switch (tag) {
    case GUMBO_TAG_A: return name == "hreflang";
    case GUMBO_TAG_BLOCKQUOTE: return name == "cite";
    case GUMBO_TAG_OL: return name == "start";
    case GUMBO_TAG_TABLE: return name == "char" || name == "charoff" || name == "summary";
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR: return name == "char" || name == "charoff";
    case GUMBO_TAG_TD: return name == "char" || name == "charoff" || name == "headers";
    case GUMBO_TAG_TH: return name == "char" || name == "charoff" || name == "headers" || name == "scope";
    default: return false;
  }
}

// The value as a browser's URL parser sees it before it looks for the scheme: control characters (tabs and line
// breaks among them) do not count, nor do blanks at either end.
std::string url_normal(std::string_view wert) {
  std::string aus;
  aus.reserve(wert.size());
  for (const char c : wert) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) continue;
    aus.push_back(c);
  }
  const auto anfang = aus.find_first_not_of(' ');
  if (anfang == std::string::npos) return {};
  const auto ende = aus.find_last_not_of(' ');
  return klein(std::string_view(aus).substr(anfang, ende - anfang + 1));
}

// The lower-cased scheme of an absolute URL; none for a relative one.
std::optional<std::string> schema(std::string_view normal) {
  const auto doppelpunkt = normal.find(':');
  if (doppelpunkt == std::string_view::npos || doppelpunkt == 0) return std::nullopt;
  const auto name = normal.substr(0, doppelpunkt);
  const auto buchstabe = [](char c) { return c >= 'a' && c <= 'z'; };
  if (!buchstabe(name.front())) return std::nullopt;
  for (const char c : name) {
    if (!buchstabe(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::string(name);
}

bool ist_bild_daten(std::string_view wert) {
  // Checked on the value as written (only lower-cased): no blank, tab or break may hide in or before the prefix.
  const auto kleiner = klein(wert);
  return std::any_of(kBildarten.begin(), kBildarten.end(), [&](std::string_view art) {
    const auto praefix = "data:image/" + std::string(art) + ";base64,";
    return kleiner.starts_with(praefix);
  });
}

// Whether a URL-bearing attribute keeps its value: an address on the web, a mail address, a phone number or a part
// of the mail itself; an image's source only on the web, as a part of the mail or embedded as image data. A logo on the web stays, as the user put it
// there; the reading pane and the compose window load no outside picture.
bool url_erlaubt(GumboTag tag, std::string_view attribut, std::string_view wert) {
  const auto normal = url_normal(wert);
  const auto art = schema(normal);
  if (!art) return false;
  if (tag == GUMBO_TAG_IMG && attribut == "src") {
    return *art == "https" || *art == "http" || *art == "cid" || (*art == "data" && ist_bild_daten(wert));
  }
  return enthaelt(kSchemata, *art);
}

// The declarations of a style attribute split at semicolons outside quotes, as browsers tokenise them: a
// line break ends a quoted string, and a declaration holding such a broken string is dropped whole (a
// browser drops it too, and then reads what follows the next semicolon as a declaration of its own).
std::vector<std::string_view> deklarationen(std::string_view stil) {
  std::vector<std::string_view> teile;
  char zitat = 0;
  bool kaputt = false;
  std::size_t anfang = 0;
  const auto abschliessen = [&](std::size_t ende) {
    if (!kaputt) teile.push_back(stil.substr(anfang, ende - anfang));
    kaputt = false;
    anfang = ende + 1;
  };
  for (std::size_t i = 0; i < stil.size(); ++i) {
    const char c = stil[i];
    if (zitat != 0) {
      if (c == zitat) {
        zitat = 0;
      } else if (c == '\n' || c == '\r' || c == '\f') {
        zitat = 0;
        kaputt = true;
      }
    } else if (c == '"' || c == '\'') {
      zitat = c;
    } else if (c == ';') {
      abschliessen(i);
    }
  }
  abschliessen(stil.size());
  return teile;
}

// The style attribute with only the allowed declarations; none when nothing is left or when it could load
// anything or hide a construct from this filter (url, expression, comments, at-rules, escapes).
std::optional<std::string> stil_filtern(std::string_view wert) {
  const auto kleiner = klein(wert);
  for (const std::string_view verboten : {"url", "expression", "/*", "@", "\\"}) {
    if (kleiner.find(verboten) != std::string::npos) return std::nullopt;
  }
  std::string aus;
  for (const auto deklaration : deklarationen(wert)) {
    const auto doppelpunkt = deklaration.find(':');
    if (doppelpunkt == std::string_view::npos) continue;
    const auto name = klein(trimmen(deklaration.substr(0, doppelpunkt)));
    const auto inhalt = trimmen(deklaration.substr(doppelpunkt + 1));
    if (inhalt.empty() || !enthaelt(kStilEigenschaften, name)) continue;
    if (!aus.empty()) aus += "; ";
    aus += name;
    aus += ": ";
    aus += inhalt;
  }
  if (aus.empty()) return std::nullopt;
  return aus;
}

// The value to write for an allowed attribute, or none when the attribute goes.
std::optional<std::string> attribut_wert(GumboTag tag, std::string_view name, std::string_view wert) {
  if (!enthaelt(kAttribute, name) && !element_attribut(tag, name)) return std::nullopt;
  if (name == "href" || name == "src" || name == "cite") {
    if (!url_erlaubt(tag, name, wert)) return std::nullopt;
    return std::string(wert);
  }
  if (name == "style") return stil_filtern(wert);
  return std::string(wert);
}

void maskiert(std::string& aus, std::string_view text, bool im_attribut) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&': aus += "&amp;"; break;
      case '<': aus += "&lt;"; break;
      case '>': aus += "&gt;"; break;
      case '"':
        if (im_attribut) {
          aus += "&quot;";
        } else {
          aus.push_back(c);
        }
        break;
      default:
        if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
          aus += "&nbsp;";
          ++i;
        } else {
          aus.push_back(c);
        }
    }
  }
}

// The element's name in lower case, also for elements the parser does not know.
std::string element_name(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece stueck = e.original_tag;
  gumbo_tag_from_original_text(&stueck);
  return klein(std::string_view(stueck.data, stueck.length));
}

// Elements removed together with their content.
bool ganz_entfernen(const GumboElement& e) {
  if (e.tag == GUMBO_TAG_SCRIPT || e.tag == GUMBO_TAG_STYLE) return true;
  if (e.tag != GUMBO_TAG_UNKNOWN) return false;
  const auto name = element_name(e);
  return name == "script" || name == "style";
}

bool ist_leerelement(GumboTag tag) { return tag == GUMBO_TAG_BR || tag == GUMBO_TAG_HR || tag == GUMBO_TAG_IMG; }

void start_tag(std::string& aus, const GumboElement& e) {
  aus.push_back('<');
  aus += gumbo_normalized_tagname(e.tag);
  for (unsigned int i = 0; i < e.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
    if (a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
    const auto wert = attribut_wert(e.tag, a->name, a->value);
    if (!wert) continue;
    aus.push_back(' ');
    aus += a->name;
    aus += "=\"";
    maskiert(aus, *wert, true);
    aus.push_back('"');
  }
  aus.push_back('>');
  // The parser drops a line break right after <pre>; one written here keeps a leading break of the content.
  if (e.tag == GUMBO_TAG_PRE && e.children.length > 0) {
    const auto* erstes = static_cast<const GumboNode*>(e.children.data[0]);
    if ((erstes->type == GUMBO_NODE_TEXT || erstes->type == GUMBO_NODE_WHITESPACE) && erstes->v.text.text[0] == '\n') {
      aus.push_back('\n');
    }
  }
}

// Writes the allowed tree. Iterative, so that deeply nested input cannot exhaust the stack.
void schreiben(std::string& aus, const GumboNode* wurzel) {
  struct Schritt {
    const GumboNode* knoten;
    bool schliessen;  // write the end tag of this element
  };
  std::vector<Schritt> stapel{{wurzel, false}};
  const auto kinder_vormerken = [&stapel](const GumboVector& kinder) {
    for (unsigned int i = kinder.length; i > 0; --i) {
      stapel.push_back({static_cast<const GumboNode*>(kinder.data[i - 1]), false});
    }
  };
  while (!stapel.empty()) {
    const auto [knoten, schliessen] = stapel.back();
    stapel.pop_back();
    switch (knoten->type) {
      case GUMBO_NODE_DOCUMENT: kinder_vormerken(knoten->v.document.children); break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const auto& e = knoten->v.element;
        if (schliessen) {
          aus += "</";
          aus += gumbo_normalized_tagname(e.tag);
          aus.push_back('>');
          break;
        }
        if (ganz_entfernen(e)) break;
        const bool erlaubt = e.tag_namespace == GUMBO_NAMESPACE_HTML && enthaelt(kElemente, e.tag);
        if (erlaubt) {
          start_tag(aus, e);
          if (ist_leerelement(e.tag)) break;
          stapel.push_back({knoten, true});
        }
        kinder_vormerken(e.children);
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE: maskiert(aus, knoten->v.text.text, false); break;
      case GUMBO_NODE_COMMENT: break;
    }
  }
}

bool ist_buchstabe(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The HTML5 formatting elements: the parser keeps them in a list of their own and opens copies of them again after
// every block that closed them, walking that list and the open elements each time.
constexpr std::array<std::string_view, 14> kFormatierung{"a",    "b", "big",   "code",   "em",     "font", "i",
                                                         "nobr", "s", "small", "strike", "strong", "tt",   "u"};

// The lower-case name of the tag that `innen` (what stands between "<" and ">") opens or closes.
std::string tagname(std::string_view innen) {
  if (innen.starts_with('/')) innen.remove_prefix(1);
  std::size_t n = 0;
  while (n < innen.size() && (ist_buchstabe(innen[n]) || (innen[n] >= '0' && innen[n] <= '9'))) ++n;
  return klein(innen.substr(0, n));
}

// How much of the input the parser is given. Counted like the tokenizer sees it, erring towards text: a tag runs from
// "<" to the first ">" (the tokenizer's tag ends there or later), anything unterminated is text, and after
// <plaintext> everything is. Formatting elements count as open until their own end tag. The cut falls before the
// tag or the character that would pass a limit.
std::size_t lesbare_laenge(std::string_view html) {
  std::uint64_t tags = 0, text = 0;
  std::array<std::uint32_t, kFormatierung.size()> offen{};
  std::uint32_t formatierung = 0;
  bool nur_text = false, kein_ende = false;
  std::size_t i = 0;
  while (i < html.size()) {
    const bool tag_anfang =
        !nur_text && !kein_ende && html[i] == '<' && i + 1 < html.size() &&
        (ist_buchstabe(html[i + 1]) || html[i + 1] == '/' || html[i + 1] == '!' || html[i + 1] == '?');
    if (tag_anfang) {
      const auto ende = html.find('>', i + 1);
      if (ende == std::string_view::npos) {
        kein_ende = true;
        continue;
      }
      const auto innen = html.substr(i + 1, ende - i - 1);
      const auto name = tagname(innen);
      const auto art = std::find(kFormatierung.begin(), kFormatierung.end(), name);
      if (art != kFormatierung.end()) {
        auto& zahl = offen[static_cast<std::size_t>(art - kFormatierung.begin())];
        if (!innen.starts_with('/')) {
          ++zahl;
          ++formatierung;
        } else if (zahl > 0) {
          --zahl;
          --formatierung;
        }
      }
      if (++tags > kHoechstTags || formatierung > kHoechstFormatierung || tags * text > kHoechstArbeit) return i;
      if (name == "plaintext" && !innen.starts_with('/')) nur_text = true;
      i = ende + 1;
      continue;
    }
    if (tags * ++text > kHoechstArbeit) {
      // Never inside a UTF-8 sequence.
      while (i > 0 && (static_cast<unsigned char>(html[i]) & 0xC0) == 0x80) --i;
      return i;
    }
    ++i;
  }
  return html.size();
}

// Gumbo's memory for one parse, kept in a list so that it is released in one loop: gumbo's own release recurses
// once per nesting level, and a tree some hundred thousand levels deep overflows the stack there. Beyond the limit
// the allocation jumps back out of the parser (plain C, nothing to unwind) and the parse has failed.
class Speicher {
 public:
  explicit Speicher(std::size_t grenze) : grenze_(grenze) {}
  ~Speicher() {
    for (Block* b = kette_.nach; b != &kette_;) {
      Block* weiter = b->nach;
      std::free(b);
      b = weiter;
    }
  }
  Speicher(const Speicher&) = delete;
  Speicher& operator=(const Speicher&) = delete;

  // The parse, or none when it needed more memory than the limit.
  GumboOutput* parsen(GumboOptions& optionen, std::string_view html) {
    optionen.allocator = &Speicher::zuteilen;
    optionen.deallocator = &Speicher::freigeben;
    optionen.userdata = this;
    return parsen_oder_null(optionen, html, ausstieg_);
  }

 private:
  struct alignas(std::max_align_t) Block {
    Block* vor;
    Block* nach;
    std::size_t groesse;
  };

  static GumboOutput* parsen_oder_null(GumboOptions& optionen, std::string_view html, std::jmp_buf& ausstieg) {
    if (setjmp(ausstieg) != 0) return nullptr;
    return gumbo_parse_with_options(&optionen, html.data(), html.size());
  }

  static void* zuteilen(void* nutzer, std::size_t groesse) {
    auto* s = static_cast<Speicher*>(nutzer);
    Block* b = nullptr;
    // Counted with the list's own share, so that many small blocks count as what they cost.
    groesse += sizeof(Block);
    if (groesse <= s->grenze_ - s->belegt_) b = static_cast<Block*>(std::malloc(groesse));
    if (b == nullptr) std::longjmp(s->ausstieg_, 1);
    b->groesse = groesse;
    b->vor = &s->kette_;
    b->nach = s->kette_.nach;
    s->kette_.nach->vor = b;
    s->kette_.nach = b;
    s->belegt_ += groesse;
    return b + 1;
  }

  static void freigeben(void* nutzer, void* zeiger) {
    if (zeiger == nullptr) return;
    auto* s = static_cast<Speicher*>(nutzer);
    Block* b = static_cast<Block*>(zeiger) - 1;
    b->vor->nach = b->nach;
    b->nach->vor = b->vor;
    s->belegt_ -= b->groesse;
    std::free(b);
  }

  Block kette_{&kette_, &kette_, 0};
  std::size_t belegt_ = 0;
  std::size_t grenze_;
  std::jmp_buf ausstieg_;
};

// Memory a parse may take: far above what the largest signature needs, below what a flood of element copies (the
// HTML5 rules re-open formatting elements after every block that closed them) would take.
std::size_t speichergrenze(std::size_t laenge) { return 64 * 1'048'576 + 16 * laenge; }

}  // namespace

Bereinigt bereinigen_mit_befund(std::string_view html) {
  const auto laenge = lesbare_laenge(html);
  Bereinigt b{{}, laenge < html.size()};
  GumboOptions optionen = kGumboDefaultOptions;
  // A fragment as if inside a <div>: no document, head or body of its own.
  optionen.fragment_context = GUMBO_TAG_DIV;
  optionen.fragment_namespace = GUMBO_NAMESPACE_HTML;
  optionen.max_errors = 0;
  Speicher speicher(speichergrenze(laenge));
  const GumboOutput* baum = speicher.parsen(optionen, html.substr(0, laenge));
  if (baum == nullptr) {
    b.gekuerzt = true;
    return b;
  }
  // In fragment mode the parsed nodes are the children of the root element.
  const GumboNode* wurzel = baum->root;
  if (wurzel->type == GUMBO_NODE_ELEMENT) {
    for (unsigned int i = 0; i < wurzel->v.element.children.length; ++i) {
      schreiben(b.html, static_cast<const GumboNode*>(wurzel->v.element.children.data[i]));
    }
  }
  return b;
}

std::string bereinigen(std::string_view html) { return bereinigen_mit_befund(html).html; }

}  // namespace korbel_app::htmlsicherheit
