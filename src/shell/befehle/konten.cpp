#include "shell/befehle/konten.hpp"

#include <fmt/format.h>

#include <chrono>
#include <iostream>

#include "basis/json/schreiber.hpp"
#include "ews/transport.hpp"
#include "shell/app_state.hpp"
#include "shell/konten/anmeldedienst.hpp"
#include "shell/konten/kerne.hpp"
#include "shell/laufzeit.hpp"
#include "shell/leistung.hpp"

namespace korbel {

namespace api = korbel_app::api;

std::string VerbindenFehler::json() const {
  korbel_basis::json::Schreiber s;
  s.objekt().schluessel("text").text(text).schluessel("freigabe");
  if (freigabe) {
    s.text(*freigabe);
  } else {
    s.null();
  }
  s.ende();
  return std::move(s).ergebnis();
}

namespace befehle {

namespace {

std::string getrimmt(std::string_view s) {
  auto a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(a, e - a + 1));
}

// The core's lock for a connect command: a wait of 20 ms or more is logged as "warten"/"kern".
auto kern_sperren(Kern& kern) {
  auto beginn = std::chrono::steady_clock::now();
  auto zugriff = kern.sperren();
  auto ms = leistung::ms_seit(beginn);
  if (ms >= 20) leistung::schreiben("warten", static_cast<leistung::Millisekunden>(ms), "kern");
  return zugriff;
}

struct EwsEingabe {
  std::string adresse, endpunkt, benutzer, kennwort;
  std::uint32_t aufbewahrung = 0;
};

// The connection itself once the probe passed: keychain, core swap, remembered settings, shared mailboxes.
std::optional<VerbindenFehler> ews_haupt_verbinden(AppState& z, const EwsEingabe& e) {
  if (!z.anmeldedienst) return VerbindenFehler::schlicht("Anmeldespeicher: Der Schlüsselbund ist nicht eingerichtet.");
  auto gespeichert = z.anmeldedienst->speicher().schreiben({e.adresse, "", e.kennwort, 0});
  if (!gespeichert) return VerbindenFehler::schlicht(gespeichert.error().text());

  auto k = kern_sperren(*z.kern);
  if (!k) return VerbindenFehler::schlicht(k.error().text());
  auto& kern = **k;
  const auto dienst = std::const_pointer_cast<const Anmeldedienst>(z.anmeldedienst);
  if (auto fehler = kern_tauschen(kern, [&] {
        return kern_fuer_ews(dienst, z.verzeichnis, e.adresse, e.endpunkt, e.benutzer, e.kennwort);
      })) {
    return VerbindenFehler::schlicht(*fehler);
  }
  if (auto r = kern.konto_merken(e.adresse); !r) return VerbindenFehler::schlicht(r.error().text());
  if (auto r = kern.ews_verbindung_merken(e.endpunkt, e.benutzer); !r) return VerbindenFehler::schlicht(r.error().text());
  if (auto r = kern.set_aufbewahrung(e.aufbewahrung); !r) return VerbindenFehler::schlicht(r.error().text());
  if (auto h = z.hinweis->sperren()) **h = std::nullopt;
  for (auto& notiz : geteilte_anbinden_alle(kern, z.verzeichnis, e.adresse, e.kennwort)) hinweis_setzen(z.hinweis, notiz);
  return std::nullopt;
}

}  // namespace

Ergebnis exchange_verbinden(Ruf& ruf) {
  EwsEingabe e;
  e.adresse = getrimmt(ruf.text("adresse"));
  if (e.adresse.find('@') == std::string::npos) {
    return VerbindenFehler::schlicht("Es fehlt die E-Mail-Adresse des Postfachs — sie wird der Absender.").abweisung();
  }
  if (ruf.wahr_opt("windowsAnmeldung").value_or(false)) {
    return VerbindenFehler::schlicht("Windows-Anmeldung ist hier nicht verfügbar.").abweisung();
  }
  e.kennwort = ruf.text("kennwort");
  if (e.kennwort.empty()) return VerbindenFehler::schlicht("Es fehlt das Kennwort.").abweisung();
  auto endpunkt = korbel_ews::transport::adresse_normalisieren(ruf.text("server"));
  if (!endpunkt) return VerbindenFehler::schlicht(endpunkt.error()).abweisung();
  e.endpunkt = std::move(*endpunkt);
  e.benutzer = getrimmt(ruf.text("benutzer"));
  if (e.benutzer.empty()) e.benutzer = e.adresse;
  e.aufbewahrung = static_cast<std::uint32_t>(ruf.uint64("aufbewahrungTage"));

  AppState* z = &ruf.zustand();
  auto ergebnis = blockierend_abwarten(ruf.laufzeit(), [z, e]() -> std::optional<VerbindenFehler> {
    // The probe runs before any lock: a slow server holds nothing else up.
    auto probe = ews_backend(e.endpunkt, e.benutzer, e.kennwort, e.adresse)->folders();
    if (!probe) {
      return VerbindenFehler::schlicht(
          fmt::format("Der EWS-Endpunkt {} hat die Probe nicht bestanden: {}", e.endpunkt, probe.error().text()));
    }
    return ews_haupt_verbinden(*z, e);
  });
  if (!ergebnis) return VerbindenFehler::schlicht(ergebnis.error()).abweisung();
  if (*ergebnis) return (*ergebnis)->abweisung();
  return json_antwort(e.adresse);
}

Ergebnis windows_identitaet(Ruf&) {
  // No signed-in directory identity exists on this platform: the record is always empty.
  return std::string(R"({"adresse":null,"benutzer":"","domaene":null,"ewsServer":null,"windows":false})");
}

}  // namespace befehle
}  // namespace korbel
