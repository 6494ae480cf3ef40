// The worker thread with its lock file and two-second tick, and the hooks with their defaults.
#include "shell/mitarbeiter/arbeiter.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/werkzeugruf.hpp"
#include "app/werkzeuge.hpp"
#include "basis/json/baum.hpp"
#include "shell/app_state.hpp"
#include "shell/mitarbeiter/intern.hpp"
#include "shell/mitarbeiter/kontext/verdichten.hpp"
#include "shell/werkzeug_ausfuehren.hpp"

namespace korbel::mitarbeiter {

namespace {

using speicher::intern::kompakt;
using speicher::intern::mitglied;

constexpr int64_t kTagMs = 86'400'000;
constexpr int64_t kScanAbstandMs = 30'000;
constexpr int64_t kPauseNachFehlerMs = 30'000;
constexpr auto kTakt = std::chrono::seconds(2);

constexpr std::string_view kImpuls =
    "Prüfe kurz offene Aufgaben und anstehende Termine. Wenn sinnvoll, mache einen konkreten Vorschlag und frage nach "
    "einem passenden Arbeitsauftrag. Keine neue Aufgabe ohne Nutzerregel erstellen. Keine Meldung, wenn nichts "
    "Sinnvolles ansteht.";

// ---- argument check against a tool's JSON schema ----

std::string zeiger_teil(std::string_view s) {
  std::string aus;
  for (char c : s) {
    if (c == '~')
      aus += "~0";
    else if (c == '/')
      aus += "~1";
    else
      aus += c;
  }
  return aus;
}

bool typ_passt(std::string_view typ, const Json& w) {
  if (typ == "object") return w.is_object();
  if (typ == "array") return w.is_array();
  if (typ == "string") return w.is_string();
  if (typ == "integer") {
    return w.is_number_integer() ||
           (w.is_number_float() && std::isfinite(w.get<double>()) && std::trunc(w.get<double>()) == w.get<double>());
  }
  if (typ == "number") return w.is_number();
  if (typ == "boolean") return w.is_boolean();
  if (typ == "null") return w.is_null();
  return true;
}

// The pointer of the first value that violates the schema, or none.
std::optional<std::string> verstoss(const Json& schema, const Json& w, const std::string& zeiger, int tiefe) {
  if (!schema.is_object() || tiefe > 32) return std::nullopt;
  if (auto t = schema.find("type"); t != schema.end()) {
    bool passt = false;
    if (t->is_string())
      passt = typ_passt(t->get_ref<const std::string&>(), w);
    else if (t->is_array()) {
      for (const auto& x : *t) passt = passt || (x.is_string() && typ_passt(x.get_ref<const std::string&>(), w));
    } else
      passt = true;
    if (!passt) return zeiger;
  }
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
    bool drin = false;
    for (const auto& x : *e) drin = drin || x == w;
    if (!drin) return zeiger;
  }
  if (w.is_string()) {
    // Lengths count characters, not bytes.
    std::size_t n = 0;
    for (unsigned char c : w.get_ref<const std::string&>()) n += (c & 0xC0) != 0x80;
    if (auto m = mitglied(schema, "minLength"); m && static_cast<int64_t>(n) < *m) return zeiger;
    if (auto m = mitglied(schema, "maxLength"); m && static_cast<int64_t>(n) > *m) return zeiger;
  }
  if (w.is_number()) {
    const double x = w.get<double>();
    if (schema.contains("minimum") && schema["minimum"].is_number() && x < schema["minimum"].get<double>())
      return zeiger;
    if (schema.contains("maximum") && schema["maximum"].is_number() && x > schema["maximum"].get<double>())
      return zeiger;
  }
  if (w.is_array()) {
    if (auto m = mitglied(schema, "minItems"); m && static_cast<int64_t>(w.size()) < *m) return zeiger;
    if (auto m = mitglied(schema, "maxItems"); m && static_cast<int64_t>(w.size()) > *m) return zeiger;
    if (auto it = schema.find("items"); it != schema.end() && it->is_object()) {
      for (std::size_t i = 0; i < w.size(); ++i) {
        if (auto v = verstoss(*it, w[i], zeiger + "/" + std::to_string(i), tiefe + 1)) return v;
      }
    }
  }
  if (w.is_object()) {
    const Json leer = Json::object();
    const Json& props = schema.contains("properties") && schema["properties"].is_object() ? schema["properties"] : leer;
    if (auto r = schema.find("required"); r != schema.end() && r->is_array()) {
      for (const auto& k : *r) {
        if (k.is_string() && !w.contains(k.get<std::string>())) return zeiger + "/" + zeiger_teil(k.get<std::string>());
      }
    }
    const auto zusatz = schema.find("additionalProperties");
    for (const auto& [k, v] : w.items()) {
      const std::string unter = zeiger + "/" + zeiger_teil(k);
      if (auto p = props.find(k); p != props.end()) {
        if (auto x = verstoss(*p, v, unter, tiefe + 1)) return x;
      } else if (zusatz != schema.end()) {
        if (*zusatz == Json(false)) return unter;
        if (auto x = verstoss(*zusatz, v, unter, tiefe + 1)) return x;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> argumente_pruefen_standard(const Json& schema, const Json& argumente) {
  if (!argumente.is_object() || kompakt(argumente).size() > 256'000) {
    return std::string("Werkzeugargumente sind ungültig oder zu groß.");
  }
  if (!schema.is_object()) return std::string("Werkzeugschema ist ungültig.");
  if (auto v = verstoss(schema, argumente, "", 0)) {
    return fmt::format("Werkzeugargumente passen nicht zum Schema (Feld {}).", *v);
  }
  return std::nullopt;
}

// ---- defaults of the hooks ----

Json katalog_standard() {
  Json liste = Json::array();
  for (const auto& w : korbel_app::werkzeuge::katalog()) {
    if (!erlaubt(w.name)) continue;
    Json schema;
    try {
      schema = korbel_basis::json::aus_eigenem_text(w.schema);
    } catch (const std::exception&) {
      continue;
    }
    liste.push_back(Json{{"name", w.name}, {"beschreibung", w.beschreibung}, {"schema", std::move(schema)}});
  }
  for (auto& w : kontext::werkzeuge()) liste.push_back(std::move(w));
  return liste;
}

Werkzeugergebnis werkzeug_standard(AppState& zustand, std::string_view name, const Json& argumente) {
  if (zustand.kern && korbel_app::werkzeugruf::weg(name) == korbel_app::werkzeugruf::Weg::Kern) {
    auto z = zustand.kern->versuchen();
    if (!z || !z->has_value()) return Werkzeugergebnis::besetzt();
  }
  auto r = korbel::werkzeug::ausfuehren(korbel::werkzeug::griffe(zustand), name, argumente);
  if (!r) return Werkzeugergebnis::fehler(r.error());
  return Werkzeugergebnis::ok(std::move(*r));
}

Anschluesse standard() {
  Anschluesse a;
  a.katalog = katalog_standard;
  a.werkzeug = werkzeug_standard;
  a.argumente_pruefen = argumente_pruefen_standard;
  a.anbindungen_stand = [](const std::filesystem::path&) -> Ergebnis<std::string> { return std::string("[]"); };
  a.anbindungen_katalog = [](const std::filesystem::path&) -> Ergebnis<Json> { return Json::array(); };
  a.anbindung_vorbereiten = [](const std::filesystem::path&, std::string_view, const Json&) -> Ergebnis<Json> {
    return std::unexpected(std::string("Diese Unternehmensanbindung ist nicht eingerichtet."));
  };
  a.anbindung_lesend = [](const std::filesystem::path&, std::string_view) { return false; };
  a.mail_vorbereiten = [](AppState&, std::string_view, const Json& arg) -> Ergebnis<std::optional<Json>> {
    return std::optional<Json>(arg);
  };
  a.erster_zug = [](AppState&, Speicher&, const std::shared_ptr<korbel_agent::provider::LlmProvider>&, int64_t,
                    const Json&, const std::filesystem::path&, int64_t) { return Json(nullptr); };
  a.gedaechtnis_suchen = [](Speicher& s, AppState&, std::string_view frage) -> Ergebnis<Json> {
    auto r = s.gedaechtnis_suchen(frage);
    if (!r) return std::unexpected(r.error());
    return Json(*r);
  };
  a.quelle_pruefen = [](Speicher&, const std::filesystem::path&, int64_t, int64_t) -> Ergebnis<Json> {
    return std::unexpected(std::string("Die Prüfung an der Quelle ist in dieser Fassung nicht verfügbar."));
  };
  a.antwort_speichern = [](Speicher& s, int64_t arbeit, std::string_view antwort, const std::vector<int64_t>&,
                           int64_t jetzt) -> Ergebnis<bool> {
    auto offen = speicher::intern::wahr(
        s.verbindung(), "SELECT EXISTS(SELECT 1 FROM arbeit WHERE id=? AND art='chat' AND status='laeuft')", arbeit);
    if (!offen) return std::unexpected(offen.error());
    if (!*offen) return false;
    auto r = s.nachricht_arbeit(arbeit, antwort, jetzt);
    if (!r) return std::unexpected(r.error());
    return true;
  };
  return a;
}

std::mutex g_anschluesse_mutex;
Anschluesse& g_anschluesse() {
  static Anschluesse a = standard();
  return a;
}

// ---- waking the worker ----

std::mutex g_weck_mutex;
std::condition_variable g_weck;
bool g_geweckt = false;

void warten(std::chrono::milliseconds dauer) {
  std::unique_lock lock(g_weck_mutex);
  g_weck.wait_for(lock, dauer, [] { return g_geweckt; });
  g_geweckt = false;
}

}  // namespace

void anschluesse_setzen(Anschluesse neu) {
  std::lock_guard lock(g_anschluesse_mutex);
  auto& a = g_anschluesse();
  auto ueber = [](auto& ziel, auto& quelle) {
    if (quelle) ziel = std::move(quelle);
  };
  ueber(a.katalog, neu.katalog);
  ueber(a.werkzeug, neu.werkzeug);
  ueber(a.argumente_pruefen, neu.argumente_pruefen);
  ueber(a.anbindungen_stand, neu.anbindungen_stand);
  ueber(a.anbindungen_katalog, neu.anbindungen_katalog);
  ueber(a.anbindung_vorbereiten, neu.anbindung_vorbereiten);
  ueber(a.anbindung_lesend, neu.anbindung_lesend);
  ueber(a.mail_vorbereiten, neu.mail_vorbereiten);
  ueber(a.erster_zug, neu.erster_zug);
  ueber(a.gedaechtnis_suchen, neu.gedaechtnis_suchen);
  ueber(a.quelle_pruefen, neu.quelle_pruefen);
  ueber(a.antwort_speichern, neu.antwort_speichern);
}

Anschluesse anschluesse() {
  std::lock_guard lock(g_anschluesse_mutex);
  return g_anschluesse();
}

void wecken() {
  {
    std::lock_guard lock(g_weck_mutex);
    g_geweckt = true;
  }
  g_weck.notify_all();
}

// ---- lock file ----

Ergebnis<Sperre> Sperre::oeffnen(const std::filesystem::path& verzeichnis) {
  const auto pfad = verzeichnis / "mitarbeiter.lock";
  const int fd = ::open(pfad.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  return Sperre(fd);
}

Sperre::Sperre(Sperre&& andere) noexcept : fd_(std::exchange(andere.fd_, -1)) {}

Sperre::~Sperre() {
  if (fd_ >= 0) ::close(fd_);
}

bool Sperre::versuchen() { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

// ---- the worker ----

Arbeiter::Arbeiter(AppState& zustand, Speicher speicher, Umgebung umgebung)
    : zustand_(zustand), speicher_(std::move(speicher)), umgebung_(std::move(umgebung)) {}

Ergebnis<void> Arbeiter::tick() {
  const int64_t jetzt = umgebung_.uhr();
  if (auto r = speicher_.gespraech_waehlen(1); !r) return r;
  speicher_.fremd_setzen(false);
  auto e = speicher_.einstellungen();
  if (!e) return std::unexpected(e.error());
  if (e->aktiv && jetzt - letzter_scan_ >= kScanAbstandMs) {
    if (auto r = speicher_.ereignisse(zustand_.verzeichnis, jetzt); !r) return r;
    letzter_scan_ = jetzt;
    auto n = speicher_.verbindung().ausfuehren(
        "UPDATE arbeit SET status='wartet' WHERE status='budget' AND "
        "coalesce(json_extract(inhalt,'$.budgetTag'),0)<?",
        jetzt / kTagMs);
    if (!n) return std::unexpected(n.error().meldung);
    auto proaktiv = speicher_.meta("proaktiv");
    if (!proaktiv) return std::unexpected(proaktiv.error());
    std::optional<int64_t> zuletzt;
    if (*proaktiv) zuletzt = speicher::intern::dezimal(**proaktiv);
    const int64_t bezug = zuletzt.value_or(jetzt);
    if (!*proaktiv) {
      if (auto r = speicher_.setzen("proaktiv", fmt::format("{}", jetzt)); !r) return r;
    }
    if (e->proaktiv && jetzt - bezug >= kTagMs) {
      if (auto r = speicher_.auftrag("impuls", Json{{"anlass", kImpuls}}, jetzt); !r) return r;
      if (auto r = speicher_.setzen("proaktiv", fmt::format("{}", jetzt)); !r) return r;
    }
  }
  if (auto r = speicher_.freigaben_nachtragen(jetzt); !r) return r;
  if (auto r = speicher_.regeln_ohne_werkzeuge_melden(jetzt); !r) return r;
  if (jetzt < nicht_vor_) return {};
  if (zustand_.vordergrund && zustand_.vordergrund->load() != 0) return {};
  auto arbeit = speicher_.naechster_bis(jetzt);
  if (!arbeit) return std::unexpected(arbeit.error());
  if (!*arbeit) return {};
  const int64_t gespraech = mitglied((*arbeit)->inhalt, "gespraech").value_or(1);
  if (auto r = speicher_.gespraech_waehlen(gespraech); !r) return r;
  const int64_t id = (*arbeit)->id;
  auto r = schritt(zustand_, speicher_, id, (*arbeit)->art, std::move((*arbeit)->inhalt), umgebung_);
  if (!r) {
    const int64_t nun = umgebung_.uhr();
    if (auto x = speicher_.status(id, "fehler"); !x) return x;
    if (auto x = speicher_.nachricht("assistent", fmt::format("Auftrag {}: {}", id, r.error()), nun); !x) {
      return std::unexpected(x.error());
    }
    if (auto x = speicher_.setzen("status", r.error()); !x) return x;
    nicht_vor_ = nun + kPauseNachFehlerMs;
  }
  return {};
}

void Arbeiter::runde() {
  const int64_t jetzt = umgebung_.uhr();
  if (auto r = tick(); !r) {
    (void)speicher_.setzen("status", fmt::format("Mitarbeiter: {}", r.error()));
    letzter_scan_ = jetzt;
  }
}

void starten(AppState* zustand) {
  if (zustand == nullptr) return;
  try {
    std::thread([zustand] {
      auto sperre = Sperre::oeffnen(zustand->verzeichnis);
      if (!sperre) {
        std::cerr << fmt::format("Mitarbeiter-Sperre: {}\n", sperre.error());
        return;
      }
      while (!sperre->versuchen()) std::this_thread::sleep_for(kTakt);
      auto speicher = Speicher::oeffnen(zustand->verzeichnis);
      if (!speicher) {
        std::cerr << fmt::format("Mitarbeiter: {}\n", speicher.error());
        // The window says so: the assistant does nothing in this session, the mail works as before.
        hinweis_setzen(zustand->hinweis,
                       fmt::format("Die Ablage des Mitarbeiters {} lässt sich nicht öffnen: {}. Der Mitarbeiter "
                                   "arbeitet in dieser Sitzung nicht; Post, Kalender und Kontakte sind davon nicht "
                                   "betroffen. Was du tun kannst: Vexo Pavon beenden, die Datei beiseitelegen "
                                   "(umbenennen oder in einen anderen Ordner verschieben) und neu starten.",
                                   (zustand->verzeichnis / "mitarbeiter.db").string(), speicher.error()));
        return;
      }
      (void)speicher->wiederanlauf(korbel_basis::now_ms());
      Arbeiter arbeiter(*zustand, std::move(*speicher));
      for (;;) {
        arbeiter.runde();
        warten(kTakt);
      }
    }).detach();
  } catch (const std::system_error& e) {
    std::cerr << fmt::format("Mitarbeiter: Der Hintergrund-Thread konnte nicht starten: {}\n", e.what());
  }
}

}  // namespace korbel::mitarbeiter
