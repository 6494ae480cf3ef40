#include "shell/befehle/plugins.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/plugin/ablage.hpp"
#include "app/plugin/einspielen.hpp"
#include "app/plugin/entfernen.hpp"
#include "app/plugin/holen.hpp"
#include "app/plugin/pruefliste.hpp"
#include "basis/json/baum.hpp"
#include "basis/unicode.hpp"
#include "shell/app_state.hpp"
#include "shell/befehle/mail_rahmen.hpp"
#include "shell/editor/zustand.hpp"
#include "shell/konten/kerne.hpp"
#include "shell/pluginseiten.hpp"

namespace korbel {

namespace pl = korbel_app::plugin;
using oj = nlohmann::ordered_json;

namespace {

constexpr std::string_view kVergiftet = "Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten.";

std::string mb(std::uint64_t bytes) { return std::to_string(bytes / 1'048'576); }

// A plug-in error in the user's words: the sentence without the core's "Ablage: " in front.
std::string satz(std::string text) {
  constexpr std::string_view vorn = "Ablage: ";
  if (text.starts_with(vorn)) text.erase(0, vorn.size());
  return text;
}
std::string satz(const korbel_app::api::ApiError& e) { return satz(e.text()); }

std::shared_ptr<korbel_plattform::http::HttpClient> client_fuer_plugins(std::string_view url) {
  if (auto c = client_fuer(url)) return c;
  static auto standard = korbel_plattform::http::curl_client();
  return standard;
}

// `editor`: the editor package loaded at start-up, if it was.
oj liste_eintrag(const std::variant<pl::Geladen, std::string>& e, const pl::Manifest* editor) {
  const auto* p = std::get_if<pl::Geladen>(&e);
  if (!p) {
    return oj{{"ui", nullptr},
              {"kennung", ""},
              {"name", "Unbrauchbares Paket"},
              {"fassung", ""},
              {"lizenz", ""},
              {"quelltext", ""},
              {"endungen", oj::array()},
              {"ordner", ""},
              {"laeuft", false},
              {"klage", satz(std::get<std::string>(e))},
              {"lizenzdateien", oj::array()},
              {"nachschub", ""},
              {"ursprung", ""},
              {"rechte", oj::array()}};
  }
  const auto& m = p->manifest;
  const bool aktiv = pluginseiten::aktiv(m);
  // The editor in use is the one loaded at start-up: a newer version installed since runs after a restart.
  const bool editor_laeuft = editor && editor->kennung == m.kennung && editor->fassung == m.fassung;
  oj lizenzen = oj::array();
  for (auto name : {"LIZENZ.txt", "LIZENZEN.md"}) {
    std::error_code f;
    if (std::filesystem::is_regular_file(p->ordner / name, f)) lizenzen.push_back(name);
  }
  oj rechte = oj::array();
  for (auto r : m.rechte_liste())
    rechte.push_back({korbel_app::werkzeuge::text(r), korbel_app::werkzeuge::beschreibung(r)});
  return oj{{"ui", m.ui && aktiv ? korbel_basis::json::aus_eigenem_text_geordnet(pl::ui_als_json(*m.ui)) : oj(nullptr)},
            {"kennung", m.kennung},
            {"name", m.name},
            {"fassung", m.fassung},
            {"lizenz", m.lizenz},
            {"quelltext", m.quelltext},
            {"endungen", m.endungen},
            {"ordner", p->ordner.string()},
            {"laeuft", aktiv || editor_laeuft},
            {"klage", ""},
            {"lizenzdateien", std::move(lizenzen)},
            {"nachschub", m.nachschub},
            {"ursprung", !m.ui || aktiv ? pl::ursprung(m.schema) : std::string()},
            {"rechte", std::move(rechte)}};
}

// Replaces fields of the installation state; a poisoned state is left alone.
template <class F>
void aendern(const Geteilt<PluginHolStandDto>& stand, F&& f) {
  if (auto z = stand->sperren()) f(**z);
}

void scheitern(const Geteilt<PluginHolStandDto>& stand, std::string klage) {
  aendern(stand, [&](PluginHolStandDto& d) {
    d.laeuft = false;
    d.phase = "fehler";
    d.klage = std::move(klage);
    d.text.clear();
  });
}

// Whether a usable plug-in is installed: only then can a refusal leave something in use.
bool etwas_eingespielt() {
  for (const auto& e : pl::liste()) {
    if (std::holds_alternative<pl::Geladen>(e)) return true;
  }
  return false;
}

void einspielen_im_hintergrund(const Geteilt<PluginHolStandDto>& stand, const std::string& quelle) {
  std::optional<pl::Ladeplatz> platz;
  std::filesystem::path archiv = quelle;
  // Every refusal leaves what was installed before in use (the installer switches versions only as a whole); on
  // a first install there is nothing to speak of.
  const bool vorher = etwas_eingespielt();
  auto scheitern = [&](const korbel_app::api::ApiError& e) {
    korbel::scheitern(stand, vorher ? fmt::format("Nicht eingespielt; was vorher installiert war, bleibt in "
                                                  "Gebrauch. Grund: {}",
                                                  satz(e))
                                    : fmt::format("Nicht eingespielt. Grund: {}", satz(e)));
  };
  if (quelle.starts_with("http://") || quelle.starts_with("https://")) {
    auto p = pl::Ladeplatz::anlegen();
    if (!p) return scheitern(p.error());
    platz.emplace(std::move(*p));
    auto client = client_fuer_plugins(quelle);
    auto r = pl::herunterladen(*client, quelle, *platz, [&](std::uint64_t n, std::uint64_t gesamt) {
      aendern(stand, [&](PluginHolStandDto& d) {
        d.geholt = n;
        d.gesamt = gesamt;
        d.text = gesamt ? fmt::format("{} von {} MB", mb(n), mb(gesamt)) : fmt::format("{} MB geholt", mb(n));
      });
    });
    if (!r) return scheitern(r.error());  // the download place goes with `platz`
    archiv = platz->datei();
  }
  aendern(stand, [](PluginHolStandDto& d) {
    d.phase = "entpackt";
    d.text = "wird entpackt und geprüft …";
  });
  auto e = pl::einspielen(archiv);
  if (!e) return scheitern(e.error());
  aendern(stand, [&](PluginHolStandDto& d) {
    d.laeuft = false;
    d.phase = "fertig";
    d.fassung = e->manifest.fassung;
    d.neustart = e->manifest.art == pl::Art::editor;
    d.text =
        fmt::format("„{}“ {} eingespielt — {} Dateien geprüft.", e->manifest.name, e->manifest.fassung, e->dateien);
    d.klage.clear();
    d.herausgeber = e->herausgeber;
    d.neu_vertraut = e->neu_vertraut;
  });
}

}  // namespace

void einspielen_ueberwacht(const Geteilt<PluginHolStandDto>& stand, const std::function<void()>& arbeit) {
  try {
    arbeit();
  } catch (const std::exception& e) {
    // The library's words are for the log; the user reads one German sentence.
    std::fprintf(stderr, "KORBEL: Einspielen abgebrochen: %s\n", e.what());
    scheitern(stand, "Das Einspielen brach unerwartet ab. Bitte noch einmal einspielen.");
  } catch (...) {
    scheitern(stand, "Das Einspielen brach unerwartet ab. Bitte noch einmal einspielen.");
  }
}

std::string als_json(const PluginHolStandDto& d) {
  return oj{{"laeuft", d.laeuft},           {"phase", d.phase},       {"geholt", d.geholt},
            {"gesamt", d.gesamt},           {"text", d.text},         {"klage", d.klage},
            {"fassung", d.fassung},         {"neustart", d.neustart}, {"herausgeber", d.herausgeber},
            {"neuVertraut", d.neu_vertraut}}
      .dump();
}

namespace befehle {

Ergebnis plugin_liste(Ruf& ruf) {
  const auto paket = editor::paket_von(ruf.zustand());
  const auto* geladen = std::get_if<std::shared_ptr<const editor::Geladen>>(paket.get());
  oj aus = oj::array();
  for (const auto& e : pl::liste()) aus.push_back(liste_eintrag(e, geladen ? &(*geladen)->manifest : nullptr));
  return aus.dump();
}

Ergebnis plugin_lizenzdatei(Ruf& ruf) {
  return mail::abgefangen("Das Lesen ist abgerissen.", [&]() -> Ergebnis {
    auto t = pl::lizenzdatei(ruf.text("kennung"), ruf.text("datei"));
    if (!t) return std::unexpected(satz(t.error()));
    return json_antwort(*t);
  });
}

Ergebnis plugin_einspielen(Ruf& ruf) {
  const std::string quelle(korbel_basis::unicode::trimmen(ruf.text("quelle")));
  if (quelle.empty()) return std::unexpected(std::string("Ohne Adresse oder Pfad gibt es nichts einzuspielen."));
  auto stand = ruf.zustand().plugin_hol_stand;
  {
    auto z = stand->sperren();
    if (!z) return std::unexpected(std::string(kVergiftet));
    if ((*z)->laeuft) return std::unexpected(std::string("Es wird schon eingespielt — einen Moment."));
    **z = PluginHolStandDto{.laeuft = true, .phase = "holt", .text = "wird geholt …"};
  }
  ruf.hintergrund([stand, quelle] { einspielen_ueberwacht(stand, [&] { einspielen_im_hintergrund(stand, quelle); }); });
  return null_antwort();
}

Ergebnis plugin_hol_stand(Ruf& ruf) {
  auto z = ruf.zustand().plugin_hol_stand->sperren();
  if (!z) return std::unexpected(std::string(kVergiftet));
  return als_json(**z);
}

Ergebnis plugin_pruefen(Ruf& ruf) {
  return mail::abgefangen("Die Prüfung ist abgerissen.", [&]() -> Ergebnis {
    auto p = pl::laden(ruf.text("kennung"));
    if (!p) return std::unexpected(satz(p.error()));
    auto n = pl::pruefsummen_pruefen(p->ordner, p->manifest);
    if (!n) return std::unexpected(satz(n.error()));
    return json_antwort(
        fmt::format("„{}“ {}: {} Dateien geprüft, keine Abweichung.", p->manifest.name, p->manifest.fassung, *n));
  });
}

Ergebnis plugin_nachschub(Ruf& ruf) {
  return mail::abgefangen("Die Abfrage ist abgerissen.", [&]() -> Ergebnis {
    auto p = pl::laden(ruf.text("kennung"));
    if (!p) return std::unexpected(satz(p.error()));
    const auto& m = p->manifest;
    oj aus{{"da", false}, {"fassung", ""}, {"paket", ""}, {"hinweise", ""}};
    if (m.nachschub.empty()) return aus.dump();
    auto n = pl::nachschub_fragen(*client_fuer_plugins(m.nachschub), m.nachschub, m.kennung, m.fassung);
    if (!n) return std::unexpected(satz(n.error()));
    if (!*n) {
      aus["fassung"] = m.fassung;
    } else {
      aus = oj{{"da", true}, {"fassung", (*n)->fassung}, {"paket", (*n)->paket}, {"hinweise", (*n)->hinweise}};
    }
    return aus.dump();
  });
}

Ergebnis plugin_entfernen(Ruf& ruf) {
  return mail::abgefangen("Das Entfernen brach ab: {}", [&]() -> Ergebnis {
    auto e = pl::entfernen(ruf.text("kennung"));
    if (!e) return std::unexpected(satz(e.error()));
    return oj{{"kennung", e->kennung}, {"fassungen", e->fassungen}, {"bytes", e->bytes}}.dump();
  });
}

}  // namespace befehle
}  // namespace korbel
