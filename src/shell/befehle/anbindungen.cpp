#include "shell/befehle/anbindungen.hpp"

#include <limits>

#include "app/anbindungen.hpp"
#include "basis/geschuetzt.hpp"
#include "basis/uhr.hpp"
#include "shell/app_state.hpp"

namespace korbel {
namespace mitarbeiter::anbindungen {
korbel_basis::Geschuetzt<bool> SCHREIBEN{false};
}  // namespace mitarbeiter::anbindungen

namespace befehle {
namespace {

namespace ab = korbel_app::anbindungen;
using nlohmann::json;

constexpr std::string_view kNurHaupt = "Der Mitarbeiter ist nur im Pavon-Hauptfenster bedienbar.";
constexpr std::string_view kGesperrt = "Anbindungen sind gerade nicht verfügbar.";
constexpr std::string_view kZuerstSpeichern = "Bitte die Verbindung zuerst speichern.";

// The common frame: the main-window check and the command's own text when the work breaks down.
template <class F>
Ergebnis rahmen(Ruf& ruf, std::string_view abbruch, F&& arbeit) {
  if (ruf.fenster() != "main") return std::unexpected(std::string(kNurHaupt));
  try {
    return arbeit();
  } catch (...) {
    return std::unexpected(std::string(abbruch));
  }
}

Ergebnis text_oder(const ab::Ergebnis<void>& r) {
  if (!r) return std::unexpected(r.error());
  return null_antwort();
}

// The stored key when the connection uses one; none without key header or without stored key.
ab::Ergebnis<std::optional<std::string>> schluessel_fuer(const std::filesystem::path& dir, const ab::Verbindung& v) {
  if (v.schluesselHeader.empty()) return std::optional<std::string>{};
  return ab::schluessel_lesen(dir, v.kennung);
}

ab::Verbindung* finden(ab::Konfiguration& k, std::string_view kennung) {
  for (auto& v : k.verbindungen) {
    if (v.kennung == kennung) return &v;
  }
  return nullptr;
}

}  // namespace

Ergebnis anbindungen_stand(Ruf& ruf) {
  return rahmen(ruf, "Anbindungen konnten nicht geladen werden.", [&]() -> Ergebnis {
    const auto dir = ruf.zustand().verzeichnis;
    auto k = ab::Konfiguration::laden(dir);
    if (!k) return std::unexpected(k.error());
    auto liste = json::array();
    for (const auto& v : k->verbindungen) {
      auto schluessel = schluessel_fuer(dir, v);
      if (!schluessel) return std::unexpected(schluessel.error());
      // Why a stored connection, or one tool of it, is switched off for now, so that it can be mended or removed.
      auto werkzeugfehler = json::object();
      for (const auto& t : v.werkzeuge) {
        if (t.defekt) werkzeugfehler[t.kennung] = *t.defekt;
      }
      liste.push_back(json{{"verbindung", ab::als_json(v)},
                           {"hatSchluessel", schluessel->has_value()},
                           {"fehler", v.defekt ? json(*v.defekt) : json(nullptr)},
                           {"werkzeugFehler", werkzeugfehler}});
    }
    return json{{"verbindungen", liste}}.dump(-1, ' ', false, json::error_handler_t::replace);
  });
}

Ergebnis anbindung_speichern(Ruf& ruf) {
  return rahmen(ruf, "Die Anbindung konnte nicht gespeichert werden.", [&]() -> Ergebnis {
    auto gegeben = ab::verbindung_aus_json(ruf.json("verbindung"));
    if (!gegeben) return std::unexpected(ruf.typfehler("verbindung") + " " + gegeben.error());
    const auto schluessel = ruf.text_opt("schluessel");
    const bool loeschen = ruf.wahr("schluesselLoeschen");
    const auto dir = ruf.zustand().verzeichnis;

    auto sperre = mitarbeiter::anbindungen::SCHREIBEN.sperren();
    if (!sperre) return std::unexpected(std::string(kGesperrt));
    if (auto r = gegeben->pruefen(); !r) return std::unexpected(r.error());
    auto k = ab::Konfiguration::laden(dir);
    if (!k) return std::unexpected(k.error());
    std::size_t platz = k->verbindungen.size();
    std::uint64_t revision = static_cast<std::uint64_t>(std::max<std::int64_t>(0, korbel_basis::now_ms()));
    if (auto* alt = finden(*k, gegeben->kennung)) {
      platz = static_cast<std::size_t>(alt - k->verbindungen.data());
      revision = alt->revision == std::numeric_limits<std::uint64_t>::max() ? alt->revision : alt->revision + 1;
    } else {
      k->verbindungen.emplace_back();
    }
    gegeben->revision = revision;
    const bool schluessel_aendern = loeschen || schluessel.has_value();
    if (schluessel_aendern) {
      // Until the key is written completely the connection stays switched off, so the agent never calls it with
      // half a key.
      auto aus = *gegeben;
      aus.aktiv = false;
      k->verbindungen[platz] = aus;
      if (auto r = k->speichern(dir); !r) return std::unexpected(r.error());
      const std::optional<std::string> neu = loeschen ? std::nullopt : schluessel;
      if (auto r = ab::schluessel_setzen(dir, gegeben->kennung, neu); !r) return std::unexpected(r.error());
    }
    k->verbindungen[platz] = std::move(*gegeben);
    return text_oder(k->speichern(dir));
  });
}

Ergebnis anbindung_entfernen(Ruf& ruf) {
  return rahmen(ruf, "Die Anbindung konnte nicht entfernt werden.", [&]() -> Ergebnis {
    const auto kennung = ruf.text("kennung");
    const auto dir = ruf.zustand().verzeichnis;
    auto sperre = mitarbeiter::anbindungen::SCHREIBEN.sperren();
    if (!sperre) return std::unexpected(std::string(kGesperrt));
    auto k = ab::Konfiguration::laden(dir);
    if (!k) return std::unexpected(k.error());
    const bool da = finden(*k, kennung) != nullptr;
    std::erase_if(k->verbindungen, [&](const ab::Verbindung& v) { return v.kennung == kennung; });
    if (auto r = k->speichern(dir); !r) return std::unexpected(r.error());
    if (da) return text_oder(ab::schluessel_setzen(dir, kennung, std::nullopt));
    return null_antwort();
  });
}

Ergebnis anbindung_entdecken(Ruf& ruf) {
  return rahmen(ruf, "Die Werkzeugliste konnte nicht geladen werden.", [&]() -> Ergebnis {
    const auto dir = ruf.zustand().verzeichnis;
    auto k = ab::Konfiguration::laden(dir);
    if (!k) return std::unexpected(k.error());
    const auto* v = finden(*k, ruf.text("kennung"));
    if (!v) return std::unexpected(std::string(kZuerstSpeichern));
    auto schluessel = schluessel_fuer(dir, *v);
    if (!schluessel) return std::unexpected(schluessel.error());
    auto werkzeuge = v->entdecken(*schluessel);
    if (!werkzeuge) return std::unexpected(werkzeuge.error());
    // A tool whose schema is refused is no proposal: it is named with its reason, the others are offered.
    auto liste = json::array();
    auto abgelehnt = json::array();
    for (const auto& t : *werkzeuge) {
      if (t.defekt) {
        abgelehnt.push_back(json{{"name", t.remoteName}, {"grund", *t.defekt}});
      } else {
        liste.push_back(ab::als_json(t));
      }
    }
    return json{{"werkzeuge", liste}, {"abgelehnt", abgelehnt}}.dump(-1, ' ', false, json::error_handler_t::replace);
  });
}

Ergebnis anbindung_pruefen(Ruf& ruf) {
  return rahmen(ruf, "Die Verbindungsprobe ist fehlgeschlagen.", [&]() -> Ergebnis {
    const auto dir = ruf.zustand().verzeichnis;
    auto k = ab::Konfiguration::laden(dir);
    if (!k) return std::unexpected(k.error());
    auto* v = finden(*k, ruf.text("kennung"));
    if (!v) return std::unexpected(std::string(kZuerstSpeichern));
    const auto werkzeug = ruf.text("werkzeug");
    auto t =
        std::find_if(v->werkzeuge.begin(), v->werkzeuge.end(), [&](const auto& w) { return w.kennung == werkzeug; });
    if (t == v->werkzeuge.end()) return std::unexpected("Bitte ein gespeichertes Werkzeug auswählen.");
    // A probe never runs a tool that may change the company system.
    if (!ab::nur_lesend(*v, *t)) {
      return std::unexpected(
          "Die Verbindungsprobe ist ausschließlich für ausdrücklich als lesend eingerichtete Werkzeuge verfügbar.");
    }
    v->aktiv = true;
    t->aktiv = true;
    auto schluessel = schluessel_fuer(dir, *v);
    if (!schluessel) return std::unexpected(schluessel.error());
    json argumente = ruf.json("argumente");
    if (auto r = v->vorbereiten(*t, argumente); !r) return std::unexpected(r.error());
    auto ergebnis = v->ausfuehren(*t, argumente, *schluessel);
    if (!ergebnis) return std::unexpected(ergebnis.error());
    return ergebnis->dump(-1, ' ', false, json::error_handler_t::replace);
  });
}

}  // namespace befehle
}  // namespace korbel
