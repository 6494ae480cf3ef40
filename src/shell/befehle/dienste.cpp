#include "shell/befehle/dienste.hpp"

#include "app/plugin/ablage.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "basis/json/schreiber.hpp"
#include "shell/app_state.hpp"
#include "shell/befehle/diktat.hpp"
#include "shell/befehle/lesersperre.hpp"
#include "shell/dienste/aktualisierung.hpp"
#include "shell/dienste/datenschutz.hpp"
#include "shell/dienste/rueckmeldung.hpp"
#include "shell/front/konfiguration.hpp"
#include "shell/laufzeit.hpp"
#include "shell/oberflaeche.hpp"
#include "shell/leistung.hpp"

namespace korbel::befehle {

namespace {

namespace akt = korbel::aktualisierung;
namespace fs = std::filesystem;

std::string_view laufende_fassung() { return front::kFassung; }

// The plug-in root as the user should read it: KORBEL_PLUGINS as set, else the folder in the data directory.
std::string pluginordner_text() { return korbel_app::plugin::wurzel_text(); }

std::string update_json(bool verfuegbar, const std::optional<akt::Angebot>& a, bool eingerichtet) {
  korbel_basis::json::Schreiber s;
  s.objekt();
  s.schluessel("verfuegbar").wahr(verfuegbar);
  s.schluessel("jetzige").text(laufende_fassung());
  s.schluessel("neue");
  if (a) {
    s.text(a->fassung);
  } else {
    s.null();
  }
  s.schluessel("hinweise");
  if (a && a->hinweise) {
    s.text(*a->hinweise);
  } else {
    s.null();
  }
  s.schluessel("eingerichtet").wahr(eingerichtet);
  s.ende();
  return std::move(s).ergebnis();
}

std::string suche_fehler(std::string_view text) {
  return fmt::format("Die Suche nach Aktualisierungen ging nicht: {}", text);
}

std::string protokoll_auszug() {
  auto log = leistung::auszug();
  return log ? rueckmeldung::protokoll_kuerzen(*log) : std::string();
}

}  // namespace

Ergebnis fassung(Ruf&) { return json_antwort(laufende_fassung()); }

Ergebnis ueber(Ruf&) {
  korbel_basis::json::Schreiber s;
  s.objekt();
  s.schluessel("fassung").text("0.3.40");
  s.schluessel("herausgeber").text("Dulm Zozudir");
  s.schluessel("pluginordner").text(pluginordner_text());
  s.ende();
  return std::move(s).ergebnis();
}

Ergebnis update_pruefen(Ruf& ruf) {
  auto ergebnis = blockierend_abwarten(ruf.laufzeit(), []() -> Ergebnis {
    auto e = akt::einrichtung();
    if (!e) return update_json(false, std::nullopt, false);
    auto angebot = akt::pruefen(*e, laufende_fassung());
    if (!angebot) return std::unexpected(suche_fehler(angebot.error()));
    return update_json(angebot->has_value(), *angebot, true);
  });
  if (!ergebnis) return std::unexpected(suche_fehler(ergebnis.error()));
  return *ergebnis;
}

Ergebnis update_einspielen(Ruf& ruf) {
  fs::path programm;
  auto ergebnis = blockierend_abwarten(ruf.laufzeit(), [&programm]() -> Ergebnis {
    auto e = akt::einrichtung();
    if (!e) return std::unexpected(fmt::format("Der Update-Weg ist nicht eingerichtet: {}", e.error()));
    auto angebot = akt::pruefen(*e, laufende_fassung());
    if (!angebot) return std::unexpected(suche_fehler(angebot.error()));
    if (!*angebot) return std::unexpected(std::string("Es liegt keine neuere Fassung bereit."));
    leistung::schreiben("update", 0, fmt::format("Fassung {} wird eingespielt", (*angebot)->fassung));
    if (auto r = akt::einspielen(*e, **angebot, laufende_fassung()); !r)
      return std::unexpected(fmt::format("Die Aktualisierung liess sich nicht einspielen: {}", r.error()));
    programm = e->programm;
    return null_antwort();
  });
  if (!ergebnis)
    return std::unexpected(fmt::format("Die Aktualisierung liess sich nicht einspielen: {}", ergebnis.error()));
  if (!*ergebnis) return *ergebnis;
  // The page learns that the update is in place before the program replaces itself; should that fail, the old
  // program file is back in place and goes on running, and the notice says so. (Should the new program file not
  // start, the old one starts again and says so.)
  ruf.nach_der_antwort([anwendung = ruf.anwendung(), programm] {
    if (anwendung) anwendung->antworten_abwarten(std::chrono::seconds(5));
    auto grund = akt::neu_starten(programm);
    leistung::schreiben("update", 0, grund);
    if (auto* zustand = programmzustand())
      hinweis_setzen(zustand->hinweis, fmt::format("Die Aktualisierung liess sich nicht einspielen: {}", grund));
  });
  return *ergebnis;
}

Ergebnis datenschutz_stand(Ruf& ruf) { return datenschutz::stand_json(datenschutz::stand(ruf.zustand().verzeichnis)); }

Ergebnis datenschutz_anfordern(Ruf& ruf) {
  auto r = datenschutz::anfordern(ruf.zustand().verzeichnis);
  if (!r) return std::unexpected(datenschutz::anforderungsfehler(r.error().text()));
  return null_antwort();
}

Ergebnis rueckmeldung_umstaende(Ruf& ruf) {
  return mit_leser(ruf, [](Leser& l) -> Ergebnis {
    auto postfaecher = l.postfacharten();
    if (!postfaecher) return std::unexpected(fehlertext(postfaecher.error()));
    auto protokoll = protokoll_auszug();
    auto ziel = l.rueckmeldung_ziel();
    if (!ziel) return std::unexpected(fehlertext(ziel.error()));
    korbel_basis::json::Schreiber s;
    s.objekt();
    s.schluessel("fassung").text(laufende_fassung());
    s.schluessel("system").text(rueckmeldung::systemzeile());
    s.schluessel("postfaecher").text(*postfaecher);
    s.schluessel("protokoll").text(protokoll);
    s.schluessel("ziel").text(*ziel);
    s.ende();
    return std::move(s).ergebnis();
  });
}

Ergebnis rueckmeldung_ziel_setzen(Ruf& ruf) {
  return mit_leser(ruf, [&](Leser& l) { return leer_oder_fehler(l.rueckmeldung_ziel_setzen(ruf.text("ziel"))); });
}

Ergebnis rueckmeldung_senden(Ruf& ruf) {
  std::string ziel, postfaecher;
  auto gelesen = mit_leser(ruf, [&](Leser& l) -> Ergebnis {
    auto z = l.rueckmeldung_ziel();
    if (!z) return std::unexpected(fehlertext(z.error()));
    auto p = l.postfacharten();
    if (!p) return std::unexpected(fehlertext(p.error()));
    ziel = std::move(*z);
    postfaecher = std::move(*p);
    return null_antwort();
  });
  if (!gelesen) return gelesen;
  rueckmeldung::Rueckmeldung r{ruf.text("titel"),
                               ruf.text("text"),
                               ruf.text("art"),
                               std::string(laufende_fassung()),
                               rueckmeldung::systemzeile(),
                               std::move(postfaecher),
                               ruf.wahr("mitProtokoll") ? protokoll_auszug() : std::string()};
  auto ergebnis = blockierend_abwarten(
      ruf.laufzeit(), [ziel = std::move(ziel), r = std::move(r)]() { return rueckmeldung::senden(ziel, r); });
  if (!ergebnis) return std::unexpected(fmt::format("Der Dienst war nicht erreichbar: {}", ergebnis.error()));
  if (!*ergebnis) return std::unexpected(ergebnis->error());
  return rueckmeldung::vorgang_json(**ergebnis);
}

}  // namespace korbel::befehle
