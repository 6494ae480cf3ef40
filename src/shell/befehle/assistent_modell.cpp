#include "shell/befehle/assistent_modell.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>

#include "agent/assist.hpp"
#include "agent/einbetten.hpp"
#include "agent/schema.hpp"
#include "app/api.hpp"
#include "auth/speicher.hpp"
#include "basis/json/schreiber.hpp"
#include "basis/unicode.hpp"
#include "basis/uhr.hpp"
#include "plattform/schluesselbund.hpp"
#include "shell/app_state.hpp"
#include "shell/befehle/assistent.hpp"
#include "shell/leistung.hpp"

namespace korbel {

namespace api = korbel_app::api;
using korbel_agent::provider::LlmError;
using korbel_agent::provider::LlmProvider;
using korbel_agent::provider::Verbrauch;
using korbel_basis::unicode::trimmen;

namespace {

constexpr std::string_view kEintrag = "korbel:modell";
constexpr std::string_view kBelegtLesen = "Der Kern gleicht gerade ab — gleich noch einmal versuchen.";
constexpr std::string_view kBelegt =
    "Gerade läuft ein Abgleich. Die Einstellungen zum Modell stehen gleich danach wieder bereit.";

std::mutex schluessel_sperre;
std::shared_ptr<korbel_auth::speicher::TokenSpeicher>& schluessel_ablage() {
  static std::shared_ptr<korbel_auth::speicher::TokenSpeicher> s;
  return s;
}

/// The stored key; absent, unreadable and empty all count as none.
std::optional<std::string> gespeicherter_schluessel() {
  auto r = modell_schluesselbund()->lesen(kEintrag);
  if (!r || !*r || (*r)->refresh_token.empty()) return std::nullopt;
  return (*r)->refresh_token;
}

std::expected<void, std::string> schluessel_schreiben(const std::string& schluessel) {
  korbel_auth::flow::Anmeldung a{std::string(kEintrag), "", schluessel, 0};
  auto r = modell_schluesselbund()->schreiben(a);
  if (!r) return std::unexpected(r.error().text());
  return {};
}

std::uint32_t summe(Verbrauch v) {
  const std::uint64_t s = std::uint64_t{v.eingabe_token} + v.ausgabe_token;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(s, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t addiert(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{a} + b, std::numeric_limits<std::uint32_t>::max()));
}

std::int64_t jetzt() { return std::max<std::int64_t>(korbel_basis::now_ms(), 0); }

/// Waits for the core; logs a wait of 20 ms or more.
auto kern_sperren(Kern& kern) {
  auto beginn = std::chrono::steady_clock::now();
  auto k = kern.sperren();
  auto ms = leistung::ms_seit(beginn);
  if (ms >= 20) leistung::schreiben("warten", static_cast<leistung::Millisekunden>(ms), "kern");
  return k;
}

/// Books usage of the probe or the comparison for the current account, also with 0 tokens; failures ignored.
void direkt_buchen(const Geteilt<Leser>& leser, std::string_view anlass, std::string_view modell, Verbrauch v) {
  auto l = leser->sperren();
  if (!l) return;
  auto konto = (*l)->konto();
  if (!konto || !*konto) return;
  (void)(*l)->verbrauch_buchen(**konto, anlass, modell, v.eingabe_token, v.ausgabe_token, jetzt());
}

struct Gelesen {
  api::ModellEinstellung einstellung;
  std::optional<std::string> schluessel;
};

/// The stored setting and key, read under a try-lock of the core.
std::expected<Gelesen, std::string> einstellung_lesen(Kern& kern, std::string_view belegt) {
  auto k = kern.versuchen();
  if (!k || !*k) return std::unexpected(std::string(belegt));
  auto e = (**k)->modell_einstellung();
  if (!e) return std::unexpected(fehlertext(e.error()));
  return Gelesen{std::move(*e), gespeicherter_schluessel()};
}

// The sample letter of the comparison: made up, never real mail.
constexpr std::string_view kProbeVon = "Jana Brückner <j.brueckner@brueckner-hochbau.de>";
constexpr std::string_view kProbeBetreff = "Angebot 2024-118 — Rückfrage und Termin";
constexpr std::string_view kProbeText =
    "Sehr geehrter Herr Albers,\n\n"
    "vielen Dank für Ihr Angebot 2024-118. In Position 4 (Blechverkleidung) sind 18 laufende Meter angesetzt, "
    "unser eigenes Aufmaß ergibt jedoch 21 Meter. Bitte prüfen und korrigieren Sie das.\n\n"
    "Außerdem würde ich das gern persönlich besprechen: Passt Ihnen Dienstag um 14:00 Uhr bei uns im Büro? "
    "Sonst nennen Sie mir bitte zwei andere Termine.\n\n"
    "Die endgültige Fassung brauchen wir bis Freitag, sonst verschiebt sich der Bauabschnitt.\n\n"
    "Mit freundlichen Grüßen\nJana Brückner\nBrückner Hochbau GmbH\nTel. 0511 48 29 31";

}  // namespace

std::shared_ptr<korbel_auth::speicher::TokenSpeicher> modell_schluesselbund() {
  std::lock_guard g(schluessel_sperre);
  auto& s = schluessel_ablage();
  if (!s) {
    s = std::make_shared<korbel_auth::speicher::Anmeldespeicher>(korbel_plattform::schluesselbund::secret_service());
  }
  return s;
}

void modell_schluesselbund_setzen(std::shared_ptr<korbel_auth::speicher::TokenSpeicher> speicher) {
  std::lock_guard g(schluessel_sperre);
  schluessel_ablage() = std::move(speicher);
}

std::string herkunft(std::string_view url) {
  auto t = trimmen(url);
  auto schema_ende = t.find("://");
  if (schema_ende == std::string_view::npos) return {};
  std::string schema = korbel_basis::unicode::klein(t.substr(0, schema_ende));
  auto rest = t.substr(schema_ende + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string host = korbel_basis::unicode::klein(rest);
  if (host.empty()) return {};
  const auto klammer = host.rfind(']');
  const auto doppelpunkt = host.rfind(':');
  const bool hat_port = doppelpunkt != std::string::npos && (klammer == std::string::npos || doppelpunkt > klammer);
  if (!hat_port) host += schema == "https" ? ":443" : schema == "http" ? ":80" : "";
  return schema + "://" + host;
}

std::expected<Verbrauch, std::string> modell_probe(const LlmProvider& modell) {
  korbel_agent::provider::JsonRequest anfrage{"Antworte ausschliesslich mit dem geforderten JSON.", "Sage hallo.",
                                              korbel_agent::schema::objekt({{"gruss", korbel_agent::schema::text()}}),
                                              4000};
  auto r = modell.complete_json(anfrage);
  if (r) return r->verbrauch;
  if (r.error().art == LlmError::Art::Unlesbar && summe(r.error().verbrauch) > 0) {
    std::cerr << fmt::format("Modellprobe gescheitert, kostete aber {} Token\n", summe(r.error().verbrauch));
  }
  return std::unexpected(r.error().text());
}

namespace befehle {

Ergebnis modell_lesen(Ruf& ruf) {
  auto k = ruf.zustand().kern->versuchen();
  if (!k || !*k) return std::unexpected(std::string(kBelegtLesen));
  auto& kern = ***k;
  auto e = kern.modell_einstellung();
  if (!e) return std::unexpected(fehlertext(e.error()));
  const bool hat_schluessel = gespeicherter_schluessel().has_value();
  const bool einbetter = kern.einbetter().endpunkt() != nullptr;
  std::string einbett_modell;
  std::uint64_t breite = 0;
  if (einbetter) {
    if (auto m = kern.store().meta("llm_einbett_modell"); m && *m) einbett_modell = **m;
    breite = kern.index().vektorbreite();
  }
  std::uint64_t rueckstand = 0;
  if (auto n = kern.store().embed_backlog(); n && *n > 0) rueckstand = static_cast<std::uint64_t>(*n);
  korbel_basis::json::Schreiber s;
  s.objekt().schluessel("url").text(e->url).schluessel("modell").text(e->modell);
  s.schluessel("hatSchluessel").wahr(hat_schluessel).schluessel("bereit").wahr(kern.modell() != nullptr);
  s.schluessel("denken").wahr(e->denken).schluessel("einbettModell").text(einbett_modell);
  s.schluessel("einbettBreite").zahl_u(breite).schluessel("einbettRueckstand").zahl_u(rueckstand).ende();
  return std::move(s).ergebnis();
}

Ergebnis modell_setzen(Ruf& ruf) {
  auto& z = ruf.zustand();
  const std::string url(trimmen(ruf.text("url")));
  const std::string modell(trimmen(ruf.text("modell")));

  if (url.empty()) {
    auto k = kern_sperren(*z.kern);
    if (!k) return std::unexpected(k.error().text());
    if (auto r = (*k)->modell_merken({"", "", false}); !r) return std::unexpected(fehlertext(r.error()));
    (*k)->modell_tauschen(nullptr);
    if (auto slot = z.modell->sperren()) **slot = std::nullopt;
    if (auto flag = z.modell_gesetzt->sperren()) **flag = false;
    return null_antwort();
  }
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return std::unexpected(std::string("Der Endpunkt muss mit http:// oder https:// beginnen."));
  }
  if (modell.empty()) return std::unexpected(std::string("Es fehlt der Name des Modells — etwa „qwen3-32b“."));

  // The stored key goes only to the address it was stored for: never to another scheme, host or port.
  std::optional<std::string> schluessel;
  const bool neuer_schluessel = ruf.text_opt("schluessel") && !trimmen(*ruf.text_opt("schluessel")).empty();
  std::optional<std::string> alter_schluessel = gespeicherter_schluessel();
  if (neuer_schluessel) {
    schluessel = std::string(trimmen(*ruf.text_opt("schluessel")));
  } else if (alter_schluessel) {
    std::optional<api::ModellEinstellung> bisher;
    if (auto k = kern_sperren(*z.kern); k) {
      if (auto e = (*k)->modell_einstellung(); e) bisher = *e;
    } else {
      return std::unexpected(k.error().text());
    }
    if (bisher && !herkunft(bisher->url).empty() && herkunft(bisher->url) == herkunft(url)) {
      schluessel = alter_schluessel;
    }
  }

  api::ModellEinstellung neu{url, modell, false};
  auto griff = api::modell_anbieter(neu, schluessel);
  auto probe = modell_probe(*griff);
  if (!probe &&
      (probe.error().find("(400)") != std::string::npos || probe.error().find("(422)") != std::string::npos)) {
    const std::string erster = probe.error();
    neu.denken = true;
    griff = api::modell_anbieter(neu, schluessel);
    probe = modell_probe(*griff);
    if (!probe) {
      return std::unexpected(fmt::format(
          "Der Endpunkt nimmt weder eine Anfrage ohne Denkmodus ({}) noch eine mit ({}).", erster, probe.error()));
    }
  }
  if (!probe) return std::unexpected(probe.error());

  direkt_buchen(z.leser, "modellprobe", modell, *probe);

  if (neuer_schluessel) {
    if (auto r = schluessel_schreiben(*schluessel); !r) return std::unexpected(r.error());
  }
  // Persist first; only a stored setting switches core, slot and flag, all under the core lock.
  auto k = kern_sperren(*z.kern);
  if (!k) return std::unexpected(k.error().text());
  if (auto r = (*k)->modell_merken(neu); !r) {
    if (neuer_schluessel) {
      if (alter_schluessel) {
        (void)schluessel_schreiben(*alter_schluessel);
      } else {
        (void)modell_schluesselbund()->loeschen(kEintrag);
      }
    }
    return std::unexpected(fehlertext(r.error()));
  }
  (*k)->modell_tauschen(griff);
  if (auto slot = z.modell->sperren()) **slot = griff;
  if (auto flag = z.modell_gesetzt->sperren()) **flag = true;
  return null_antwort();
}

Ergebnis modell_denkmodus_setzen(Ruf& ruf) {
  auto& z = ruf.zustand();
  auto k = z.kern->versuchen();
  if (!k || !*k) return std::unexpected(std::string(kBelegt));
  auto& kern = ***k;
  auto e = kern.modell_einstellung();
  if (!e) return std::unexpected(fehlertext(e.error()));
  if (trimmen(e->url).empty()) return std::unexpected(std::string("Es ist kein Endpunkt eingerichtet."));
  api::ModellEinstellung neu{e->url, e->modell, ruf.wahr("denken")};
  if (auto r = kern.modell_merken(neu); !r) return std::unexpected(fehlertext(r.error()));
  auto griff = api::modell_anbieter(neu, gespeicherter_schluessel());
  if (auto slot = z.modell->sperren()) **slot = griff;
  kern.modell_tauschen(griff);
  return null_antwort();
}

Ergebnis modell_pruefen(Ruf& ruf) {
  auto g = einstellung_lesen(*ruf.zustand().kern, kBelegtLesen);
  if (!g) return std::unexpected(g.error());
  if (trimmen(g->einstellung.url).empty()) return std::unexpected(std::string("Es ist noch kein Modell eingerichtet."));
  auto probe = modell_probe(*api::modell_anbieter(g->einstellung, g->schluessel));
  if (!probe) return std::unexpected(probe.error());
  return json_antwort(fmt::format("{} antwortet ({} Token).", g->einstellung.modell, summe(*probe)));
}

Ergebnis modell_vergleichen(Ruf& ruf) {
  auto& z = ruf.zustand();
  auto g = einstellung_lesen(*z.kern, kBelegt);
  if (!g) return std::unexpected(g.error());
  if (trimmen(g->einstellung.url).empty()) return std::unexpected(std::string("Es ist kein Endpunkt eingerichtet."));

  const korbel_agent::assist::NachrichtSicht brief{kProbeVon, kProbeBetreff, kProbeText, {}, std::nullopt};
  Verbrauch gesamt;
  korbel_basis::json::Schreiber s;
  s.liste();
  for (const auto& [name, denken] : {std::pair{"Ohne Denkmodus", false}, std::pair{"Mit Denkmodus", true}}) {
    api::ModellEinstellung variante{g->einstellung.url, g->einstellung.modell, denken};
    auto griff = api::modell_anbieter(variante, g->schluessel);
    auto beginn = std::chrono::steady_clock::now();
    auto r = korbel_agent::assist::assess(*griff, brief);
    auto dauer = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - beginn);
    const Verbrauch v = r ? r->second : r.error().verbrauch_gesamt();
    gesamt.eingabe_token = addiert(gesamt.eingabe_token, v.eingabe_token);
    gesamt.ausgabe_token = addiert(gesamt.ausgabe_token, v.ausgabe_token);
    s.objekt().schluessel("name").text(name).schluessel("denken").wahr(denken);
    s.schluessel("dauerMs").zahl_u(static_cast<std::uint64_t>(std::max<std::int64_t>(dauer.count(), 0)));
    s.schluessel("eingabeToken").zahl_u(v.eingabe_token).schluessel("ausgabeToken").zahl_u(v.ausgabe_token);
    if (r) {
      s.schluessel("probe").text(
          fmt::format("{} · {} Stichpunkte", prioritaet_text(r->first.priority), r->first.bullets.size()));
      s.schluessel("fehler").null();
    } else {
      s.schluessel("probe").null().schluessel("fehler").text(r.error().text());
    }
    s.ende();
  }
  s.ende();
  direkt_buchen(z.leser, "vergleich", g->einstellung.modell, gesamt);
  return std::move(s).ergebnis();
}

Ergebnis einbett_modell_setzen(Ruf& ruf) {
  auto& z = ruf.zustand();
  const std::string modell(trimmen(ruf.text("modell")));
  auto antwort = [](std::uint64_t breite, std::uint64_t verworfen) -> Ergebnis {
    korbel_basis::json::Schreiber s;
    s.objekt().schluessel("breite").zahl_u(breite).schluessel("verworfen").zahl_u(verworfen).ende();
    return std::move(s).ergebnis();
  };
  if (modell.empty()) {
    auto k = kern_sperren(*z.kern);
    if (!k) return std::unexpected(k.error().text());
    if (auto r = (*k)->einbetter_setzen(std::nullopt, 0); !r) return std::unexpected(fehlertext(r.error()));
    if (auto r = (*k)->store_schreiben("llm_einbett_modell", ""); !r) return std::unexpected(fehlertext(r.error()));
    return antwort(0, 0);
  }
  Gelesen g;
  {
    auto k = z.kern->versuchen();
    if (!k) return std::unexpected(std::string(kBelegt));
    if (!*k) return std::unexpected(k->error().text());
    auto e = (**k)->modell_einstellung();
    if (!e) return std::unexpected(fehlertext(e.error()));
    if (trimmen(e->url).empty()) {
      return std::unexpected(
          std::string("Richte zuerst den Endpunkt beim Textmodell ein — das Einbettungsmodell spricht denselben."));
    }
    g = Gelesen{std::move(*e), gespeicherter_schluessel()};
  }
  const std::string url(trimmen(g.einstellung.url));
  auto anbieter = korbel_agent::einbetten::EinbettAnbieter::mit_zeitlimit(url, modell, g.schluessel,
                                                                          korbel_agent::einbetten::standard_zeitlimit);
  const std::vector<std::string> probe{"Test"};
  auto r = anbieter.einbetten(probe);
  std::uint64_t breite = 0;
  if (r && !r->vektoren.empty()) breite = r->vektoren.front().size();
  if (!r || breite == 0) {
    const auto text = r ? LlmError::unlesbar("Der Endpunkt lieferte einen leeren Vektor").text() : r.error().text();
    return std::unexpected(fmt::format("Der Endpunkt nimmt „{}“ nicht als Einbettungsmodell: {}", modell, text));
  }
  auto k = kern_sperren(*z.kern);
  if (!k) return std::unexpected(k.error().text());
  auto verworfen = (*k)->einbetter_setzen(anbieter, breite);
  if (!verworfen) return std::unexpected(fehlertext(verworfen.error()));
  return antwort(breite, *verworfen);
}

}  // namespace befehle
}  // namespace korbel
