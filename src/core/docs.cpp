#include "core/docs.hpp"

#include "basis/unicode.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace korbel_core::docs {
namespace {

namespace uc = korbel_basis::unicode;

enum class Zustand { kopieren, style, script };

bool beginnt_ascii_klein(std::string_view text, std::string_view klein) {
  if (text.size() < klein.size()) return false;
  for (std::size_t i = 0; i < klein.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != klein[i]) return false;
  }
  return true;
}

void ersetze_alle(std::string& text, std::string_view alt, std::string_view neu) {
  std::size_t pos = text.find(alt);
  if (pos == std::string::npos) return;
  std::string aus;
  aus.reserve(text.size());
  std::size_t von = 0;
  for (; pos != std::string::npos; pos = text.find(alt, von)) {
    aus.append(text, von, pos - von);
    aus += neu;
    von = pos + alt.size();
  }
  aus.append(text, von, std::string::npos);
  text = std::move(aus);
}

// Whether the tag ends the element being skipped: "</style>" or "</script>", in any case.
bool beendet(std::string_view tag, std::string_view name, Zustand zustand) {
  if (!uc::trimmen_anfang(tag).starts_with('/')) return false;
  return beginnt_ascii_klein(name, zustand == Zustand::style ? "style" : "script");
}

// The element name of a tag's text (after any "/"), lower-cased, up to white space, "/" or the end.
std::string tagname(std::string_view name) {
  std::string n;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '/') break;
    n += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return n;
}

// Elements that stand as blocks of their own: their text never runs into the text around them.
bool ist_block(std::string_view n) {
  static constexpr std::array<std::string_view, 37> bloecke = {
      "address", "article", "aside",      "blockquote", "br",     "button", "caption", "center", "dd",     "div",
      "dl",      "dt",      "figcaption", "figure",     "footer", "form",   "h1",      "h2",     "h3",     "h4",
      "h5",      "h6",      "header",     "hr",         "li",     "main",   "nav",     "ol",     "option", "p",
      "pre",     "section", "table",      "td",         "th",     "tr",     "ul"};
  return std::find(bloecke.begin(), bloecke.end(), n) != bloecke.end();
}

}  // namespace

std::string text_aus_html(std::string_view html) {
  std::string aus;
  aus.reserve(html.size() / 4);
  Zustand zustand = Zustand::kopieren;
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t auf = html.find('<', pos);
    if (auf == std::string_view::npos) {
      if (zustand == Zustand::kopieren) aus += html.substr(pos);
      break;
    }
    if (zustand == Zustand::kopieren) aus += html.substr(pos, auf - pos);
    const std::size_t zu = html.find('>', auf + 1);
    if (zu == std::string_view::npos) {
      if (zustand == Zustand::kopieren) aus += html.substr(auf);
      break;
    }
    const std::string_view tag = html.substr(auf + 1, zu - auf - 1);
    const std::string_view name = tag.substr(std::min(tag.find_first_not_of('/'), tag.size()));
    if (zustand != Zustand::kopieren) {
      if (beendet(tag, name, zustand)) zustand = Zustand::kopieren;
    } else if (beginnt_ascii_klein(name, "style")) {
      zustand = Zustand::style;
    } else if (beginnt_ascii_klein(name, "script")) {
      zustand = Zustand::script;
    } else if (beginnt_ascii_klein(name, "br") || beginnt_ascii_klein(name, "p") || beginnt_ascii_klein(name, "div") ||
               ist_block(tagname(name))) {
      aus += ' ';
    }
    pos = zu + 1;
  }

  // "&amp;" goes before the others, so "&amp;lt;" ends as "<" while "&amp;nbsp;" stays "&nbsp;".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> entitaeten = {{
      {"&nbsp;", " "},
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&#39;", "'"},
  }};
  for (const auto& [alt, neu] : entitaeten) ersetze_alle(aus, alt, neu);

  std::string text;
  text.reserve(aus.size());
  for (std::string_view wort : uc::an_leerraum_teilen(aus)) {
    if (!text.empty()) text += ' ';
    text += wort;
  }
  return text;
}

namespace {

// One entity at `pos` (which holds "&"): its text and length, or nothing when it is none we know.
std::optional<std::pair<std::string, std::size_t>> entitaet(std::string_view s, std::size_t pos) {
  // Looking no further than the longest entity keeps a text of many "&" without ";" linear.
  const auto semikolon = s.substr(pos + 1, 10).find(';');
  if (semikolon == std::string_view::npos) return std::nullopt;
  const auto ende = pos + 1 + semikolon;
  const auto name = s.substr(pos + 1, ende - pos - 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> benannt = {{
      {"nbsp", " "},
      {"amp", "&"},
      {"lt", "<"},
      {"gt", ">"},
      {"quot", "\""},
      {"apos", "'"},
      {"auml", "ä"},
      {"ouml", "ö"},
      {"uuml", "ü"},
      {"Auml", "Ä"},
      {"Ouml", "Ö"},
      {"Uuml", "Ü"},
      {"szlig", "ß"},
      {"euro", "€"},
      {"ndash", "–"},
  }};
  for (const auto& [n, t] : benannt) {
    if (name == n) return std::pair{std::string(t), ende - pos + 1};
  }
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const auto ziffern = name.substr(hex ? 2 : 1);
  if (ziffern.empty() || ziffern.size() > 6) return std::nullopt;
  char32_t wert = 0;
  for (char c : ziffern) {
    int z = -1;
    if (c >= '0' && c <= '9')
      z = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      z = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      z = c - 'A' + 10;
    if (z < 0) return std::nullopt;
    wert = wert * (hex ? 16 : 10) + static_cast<char32_t>(z);
  }
  if (wert == 0 || wert > 0x10FFFF || (wert >= 0xD800 && wert <= 0xDFFF)) return std::nullopt;
  if (wert == 0xA0) return std::pair{std::string(" "), ende - pos + 1};
  std::string t;
  uc::anhaengen(t, wert);
  return std::pair{std::move(t), ende - pos + 1};
}

// Builds the plain text line by line: a quote prefix in front of every line, blanks collapsed, line breaks and
// empty lines as the blocks ask for them. Lines go straight into the text; once it would grow past
// `klartext_hoechstens`, the rest is left out and a last line says so.
class Klartext {
 public:
  void text(std::string_view t, bool vorformatiert) {
    for (std::size_t i = 0; i < t.size() && !voll_; ++i) {
      const char c = t[i];
      if (vorformatiert && c == '\n') {
        zeilenende();
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        if (!vorformatiert) {
          luecke_ = !zeile_.empty();
          continue;
        }
      }
      zeichen(std::string_view(&t[i], 1));
    }
  }
  void zeichen(std::string_view z) {
    if (voll_) return;
    if (luecke_ && !zeile_.empty() && zeile_.back() != ' ') zeile_ += ' ';
    luecke_ = false;
    zeile_ += z;
    if (aus_.size() + praefix_.size() + zeile_.size() > klartext_hoechstens) voll_ = true;
  }
  void luecke() { luecke_ = !zeile_.empty(); }
  bool voll() const { return voll_; }
  // Ends the line when anything stands on it.
  void umbruch() {
    if (!zeile_.empty()) zeilenende();
  }
  // An explicit line break: ends the line even when it is empty.
  void zeilenende() {
    if (voll_) return;
    std::string z = praefix_ + zeile_;
    while (!z.empty() && z.back() == ' ') z.pop_back();
    zeile_.clear();
    luecke_ = false;
    hat_zeilen_ = true;
    letzte_leer_ = leer(z);
    // At most one empty line in a row, none at the start.
    if (letzte_leer_ && vorher_leer_) return;
    aus_ += z;
    aus_ += '\n';
    vorher_leer_ = letzte_leer_;
  }
  // An empty line after the block, unless one stands there already.
  void absatz() {
    umbruch();
    if (hat_zeilen_ && !letzte_leer_) zeilenende();
  }
  // Quote levels beyond `zitat_tiefe_hoechstens` are written as the deepest one.
  void zitat(int d) {
    umbruch();
    tiefe_ = std::max(0, tiefe_ + d);
    praefix_.clear();
    for (int i = 0; i < std::min(tiefe_, zitat_tiefe_hoechstens); ++i) praefix_ += "> ";
  }
  std::string ergebnis() {
    if (voll_) {
      // What fits of the line that ran over, cut between two characters, then the note.
      const std::size_t platz = klartext_hoechstens - std::min(klartext_hoechstens, aus_.size() + praefix_.size());
      zeile_.resize(uc::grenze_abrunden(zeile_, std::min(platz, zeile_.size())));
      voll_ = false;
      umbruch();
      aus_ += gekuerzt_hinweis;
      return std::move(aus_);
    }
    umbruch();
    while (!aus_.empty() && aus_.back() == '\n') aus_.pop_back();
    return std::move(aus_);
  }

 private:
  // A line of nothing but quote marks counts as empty.
  static bool leer(std::string_view z) { return z.find_first_not_of("> ") == std::string_view::npos; }
  std::string aus_;
  std::string zeile_;
  std::string praefix_;
  bool luecke_ = false;
  bool hat_zeilen_ = false;
  bool letzte_leer_ = false;  // whether the last line ended (written or not) was empty
  bool vorher_leer_ = true;   // whether the last line written was empty, or none was
  bool voll_ = false;
  int tiefe_ = 0;
};

}  // namespace

std::string klartext_aus_html(std::string_view html) {
  Klartext k;
  Zustand zustand = Zustand::kopieren;
  bool im_kopf = false;
  int pre = 0;
  std::size_t pos = 0;
  const auto text_bis = [&](std::size_t ende) {
    if (zustand != Zustand::kopieren || im_kopf) return;
    std::size_t von = pos;
    while (von < ende) {
      // Searched in this run only: a search to the end of the HTML for every run would be quadratic.
      const auto amp = html.substr(von, ende - von).find('&');
      const auto bis = amp == std::string_view::npos ? ende : von + amp;
      k.text(html.substr(von, bis - von), pre > 0);
      if (bis >= ende) break;
      if (auto e = entitaet(html, bis); e && bis + e->second <= ende) {
        k.zeichen(e->first);
        von = bis + e->second;
      } else {
        k.zeichen("&");
        von = bis + 1;
      }
    }
  };
  while (pos < html.size() && !k.voll()) {
    const std::size_t auf = html.find('<', pos);
    if (auf == std::string_view::npos) {
      text_bis(html.size());
      break;
    }
    text_bis(auf);
    const std::size_t zu = html.find('>', auf + 1);
    if (zu == std::string_view::npos) {
      pos = auf;
      text_bis(html.size());
      break;
    }
    const std::string_view tag = html.substr(auf + 1, zu - auf - 1);
    const std::string_view roh = tag.substr(std::min(tag.find_first_not_of('/'), tag.size()));
    const bool schliesst = uc::trimmen_anfang(tag).starts_with('/');
    const std::string n = tagname(roh);
    pos = zu + 1;
    if (zustand != Zustand::kopieren) {
      if (beendet(tag, roh, zustand)) zustand = Zustand::kopieren;
      continue;
    }
    if (n == "style")
      zustand = Zustand::style;
    else if (n == "script")
      zustand = Zustand::script;
    else if (n == "head")
      im_kopf = !schliesst;
    else if (n == "br")
      k.zeilenende();
    else if (n == "p" || n == "h1" || n == "h2" || n == "h3" || n == "h4" || n == "h5" || n == "h6" || n == "table" ||
             n == "ul" || n == "ol" || n == "hr")
      k.absatz();
    else if (n == "blockquote")
      k.zitat(schliesst ? -1 : 1);
    else if (n == "pre") {
      k.umbruch();
      pre = std::max(0, pre + (schliesst ? -1 : 1));
    } else if (n == "li") {
      k.umbruch();
      if (!schliesst) k.zeichen("- ");
    } else if (n == "td" || n == "th") {
      k.luecke();
    } else if (ist_block(n)) {
      k.umbruch();
    }
  }
  return k.ergebnis();
}

std::string doc_key(const ids::AccountId& konto, const ids::ItemId& item) {
  std::string key;
  key.reserve(konto.text().size() + 1 + item.text().size());
  key += konto.text();
  key += '/';
  key += item.text();
  return key;
}

}  // namespace korbel_core::docs
