// Dispatch of a permitted tool call to the relay, the shell, the core or the read side.
#include "shell/werkzeug_ausfuehren.hpp"

#include "shell/dateien/dateidienst.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "app/werkzeugruf.hpp"
#include "basis/json/baum.hpp"
#include "basis/uhr.hpp"
#include "plattform/datei.hpp"
#include "shell/befehle/mail_rahmen.hpp"
#include "shell/befehle/nachpruefung.hpp"
#include "shell/befehle/suchruhe.hpp"
#include "shell/betrachter.hpp"
#include "shell/laufzeit.hpp"
#include "shell/sendrik.hpp"

namespace korbel::werkzeug {
namespace {

using nlohmann::json;
using Antwort = std::expected<json, std::string>;
using korbel_app::werkzeugruf::Weg;

constexpr std::string_view kAbgebrochen = "Der Aufruf brach ab: ";

// Stands in for the file services while the application has none; documents are still read by the viewer.
class OhneDateidienste final : public Dateidienste {
 public:
  std::expected<json, std::string> lesen(const Dateigriff& datei, std::string_view name, uint64_t hoechstens) override {
    return dokument_aus_griff(datei, name, hoechstens);
  }
  std::expected<json, std::string> ordner(const Dateigriff&) override {
    return std::unexpected(std::string(kOhneDateien));
  }
};

Antwort als_antwort(std::expected<json, korbel_app::werkzeugruf::Ruffehler> ergebnis) {
  if (!ergebnis) return std::unexpected(ergebnis.error().text());
  return std::move(*ergebnis);
}

// Runs `arbeit` on the blocking pool and waits; an exception ends it with the runtime's description. A lock the
// run held while the exception passed stays poisoned, so later calls see the unclear state.
template <class F>
Antwort im_hintergrund(const Griffe& g, F arbeit) {
  Laufzeit& laufzeit = g.laufzeit != nullptr ? *g.laufzeit : Laufzeit::gemeinsam();
  auto ergebnis = blockierend_abwarten(laufzeit, [arbeit = std::move(arbeit)]() mutable -> Antwort {
    try {
      return arbeit();
    } catch (const std::exception& e) {
      return std::unexpected(std::string(kAbgebrochen) + korbel_plattform::datei::fehlertext(e));
    } catch (...) {
      return std::unexpected(std::string(kAbgebrochen) + "unbekannter Fehler");
    }
  });
  if (!ergebnis) return std::unexpected(std::string(kAbgebrochen) + ergebnis.error());
  return std::move(*ergebnis);
}

Antwort am_relais(const Griffe& g, std::string name, json argumente) {
  if (!g.relais) return std::unexpected(std::string(kOhneRelais));
  auto relais = g.relais;
  Laufzeit& laufzeit = g.laufzeit != nullptr ? *g.laufzeit : Laufzeit::gemeinsam();
  auto ergebnis = blockierend_abwarten(laufzeit, [relais, name = std::move(name), argumente = std::move(argumente)] {
    return relais->rufen(name, argumente);
  });
  if (!ergebnis) return std::unexpected(std::string("Sendrik-Aufruf abgebrochen."));
  return std::move(*ergebnis);
}

// The mail tools that queue a change in the outbox, and how the replay after them reports, as after the mail
// command of the same change: a send reports a failure in the notice, a move or deletion counts, the rest is quiet.
std::optional<befehle::mail::Nachzug> nachzug_fuer(std::string_view name) {
  using befehle::mail::Nachzug;
  if (name == "mail.senden") return Nachzug::melden;
  if (name == "mail.entfernen" || name == "mail.verschieben") return Nachzug::zaehlen;
  if (name == "mail.markieren" || name == "mail.kategorien" || name == "mail.entwurf") return Nachzug::still;
  return std::nullopt;
}

Antwort laufen(const Griffe& g, std::string_view name, const json& argumente);

}  // namespace

Griffe griffe(const AppState& zustand) {
  Griffe g;
  g.kern = zustand.kern;
  g.leser = zustand.leser;
  g.stand = zustand.stand;
  g.hinweis = zustand.hinweis;
  g.dateien = std::make_shared<dateien::Dateidienst>();
  g.relais = sendrik_werkzeuge();
  return g;
}

Antwort ausfuehren(const Griffe& g, std::string_view name, const json& argumente) {
  auto ergebnis = laufen(g, name, argumente);
  if (ergebnis) nachziehen(g, name);
  return ergebnis;
}

void nachziehen(const Griffe& g, std::string_view name) {
  auto art = nachzug_fuer(name);
  if (!art) return;
  Laufzeit& laufzeit = g.laufzeit != nullptr ? *g.laufzeit : Laufzeit::gemeinsam();
  befehle::mail::postausgang_nachziehen(laufzeit, g.kern, g.stand, g.hinweis, *art);
}

namespace {

Antwort laufen(const Griffe& g, std::string_view name, const json& argumente) {
  if (name.starts_with("quarantaene.")) return am_relais(g, std::string(name), argumente);
  const int64_t jetzt = std::max<int64_t>(0, korbel_basis::now_ms());
  switch (korbel_app::werkzeugruf::weg(name)) {
    case Weg::Huelle: {
      if (g.dateien) return huelle(name, argumente, g.weite, *g.dateien);
      OhneDateidienste ohne;
      return huelle(name, argumente, g.weite, ohne);
    }
    case Weg::Kern: {
      auto ergebnis = im_hintergrund(
          g,
          [kern = g.kern, leser = g.leser, stand = g.stand, name = std::string(name), argumente, jetzt]() -> Antwort {
            auto k = kern->sperren();
            if (!k) return std::unexpected(k.error().text());
            auto l = leser->sperren();
            if (!l) return std::unexpected(l.error().text());
            auto antwort = als_antwort(korbel_app::werkzeugruf::am_kern(**k, **l, name, argumente, jetzt));
            // A delete or an answer the server could not take is kept and goes as soon as it answers again.
            befehle::mail::nachtrag_vormerken(**k, kern, stand);
            return antwort;
          });
      if (ergebnis && g.stand) g.stand->fetch_add(1, std::memory_order_seq_cst);
      return ergebnis;
    }
    case Weg::Leser: break;
  }
  return im_hintergrund(g, [leser = g.leser, name = std::string(name), argumente, jetzt]() -> Antwort {
    Antwort antwort;
    {
      auto l = leser->sperren();
      if (!l) return std::unexpected(l.error().text());
      antwort = als_antwort(korbel_app::werkzeugruf::am_leser(**l, name, argumente, jetzt));
    }
    if (name == "mail.suchen") befehle::mail::nach_suche(leser);
    return antwort;
  });
}

}  // namespace

nlohmann::ordered_json als_json(const Werkzeugangabe& angabe) {
  nlohmann::ordered_json j;
  j["name"] = angabe.name;
  j["beschreibung"] = angabe.beschreibung;
  j["recht"] = korbel_app::werkzeuge::text(angabe.recht);
  j["folgenreich"] = angabe.folgenreich;
  j["schema"] = angabe.schema;
  return j;
}

std::expected<std::vector<Werkzeugangabe>, std::string> werkzeug_liste(std::string_view kennung,
                                                                       const PluginAuskunft& auskunft) {
  auto rechte = rechte_von(kennung, auskunft);
  if (!rechte) return std::unexpected(rechte.error());
  std::vector<Werkzeugangabe> liste;
  for (const auto* w : korbel_app::werkzeuge::erreichbar(*rechte)) {
    liste.push_back(
        {std::string(w->name), std::string(w->beschreibung), w->recht, w->folgenreich, std::string(w->schema)});
  }
  return liste;
}

nlohmann::ordered_json mcp_werkzeuge(std::span<const korbel_app::werkzeuge::Recht> rechte) {
  auto liste = nlohmann::ordered_json::array();
  for (const auto* w : korbel_app::werkzeuge::erreichbar(rechte)) {
    const auto wert = static_cast<int>(w->recht);
    if (wert < 2 || wert > 11) continue;  // the quarantine and local files stay inside the application
    nlohmann::ordered_json eintrag;
    eintrag["annotations"] = {{"destructiveHint", w->folgenreich}, {"readOnlyHint", wert % 2 == 0}};
    eintrag["description"] = w->beschreibung;
    eintrag["inputSchema"] = korbel_basis::json::aus_eigenem_text_geordnet(w->schema);
    eintrag["name"] = w->name;
    liste.push_back(std::move(eintrag));
  }
  return liste;
}

}  // namespace korbel::werkzeug
