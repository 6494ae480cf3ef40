// Fuzz target: request addresses for the app's own files as both front-ends hand them over (path with query), against
// the embedded web UI. Every answer is the file the lookup names, under its own content type; an HTML page is that
// file's bytes, or — for a window other than the main window (`fenster=…` in the query) — the same bytes without the
// entry page's static frame; it always carries its security policy.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "shell/front/dateien.hpp"

namespace {

using korbel::front::Dateitabelle;

/// `seite` without its static frame, or nothing when it has none.
std::optional<std::string> ohne_rahmen(std::string seite) {
  static constexpr std::string_view kAnfang = "<!-- rahmen", kEnde = "<!-- /rahmen -->";
  const auto anfang = seite.find(kAnfang);
  if (anfang == std::string::npos) return std::nullopt;
  const auto ende = seite.find(kEnde, anfang);
  if (ende == std::string::npos) return std::nullopt;
  return seite.erase(anfang, ende + kEnde.size() - anfang);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string ziel(reinterpret_cast<const char*>(daten), groesse);
  const Dateitabelle& tabelle = korbel::front::eingebettete_oberflaeche();
  const auto a = korbel::front::ausliefern(tabelle, ziel);
  const auto* datei = korbel::front::datei_suchen(tabelle, ziel);
  if (!a) {
    // Only a missing file or one whose stored bytes are broken goes unanswered; the embedded table has neither.
    if (datei != nullptr && korbel::front::entpacken(tabelle, *datei)) std::abort();
    return 0;
  }
  if (datei == nullptr || a->pfad != datei->pfad || a->art != korbel::front::inhaltsart(a->pfad)) std::abort();
  const auto voll = korbel::front::entpacken(tabelle, *datei);
  if (!voll) std::abort();
  if (!a->art.starts_with("text/html")) {
    if (a->inhalt != *voll || !a->sicherheitsregel.empty()) std::abort();
    return 0;
  }
  if (a->sicherheitsregel.empty()) std::abort();
  if (a->inhalt == *voll) return 0;
  // Cut only for a query naming another window, and then exactly the frame.
  const auto frage = ziel.find('?');
  if (frage == std::string::npos || ziel.find("fenster=", frage) == std::string::npos) std::abort();
  if (a->inhalt != ohne_rahmen(*voll)) std::abort();
  return 0;
}
