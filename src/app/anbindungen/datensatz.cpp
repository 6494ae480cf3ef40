// The records of the connections file: strict reading (unknown, repeated and mistyped keys refused), the
// JSON value writers for the UI and the compact and pretty writers in record order.
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/anbindungen.hpp"
#include "basis/json/baum.hpp"

namespace korbel_app::anbindungen {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr std::string_view kArten[] = {"rag", "crm", "sonstige"};
constexpr std::string_view kProtokolle[] = {"rest", "mcp"};
constexpr std::string_view kWirkungen[] = {"lesen", "schreiben"};

std::string typname(const json& w) {
  switch (w.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", w.get<bool>());
    case json::value_t::string: return fmt::format("string \"{}\"", w.get_ref<const std::string&>());
    case json::value_t::number_unsigned:
    case json::value_t::number_integer: return fmt::format("integer `{}`", w.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", w.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string typfehler(const json& w, std::string_view erwartet) {
  return fmt::format("invalid type: {}, expected {}", typname(w), erwartet);
}

// Walks the members of a record: each known key once, unknown keys refused.
class Objekt {
 public:
  Objekt(const json& wert, std::string_view name, std::span<const std::string_view> felder)
      : wert_(wert), name_(name), felder_(felder) {}

  Ergebnis<void> pruefen() const {
    if (!wert_.is_object()) return std::unexpected(typfehler(wert_, fmt::format("struct {}", name_)));
    for (const auto& [k, v] : wert_.items()) {
      bool bekannt = false;
      for (auto f : felder_) bekannt = bekannt || f == k;
      if (!bekannt) {
        std::string liste;
        for (auto f : felder_) liste += fmt::format("{}`{}`", liste.empty() ? "" : ", ", f);
        return std::unexpected(fmt::format("unknown field `{}`, expected one of {}", k, liste));
      }
    }
    return {};
  }
  const json* feld(std::string_view k) const {
    auto it = wert_.find(k);
    return it == wert_.end() ? nullptr : &*it;
  }
  Ergebnis<void> text(std::string_view k, std::string& ziel, bool pflicht) const {
    const auto* w = feld(k);
    if (!w) return pflicht ? Ergebnis<void>(std::unexpected(fmt::format("missing field `{}`", k))) : Ergebnis<void>{};
    if (!w->is_string()) return std::unexpected(typfehler(*w, "a string"));
    ziel = w->get<std::string>();
    return {};
  }
  Ergebnis<void> wahr(std::string_view k, bool& ziel) const {
    const auto* w = feld(k);
    if (!w) return {};
    if (!w->is_boolean()) return std::unexpected(typfehler(*w, "a boolean"));
    ziel = w->get<bool>();
    return {};
  }
  template <class U>
  Ergebnis<void> zahl(std::string_view k, U& ziel) const {
    const auto* w = feld(k);
    if (!w) return {};
    if (!w->is_number_unsigned() || w->get<std::uint64_t>() > std::numeric_limits<U>::max()) {
      return std::unexpected(typfehler(*w, sizeof(U) == 4 ? "u32" : "u64"));
    }
    ziel = static_cast<U>(w->get<std::uint64_t>());
    return {};
  }
  template <class E, std::size_t N>
  Ergebnis<void> art(std::string_view k, const std::string_view (&namen)[N], E& ziel) const {
    const auto* w = feld(k);
    if (!w) return {};
    if (!w->is_string()) return std::unexpected(typfehler(*w, "a string"));
    const auto& s = w->get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i) {
      if (namen[i] == s) {
        ziel = static_cast<E>(i);
        return {};
      }
    }
    std::string liste;
    for (auto n : namen) liste += fmt::format("{}`{}`", liste.empty() ? "" : ", ", n);
    return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", s, liste));
  }

 private:
  const json& wert_;
  std::string_view name_;
  std::span<const std::string_view> felder_;
};

#define PRUEFEN(x)                                              \
  do {                                                          \
    if (auto r_ = (x); !r_) return std::unexpected(r_.error()); \
  } while (0)

// An optional array of records, each read by `lesen`.
template <class T, class F>
Ergebnis<void> liste_lesen(const json* liste, std::vector<T>& ziel, F&& lesen) {
  if (!liste) return {};
  if (!liste->is_array()) return std::unexpected(typfehler(*liste, "a sequence"));
  for (const auto& e : *liste) {
    auto wert = lesen(e);
    if (!wert) return std::unexpected(wert.error());
    ziel.push_back(std::move(*wert));
  }
  return {};
}

constexpr std::string_view kQuellenFelder[] = {"liste", "text", "titel", "url", "kennung", "stelle", "aktualisiert"};
constexpr std::string_view kWerkzeugFelder[] = {"kennung", "beschreibung", "aktiv",      "wirkung", "schema",
                                                "methode", "pfad",         "parameter",  "rumpf",   "ergebnisPfad",
                                                "quellen", "remoteName",   "remoteStand"};
constexpr std::string_view kVerbindungFelder[] = {"kennung",  "name",      "art",         "protokoll",
                                                  "basisUrl", "aktiv",     "httpErlaubt", "schluesselHeader",
                                                  "bearer",   "werkzeuge", "revision"};
constexpr std::string_view kKonfigFelder[] = {"version", "verbindungen"};

Ergebnis<Quellen> quellen_aus(const json& w) {
  Objekt o(w, "Quellen", kQuellenFelder);
  PRUEFEN(o.pruefen());
  Quellen q;
  std::string* ziele[] = {&q.liste, &q.text, &q.titel, &q.url, &q.kennung, &q.stelle, &q.aktualisiert};
  for (std::size_t i = 0; i < 7; ++i) PRUEFEN(o.text(kQuellenFelder[i], *ziele[i], false));
  return q;
}

Ergebnis<Werkzeug> werkzeug_aus(const json& w) {
  Objekt o(w, "Werkzeug", kWerkzeugFelder);
  PRUEFEN(o.pruefen());
  Werkzeug t;
  PRUEFEN(o.text("kennung", t.kennung, true));
  PRUEFEN(o.text("beschreibung", t.beschreibung, true));
  PRUEFEN(o.wahr("aktiv", t.aktiv));
  PRUEFEN(o.art("wirkung", kWirkungen, t.wirkung));
  if (const auto* s = o.feld("schema")) t.schema = *s;
  PRUEFEN(o.text("methode", t.methode, false));
  PRUEFEN(o.text("pfad", t.pfad, false));
  if (const auto* p = o.feld("parameter")) {
    if (!p->is_object()) return std::unexpected(typfehler(*p, "a map"));
    for (const auto& [k, v] : p->items()) {
      if (!v.is_string()) return std::unexpected(typfehler(v, "a string"));
      t.parameter[k] = v.get<std::string>();
    }
  }
  if (const auto* r = o.feld("rumpf"); r && !r->is_null()) t.rumpf = *r;
  PRUEFEN(o.text("ergebnisPfad", t.ergebnisPfad, false));
  if (const auto* q = o.feld("quellen"); q && !q->is_null()) {
    auto gelesen = quellen_aus(*q);
    if (!gelesen) return std::unexpected(gelesen.error());
    t.quellen = std::move(*gelesen);
  }
  PRUEFEN(o.text("remoteName", t.remoteName, false));
  PRUEFEN(o.text("remoteStand", t.remoteStand, false));
  return t;
}

Ergebnis<Verbindung> verbindung_aus(const json& w) {
  Objekt o(w, "Verbindung", kVerbindungFelder);
  PRUEFEN(o.pruefen());
  Verbindung v;
  PRUEFEN(o.text("kennung", v.kennung, true));
  PRUEFEN(o.text("name", v.name, true));
  PRUEFEN(o.art("art", kArten, v.art));
  PRUEFEN(o.art("protokoll", kProtokolle, v.protokoll));
  PRUEFEN(o.text("basisUrl", v.basisUrl, false));
  PRUEFEN(o.wahr("aktiv", v.aktiv));
  PRUEFEN(o.wahr("httpErlaubt", v.httpErlaubt));
  PRUEFEN(o.text("schluesselHeader", v.schluesselHeader, false));
  PRUEFEN(o.wahr("bearer", v.bearer));
  PRUEFEN(liste_lesen(o.feld("werkzeuge"), v.werkzeuge, werkzeug_aus));
  PRUEFEN(o.zahl("revision", v.revision));
  return v;
}

// Parses JSON text refusing a key named twice in one object; depth and UTF-8 are checked by the shared reader.
Ergebnis<json> streng_parsen(std::string_view text) {
  std::vector<std::set<std::string>> offen;
  std::string doppelt;
  json::parser_callback_t rueckruf = [&](int, json::parse_event_t ereignis, json& wert) {
    if (ereignis == json::parse_event_t::object_start) offen.emplace_back();
    if (ereignis == json::parse_event_t::object_end && !offen.empty()) offen.pop_back();
    if (ereignis == json::parse_event_t::key && !offen.empty() && doppelt.empty()) {
      if (!offen.back().insert(wert.get<std::string>()).second) doppelt = wert.get<std::string>();
    }
    return true;
  };
  auto wert = korbel_basis::json::lesen(text, rueckruf);
  if (!wert) return std::unexpected(wert.error().text());
  if (!doppelt.empty()) return std::unexpected(fmt::format("duplicate field `{}`", doppelt));
  return std::move(*wert);
}

ojson geordnet(const json& w) {
  return korbel_basis::json::aus_eigenem_text_geordnet(w.dump(-1, ' ', false, json::error_handler_t::replace));
}

ojson geordnet(const Werkzeug& t) {
  ojson o = ojson::object();
  o["kennung"] = t.kennung;
  o["beschreibung"] = t.beschreibung;
  o["aktiv"] = t.aktiv;
  o["wirkung"] = std::string(text(t.wirkung));
  o["schema"] = geordnet(t.schema);
  o["methode"] = t.methode;
  o["pfad"] = t.pfad;
  o["parameter"] = ojson::object();
  for (const auto& [k, v] : t.parameter) o["parameter"][k] = v;
  o["rumpf"] = t.rumpf ? geordnet(*t.rumpf) : ojson(nullptr);
  o["ergebnisPfad"] = t.ergebnisPfad;
  if (t.quellen) {
    const auto& q = *t.quellen;
    ojson qo = ojson::object();
    const std::string* werte[] = {&q.liste, &q.text, &q.titel, &q.url, &q.kennung, &q.stelle, &q.aktualisiert};
    for (std::size_t i = 0; i < 7; ++i) qo[std::string(kQuellenFelder[i])] = *werte[i];
    o["quellen"] = std::move(qo);
  } else {
    o["quellen"] = nullptr;
  }
  o["remoteName"] = t.remoteName;
  o["remoteStand"] = t.remoteStand;
  return o;
}

ojson geordnet(const Verbindung& v) {
  ojson o = ojson::object();
  o["kennung"] = v.kennung;
  o["name"] = v.name;
  o["art"] = std::string(text(v.art));
  o["protokoll"] = std::string(text(v.protokoll));
  o["basisUrl"] = v.basisUrl;
  o["aktiv"] = v.aktiv;
  o["httpErlaubt"] = v.httpErlaubt;
  o["schluesselHeader"] = v.schluesselHeader;
  o["bearer"] = v.bearer;
  o["werkzeuge"] = ojson::array();
  for (const auto& t : v.werkzeuge) o["werkzeuge"].push_back(geordnet(t));
  o["revision"] = v.revision;
  return o;
}

ojson geordnet(const Konfiguration& k) {
  ojson o = ojson::object();
  o["version"] = k.version;
  o["verbindungen"] = ojson::array();
  for (const auto& v : k.verbindungen) o["verbindungen"].push_back(geordnet(v));
  return o;
}

std::string kompakt_text(const ojson& o) { return o.dump(-1, ' ', false, ojson::error_handler_t::replace); }

}  // namespace

std::string_view text(Art art) { return kArten[static_cast<int>(art)]; }
std::string_view text(Protokoll protokoll) { return kProtokolle[static_cast<int>(protokoll)]; }
std::string_view text(Wirkung wirkung) { return kWirkungen[static_cast<int>(wirkung)]; }

nlohmann::json objekt_schema() {
  return json{{"type", "object"}, {"properties", json::object()}, {"additionalProperties", false}};
}
std::string get() { return "GET"; }

Ergebnis<Konfiguration> konfiguration_aus_text(std::string_view text) {
  auto wert = streng_parsen(text);
  if (!wert) return std::unexpected(wert.error());
  Objekt o(*wert, "Konfiguration", kKonfigFelder);
  PRUEFEN(o.pruefen());
  Konfiguration k;
  PRUEFEN(o.zahl("version", k.version));
  PRUEFEN(liste_lesen(o.feld("verbindungen"), k.verbindungen, verbindung_aus));
  return k;
}

Ergebnis<Verbindung> verbindung_aus_json(const nlohmann::json& wert) { return verbindung_aus(wert); }

nlohmann::json als_json(const Werkzeug& werkzeug) {
  return korbel_basis::json::aus_eigenem_text(kompakt_text(geordnet(werkzeug)));
}
nlohmann::json als_json(const Verbindung& verbindung) {
  return korbel_basis::json::aus_eigenem_text(kompakt_text(geordnet(verbindung)));
}

std::string kompakt(const Verbindung& verbindung) { return kompakt_text(geordnet(verbindung)); }
std::string kompakt(const Konfiguration& konfiguration) { return kompakt_text(geordnet(konfiguration)); }
std::string huebsch(const Konfiguration& konfiguration) {
  return geordnet(konfiguration).dump(2, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace korbel_app::anbindungen
