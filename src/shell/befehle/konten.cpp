#include "shell/befehle/konten.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>

#include "app/dto/mail.hpp"
#include "basis/json/schreiber.hpp"
#include "shell/befehle/lesersperre.hpp"
#include "shell/befehle/mail_rahmen.hpp"
#include "shell/befehle/zustand.hpp"
#include "auth/vorgang.hpp"
#include "ews/transport.hpp"
#include "shell/app_state.hpp"
#include "shell/konten/anmeldedienst.hpp"
#include "shell/konten/entdeckung.hpp"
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

namespace ersteinrichtung {

std::string Identitaet::json() const {
  korbel_basis::json::Schreiber s;
  auto text_oder_null = [&s](const std::optional<std::string>& t) {
    if (t) {
      s.text(*t);
    } else {
      s.null();
    }
  };
  s.objekt().schluessel("adresse");
  text_oder_null(adresse);
  s.schluessel("benutzer").text(benutzer).schluessel("domaene");
  text_oder_null(domaene);
  s.schluessel("ewsServer");
  text_oder_null(ews_server);
  s.schluessel("windows").wahr(windows).schluessel("anwendungsId").wahr(anwendungs_id).ende();
  return std::move(s).ergebnis();
}

Identitaet lesen() { return {}; }

}  // namespace ersteinrichtung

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

// Remembers the connection (in one transaction, so that a crash never leaves a half-made account) and swaps in
// the core `bauen` makes for it; when that fails, the main account remembered before is remembered again.
std::optional<std::string> verbinden_und_tauschen(AppState& z, api::Api& kern, const api::Verbindung& verbindung,
                                                  std::uint32_t aufbewahrung, const std::function<KernBau()>& bauen) {
  auto frueher = api::haupt_verbindung_merken(z.verzeichnis, verbindung, aufbewahrung);
  if (!frueher) return frueher.error().text();
  if (auto fehler = kern_tauschen(kern, bauen)) {
    if (auto r = api::hauptkonto_zuruecksetzen(z.verzeichnis, *frueher); !r) {
      std::cerr << fmt::format("Das zuvor verbundene Postfach bleibt nicht gemerkt: {}\n", r.error().text());
    }
    return fehler;
  }
  status_merken(z, kern);
  return std::nullopt;
}

struct EwsEingabe {
  std::string adresse, endpunkt, benutzer, kennwort;
  std::uint32_t aufbewahrung = 0;
};

// The connection itself once the probe passed: keychain, core swap, remembered settings, shared mailboxes.
std::optional<VerbindenFehler> ews_haupt_verbinden(AppState& z, const EwsEingabe& e) {
  Gefunden gefunden;
  if (auto geteilte = api::geteilte_verbindungen(z.verzeichnis, e.adresse); !geteilte) {
    std::cerr << fmt::format("Freigaben nicht lesbar: {}\n", geteilte.error().text());
  } else {
    gefunden = ews_freigaben_vorbereiten(z.verzeichnis, e.adresse, e.endpunkt, e.benutzer, e.kennwort, std::cerr);
  }
  if (!z.anmeldedienst) return VerbindenFehler::schlicht("Anmeldespeicher: Der Schlüsselbund ist nicht eingerichtet.");
  auto gespeichert = z.anmeldedienst->speicher().schreiben({e.adresse, "", e.kennwort, 0});
  if (!gespeichert) return VerbindenFehler::schlicht(gespeichert.error().text());

  auto k = kern_sperren(*z.kern);
  if (!k) return VerbindenFehler::schlicht(k.error().text());
  auto& kern = **k;
  const auto dienst = std::const_pointer_cast<const Anmeldedienst>(z.anmeldedienst);
  if (auto fehler = verbinden_und_tauschen(
          z, kern, api::Verbindung{api::Verbindung::Ews{e.adresse, e.endpunkt, e.benutzer}}, e.aufbewahrung,
          [&] { return kern_fuer_ews(dienst, z.verzeichnis, e.adresse, e.endpunkt, e.benutzer, e.kennwort); })) {
    return VerbindenFehler::schlicht(*fehler);
  }
  if (auto h = z.hinweis->sperren()) **h = std::nullopt;
  for (auto& notiz : geteilte_anbinden_alle(kern, z.verzeichnis, e.adresse, e.kennwort))
    hinweis_setzen(z.hinweis, notiz);
  ews_freigaben_anbinden(kern, std::move(gefunden), e.adresse, e.endpunkt, e.benutzer, std::cerr);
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
  freigaben_entdecken_starten(*z, e.adresse, e.endpunkt, e.benutzer, e.kennwort);
  return json_antwort(e.adresse);
}

namespace {

// The client id check of both Microsoft 365 commands.
std::optional<VerbindenFehler> anwendungs_id_pruefen(const korbel_auth::flow::Registrierung& r) {
  if (korbel_auth::flow::ist_anwendungs_id(r.client_id)) return std::nullopt;
  auto id = getrimmt(r.client_id);
  return VerbindenFehler::schlicht(
      fmt::format("KORBEL_MS_CLIENT_ID ist keine Anwendungs-ID. Erwartet wird eine Kennung der Form "
                  "11112222-bbbb-3333-cccc-4444dddd5555, gefunden wurde {}.",
                  id.empty() ? std::string("nichts") : fmt::format("'{}'", id)));
}

VerbindenFehler aus(const korbel_auth::AuthError& e, const korbel_auth::flow::Registrierung& r,
                    const std::optional<std::string>& adresse) {
  return {e.text(), r.freigabe_bei(e, adresse ? std::optional<std::string_view>(*adresse) : std::nullopt)};
}

constexpr std::chrono::seconds anmeldefrist{300};

// The sign-in service of both Microsoft 365 commands, with a usable client id.
std::expected<std::shared_ptr<Anmeldedienst>, VerbindenFehler> microsoft_dienst(const AppState& z) {
  if (!z.anmeldedienst) {
    return std::unexpected(VerbindenFehler::schlicht("Anmeldespeicher: Der Schlüsselbund ist nicht eingerichtet."));
  }
  if (auto f = anwendungs_id_pruefen(z.anmeldedienst->registrierung())) return std::unexpected(*f);
  return z.anmeldedienst;
}

}  // namespace

Ergebnis konto_verbinden(Ruf& ruf) {
  AppState* z = &ruf.zustand();
  auto geprueft = microsoft_dienst(*z);
  if (!geprueft) return geprueft.error().abweisung();
  const auto dienst = *geprueft;
  const auto& registrierung = dienst->registrierung();
  std::optional<std::string> adresse;
  if (auto a = ruf.text_opt("adresse")) {
    if (auto t = getrimmt(*a); !t.empty()) adresse = t;
  }
  const auto tage = static_cast<std::uint32_t>(ruf.uint64("aufbewahrungTage"));
  auto vorgang = korbel_auth::vorgang::Anmeldevorgang::starten(
      registrierung, adresse ? std::optional<std::string_view>(*adresse) : std::nullopt);
  if (!vorgang) return VerbindenFehler::schlicht(vorgang.error().text()).abweisung();
  if (auto r = korbel_auth::vorgang::im_browser_oeffnen(vorgang->url, dienst->browserbefehl); !r) {
    return VerbindenFehler::schlicht(r.error().text()).abweisung();
  }
  // The run (with its listener) moves into the blocking job; the job function must be copyable.
  auto lauf = std::make_shared<korbel_auth::vorgang::Anmeldevorgang>(std::move(*vorgang));
  auto ergebnis = blockierend_abwarten(
      ruf.laufzeit(), [z, dienst, adresse, tage, lauf]() -> std::expected<std::string, VerbindenFehler> {
        auto& v = *lauf;
        const auto& reg = dienst->registrierung();
        auto code = v.warten(anmeldefrist);
        if (!code) return std::unexpected(aus(code.error(), reg, adresse));
        auto jetzt =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        auto anmeldung = v.einloesen(dienst->anmelder(), *code, jetzt < 0 ? 0 : jetzt);
        if (!anmeldung) return std::unexpected(aus(anmeldung.error(), reg, adresse));
        // Without an account in the ID token there is nothing to store the sign-in under.
        if (getrimmt(anmeldung->konto).empty()) {
          return std::unexpected(VerbindenFehler::schlicht(
              "Die Anmeldung nennt kein Postfach. Bitte mit dem Arbeits- oder Schulkonto des Postfachs anmelden."));
        }
        if (auto r = dienst->speicher().schreiben(*anmeldung); !r) {
          return std::unexpected(VerbindenFehler::schlicht(r.error().text()));
        }
        const std::string konto = anmeldung->konto;
        alle_waechter_stoppen(*z);
        auto k = kern_sperren(*z->kern);
        if (!k) return std::unexpected(VerbindenFehler::schlicht(k.error().text()));
        auto& kern = **k;
        const std::shared_ptr<const Anmeldedienst> d = dienst;
        // From now on the stored secret is a refresh token: the address is Microsoft 365, never Exchange.
        if (auto f = verbinden_und_tauschen(*z, kern, api::Verbindung{api::Verbindung::Graph{konto}}, tage,
                                            [&] { return kern_fuer(d, z->verzeichnis, konto); })) {
          return std::unexpected(VerbindenFehler::schlicht(*f));
        }
        return konto;
      });
  if (!ergebnis) {
    return VerbindenFehler::schlicht(fmt::format("Der Anmeldevorgang brach ab: {}", ergebnis.error())).abweisung();
  }
  if (!*ergebnis) return ergebnis->error().abweisung();
  return json_antwort(**ergebnis);
}

Ergebnis freigabe_starten(Ruf& ruf) {
  AppState* z = &ruf.zustand();
  auto geprueft = microsoft_dienst(*z);
  if (!geprueft) return geprueft.error().abweisung();
  const auto dienst = *geprueft;
  const auto& registrierung = dienst->registrierung();
  const std::string adresse = getrimmt(ruf.text("adresse"));
  auto vorgang = korbel_auth::vorgang::Freigabevorgang::starten(registrierung, adresse);
  if (!vorgang) return aus(vorgang.error(), registrierung, adresse).abweisung();
  if (auto r = korbel_auth::vorgang::im_browser_oeffnen(vorgang->url, dienst->browserbefehl); !r) {
    return VerbindenFehler::schlicht(r.error().text()).abweisung();
  }
  auto lauf = std::make_shared<korbel_auth::vorgang::Freigabevorgang>(std::move(*vorgang));
  auto ergebnis = blockierend_abwarten(ruf.laufzeit(), [lauf] { return lauf->warten(anmeldefrist); });
  if (!ergebnis)
    return VerbindenFehler::schlicht(fmt::format("Die Freigabe brach ab: {}", ergebnis.error())).abweisung();
  if (!*ergebnis) return aus(ergebnis->error(), registrierung, adresse).abweisung();
  return null_antwort();
}

// A blocking job: reading a directory identity may wait on the system. A job that breaks down answers its own
// description.
Ergebnis windows_identitaet(Ruf& ruf) {
  const auto& dienst = ruf.zustand().anmeldedienst;
  return mail::abgefangen("{}", [&] {
    auto i = ersteinrichtung::lesen();
    i.anwendungs_id = dienst && korbel_auth::flow::ist_anwendungs_id(dienst->registrierung().client_id);
    return i.json();
  });
}

Ergebnis geteiltes_postfach(Ruf& ruf) {
  std::string s = getrimmt(ruf.text("adresse"));
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (s.find('@') == std::string::npos) {
    return VerbindenFehler::schlicht("Bitte die E-Mail-Adresse des freigegebenen Postfachs angeben.").abweisung();
  }
  AppState* z = &ruf.zustand();
  auto hauptkonto = ruf.text_opt("hauptkonto");
  auto ergebnis = blockierend_abwarten(ruf.laufzeit(), [z, s, hauptkonto]() -> std::optional<VerbindenFehler> {
    auto haupt = api::gemerkte_verbindung(z->verzeichnis);
    if (!haupt) return VerbindenFehler::schlicht(haupt.error().text());
    std::optional<api::Verbindung> besitzer;
    if (!hauptkonto || (*haupt && (*haupt)->konto() == *hauptkonto)) {
      besitzer = *haupt;
    } else {
      auto konto = api::gemerktes_konto(z->verzeichnis);
      if (!konto) return VerbindenFehler::schlicht(konto.error().text());
      auto weitere = api::weitere_eigene_verbindungen(z->verzeichnis, konto->value_or(""));
      if (!weitere) return VerbindenFehler::schlicht(weitere.error().text());
      for (auto& v : *weitere) {
        if (v.konto() == *hauptkonto) {
          besitzer = std::move(v);
          break;
        }
      }
    }
    const auto griffe = Wachgriffe::aus(*z);
    if (besitzer && std::holds_alternative<api::Verbindung::Graph>(besitzer->wert)) {
      const auto& h = besitzer->konto();
      const std::shared_ptr<const Anmeldedienst> dienst = z->anmeldedienst;
      if (!dienst) return VerbindenFehler::schlicht("Anmeldespeicher: Der Schlüsselbund ist nicht eingerichtet.");
      auto backend = graph_backend(dienst, h, s);
      if (auto probe = backend->folders(); !probe) {
        return VerbindenFehler::schlicht(fmt::format(
            "Der Graph-Zugriff auf {} wurde abgelehnt: {}. Das Postfach muss für {} freigegeben sein; danach das "
            "Hauptkonto neu verbinden, um die Shared-Berechtigungen zu erteilen.",
            s, probe.error().text(), h));
      }
      // The Graph road carries no password: the shared mailbox uses the owner's token.
      auto r = freigabe_uebernehmen(griffe, s, "graph-geteilt", "", "", "", h, "", std::move(backend));
      if (!r) return r.error();
      return std::nullopt;
    }
    const auto* ews = besitzer ? std::get_if<api::Verbindung::Ews>(&besitzer->wert) : nullptr;
    if (!ews)
      return VerbindenFehler::schlicht("Freigegebene Postfächer gehen nur an einem verbundenen Exchange-Postfach.");
    if (!z->anmeldedienst)
      return VerbindenFehler::schlicht("Anmeldespeicher: Der Schlüsselbund ist nicht eingerichtet.");
    auto kennwort = ews_kennwort(*z->anmeldedienst, ews->konto);
    if (!kennwort) return VerbindenFehler::schlicht(kennwort.error());
    if (!*kennwort) {
      return VerbindenFehler::schlicht(
          fmt::format("Für {} liegt kein Kennwort mehr vor. Bitte neu verbinden.", ews->konto));
    }
    auto endpunkt = korbel_ews::transport::endpunkt_vom_wirt(ews->server);
    if (!endpunkt) return VerbindenFehler::schlicht(endpunkt.error());
    auto backend = ews_backend(*endpunkt, ews->benutzer, **kennwort, s);
    if (auto probe = backend->folders(); !probe) {
      return VerbindenFehler::schlicht(fmt::format(
          "Der Server hat den Zugriff auf {} nicht angenommen: {} | Das Postfach muss für {} mit Vollzugriff "
          "freigegeben sein — eine frisch erteilte Freigabe braucht beim Server manchmal bis zu einer Stunde.",
          s, probe.error().text(), ews->konto));
    }
    auto r = freigabe_uebernehmen(griffe, s, "ews-geteilt", *endpunkt, ews->benutzer, geraete_id(), ews->konto,
                                  **kennwort, std::move(backend));
    if (!r) return r.error();
    return std::nullopt;
  });
  if (!ergebnis) return VerbindenFehler::schlicht(ergebnis.error()).abweisung();
  if (*ergebnis) return (*ergebnis)->abweisung();
  return json_antwort(s);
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

namespace {

// Removes one account under the core, which it only tries: a running synchronisation gets the busy text.
Ergebnis entfernen(Ruf& ruf) {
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

}  // namespace

Ergebnis konto_entfernen(Ruf& ruf) {
  return mail::abgefangen("Das Trennen brach ab: {}", [&] { return entfernen(ruf); });
}

}  // namespace befehle
}  // namespace korbel
