#include "core/docs.hpp"

#include "basis/unicode.hpp"

#include <algorithm>
#include <array>
#include <utility>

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
    } else if (beginnt_ascii_klein(name, "br") || beginnt_ascii_klein(name, "p") || beginnt_ascii_klein(name, "div")) {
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

std::string doc_key(const ids::AccountId& konto, const ids::ItemId& item) {
  std::string key;
  key.reserve(konto.text().size() + 1 + item.text().size());
  key += konto.text();
  key += '/';
  key += item.text();
  return key;
}

}  // namespace korbel_core::docs
