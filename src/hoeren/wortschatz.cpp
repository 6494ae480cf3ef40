#include "hoeren/wortschatz.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "basis/json/struktur.hpp"
#include "basis/unicode.hpp"
#include "hoeren/json_objekt.hpp"

namespace korbel_hoeren {

namespace {

namespace json = korbel_basis::json;
namespace unicode = korbel_basis::unicode;

struct Zusatztoken {
  std::uint32_t id = 0;
  std::string content;
  bool special = false;
};
constexpr auto kZusatztoken = json::struktur<Zusatztoken>("struct AddedToken", json::feld("id", &Zusatztoken::id),
                                                          json::feld("content", &Zusatztoken::content),
                                                          json::feld_vorgabe("special", &Zusatztoken::special));
json::Ergebnis<void> json_lesen(json::Leser& l, Zusatztoken& z) { return kZusatztoken.lesen_in(l, z); }

// token → id, a token named twice refused.
struct Vokabular {
  std::unordered_map<std::string, std::uint32_t> ids;
};
json::Ergebnis<void> json_lesen(json::Leser& l, Vokabular& v) {
  Vokabular neu;
  auto r = objekt_lesen(l, "a map", [&](std::string token) -> json::Ergebnis<void> {
    if (neu.ids.contains(token)) return std::unexpected(json::doppeltes_feld(token));
    std::uint32_t id = 0;
    if (auto g = json::json_lesen(l, id); !g) return g;
    neu.ids.emplace(std::move(token), id);
    return {};
  });
  if (!r) return r;
  v = std::move(neu);
  return {};
}

struct Modell {
  Vokabular vocab;
};
constexpr auto kModell = json::struktur<Modell>("struct BPE", json::feld("vocab", &Modell::vocab));
json::Ergebnis<void> json_lesen(json::Leser& l, Modell& m) { return kModell.lesen_in(l, m); }

struct Datei {
  Modell model;
  std::vector<Zusatztoken> added_tokens;
};
constexpr auto kDatei = json::struktur<Datei>("struct Tokenizer", json::feld("model", &Datei::model),
                                              json::feld_vorgabe("added_tokens", &Datei::added_tokens));

const std::unordered_map<char32_t, std::uint8_t>& zeichen_bytes() {
  static const auto karte = [] {
    std::unordered_map<char32_t, std::uint8_t> k;
    const auto zeichen = byte_zeichen();
    for (unsigned b = 0; b < 256; ++b) k.emplace(zeichen[b], static_cast<std::uint8_t>(b));
    return k;
  }();
  return karte;
}

// A vocabulary token's bytes; a token with a character outside the byte alphabet stands for itself.
void token_bytes(std::string_view token, std::string& ziel) {
  const auto& karte = zeichen_bytes();
  std::string bytes;
  for (std::size_t pos = 0; pos < token.size();) {
    const auto s = unicode::naechster_skalar(token, pos);
    const auto it = s.gueltig ? karte.find(s.wert) : karte.end();
    if (it == karte.end()) {
      ziel += token;
      return;
    }
    bytes.push_back(static_cast<char>(it->second));
    pos += s.laenge;
  }
  ziel += bytes;
}

}  // namespace

// Printable Latin-1 bytes stand for themselves, the others for U+0100 onwards in byte order.
std::array<char32_t, 256> byte_zeichen() {
  std::array<char32_t, 256> zeichen{};
  char32_t weiter = 256;
  for (unsigned b = 0; b < 256; ++b) {
    const bool druckbar = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
    zeichen[b] = druckbar ? static_cast<char32_t>(b) : weiter++;
  }
  return zeichen;
}

json::Ergebnis<Wortschatz> Wortschatz::lesen(std::string_view text) {
  json::Leser l(text);
  auto datei = kDatei.lesen(l);
  if (!datei) return std::unexpected(std::move(datei.error()));
  if (auto r = l.ende(); !r) return std::unexpected(std::move(r.error()));
  Wortschatz w;
  w.ids_ = std::move(datei->model.vocab.ids);
  for (const auto& [token, id] : w.ids_) w.eintraege_.try_emplace(id, Eintrag{token, false, false});
  for (auto& z : datei->added_tokens) {
    w.eintraege_.insert_or_assign(z.id, Eintrag{z.content, true, z.special});
    w.zusatz_ids_.insert_or_assign(std::move(z.content), z.id);
  }
  return w;
}

std::optional<std::uint32_t> Wortschatz::id(std::string_view token) const {
  const std::string schluessel(token);
  if (auto it = zusatz_ids_.find(schluessel); it != zusatz_ids_.end()) return it->second;
  if (auto it = ids_.find(schluessel); it != ids_.end()) return it->second;
  return std::nullopt;
}

std::expected<std::string, std::string> Wortschatz::text(std::span<const std::uint32_t> ids) const {
  std::string bytes;
  for (const auto id : ids) {
    const auto it = eintraege_.find(id);
    if (it == eintraege_.end()) return std::unexpected(fmt::format("das Token {} steht nicht im Wortschatz", id));
    const Eintrag& e = it->second;
    if (e.besonders) continue;
    if (e.zusatz) {
      bytes += e.token;
    } else {
      token_bytes(e.token, bytes);
    }
  }
  return unicode::reparieren(bytes);
}

}  // namespace korbel_hoeren
