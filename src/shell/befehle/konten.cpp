#include "shell/befehle/konten.hpp"

#include <fmt/format.h>

#include <chrono>
#include <iostream>

#include "app/dto/mail.hpp"
#include "basis/json/schreiber.hpp"
#include "shell/befehle/lesersperre.hpp"
#include "shell/befehle/zustand.hpp"
#include "ews/transport.hpp"
#include "shell/app_state.hpp"
#include "shell/konten/anmeldedienst.hpp"
#include "shell/konten/kerne.hpp"
#include "shell/konten/waechter.hpp"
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

void alle_waechter_stoppen(AppState& z) {
  push_stoppen(z.push_haupt);
  geteilt_push_stoppen(z.push_geteilt);
  push_stoppen(z.entdeckung);
}

namespace befehle {

namespace {

// Keychain records of the program itself (the language-model key, the MCP token) are no accounts.
bool ist_reserviert(std::string_view name) { return name.starts_with("korbel:"); }

template <class T>
std::string liste_json(const std::vector<T>& werte) {
  korbel_basis::json::Schreiber s;
  s.liste();
  for (const auto& w : werte) korbel_app::dto::json_schreiben(s, w);
  s.ende();
  return std::move(s).ergebnis();
}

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
  if (auto fehler = kern_tauschen(
          kern, [&] { return kern_fuer_ews(dienst, z.verzeichnis, e.adresse, e.endpunkt, e.benutzer, e.kennwort); })) {
    return VerbindenFehler::schlicht(*fehler);
  }
  if (auto r = kern.konto_merken(e.adresse); !r) return VerbindenFehler::schlicht(r.error().text());
  status_merken(z, kern);
  if (auto r = kern.ews_verbindung_merken(e.endpunkt, e.benutzer); !r)
    return VerbindenFehler::schlicht(r.error().text());
  if (auto r = kern.set_aufbewahrung(e.aufbewahrung); !r) return VerbindenFehler::schlicht(r.error().text());
  if (auto h = z.hinweis->sperren()) **h = std::nullopt;
  for (auto& notiz : geteilte_anbinden_alle(kern, z.verzeichnis, e.adresse, e.kennwort))
    hinweis_setzen(z.hinweis, notiz);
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
  push_ews_starten(*z, e.adresse, e.endpunkt, e.benutzer, e.kennwort);
  geteilt_push_starten(*z, e.adresse, e.kennwort);
  return json_antwort(e.adresse);
}

Ergebnis windows_identitaet(Ruf&) {
  // No signed-in directory identity exists on this platform: the record is always empty.
  return std::string(R"({"adresse":null,"benutzer":"","domaene":null,"ewsServer":null,"windows":false})");
}

Ergebnis konto_aktuell(Ruf& ruf) {
  return mit_leser(ruf, [](Leser& l) { return antwort_aus(l.konto(), [](auto k) { return json_antwort(k); }); });
}

Ergebnis konten(Ruf& ruf) {
  return mit_leser(ruf, [](Leser& l) {
    return antwort_aus(l.konten_uebersicht(), [](const auto& liste) -> Ergebnis { return liste_json(liste); });
  });
}

Ergebnis trennen_verlust(Ruf& ruf) {
  auto k = ruf.zustand().kern->sperren();
  if (!k) return std::unexpected(k.error().text());
  auto verlust = (*k)->trennen_verlust();
  if (!verlust) return std::unexpected(fehlertext(verlust.error()));
  return liste_json(*verlust);
}

// Never waits for the core: a running synchronisation is answered with the busy text at once.
Ergebnis konto_trennen(Ruf& ruf) {
  auto& z = ruf.zustand();
  auto versuch = z.kern->versuchen();
  if (!versuch) return std::unexpected(std::string(kern_beschaeftigt));
  if (!*versuch) return std::unexpected(versuch->error().text());
  auto& kern = ***versuch;
  alle_waechter_stoppen(z);
  if (auto h = z.hinweis->sperren()) **h = std::nullopt;
  auto entfernt = kern.alles_entfernen();
  if (!entfernt) return std::unexpected(fehlertext(entfernt.error()));
  if (z.anmeldedienst) {
    for (const auto& name : *entfernt) {
      if (ist_reserviert(name)) continue;
      if (auto r = z.anmeldedienst->speicher().loeschen(name); !r) return std::unexpected(r.error().text());
    }
  }
  if (auto fehler = kern_tauschen(kern, [&]() -> KernBau {
        auto neu = api::Api::ohne_konto(z.verzeichnis);
        if (!neu) return std::unexpected(neu.error().text());
        return std::move(*neu);
      })) {
    return std::unexpected(*fehler);
  }
  status_merken(z, kern);
  return null_antwort();
}

Ergebnis konto_entfernen(Ruf& ruf) {
  auto& z = ruf.zustand();
  const std::string adresse = ruf.text("adresse");
  auto versuch = z.kern->versuchen();
  if (!versuch) return std::unexpected(std::string(kern_beschaeftigt));
  if (!*versuch) return std::unexpected(versuch->error().text());
  auto& kern = ***versuch;
  auto haupt = kern.konto();
  if (!haupt) return std::unexpected(fehlertext(haupt.error()));
  if (auto r = kern.konto_entfernen(adresse); !r) return std::unexpected(fehlertext(r.error()));
  // Only an account's own record: the reserved entries (model key, MCP token) never go through here.
  if (z.anmeldedienst && !ist_reserviert(adresse)) (void)z.anmeldedienst->speicher().loeschen(adresse);
  if (*haupt && **haupt == adresse) {
    if (auto r = kern.konto_vergessen(); !r) return std::unexpected(fehlertext(r.error()));
    alle_waechter_stoppen(z);
    if (auto fehler = kern_tauschen(kern, [&]() -> KernBau {
          auto neu = api::Api::ohne_konto(z.verzeichnis);
          if (!neu) return std::unexpected(neu.error().text());
          return std::move(*neu);
        })) {
      return std::unexpected(*fehler);
    }
    status_merken(z, kern);
  } else if (*haupt && z.anmeldedienst) {
    auto kennwort = ews_kennwort(*z.anmeldedienst, **haupt);
    if (kennwort && *kennwort) geteilt_push_starten(z, **haupt, **kennwort);
  }
  return null_antwort();
}

}  // namespace befehle
}  // namespace korbel
