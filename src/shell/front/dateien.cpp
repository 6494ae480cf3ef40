#include "shell/front/dateien.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "shell/front/konfiguration.hpp"

namespace korbel::front {

namespace {

const Datei* genau(const Dateitabelle& tabelle, std::string_view schluessel) {
  const auto it = std::ranges::lower_bound(tabelle.dateien, schluessel, {}, &Datei::pfad);
  return (it != tabelle.dateien.end() && it->pfad == schluessel) ? &*it : nullptr;
}

bool endet_mit(std::string_view text, std::string_view ende) {
  return text.size() >= ende.size() && text.substr(text.size() - ende.size()) == ende;
}

/// Whether the query names a window other than the main window (`fenster=…`).
bool nebenfenster(std::string_view ziel) {
  const auto frage = ziel.find('?');
  if (frage == std::string_view::npos) return false;
  std::string_view rest = ziel.substr(frage + 1);
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty()) {
    const auto ende = rest.find('&');
    const std::string_view paar = rest.substr(0, ende);
    if (paar.starts_with("fenster=") && paar.size() > 8) return true;
    if (ende == std::string_view::npos) break;
    rest.remove_prefix(ende + 1);
  }
  return false;
}

/// The entry page draws the main window's frame before its script runs, between these two comments; another
/// window gets the page without it, so it never shows the main window's frame before its own.
void rahmen_weglassen(std::string& seite) {
  static constexpr std::string_view kAnfang = "<!-- rahmen", kEnde = "<!-- /rahmen -->";
  const auto anfang = seite.find(kAnfang);
  if (anfang == std::string::npos) return;
  const auto ende = seite.find(kEnde, anfang);
  if (ende == std::string::npos) return;
  seite.erase(anfang, ende + kEnde.size() - anfang);
}

}  // namespace

const Datei* datei_suchen(const Dateitabelle& tabelle, std::string_view ziel) {
  std::string_view pfad = ziel.substr(0, ziel.find_first_of("?#"));
  while (!pfad.empty() && pfad.front() == '/') pfad.remove_prefix(1);
  if (pfad.empty()) pfad = "index.html";
  const std::string schluessel = "/" + std::string(pfad);
  for (const std::string& versuch : {schluessel, schluessel + ".html", schluessel + "/index.html"}) {
    if (const Datei* d = genau(tabelle, versuch)) return d;
  }
  return genau(tabelle, "/index.html");
}

std::optional<std::string> entpacken(const Dateitabelle& tabelle, const Datei& datei) {
  std::string aus(datei.groesse, '\0');
  std::size_t laenge = aus.size();
  // A file of 0 bytes is stored as Brotli's empty stream; the decoder needs a writable buffer.
  std::uint8_t leer = 0;
  auto* ziel = aus.empty() ? &leer : reinterpret_cast<std::uint8_t*>(aus.data());
  const auto ergebnis = BrotliDecoderDecompress(datei.laenge, tabelle.daten + datei.anfang, &laenge, ziel);
  if (ergebnis != BROTLI_DECODER_RESULT_SUCCESS || laenge != datei.groesse) return std::nullopt;
  return aus;
}

std::string_view inhaltsart(std::string_view pfad) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kArten{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [endung, art] : kArten) {
    if (endet_mit(pfad, endung)) return art;
  }
  return "application/octet-stream";
}

std::span<const std::string_view> seiten_hashes(const Dateitabelle& tabelle, std::string_view pfad) {
  if (!endet_mit(pfad, ".html")) return {};
  return tabelle.skript_hashes;
}

std::optional<Auslieferung> ausliefern(const Dateitabelle& tabelle, std::string_view ziel) {
  const Datei* datei = datei_suchen(tabelle, ziel);
  if (datei == nullptr) return std::nullopt;
  auto inhalt = entpacken(tabelle, *datei);
  if (!inhalt) return std::nullopt;
  Auslieferung a{std::string(datei->pfad), inhaltsart(datei->pfad), std::move(*inhalt), {}};
  if (a.art.starts_with("text/html")) {
    a.sicherheitsregel = sicherheitsregel_mit(seiten_hashes(tabelle, a.pfad));
    if (nebenfenster(ziel)) rahmen_weglassen(a.inhalt);
  }
  return a;
}

}  // namespace korbel::front
