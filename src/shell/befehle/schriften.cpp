#include "shell/befehle/schriften.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "basis/json/schreiber.hpp"
#include "shell/befehle/mail_rahmen.hpp"
#include "shell/editor/zustand.hpp"
#include "shell/laufzeit.hpp"

namespace korbel {
namespace {

namespace fs = std::filesystem;
namespace sk = korbel_app::schriftkatalog;

constexpr const char* vergiftet = "Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten.";

std::expected<std::string, std::string> schriftliste(const editor::Geladen& g) {
  auto text = g.bestand.lesen("sdkjs/common/AllFonts.js");
  if (!text) return std::unexpected(text.error().text());
  return std::move(*text);
}

std::shared_ptr<const editor::Schriftstand> stand_aus(std::string text, const std::vector<sk::Eintrag>& dateien,
                                                      std::uint64_t familien, std::uint64_t anzahl) {
  auto s = std::make_shared<editor::Schriftstand>();
  s->text = std::move(text);
  for (const auto& e : dateien) s->eintraege.emplace(e.id, e);
  s->familien = familien;
  s->dateien = anzahl;
  return s;
}

/// Builds run one at a time, so the two stored files always come from the same build.
std::mutex bau_sperre;

}  // namespace

std::expected<std::pair<std::string, std::string>, std::string> schriften_kennzeichen(const editor::Geladen& g) {
  auto text = schriftliste(g);
  if (!text) return std::unexpected(text.error());
  return std::pair{g.manifest.kennung + " " + g.manifest.fassung, sk::paket_summe(*text)};
}

std::string schriften_stand_bauen(const std::shared_ptr<const editor::Schriftstand>& stand,
                                  const std::vector<std::string>& klagen) {
  korbel_basis::json::Schreiber s;
  s.objekt();
  s.schluessel("da").wahr(stand != nullptr);
  s.schluessel("familien").zahl_u(stand ? stand->familien : 0);
  s.schluessel("dateien").zahl_u(stand ? stand->dateien : 0);
  s.schluessel("quellen").liste();
  for (const auto& q : sk::quellen()) s.text(q.string());
  s.ende();
  s.schluessel("ordner").text(sk::wurzel().string());
  s.schluessel("klagen").liste();
  for (const auto& k : klagen) s.text(k);
  s.ende();
  s.ende();
  return std::move(s).ergebnis();
}

namespace {

// The stored catalogue of the loaded package, none; the error when the stored files are torn.
std::expected<std::shared_ptr<const editor::Schriftstand>, std::string> suchen(const editor::Paketstand& paket) {
  const auto* g = std::get_if<std::shared_ptr<const editor::Geladen>>(&paket);
  if (g == nullptr) return nullptr;
  auto kennzeichen = schriften_kennzeichen(**g);
  if (!kennzeichen) return nullptr;
  auto abgelegt = sk::abgelegt_holen(kennzeichen->first, kennzeichen->second, sk::wurzel());
  if (!abgelegt) return std::unexpected(abgelegt.error());
  if (!*abgelegt) return nullptr;
  const auto quellen = sk::quellen();
  const fs::path paketschriften = (*g)->pfad / "fonts";
  for (const auto& e : (*abgelegt)->dateien) {
    const auto ordner = fs::path(e.pfad).parent_path();
    const bool erlaubt =
        e.verkleidet ? ordner == paketschriften : std::find(quellen.begin(), quellen.end(), ordner) != quellen.end();
    if (!erlaubt) return nullptr;
  }
  return stand_aus(std::move((*abgelegt)->text), (*abgelegt)->dateien, (*abgelegt)->neue_familien,
                   (*abgelegt)->neue_dateien);
}

// Builds, stores and installs a new catalogue of the loaded package; answers the state with the complaints.
Ergebnis neu_bauen(AppState& s) {
  const auto paket = editor::paket_von(s);
  if (const auto* fehler = std::get_if<std::string>(paket.get())) return std::unexpected(*fehler);
  const auto& g = *std::get<std::shared_ptr<const editor::Geladen>>(*paket);
  std::lock_guard bau(bau_sperre);
  auto kennzeichen = schriften_kennzeichen(g);
  if (!kennzeichen) return std::unexpected(kennzeichen.error());
  auto text = schriftliste(g);
  if (!text) return std::unexpected(text.error());
  const auto quellen = sk::quellen();
  if (quellen.empty()) return std::unexpected(std::string("Auf diesem Rechner ist kein Schriftordner zu finden."));
  auto katalog = sk::erzeugen(*text, g.pfad / "fonts", quellen, sk::kennzeichen(befehle::mail::jetzt_ms()));
  if (!katalog) return std::unexpected(katalog.error());
  if (auto r = sk::ablegen(*katalog, kennzeichen->first, kennzeichen->second, sk::wurzel()); !r) {
    return std::unexpected(r.error());
  }
  auto stand = stand_aus(std::move(katalog->text), katalog->dateien, katalog->neue_familien, katalog->neue_dateien);
  auto antwort = schriften_stand_bauen(stand, katalog->klagen);
  auto z = editor::schriften_von(s)->sperren();
  if (!z) return std::unexpected(std::string(vergiftet));
  (*z)->abloesen(std::move(stand));
  return antwort;
}

}  // namespace

std::shared_ptr<const editor::Schriftstand> schriften_wiederfinden(const editor::Paketstand& paket) {
  return suchen(paket).value_or(nullptr);
}

void schriften_einrichten(AppState& s, Laufzeit& laufzeit, std::ostream& meldungen) {
  auto gefunden = suchen(*s.editor_paket);
  s.schriften = geteilt<editor::Schriften>(gefunden.value_or(nullptr));
  if (gefunden) return;
  // A catalogue was built here before, and the user expects its fonts: build it again rather than start without.
  meldungen << fmt::format("Der abgelegte Schriftkatalog ist unbrauchbar ({}) — er wird neu eingelesen.\n",
                           gefunden.error());
  laufzeit.blockierend([zustand = &s] {
    auto r = befehle::mail::abgefangen("{}", [&] { return neu_bauen(*zustand); });
    if (!r) std::cerr << fmt::format("Der Schriftkatalog ließ sich nicht neu einlesen: {}\n", r.error());
  });
}

namespace befehle {

Ergebnis schriften_stand(Ruf& ruf) {
  auto z = editor::schriften_von(ruf.zustand())->sperren();
  if (!z) return std::unexpected(std::string(vergiftet));
  auto aktuell = (*z)->aktuell;
  return schriften_stand_bauen(aktuell, {});
}

Ergebnis schriften_bauen(Ruf& ruf) {
  return mail::abgefangen("Das Einlesen der Schriften ist abgerissen.", [&] { return neu_bauen(ruf.zustand()); });
}

Ergebnis schriften_verwerfen(Ruf& ruf) {
  if (auto r = sk::verwerfen(sk::wurzel()); !r) return std::unexpected(r.error());
  auto z = editor::schriften_von(ruf.zustand())->sperren();
  if (!z) return std::unexpected(std::string(vergiftet));
  (*z)->abloesen(nullptr);
  return schriften_stand_bauen(nullptr, {});
}

}  // namespace befehle
}  // namespace korbel
