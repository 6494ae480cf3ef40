#include "search/einbettung.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "basis/fnv.hpp"
#include "basis/unicode.hpp"

namespace korbel_search::einbettung {

namespace {

namespace unicode = korbel_basis::unicode;
using korbel_agent::provider::LlmError;

// Not the usual FNV-1a offset basis. Stored vectors depend on the buckets it gives, so it must not change; only its
// lowest 8 bits (and the prime's) decide a bucket.
constexpr std::uint64_t hash_start = 1469598103934665603ULL;

bool ist_wortzeichen(char32_t c) { return unicode::ist_alphabetisch(c) || unicode::ist_numerisch(c); }

// Calls `je_wort` with each lower-cased word of the text.
template <class F>
void woerter_von(std::string_view text, F&& je_wort) {
  std::size_t anfang = 0;
  bool im_wort = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto s = unicode::naechster_skalar(text, pos);
    const bool wortzeichen = s.gueltig && ist_wortzeichen(s.wert);
    if (wortzeichen && !im_wort) anfang = pos;
    if (!wortzeichen && im_wort) je_wort(unicode::klein(text.substr(anfang, pos - anfang)));
    im_wort = wortzeichen;
    pos += s.laenge;
  }
  if (im_wort) je_wort(unicode::klein(text.substr(anfang)));
}

}  // namespace

std::vector<std::string> woerter(std::string_view text) {
  std::vector<std::string> aus;
  woerter_von(text, [&](std::string w) { aus.push_back(std::move(w)); });
  std::sort(aus.begin(), aus.end());
  aus.erase(std::unique(aus.begin(), aus.end()), aus.end());
  return aus;
}

bool teilt_ein_wort(const std::vector<std::string>& gesucht, std::string_view text) {
  bool gefunden = false;
  woerter_von(text, [&](const std::string& w) {
    if (!gefunden) gefunden = std::binary_search(gesucht.begin(), gesucht.end(), w);
  });
  return gefunden;
}

std::vector<float> embed_text(std::string_view text) {
  std::vector<float> v(demo_breite, 0.0F);
  woerter_von(
      text, [&](const std::string& klein) { v[korbel_basis::fnv::fnv1a_64(klein, hash_start) % demo_breite] += 1.0F; });

  float summe = 0.0F;
  for (const float x : v) summe += x * x;
  if (summe > 0.0F) {
    const float laenge = std::sqrt(summe);
    for (float& x : v) x /= laenge;
  } else {
    v[0] = 1.0F;
  }
  return v;
}

std::expected<std::vector<std::vector<float>>, queue::EmbedError> DemoEmbedder::embed(
    std::span<const std::string> texte) {
  std::vector<std::vector<float>> vektoren;
  vektoren.reserve(texte.size());
  for (const auto& t : texte) vektoren.push_back(embed_text(t));
  return vektoren;
}

queue::EmbedError einbettfehler(const LlmError& fehler) {
  bool voruebergehend = false;
  switch (fehler.art) {
    case LlmError::Art::Unerreichbar: voruebergehend = true; break;
    case LlmError::Art::Fehlermeldung: voruebergehend = fehler.status == 429 || fehler.status >= 500; break;
    case LlmError::Art::Unlesbar:
    case LlmError::Art::KeinEndpunkt: break;
  }
  return voruebergehend ? queue::EmbedError::unreachable(fehler.text()) : queue::EmbedError::failed(fehler.text());
}

Endpunkteinbetter::Endpunkteinbetter(korbel_agent::einbetten::EinbettAnbieter client, std::uint64_t breite)
    : client_(std::move(client)), breite_(breite) {}

std::expected<std::vector<std::vector<float>>, queue::EmbedError> Endpunkteinbetter::embed(
    std::span<const std::string> texte) {
  if (texte.empty()) return std::vector<std::vector<float>>{};
  auto ergebnis = client_.einbetten(texte);
  if (!ergebnis) return std::unexpected(einbettfehler(ergebnis.error()));
  tokens_.fetch_add(ergebnis->verbrauch.eingabe_token);
  requests_.fetch_add(1);
  return std::move(ergebnis->vektoren);
}

std::expected<std::vector<std::vector<float>>, queue::EmbedError> Endpunkteinbetter::embed_binnen(
    std::span<const std::string> texte, std::chrono::milliseconds zeitlimit) {
  if (texte.empty()) return std::vector<std::vector<float>>{};
  auto ergebnis = client_.mit_frist(std::min(zeitlimit, client_.zeitlimit())).einbetten(texte);
  if (!ergebnis) return std::unexpected(einbettfehler(ergebnis.error()));
  tokens_.fetch_add(ergebnis->verbrauch.eingabe_token);
  requests_.fetch_add(1);
  return std::move(ergebnis->vektoren);
}

Endpunkteinbetter::Verbrauch Endpunkteinbetter::verbrauch() const noexcept {
  return {tokens_.load(), requests_.load()};
}

Endpunkteinbetter::Verbrauch Endpunkteinbetter::verbrauch_nehmen() noexcept {
  return {tokens_.exchange(0), requests_.exchange(0)};
}

std::expected<std::vector<std::vector<float>>, queue::EmbedError> Einbetter::embed(std::span<const std::string> texte) {
  if (endpunkt_) return endpunkt_->embed(texte);
  return demo_.embed(texte);
}

}  // namespace korbel_search::einbettung
