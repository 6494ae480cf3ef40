#include "shell/befehle/pluginwerkzeuge.hpp"

#include <nlohmann/json.hpp>

#include "shell/app_state.hpp"
#include "shell/pluginauskunft.hpp"
#include "shell/werkzeug.hpp"
#include "shell/werkzeug_ausfuehren.hpp"

namespace korbel::befehle {

namespace wz = korbel_app::werkzeuge;
using oj = nlohmann::ordered_json;

namespace {

constexpr std::string_view kNurHaupt = "Plugin-Werkzeuge lassen sich nur aus dem Hauptfenster von Vexo Pavon rufen.";

const werkzeug::Ablageauskunft kAuskunft;

// Checks the rights again and runs the call.
Ergebnis ausfuehren(Ruf& ruf, std::string_view kennung, std::string_view name, const nlohmann::json& argumente) {
  auto rechte = werkzeug::rechte_von(kennung, kAuskunft);
  if (!rechte) return std::unexpected(rechte.error());
  auto w = wz::pruefen(name, *rechte);
  if (!w) return std::unexpected(w.error().text());
  auto r = werkzeug::ausfuehren(werkzeug::griffe(ruf.zustand()), name, argumente);
  if (!r) return std::unexpected(r.error());
  return werkzeug::als_json(werkzeug::Rufantwort{std::move(*r), std::nullopt}).dump();
}

}  // namespace

Ergebnis werkzeug_liste(Ruf& ruf) {
  auto liste = werkzeug::werkzeug_liste(ruf.text("plugin"), kAuskunft);
  if (!liste) return std::unexpected(liste.error());
  oj aus = oj::array();
  for (const auto& w : *liste) aus.push_back(werkzeug::als_json(w));
  return aus.dump();
}

Ergebnis werkzeug_rechte(Ruf& ruf) {
  auto rechte = werkzeug::rechte_von(ruf.text("plugin"), kAuskunft);
  if (!rechte) return std::unexpected(rechte.error());
  oj aus = oj::array();
  for (auto r : *rechte) aus.push_back({wz::text(r), wz::beschreibung(r)});
  return aus.dump();
}

Ergebnis werkzeug_rufen(Ruf& ruf) {
  if (ruf.fenster() != "main") return std::unexpected(std::string(kNurHaupt));
  const auto& kennung = ruf.text("plugin");
  const auto& name = ruf.text("werkzeug");
  const auto& argumente = ruf.json("argumente");
  auto rechte = werkzeug::rechte_von(kennung, kAuskunft);
  if (!rechte) return std::unexpected(rechte.error());
  auto w = wz::pruefen(name, *rechte);
  if (!w) return std::unexpected(w.error().text());
  if (!wz::braucht_freigabe(**w, argumente)) return ausfuehren(ruf, kennung, name, argumente);
  auto offene = ruf.zustand().offene;
  if (!offene)
    return std::unexpected(std::string("Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten."));
  auto frage = offene->einstellen(werkzeug::Offen{kennung, name, argumente, 0});
  return werkzeug::als_json(werkzeug::Rufantwort{std::nullopt, std::move(frage)}).dump();
}

Ergebnis werkzeug_freigeben(Ruf& ruf) {
  auto offene = ruf.zustand().offene;
  if (!offene)
    return std::unexpected(std::string("Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten."));
  const auto herkunft = ruf.fenster() == "main" ? werkzeug::Herkunft::Hauptfenster : werkzeug::Herkunft::Pluginseite;
  // The call leaves the registry whatever the answer: a mark is answered once.
  auto offen = offene->beantworten(ruf.text("marke"), herkunft);
  if (!offen) return std::unexpected(offen.error());
  if (!ruf.wahr("ja")) {
    return werkzeug::als_json(
               werkzeug::Rufantwort{oj{{"abgelehnt", true}, {"werkzeug", offen->werkzeug}}, std::nullopt})
        .dump();
  }
  return ausfuehren(ruf, offen->kennung, offen->werkzeug, offen->argumente);
}

}  // namespace korbel::befehle
