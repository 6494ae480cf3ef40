// The agent's side of company-system tools: names, the read-only test, preparation, execution and the listing.
// The connections come from the source the integrations register; without one there are none.
#include <mutex>

#include "shell/mitarbeiter/werkzeuge/werkzeuge.hpp"

namespace korbel::mitarbeiter::anbindungen {

namespace {

std::mutex quelle_mutex;
std::shared_ptr<Quelle> quelle_wert;

std::shared_ptr<Quelle> aktuelle_quelle() {
  std::lock_guard sperre(quelle_mutex);
  return quelle_wert;
}

std::expected<std::vector<Verbindung>, std::string> laden(const std::filesystem::path& verzeichnis) {
  return verbindungen(verzeichnis);
}

std::string werkzeugname(const Verbindung& v, const Werkzeug& w) { return "anbindung." + v.kennung + "." + w.kennung; }

struct Treffer {
  Verbindung verbindung;
  Werkzeug werkzeug;
};

// Only active tools of active connections answer to their name.
std::expected<Treffer, std::string> finden(const std::vector<Verbindung>& verbindungen, std::string_view name) {
  for (const auto& v : verbindungen) {
    if (!v.aktiv) continue;
    for (const auto& w : v.werkzeuge)
      if (w.aktiv && werkzeugname(v, w) == name) return Treffer{v, w};
  }
  return std::unexpected(std::string(kNichtEingerichtet));
}

std::expected<Treffer, std::string> aufloesen(const std::filesystem::path& verzeichnis, std::string_view name) {
  auto verbindungen = laden(verzeichnis);
  if (!verbindungen) return std::unexpected(verbindungen.error());
  return finden(*verbindungen, name);
}

}  // namespace

std::expected<std::vector<Verbindung>, std::string> verbindungen(const std::filesystem::path& verzeichnis) {
  auto q = aktuelle_quelle();
  if (!q) return std::vector<Verbindung>{};
  return q->laden(verzeichnis);
}

void quelle_setzen(std::shared_ptr<Quelle> quelle) {
  std::lock_guard sperre(quelle_mutex);
  quelle_wert = std::move(quelle);
}

bool ist_anbindung(std::string_view name) {
  if (!name.starts_with("anbindung.")) return false;
  const auto rest = name.substr(10);
  const auto punkt = rest.find('.');
  return punkt != std::string_view::npos && punkt > 0 && punkt + 1 < rest.size();
}

Json katalog(const std::filesystem::path& verzeichnis) {
  Json liste = Json::array();
  auto verbindungen = laden(verzeichnis);
  if (!verbindungen) return liste;
  for (const auto& v : *verbindungen) {
    if (!v.aktiv) continue;
    for (const auto& w : v.werkzeuge) {
      if (!w.aktiv) continue;
      const std::string wirkung = w.lesend ? "Liest Daten aus dem eingerichteten System"
                                           : "Ändert das externe System; konkrete Freigabe erforderlich";
      liste.push_back(Json{{"name", werkzeugname(v, w)},
                           {"beschreibung", v.name + " · " + wirkung + ". " + w.beschreibung},
                           {"schema", w.schema}});
    }
  }
  return liste;
}

bool lesend(const std::filesystem::path& verzeichnis, std::string_view name) {
  auto t = aufloesen(verzeichnis, name);
  return t && t->werkzeug.lesend;
}

namespace {

// The prepared or executed call through the registered source, for an active tool of an active connection.
template <class F>
std::expected<Json, std::string> an_quelle(const std::filesystem::path& verzeichnis, std::string_view name, F&& f) {
  auto t = aufloesen(verzeichnis, name);
  if (!t) return std::unexpected(t.error());
  auto q = aktuelle_quelle();
  if (!q) return std::unexpected(std::string(kNichtEingerichtet));
  return f(*q, t->verbindung, t->werkzeug);
}

}  // namespace

std::expected<Json, std::string> vorbereiten(const std::filesystem::path& verzeichnis, std::string_view name,
                                             const Json& argumente) {
  return an_quelle(verzeichnis, name, [&](Quelle& q, const Verbindung& v, const Werkzeug& w) {
    return q.vorbereiten(verzeichnis, v, w, argumente);
  });
}

std::expected<Json, std::string> ausfuehren(const std::filesystem::path& verzeichnis, std::string_view name,
                                            const Json& argumente) {
  return an_quelle(verzeichnis, name, [&](Quelle& q, const Verbindung& v, const Werkzeug& w) {
    return q.ausfuehren(verzeichnis, v, w, argumente);
  });
}

Werkzeugergebnis liste(const std::filesystem::path& verzeichnis) {
  auto verbindungen = laden(verzeichnis);
  if (!verbindungen) return Werkzeugergebnis::fehler(verbindungen.error());
  Json eintraege = Json::array();
  for (const auto& v : *verbindungen) {
    Json werkzeuge = Json::array();
    if (v.aktiv)
      for (const auto& w : v.werkzeuge)
        if (w.aktiv) werkzeuge.push_back(werkzeugname(v, w));
    eintraege.push_back(
        Json{{"name", v.name}, {"art", v.art}, {"aktiv", v.aktiv}, {"werkzeuge", std::move(werkzeuge)}});
  }
  return Werkzeugergebnis::ok(
      Json{{"verbindungen", std::move(eintraege)},
           {"hinweis",
            "Ohne eingerichtete Anbindung sind RAG/CRM-Daten nicht verfügbar. Einrichtung unter "
            "Einstellungen → Anbindungen."}});
}

}  // namespace korbel::mitarbeiter::anbindungen
