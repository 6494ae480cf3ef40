// MCP settings, the access token in the keychain, the status, putting settings into force and the start-up task.
#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <vector>

#include "auth/speicher.hpp"
#include "basis/json/baum.hpp"
#include "shell/app_state.hpp"
#include "shell/einrichten.hpp"
#include "shell/konten/anmeldedienst.hpp"
#include "shell/laufzeit.hpp"
#include "shell/mcp/mcp.hpp"
#include "shell/oberflaeche.hpp"

namespace korbel::mcp {

namespace wz = korbel_app::werkzeuge;
using json = nlohmann::json;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kAutoOptionen{{
    {"mail.entwurf", "E-Mail-Entwürfe speichern"},
    {"mail.markieren", "Nachrichten kennzeichnen (ohne Gelesen-Status)"},
    {"kontakte.speichern", "Kontakte speichern"},
    {"aufgaben.speichern", "Aufgaben speichern"},
    {"notizen.speichern", "Notizen speichern"},
}};

bool anbietbar(Recht r) {
  const int w = static_cast<int>(r);
  return w >= static_cast<int>(Recht::MailLesen) && w <= static_cast<int>(Recht::NotizenSchreiben);
}

// Rejects a member named twice anywhere in the text.
bool doppelte_schluessel(std::string_view text) {
  std::vector<std::set<std::string>> ebenen;
  bool doppelt = false;
  auto pruefer = [&](int, json::parse_event_t ereignis, json& wert) {
    if (ereignis == json::parse_event_t::object_start) ebenen.emplace_back();
    if (ereignis == json::parse_event_t::object_end && !ebenen.empty()) ebenen.pop_back();
    if (ereignis == json::parse_event_t::key && !ebenen.empty()) {
      if (!ebenen.back().insert(wert.get<std::string>()).second) doppelt = true;
    }
    return true;
  };
  (void)korbel_basis::json::lesen(text, pruefer);
  return doppelt;
}

}  // namespace

std::expected<Konfig, std::string> konfig_aus_json(const json& wert) {
  if (!wert.is_object()) return std::unexpected(std::string("invalid type: expected struct Konfig"));
  Konfig k;
  auto aktiv = wert.find("aktiv");
  if (aktiv == wert.end()) return std::unexpected(std::string("missing field `aktiv`"));
  if (!aktiv->is_boolean()) return std::unexpected(std::string("invalid type for `aktiv`: expected a boolean"));
  k.aktiv = aktiv->get<bool>();
  auto rechte = wert.find("rechte");
  if (rechte == wert.end()) return std::unexpected(std::string("missing field `rechte`"));
  auto r = wz::rechte_aus_json(*rechte);
  if (!r) return std::unexpected(r.error());
  k.rechte = std::move(*r);
  if (auto a = wert.find("automatisch"); a != wert.end()) {
    if (!a->is_array()) return std::unexpected(std::string("invalid type for `automatisch`: expected a sequence"));
    for (const auto& name : *a) {
      if (!name.is_string()) return std::unexpected(std::string("invalid type in `automatisch`: expected a string"));
      k.automatisch.push_back(name.get<std::string>());
    }
  }
  return k;
}

std::expected<Konfig, std::string> konfig_lesen(std::string_view text) {
  auto wert = korbel_basis::json::lesen(text);
  if (!wert) return std::unexpected(std::string("Die MCP-Einstellungen sind kein gültiges JSON."));
  if (doppelte_schluessel(text)) return std::unexpected(std::string("duplicate field in struct Konfig"));
  return konfig_aus_json(*wert);
}

nlohmann::ordered_json als_json(const Konfig& k) {
  nlohmann::ordered_json j;
  j["aktiv"] = k.aktiv;
  j["rechte"] = nlohmann::ordered_json::array();
  for (auto r : k.rechte) j["rechte"].push_back(std::string(wz::text(r)));
  j["automatisch"] = k.automatisch;
  return j;
}

Umfeld programm_umfeld(const AppState& zustand) {
  Umfeld u;
  if (zustand.anmeldedienst) {
    u.speicher = std::shared_ptr<korbel_auth::speicher::TokenSpeicher>(zustand.anmeldedienst,
                                                                       &zustand.anmeldedienst->speicher());
  }
  if (const char* p = std::getenv("KORBEL_MCP_PORT"); p && *p) {
    char* ende = nullptr;
    auto n = std::strtoul(p, &ende, 10);
    if (*ende == '\0' && n <= 65535) u.port = static_cast<std::uint16_t>(n);
  }
  u.fenster_oeffnen = [](const std::string& label, const std::string& pfad,
                         const std::string& titel) -> std::expected<void, std::string> {
    bool offen = mit_anwendung([&](Oberflaeche& o) { o.fenster_oeffnen(label, pfad, titel); });
    if (!offen) return std::unexpected(std::string("Es läuft keine Oberfläche."));
    return {};
  };
  u.fenster_schliessen = [](const std::string& label) {
    mit_anwendung([&](Oberflaeche& o) { o.fenster_schliessen(label); });
  };
  return u;
}

std::expected<Konfig, std::string> einstellungen_lesen(AppState& zustand) {
  auto kern = zustand.kern->sperren();
  if (!kern) return std::unexpected(std::string(kUnklar));
  auto text = (*kern)->store().meta(kKonfigSchluessel);
  if (!text) return std::unexpected(text.error().text());
  if (!*text) return Konfig{};
  return konfig_lesen(**text);
}

std::expected<std::string, std::string> schluessel_lesen(AppState& zustand) {
  const auto& speicher = zustand.mcp->umfeld.speicher;
  if (!speicher) return std::unexpected(std::string("MCP wurde noch nicht aktiviert."));
  auto eintrag = speicher->lesen(kTokenKonto);
  if (!eintrag) return std::unexpected(eintrag.error().text());
  if (!*eintrag) return std::unexpected(std::string("MCP wurde noch nicht aktiviert."));
  return (*eintrag)->refresh_token;
}

namespace {

// The storage step: the token settled first, then the settings written under the core lock.
std::expected<std::optional<std::string>, std::string> ablegen(AppState& zustand, const Konfig& konfig,
                                                               bool neuer_schluessel) {
  std::optional<std::string> token;
  if (konfig.aktiv) {
    const auto& speicher = zustand.mcp->umfeld.speicher;
    if (!speicher) return std::unexpected(std::string("Der Schlüsselbund ist nicht verfügbar."));
    auto eintrag = speicher->lesen(kTokenKonto);
    if (!eintrag) return std::unexpected(eintrag.error().text());
    if (*eintrag && !neuer_schluessel && (*eintrag)->refresh_token.size() >= 32) {
      token = (*eintrag)->refresh_token;
    } else {
      auto neu = korbel_mcp::secret();
      if (!neu) return std::unexpected(neu.error());
      korbel_auth::flow::Anmeldung anmeldung{std::string(kTokenKonto), "", *neu, 0};
      if (auto r = speicher->schreiben(anmeldung); !r) return std::unexpected(r.error().text());
      token = std::move(*neu);
    }
  }
  auto kern = zustand.kern->sperren();
  if (!kern) return std::unexpected(std::string(kUnklar));
  if (auto r = (*kern)->store_schreiben(kKonfigSchluessel, als_json(konfig).dump()); !r)
    return std::unexpected(r.error().text());
  return token;
}

}  // namespace

std::expected<void, std::string> anwenden(AppState& zustand, const Konfig& konfig, bool neuer_schluessel) {
  auto& z = *zustand.mcp;
  std::lock_guard wechsel(z.wechsel);
  for (auto r : konfig.rechte)
    if (!anbietbar(r)) return std::unexpected(std::string("MCP bietet nur Postfach-Werkzeuge an."));
  for (const auto& name : konfig.automatisch) {
    bool erlaubt = false;
    for (const auto& [n, l] : kAutoOptionen) erlaubt = erlaubt || n == name;
    if (!erlaubt) return std::unexpected(std::string("Diese MCP-Aktion darf nicht automatisch freigegeben werden."));
  }

  std::optional<korbel_mcp::Server> alt;
  std::uint64_t fassung = 0;
  {
    auto lauf = z.lauf.sperren();
    if (!lauf) return std::unexpected(std::string(kUnklar));
    fassung = ++(*lauf)->fassung;
    (*lauf)->konfig = Konfig{};
    alt = std::move((*lauf)->server);
    (*lauf)->server.reset();
    (*lauf)->fehler.reset();
    // Dropped questions end their waiting calls; prepared windows are no longer handed out.
    if (auto a = z.ausstehend.sperren()) (*a)->clear();
    if (auto f = z.fenster.sperren()) (*f)->inhalte.clear();
  }
  if (alt) alt->shutdown();

  auto token = ablegen(zustand, konfig, neuer_schluessel);
  if (!token) return std::unexpected(token.error());
  {
    auto lauf = z.lauf.sperren();
    if (!lauf) return std::unexpected(std::string(kUnklar));
    (*lauf)->konfig = konfig;
  }
  if (!*token) return {};

  auto optionen = z.umfeld.server;
  // A serving thread that dies on its own takes the running state with it and leaves its reason.
  std::weak_ptr<Zustand> schwach = zustand.mcp;
  optionen.bei_ende = [schwach, fassung](std::string text) {
    auto zs = schwach.lock();
    if (!zs) return;
    std::optional<korbel_mcp::Server> weg;
    if (auto lauf = zs->lauf.sperren(); lauf && (*lauf)->fassung == fassung) {
      weg = std::move((*lauf)->server);
      (*lauf)->server.reset();
      (*lauf)->fehler = std::move(text);
    }
  };
  auto server =
      korbel_mcp::start(z.umfeld.host, z.umfeld.port, **token, std::make_shared<Backend>(zustand), std::move(optionen));
  auto lauf = z.lauf.sperren();
  if (!lauf) return std::unexpected(std::string(kUnklar));
  if (!server) {
    (*lauf)->fehler = server.error();
    return std::unexpected(fmt::format("MCP konnte nicht gestartet werden: {}", server.error()));
  }
  (*lauf)->server = std::move(*server);
  return {};
}

std::expected<nlohmann::ordered_json, std::string> mcp_stand(AppState& zustand, std::string_view fenster) {
  if (fenster != "main") return std::unexpected(std::string(kNurHaupt));
  auto& z = *zustand.mcp;
  auto lauf = z.lauf.sperren();
  if (!lauf) return std::unexpected(std::string(kUnklar));
  using oj = nlohmann::ordered_json;
  oj stand;
  stand["config"] = als_json((*lauf)->konfig);
  stand["laeuft"] = (*lauf)->server.has_value();
  const auto port = (*lauf)->server ? (*lauf)->server->port() : z.umfeld.port;
  stand["url"] = fmt::format("http://127.0.0.1:{}/mcp", port == 0 ? kPort : port);
  stand["fehler"] = (*lauf)->fehler ? oj((*lauf)->fehler.value()) : oj(nullptr);
  stand["rechte"] = oj::array();
  for (int i = 0; i < 10; ++i) {
    auto r = static_cast<Recht>(i + static_cast<int>(Recht::MailLesen));
    stand["rechte"].push_back(oj::array({std::string(wz::text(r)), std::string(wz::beschreibung(r))}));
  }
  stand["werkzeuge"] = oj::array();
  for (const auto& w : wz::katalog()) {
    if (!anbietbar(w.recht)) continue;
    oj e;
    e["name"] = w.name;
    e["beschreibung"] = w.beschreibung;
    e["recht"] = wz::text(w.recht);
    e["bestaetigung"] = static_cast<int>(w.recht) % 2 == 1 || w.folgenreich;
    stand["werkzeuge"].push_back(std::move(e));
  }
  for (const auto& [name, recht, text] : std::array<std::tuple<const char*, Recht, std::string_view>, 3>{{
           {"mail.fenster", Recht::MailSchreiben,
            "Öffnet eine vorbereitete E-Mail im Vexo Pavon-Verfassen-Fenster. Empfänger optional; speichert und "
            "sendet nichts. Der Nutzer prüft und sendet selbst."},
           {"mail.anhang_laden", Recht::MailLesen,
            "Lädt den Inhalt eines vorhandenen Mailanhangs für den KI-Client. Text kommt als UTF-8, andere Inhalte "
            "als Base64; maximal 5 MiB. Kennung und Anhang-ID stehen in mail.lesen."},
           {"mail.anhang_speichern", Recht::MailLesen,
            "Speichert einen vorhandenen Mailanhang in einem lokalen Ordner, nach Bestätigung im Vexo "
            "Pavon-Fenster; überschreibt keine vorhandene Datei."},
       }}) {
    oj e;
    e["name"] = name;
    e["beschreibung"] = text;
    e["recht"] = wz::text(recht);
    e["bestaetigung"] = std::string_view(name) == "mail.anhang_speichern";
    stand["werkzeuge"].push_back(std::move(e));
  }
  stand["auto_optionen"] = oj::array();
  for (const auto& [n, l] : kAutoOptionen) stand["auto_optionen"].push_back(oj::array({n, l}));
  return stand;
}

void starten(AppState& zustand) {
  AppState* s = &zustand;
  Laufzeit::gemeinsam().blockierend([s] {
    auto konfig = einstellungen_lesen(*s);
    auto& z = *s->mcp;
    if (!konfig) {
      if (auto lauf = z.lauf.sperren()) (*lauf)->fehler = konfig.error();
      return;
    }
    if (!konfig->aktiv) {
      if (auto lauf = z.lauf.sperren()) (*lauf)->konfig = *konfig;
      return;
    }
    if (auto r = anwenden(*s, *konfig, false); !r) {
      if (auto lauf = z.lauf.sperren()) (*lauf)->fehler = r.error();
    }
  });
}

}  // namespace korbel::mcp
