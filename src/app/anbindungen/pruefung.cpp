// The rules every connection and tool passes before it is saved, after it is loaded and before every call; the
// base address; the schema and argument checks; the fingerprint and the preparation of a call.
#include <algorithm>
#include <cctype>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
// Without this valijson aborts the program on a schema it cannot read.
#define VALIJSON_USE_EXCEPTIONS 1
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/adapters/std_string_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validation_visitor.hpp>
#include <valijson/validator.hpp>

#include "app/anbindungen.hpp"
#include "app/anbindungen/schema.hpp"
#include "app/anbindungen/url.hpp"
#include "basis/sha256.hpp"

namespace korbel_app::anbindungen {

// The arguments as the validator walks them: nlohmann's adapter under a type of its own, so that the validator's
// regular-expression steps can be replaced for this type alone (below). This file is the program's only user of
// the validator, so no other instance of those steps exists.
class Argumentadapter : public valijson::adapters::NlohmannJsonAdapter {
 public:
  using NlohmannJsonAdapter::NlohmannJsonAdapter;
  // The validator makes the adapters of members and elements from nlohmann's own.
  Argumentadapter(const NlohmannJsonAdapter& wert) : NlohmannJsonAdapter(wert) {}  // NOLINT: implicit on purpose
};

}  // namespace korbel_app::anbindungen

// valijson matches "pattern", "patternProperties" and the formats with std::regex, which recurses once per character
// and backtracks without limit: a 100,000-character argument overflows the stack. Here the patterns run on ICU under
// the validation's step budget, and the formats are read by hand.
namespace valijson {

namespace {

namespace sm = korbel_app::anbindungen::schema;

bool muster_passt(const std::string& muster, const std::string& text) {
  auto* m = sm::Muster::aktuell();
  if (m == nullptr) throw sm::Zuviel("Keine Musterprüfung aktiv.");
  return m->passt(muster, text);
}

template <class Adapter>
bool muster_pruefen(const Adapter& ziel, bool streng, const constraints::PatternConstraint& c,
                    const std::vector<std::string>& kontext, ValidationResults* ergebnisse) {
  if ((streng && !ziel.isString()) || !ziel.maybeString()) return true;
  if (muster_passt(c.getPattern<std::string::allocator_type>(), ziel.asString())) return true;
  if (ergebnisse) ergebnisse->pushError(kontext, "Failed to match regex specified by 'pattern' constraint.");
  return false;
}

template <class Adapter>
bool format_pruefen(const Adapter& ziel, const constraints::FormatConstraint& c,
                    const std::vector<std::string>& kontext, ValidationResults* ergebnisse) {
  // As the validator does: every value read as a string (an empty list or object as "", others refused).
  if (sm::format_passt(c.getFormat(), ziel.asString())) return true;
  if (ergebnisse) ergebnisse->pushError(kontext, "String should be a valid " + c.getFormat());
  return false;
}

// A value's own size as one step into a schema node reads it: its members or elements, or a share of its bytes.
std::uint64_t eigene_groesse(const adapters::Adapter& wert) {
  std::size_t n = 0;
  if ((wert.isArray() && wert.getArraySize(n)) || (wert.isObject() && wert.getObjectSize(n))) return n;
  std::string text;
  if (wert.isString() && wert.getString(text)) return text.size() / sm::kBytesJeSchritt;
  return 0;
}

// The validator's own step into a schema node (for the arguments and for member names), counted against the
// validation's work before anything of it runs. Counted where the validator walks, the bound holds for the graph it
// built, whatever was estimated before. `alle`: every constraint runs even after one failed (errors are collected).
template <class Visitor>
bool gezaehlt(Visitor& pruefer, const adapters::Adapter& ziel, const Subschema& unterschema,
              bool (*rueckruf)(const constraints::Constraint&, Visitor&), bool alle) {
  const sm::Aufwand::Schritt schritt(eigene_groesse(ziel));
  if (unterschema.getAlwaysInvalid()) return false;
  Subschema::ApplyFunction fn(std::bind(rueckruf, std::placeholders::_1, std::ref(pruefer)));
  return alle ? unterschema.apply(fn) : unterschema.applyStrict(fn);
}

}  // namespace

template <>
bool ValidationVisitor<korbel_app::anbindungen::Argumentadapter>::validateSchema(const Subschema& subschema) {
  return gezaehlt(*this, m_target, subschema, &validationCallback, m_results != nullptr);
}

template <>
bool ValidationVisitor<adapters::StdStringAdapter>::validateSchema(const Subschema& subschema) {
  return gezaehlt(*this, m_target, subschema, &validationCallback, m_results != nullptr);
}

template <>
bool ValidationVisitor<korbel_app::anbindungen::Argumentadapter>::visit(const constraints::PatternConstraint& c) {
  return muster_pruefen(m_target, m_strictTypes, c, m_context, m_results);
}

template <>
bool ValidationVisitor<korbel_app::anbindungen::Argumentadapter>::visit(const constraints::FormatConstraint& c) {
  return format_pruefen(m_target, c, m_context, m_results);
}

// Member names under "propertyNames" are checked as strings of their own.
template <>
bool ValidationVisitor<adapters::StdStringAdapter>::visit(const constraints::PatternConstraint& c) {
  return muster_pruefen(m_target, m_strictTypes, c, m_context, m_results);
}

template <>
bool ValidationVisitor<adapters::StdStringAdapter>::visit(const constraints::FormatConstraint& c) {
  return format_pruefen(m_target, c, m_context, m_results);
}

// The validator's own step for one entry of "patternProperties", with the name matched on ICU.
template <>
template <>
bool ValidationVisitor<korbel_app::anbindungen::Argumentadapter>::ValidatePatternPropertySubschemas::operator()(
    const constraints::PropertiesConstraint::String& muster, const Subschema* unterschema) const {
  const std::string text(muster.c_str());
  bool getroffen = false;
  for (const auto& m : m_object) {
    if (!muster_passt(text, m.first)) continue;
    getroffen = true;
    if (m_propertiesMatched) m_propertiesMatched->insert(m.first);
    std::vector<std::string> kontext = m_context;
    kontext.push_back("[" + m.first + "]");
    ValidationVisitor pruefer(m.second, kontext, m_strictTypes, m_results, m_regexesCache);
    if (pruefer.validateSchema(*unterschema)) continue;
    if (m_results) {
      m_results->pushError(m_context, "Failed to validate against schema associated with pattern '" + text + "'.");
    }
    if (m_validated) *m_validated = false;
    if (!m_continueOnFailure) return false;
  }
  if (!getroffen && !m_continueIfUnmatched) return false;
  return m_continueOnSuccess;
}

}  // namespace valijson

namespace korbel_app::anbindungen {
namespace {

using nlohmann::json;

constexpr std::string_view kStandSchluessel = "_pavonAnbindungStand";

bool kennung_gut(std::string_view k) {
  if (k.empty() || k.size() > 64) return false;
  return std::all_of(k.begin(), k.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

bool leer(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

constexpr std::size_t kLaengsteBeschreibung = 4000;
constexpr std::size_t kLaengsterWerkzeugname = 128;

// A token of RFC 9110 (the characters a header name may have).
bool header_name_gut(std::string_view n) {
  if (n.empty()) return false;
  constexpr std::string_view sonder = "!#$%&'*+-.^_`|~";
  return std::all_of(n.begin(), n.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || sonder.find(c) != std::string_view::npos;
  });
}

Ergebnis<void> schluesselheader_pruefen(std::string_view name) {
  std::string klein(name);
  std::transform(klein.begin(), klein.end(), klein.begin(), [](unsigned char c) { return std::tolower(c); });
  constexpr std::string_view kLang = "Als Schlüsselheader ist Authorization, API-Key oder ein X-Header zulässig.";
  if (!header_name_gut(klein)) return std::unexpected(std::string(kLang));
  if (klein == "authorization" || klein == "api-key" || klein == "x-api-key") return {};
  if (klein == "x-forwarded-for" || klein == "x-forwarded-host") {
    return std::unexpected("Dieser Header ist kein Schlüsselheader.");
  }
  if (klein.starts_with("x-")) return {};
  return std::unexpected(std::string(kLang));
}

bool pfad_gut(std::string_view pfad) {
  if (pfad.find_first_of("#?%\\") != std::string_view::npos) return false;
  if (pfad.starts_with("//") || pfad.find("://") != std::string_view::npos) return false;
  std::size_t anfang = 0;
  while (anfang <= pfad.size()) {
    auto ende = pfad.find('/', anfang);
    if (ende == std::string_view::npos) ende = pfad.size();
    auto segment = pfad.substr(anfang, ende - anfang);
    if (segment == "." || segment == "..") return false;
    anfang = ende + 1;
  }
  return true;
}

Ergebnis<void> werkzeug_pruefen(const Verbindung& v, const Werkzeug& t) {
  if (!t.defekt) {
    if (auto r = schema_pruefen(t.schema); !r) return r;
  }
  // A tool refused for its own fault keeps its place in the file as it stands; its other fields are not judged.
  if (t.defekt && werkzeug_mangel(v, t)) return {};
  if (!t.ergebnisPfad.empty() && !t.ergebnisPfad.starts_with('/')) {
    return std::unexpected("Ergebnis-Pfade sind JSON-Pointer, z. B. /data.");
  }
  if (t.quellen) {
    const auto& q = *t.quellen;
    bool gut = !q.text.empty();
    for (const auto* p : {&q.liste, &q.text, &q.titel, &q.url, &q.kennung, &q.stelle, &q.aktualisiert}) {
      gut = gut && (p->empty() || p->starts_with('/'));
    }
    if (!gut) return std::unexpected("Quellen brauchen einen Text-Pointer; alle Pfade müssen JSON-Pointer sein.");
  }
  if (v.protokoll == Protokoll::Rest) {
    const auto& m = t.methode;
    const bool bekannt = m == "GET" || m == "PUT" || m == "POST" || m == "PATCH" || m == "DELETE";
    // A reading tool may only read: GET, or POST for query-style APIs. PUT, PATCH and DELETE change the system.
    const bool schreibend = m == "PUT" || m == "PATCH" || m == "DELETE";
    if (!bekannt || (schreibend && t.wirkung != Wirkung::Schreiben)) {
      return std::unexpected("HTTP-Methode oder Wirkung des Werkzeugs ist ungültig.");
    }
    if (!pfad_gut(t.pfad)) {
      return std::unexpected("Werkzeugpfade bleiben unter der Basisadresse, ohne URL-Parameter oder Pfadausbrüche.");
    }
    if (m == "GET" && t.rumpf) return std::unexpected("GET-Werkzeuge verwenden Parameter statt eines Anfragekörpers.");
  } else {
    if (t.remoteName.empty() || t.remoteName.size() > kLaengsterWerkzeugname ||
        (t.aktiv && t.remoteStand.size() != 64)) {
      return std::unexpected("Ein MCP-Werkzeug braucht seinen ursprünglichen Werkzeugnamen.");
    }
  }
  return {};
}

valijson::SchemaParser::Version fassung_von(const json& schema) {
  auto it = schema.find("$schema");
  if (it != schema.end() && it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    if (s.find("draft-04") != std::string::npos) return valijson::SchemaParser::kDraft4;
    if (s.find("draft-03") != std::string::npos) return valijson::SchemaParser::kDraft3;
  }
  return valijson::SchemaParser::kDraft7;
}

// Builds the validator's schema from the checked one with every reference resolved beforehand (`ausbreiten`): the
// validator resolves none itself, so it fetches nothing and builds exactly the tree that was checked.
bool schema_bauen(const json& schema, const schema::Struktur& struktur, valijson::Schema& ziel) {
  try {
    // Without a reference the schema is already that tree.
    const json breit = struktur.ziele.empty() ? json() : schema::ausbreiten(schema, struktur);
    valijson::SchemaParser parser(fassung_von(schema));
    valijson::adapters::NlohmannJsonAdapter adapter(struktur.ziele.empty() ? schema : breit);
    parser.populateSchema(adapter, ziel);
    return true;
  } catch (...) {
    return false;
  }
}

// One step of a JSON pointer: "/" and the name with "~" and "/" escaped.
std::string zeigerschritt(std::string_view name) {
  std::string p = "/";
  for (char c : name) {
    if (c == '~')
      p += "~0";
    else if (c == '/')
      p += "~1";
    else
      p += c;
  }
  return p;
}

std::string pointer_aus(const std::vector<std::string>& kontext) {
  std::string p;
  for (const auto& teil : kontext) {
    if (teil.size() < 2 || teil.front() != '[' || teil.back() != ']') continue;  // "<root>"
    p += zeigerschritt(std::string_view(teil).substr(1, teil.size() - 2));
  }
  return p;
}

// Where the validator's first complaint points: a missing property by the place it would take (the validator
// itself points at the object that lacks it).
std::string pointer_der_klage(const valijson::ValidationResults::Error& klage) {
  std::string p = pointer_aus(klage.context);
  constexpr std::string_view fehlt = "Missing required property '";
  const std::string_view text = klage.description;
  if (text.starts_with(fehlt) && text.ends_with("'.")) {
    p += zeigerschritt(text.substr(fehlt.size(), text.size() - fehlt.size() - 2));
  }
  return p;
}

// A schema checked and built for the validator, shared by every check of arguments against it.
struct Gebaut {
  json schema;  // the structure points into this copy
  schema::Struktur struktur;
  valijson::Schema pruefer;
};

// What became of a schema: refused before it was built, built or not; the built one unless the store let it go.
struct Urteil {
  std::optional<schema::Mangel> mangel;
  bool baut = false;
  std::shared_ptr<const Gebaut> gebaut;
};

Urteil urteil_bilden(const json& schema) {
  auto g = std::make_shared<Gebaut>();
  g->schema = schema;
  auto struktur = schema::untersuchen(g->schema);
  if (!struktur) return Urteil{struktur.error(), false, nullptr};
  g->struktur = std::move(*struktur);
  if (!schema_bauen(g->schema, g->struktur, g->pruefer)) return Urteil{std::nullopt, false, nullptr};
  return Urteil{std::nullopt, true, std::move(g)};
}

// Schemas checked, kept by the digest of their text: every tool's schema is checked when the connections file is
// loaded or saved and again before each call, the agent loads the file several times a request. A schema is
// checked and built once; the verdicts of many schemas are kept, the built schemas only up to a budget of what they
// take in memory, estimated from their unfolded bytes and values (the least recently used go first and are built
// again when called).
class Ablage {
 public:
  Urteil holen(const json& schema, bool gebaut_noetig) {
    std::string schluessel;
    try {
      schluessel = korbel_basis::sha256::hex(schema.dump());
    } catch (...) {
      return urteil_bilden(schema);  // a text that is no UTF-8 has no faithful digest
    }
    {
      std::lock_guard sperre(mutex_);
      const auto it = eintraege_.find(schluessel);
      if (it != eintraege_.end() && (!gebaut_noetig || !it->second.urteil.baut || it->second.urteil.gebaut)) {
        if (it->second.urteil.gebaut) reihe_.splice(reihe_.begin(), reihe_, it->second.platz);
        return it->second.urteil;
      }
    }
    auto urteil = urteil_bilden(schema);
    std::lock_guard sperre(mutex_);
    ablegen(std::move(schluessel), urteil);
    return urteil;
  }

 private:
  static constexpr std::size_t kHoechstUrteile = 16'384;
  static constexpr std::uint64_t kHoechstGebaut = 32 * 1'048'576;
  // What a built schema costs beyond its bytes: the validator's node for every value (measured: about 330 bytes
  // each for a schema of empty subschemas), and the schema itself.
  static constexpr std::uint64_t kJeWert = 384;
  static constexpr std::uint64_t kJeSchema = 4'096;

  struct Eintrag {
    Urteil urteil;
    std::list<std::string>::iterator platz;  // in `reihe_` while the built schema is kept
  };

  static std::uint64_t gewicht(const Urteil& u) {
    if (!u.gebaut) return 0;
    return kJeSchema + 2 * u.gebaut->struktur.bytes + kJeWert * u.gebaut->struktur.werte;
  }

  void ablegen(std::string schluessel, const Urteil& urteil) {
    if (const auto alt = eintraege_.find(schluessel); alt != eintraege_.end()) loslassen(alt->second);
    if (eintraege_.size() >= kHoechstUrteile) {
      eintraege_.clear();
      reihe_.clear();
      gewicht_ = 0;
    }
    auto& e = eintraege_[schluessel];
    e.urteil = urteil;
    if (!urteil.gebaut) return;
    reihe_.push_front(std::move(schluessel));
    e.platz = reihe_.begin();
    gewicht_ += gewicht(urteil);
    // The newest stays even alone over the budget: it is the one being used.
    while (gewicht_ > kHoechstGebaut && reihe_.size() > 1) loslassen(eintraege_.at(reihe_.back()));
  }

  // Lets a built schema go and keeps its verdict.
  void loslassen(Eintrag& e) {
    if (!e.urteil.gebaut) return;
    gewicht_ -= gewicht(e.urteil);
    e.urteil.gebaut.reset();
    reihe_.erase(e.platz);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Eintrag> eintraege_;
  std::list<std::string> reihe_;  // keys of the kept built schemas, the most recently used first
  std::uint64_t gewicht_ = 0;
};

Ablage& ablage() {
  static Ablage a;
  return a;
}

}  // namespace

std::string Verbindung::werkzeugname(std::string_view verbindung, std::string_view werkzeug) {
  return fmt::format("anbindung.{}.{}", verbindung, werkzeug);
}

std::optional<std::string> werkzeug_mangel(const Verbindung& v, const Werkzeug& t) {
  if (v.protokoll == Protokoll::Mcp && (leer(t.remoteName) || t.remoteName.size() > kLaengsterWerkzeugname)) {
    return leer(t.remoteName) ? "Das Werkzeug hat keinen Namen; ohne ihn lässt es sich nicht aufrufen."
                              : "Der Name des Werkzeugs ist länger als 128 Bytes.";
  }
  if (leer(t.beschreibung)) return "Das Werkzeug hat keine Beschreibung.";
  if (t.beschreibung.size() > kLaengsteBeschreibung) {
    return "Die Beschreibung des Werkzeugs ist länger als 4.000 Bytes.";
  }
  return std::nullopt;
}

Ergebnis<void> Konfiguration::pruefen() const {
  if (version != 1 || verbindungen.size() > 32) {
    return std::unexpected("Anbindungsversion oder Anzahl wird nicht unterstützt.");
  }
  for (std::size_t i = 0; i < verbindungen.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (verbindungen[j].kennung == verbindungen[i].kennung) {
        return std::unexpected("Anbindungskennungen müssen eindeutig sein.");
      }
    }
    if (verbindungen[i].defekt) continue;
    if (auto r = verbindungen[i].pruefen(); !r) return r;
  }
  return {};
}

Ergebnis<void> Konfiguration::rahmen_pruefen() const {
  if (version != 1 || verbindungen.size() > 32) {
    return std::unexpected("Anbindungsversion oder Anzahl wird nicht unterstützt.");
  }
  for (std::size_t i = 0; i < verbindungen.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (verbindungen[j].kennung == verbindungen[i].kennung) {
        return std::unexpected("Anbindungskennungen müssen eindeutig sein.");
      }
    }
  }
  return {};
}

Ergebnis<void> Verbindung::pruefen() const {
  if (!kennung_gut(kennung) || leer(name) || name.size() > 120 || werkzeuge.size() > 128) {
    return std::unexpected(
        "Anbindung braucht eine eindeutige Kennung (a–z, 0–9, _) und einen Namen; höchstens 128 Werkzeuge.");
  }
  if (aktiv || !basisUrl.empty()) {
    if (auto a = url(); !a) return std::unexpected(a.error());
  }
  if (!schluesselHeader.empty()) {
    if (auto r = schluesselheader_pruefen(schluesselHeader); !r) return r;
  }
  for (std::size_t i = 0; i < werkzeuge.size(); ++i) {
    const auto& t = werkzeuge[i];
    bool doppelt = false;
    for (std::size_t j = 0; j < i; ++j) doppelt = doppelt || werkzeuge[j].kennung == t.kennung;
    const bool eigener_mangel = t.defekt && werkzeug_mangel(*this, t);
    if (!kennung_gut(t.kennung) || doppelt ||
        (!eigener_mangel && (leer(t.beschreibung) || t.beschreibung.size() > kLaengsteBeschreibung))) {
      return std::unexpected("Werkzeuge brauchen eindeutige Kennungen und eine Beschreibung.");
    }
    if (auto r = werkzeug_pruefen(*this, t); !r) return r;
  }
  return {};
}

Ergebnis<Adresse> Verbindung::url() const {
  auto a = adresse_lesen(basisUrl);
  if (!a) return std::unexpected(a.error());
  const bool loopback = a->host == "localhost" || a->host == "127.0.0.1" || a->host == "[::1]";
  if (a->schema == "https" || (a->schema == "http" && (loopback || httpErlaubt))) return std::move(*a);
  return std::unexpected("Bitte HTTPS verwenden oder HTTP im eigenen Netz ausdrücklich erlauben.");
}

std::string Verbindung::stand() const { return korbel_basis::sha256::hex(kompakt(*this)); }

Ergebnis<void> Verbindung::vorbereiten(const Werkzeug& werkzeug, nlohmann::json& argumente) const {
  if (!argumente.is_object()) return std::unexpected("Werkzeugargumente müssen ein Objekt sein.");
  argumente.erase(std::string(kStandSchluessel));
  if (auto r = argumente_pruefen(werkzeug.schema, argumente); !r) return r;
  argumente[std::string(kStandSchluessel)] = stand();
  return {};
}

bool nur_lesend(const Verbindung& verbindung, const Werkzeug& werkzeug) {
  if (werkzeug.wirkung != Wirkung::Lesen) return false;
  return verbindung.protokoll == Protokoll::Mcp || werkzeug.methode == "GET" || werkzeug.methode == "POST";
}

Ergebnis<void> schema_pruefen(const nlohmann::json& schema) {
  const auto text = schema.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > 64'000 || !schema.is_object() || !schema.contains("type") || schema["type"] != "object") {
    return std::unexpected("Das Eingabeschema muss ein JSON-Objektschema sein (maximal 64 KB).");
  }
  // Before the validator sees it: its parser recurses along "$ref"s without end when they lead back.
  const auto urteil = ablage().holen(schema, false);
  if (urteil.mangel) return std::unexpected(urteil.mangel->text());
  if (!urteil.baut) return std::unexpected("Das JSON-Eingabeschema ist ungültig.");
  return {};
}

Ergebnis<void> argumente_pruefen(const nlohmann::json& schema, const nlohmann::json& argumente) {
  if (!argumente.is_object() || argumente.dump(-1, ' ', false, json::error_handler_t::replace).size() > 256'000) {
    return std::unexpected("Werkzeugargumente sind ungültig oder zu groß.");
  }
  const auto urteil = ablage().holen(schema, true);
  if (urteil.mangel) {
    const auto art = urteil.mangel->art;
    if (art == schema::Mangel::Art::zirkulaer || art == schema::Mangel::Art::zu_gross) {
      return std::unexpected(urteil.mangel->text());
    }
    return std::unexpected("Werkzeugschema ist ungültig.");
  }
  if (!urteil.gebaut) return std::unexpected("Werkzeugschema ist ungültig.");
  const auto& gebaut = *urteil.gebaut;
  if (schema::arbeit(gebaut.schema, gebaut.struktur, argumente, schema::kHoechstArbeit) > schema::kHoechstArbeit) {
    return std::unexpected(std::string(schema::kZuAufwendig));
  }
  valijson::Validator pruefer;
  valijson::ValidationResults ergebnisse;
  const Argumentadapter ziel(argumente);
  schema::Muster muster;
  const schema::Muster::Aktiv aktiv(muster);
  schema::Aufwand aufwand;
  const schema::Aufwand::Aktiv gezaehlt(aufwand);
  bool gueltig = false;
  try {
    gueltig = pruefer.validate(gebaut.pruefer, ziel, &ergebnisse);
  } catch (const schema::Zuviel&) {
    return std::unexpected(std::string(schema::kZuAufwendig));
  } catch (...) {
    return std::unexpected("Werkzeugschema ist ungültig.");
  }
  if (gueltig) return {};
  valijson::ValidationResults::Error erster;
  std::string pointer;
  if (ergebnisse.popError(erster)) pointer = pointer_der_klage(erster);
  // A complaint about the arguments as a whole names no field.
  if (pointer.empty()) return std::unexpected("Werkzeugargumente passen nicht zum Schema.");
  return std::unexpected(fmt::format("Werkzeugargumente passen nicht zum Schema (Feld {}).", pointer));
}

}  // namespace korbel_app::anbindungen
