#include "agent/strom.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "basis/json/baum.hpp"
#include "basis/unicode.hpp"

namespace korbel_agent::provider {

namespace {

namespace unicode = korbel_basis::unicode;

// Whether `r` (not empty, not valid UTF-8 at its start) is the beginning of a character whose remaining bytes
// have not arrived yet, rather than an invalid sequence.
bool unvollstaendig(std::string_view r) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(r[i]); };
  const unsigned char lead = b(0);
  std::size_t laenge = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    laenge = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    laenge = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    laenge = 4;
  } else {
    return false;
  }
  if (r.size() >= laenge) return false;
  for (std::size_t i = 1; i < r.size(); ++i) {
    unsigned char unten = 0x80;
    unsigned char oben = 0xBF;
    if (i == 1) {
      if (lead == 0xE0) unten = 0xA0;
      if (lead == 0xED) oben = 0x9F;
      if (lead == 0xF0) unten = 0x90;
      if (lead == 0xF4) oben = 0x8F;
    }
    if (b(i) < unten || b(i) > oben) return false;
  }
  return true;
}

// Length of the longest well-formed UTF-8 prefix.
std::size_t gueltiger_anfang(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t n = unicode::utf8_laenge(s.substr(pos));
    if (n == 0) break;
    pos += n;
  }
  return pos;
}

std::uint32_t token_zahl(const nlohmann::json& x) {
  constexpr std::uint64_t grenze = std::numeric_limits<std::uint32_t>::max();
  if (x.is_number_unsigned()) return static_cast<std::uint32_t>(std::min(x.get<std::uint64_t>(), grenze));
  if (x.is_number_integer()) return 0;  // negative
  if (x.is_number_float()) {
    const double d = x.get<double>();
    if (!std::isfinite(d) || d < 1) return 0;
    if (d >= static_cast<double>(grenze)) return static_cast<std::uint32_t>(grenze);
    return static_cast<std::uint32_t>(std::floor(d));
  }
  return 0;
}

std::uint32_t token_von(const nlohmann::json& u, const char* name, const char* ersatz) {
  if (auto it = u.find(name); it != u.end()) return token_zahl(*it);
  if (auto it = u.find(ersatz); it != u.end()) return token_zahl(*it);
  return 0;
}

bool json_leer(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string ascii_klein(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

int hex_wert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `s[pos]`, -1 when one is not a hex digit.
long hex4(std::string_view s, std::size_t pos) {
  long wert = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int h = hex_wert(s[pos + i]);
    if (h < 0) return -1;
    wert = wert * 16 + h;
  }
  return wert;
}

}  // namespace

// ---- the reader ----

void StromLeser::anhaengen(std::string& ziel, std::string_view teil) {
  if (ziel.size() + teil.size() > strom_hoechstens) {
    zu_gross_ = true;
    return;
  }
  ziel.append(teil);
}

void StromLeser::schlucken_bytes(std::string_view stueck) {
  std::string_view daten = stueck;
  std::string gesammelt;
  if (!rest_.empty()) {
    gesammelt = std::move(rest_);
    gesammelt.append(stueck);
    daten = gesammelt;
  }
  rest_.clear();
  const std::size_t gut = gueltiger_anfang(daten);
  const std::string_view danach = daten.substr(gut);
  if (!danach.empty()) {
    if (unvollstaendig(danach)) {
      rest_.assign(danach);
    } else {
      beschaedigt_ = true;  // the invalid bytes and the rest of this piece are dropped
    }
  }
  if (gut > 0) schlucken(daten.substr(0, gut));
}

void StromLeser::schlucken(std::string_view text) {
  if (zu_gross_) return;
  if (!sse_) {
    if (roh_.size() + text.size() > strom_hoechstens) {
      roh_zu_gross_ = true;
    } else {
      roh_.append(text);
    }
  }
  puffer_.append(text);
  std::size_t anfang = 0;
  for (;;) {
    const std::size_t lf = puffer_.find('\n', std::max(anfang, gesucht_));
    if (lf == std::string::npos) break;
    std::string_view z(puffer_.data() + anfang, lf - anfang);
    while (!z.empty() && (z.back() == '\r' || z.back() == '\n')) z.remove_suffix(1);
    if (z.size() > zeile_hoechstens) break;
    zeile(z);
    anfang = lf + 1;
  }
  puffer_.erase(0, anfang);
  gesucht_ = puffer_.size();
  // However the bytes came in pieces: a line beyond the cap, finished or not, ends the reading.
  if (puffer_.size() > zeile_hoechstens) {
    zu_gross_ = true;
    std::string().swap(puffer_);
    gesucht_ = 0;
  }
}

void StromLeser::zeile(std::string_view z) {
  const std::string_view t = unicode::trimmen(z);
  if (t.size() <= 4 || t.front() == ':' || t[4] != ':' || !t.starts_with("data")) return;
  const std::string_view nutzlast = unicode::trimmen(t.substr(5));
  if (!sse_) {
    sse_ = true;
    std::string().swap(roh_);
  }
  if (nutzlast == "[DONE]") {
    fertig_ = true;
    return;
  }
  const auto wert =
      korbel_basis::json::lesen(nutzlast, korbel_basis::json::Grenzen{.werte = haeppchen_werte_hoechstens});
  if (!wert) {
    beschaedigt_ = true;
    return;
  }
  haeppchen(*wert);
}

void StromLeser::haeppchen(const nlohmann::json& wert) {
  if (!wert.is_object()) return;
  if (auto u = wert.find("usage"); u != wert.end() && !u->is_null()) verbrauch_ = OpenAiCompatible::extract_usage(wert);
  const auto auswahl = wert.find("choices");
  if (auswahl == wert.end() || !auswahl->is_array() || auswahl->empty()) return;
  const nlohmann::json& c = auswahl->front();
  if (!c.is_object()) return;
  if (auto f = c.find("finish_reason"); f != c.end() && f->is_string()) strom_.finish_reason = f->get<std::string>();
  auto d = c.find("delta");
  if (d == c.end()) d = c.find("message");
  if (d == c.end() || !d->is_object()) return;
  if (auto t = d->find("content"); t != d->end() && t->is_string())
    anhaengen(strom_.text, t->get_ref<const std::string&>());
  for (const char* name : {"reasoning_content", "reasoning"}) {
    if (auto g = d->find(name); g != d->end() && g->is_string()) {
      anhaengen(strom_.gedanken, g->get_ref<const std::string&>());
    }
  }
}

void StromLeser::abschliessen() {
  if (zu_gross_) return;
  if (!rest_.empty()) beschaedigt_ = true;
  rest_.clear();
  const std::string letzte = std::exchange(puffer_, {});
  gesucht_ = 0;
  if (!unicode::trimmen(letzte).empty()) zeile(letzte);
  if (sse_) return;
  if (roh_zu_gross_) {
    zu_gross_ = true;
    return;
  }
  const auto wert = korbel_basis::json::lesen(unicode::trimmen(roh_),
                                              korbel_basis::json::Grenzen{.werte = haeppchen_werte_hoechstens});
  if (wert) haeppchen(*wert);
}

Verbrauch OpenAiCompatible::extract_usage(const nlohmann::json& wert) {
  if (!wert.is_object()) return {};
  const auto u = wert.find("usage");
  if (u == wert.end() || !u->is_object()) return {};
  return Verbrauch{token_von(*u, "prompt_tokens", "input_tokens"), token_von(*u, "completion_tokens", "output_tokens")};
}

// ---- clean-up ----

std::pair<std::string, std::string> auswickeln(std::string_view text) {
  constexpr std::string_view auf = "<think>";
  constexpr std::string_view zu = "</think>";
  std::string_view t = unicode::trimmen(text);
  std::string gedanken;
  while (t.starts_with(auf)) {
    const std::string_view rest = t.substr(auf.size());
    const auto ende = rest.find(zu);
    if (ende == std::string_view::npos) {
      gedanken.append(rest);
      return {std::move(gedanken), {}};
    }
    gedanken.append(rest.substr(0, ende));
    t = unicode::trimmen_anfang(rest.substr(ende + zu.size()));
  }
  t = unicode::trimmen(t);
  if (t.size() > 2 && t.starts_with("```")) {
    const auto lf = t.find('\n');
    if (lf == std::string_view::npos) {
      t = {};
    } else {
      t = t.substr(lf + 1);
      if (const auto schluss = t.rfind("```"); schluss != std::string_view::npos) t = t.substr(0, schluss);
      t = unicode::trimmen(t);
    }
  }
  return {std::move(gedanken), std::string(t)};
}

// ---- preview ----

std::optional<std::string> Arbeitsvorschau::naechste(std::string_view text) {
  if (lage_ == Lage::Kopf) kopf(text);
  if (lage_ == Lage::Wert) wert(text);
  if (lage_ == Lage::Wert || lage_ == Lage::Fertig) return wert_;
  return std::nullopt;
}

void Arbeitsvorschau::kopf(std::string_view text) {
  std::size_t i = 0;
  const auto leer = [&] {
    while (i < text.size() && json_leer(text[i])) ++i;
  };
  // Each piece either matches, cannot be told yet (the text ends inside it), or rules the preview out.
  const auto passt = [&](std::string_view stueck) -> std::optional<bool> {
    const std::string_view da = text.substr(i, stueck.size());
    if (!stueck.starts_with(da)) return false;
    if (da.size() < stueck.size()) return std::nullopt;
    i += stueck.size();
    return true;
  };
  for (std::string_view stueck : {"{", "\"antwort\"", ":", "\""}) {
    leer();
    const auto r = passt(stueck);
    if (!r) return;
    if (!*r) {
      lage_ = Lage::Keine;
      return;
    }
  }
  lage_ = Lage::Wert;
  pos_ = i;
}

bool Arbeitsvorschau::zeichen_dazu(char32_t c) {
  unicode::anhaengen(wert_, c);
  if (++zeichen_ >= vorschau_hoechstens) {
    lage_ = Lage::Fertig;  // nothing later can change the first 16,000 characters
    return false;
  }
  return true;
}

void Arbeitsvorschau::wert(std::string_view text) {
  while (pos_ < text.size()) {
    const char c = text[pos_];
    if (c == '"') {
      lage_ = Lage::Fertig;
      return;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      lage_ = Lage::Keine;  // not a JSON string
      return;
    }
    if (c != '\\') {
      const auto s = unicode::naechster_skalar(text, pos_);
      pos_ += s.laenge;
      if (!zeichen_dazu(s.wert)) return;
      continue;
    }
    // An escape: wait while it is incomplete.
    if (pos_ + 1 >= text.size()) return;
    const char e = text[pos_ + 1];
    char32_t einfach = 0;
    switch (e) {
      case '"': einfach = U'"'; break;
      case '\\': einfach = U'\\'; break;
      case '/': einfach = U'/'; break;
      case 'b': einfach = U'\b'; break;
      case 'f': einfach = U'\f'; break;
      case 'n': einfach = U'\n'; break;
      case 'r': einfach = U'\r'; break;
      case 't': einfach = U'\t'; break;
      case 'u': break;
      default: lage_ = Lage::Keine; return;
    }
    if (e != 'u') {
      pos_ += 2;
      if (!zeichen_dazu(einfach)) return;
      continue;
    }
    if (pos_ + 6 > text.size()) return;
    const long cp = hex4(text, pos_ + 2);
    if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) {
      lage_ = Lage::Keine;
      return;
    }
    if (cp < 0xD800 || cp > 0xDBFF) {
      pos_ += 6;
      if (!zeichen_dazu(static_cast<char32_t>(cp))) return;
      continue;
    }
    // A high surrogate needs its low partner right behind it.
    const std::string_view danach = text.substr(pos_ + 6, 2);
    if (!std::string_view("\\u").starts_with(danach)) {
      lage_ = Lage::Keine;
      return;
    }
    if (pos_ + 12 > text.size()) return;
    const long tief = hex4(text, pos_ + 8);
    if (tief < 0xDC00 || tief > 0xDFFF) {
      lage_ = Lage::Keine;
      return;
    }
    pos_ += 12;
    if (!zeichen_dazu(static_cast<char32_t>(0x10000 + ((cp - 0xD800) << 10) + (tief - 0xDC00)))) return;
  }
}

std::optional<std::string> arbeitsvorschau(std::string_view text) {
  Arbeitsvorschau v;
  return v.naechste(text);
}

// ---- explanations ----

std::string ablehnung_deuten(std::uint16_t status, std::string_view rumpf) {
  const std::string klein = ascii_klein(rumpf);
  const auto enthaelt = [&](std::string_view s) { return klein.find(s) != std::string::npos; };
  if (enthaelt("context length") || enthaelt("context_length") || enthaelt("maximum context") ||
      enthaelt("too many tokens")) {
    return fmt::format(
        "Die Nachricht passt samt Antwortbudget nicht in das Fenster des Modells. Der Endpunkt meldet: {}",
        truncate(rumpf, 200));
  }
  if (status == 502 || status == 504) {
    return fmt::format(
        "Ein vorgelagerter Server hat die Verbindung abgebrochen ({}), nicht das Modell selbst. Meist ist es der "
        "`proxy_read_timeout` eines nginx: Er zählt die Zeit **zwischen** zwei Datenpaketen. Vexo Pavon fragt im "
        "Datenstrom an, damit die Uhr nicht abläuft — bleibt es dabei, muss am Übergang gepuffert werden "
        "(`proxy_buffering off;` für diesen Ort).",
        status);
  }
  if (enthaelt("<html") || enthaelt("<body")) {
    return fmt::format(
        "Der Endpunkt hat eine HTML-Seite geschickt statt einer Antwort ({}). Das kommt von einem Server davor, "
        "nicht vom Modell — steht die Adresse richtig, und endet sie **ohne** `/chat/completions`?",
        status);
  }
  return truncate(rumpf, 300);
}

std::string leere_antwort_deuten(const std::optional<std::string>& finish_reason, bool mit_gedanken) {
  const bool laenge = finish_reason && *finish_reason == "length";
  if (laenge && !mit_gedanken) {
    return "Die Antwort des Modells wurde vom Token-Budget abgeschnitten und ist deshalb unvollständig.";
  }
  if (laenge) {
    return "Das Modell hat nur nachgedacht und keine Antwort mehr geschrieben — sein Denkschritt hat das ganze "
           "Token-Budget verbraucht. Entweder das Budget erhöhen oder den Denkmodus am Endpunkt abschalten (bei "
           "Qwen3 etwa `enable_thinking: false`).";
  }
  if (mit_gedanken) {
    return "Das Modell hat nur seinen Gedankengang geliefert, keine Antwort. Am Endpunkt den Denkmodus abschalten "
           "oder ein Modell ohne ihn wählen.";
  }
  if (finish_reason) return fmt::format("Das Modell hat keine Antwort geliefert (Grund: {}).", *finish_reason);
  return "Das Modell hat nichts geschickt, was sich als Antwort lesen liesse — kein Inhalt, kein Gedankengang, kein "
         "Abbruchgrund.";
}

std::string truncate(std::string_view text, std::size_t n) {
  if (unicode::skalare_zaehlen(text) <= n) return std::string(text);
  return std::string(unicode::erste_skalare(text, n)) + " …";
}

}  // namespace korbel_agent::provider
