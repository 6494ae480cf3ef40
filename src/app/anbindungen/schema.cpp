#include "app/anbindungen/schema.hpp"

#include <unicode/uregex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace korbel_app::anbindungen::schema {
namespace {

using nlohmann::json;

// Tokens a "$ref" may have; the validator resolves one per level of its own recursion.
constexpr std::size_t kHoechstTokens = 4 * kHoechstTiefe;

bool hexziffer(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexwert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

void alle_ersetzen(std::string& text, std::string_view alt, std::string_view neu) {
  for (auto pos = text.find(alt); pos != std::string::npos; pos = text.find(alt, pos + neu.size())) {
    text.replace(pos, alt.size(), neu);
  }
}

// One token of a pointer as the validator reads it: "~1" to "/", then "~0" to "~", then "%XX" to its byte.
std::optional<std::string> token_lesen(std::string_view roh) {
  std::string t(roh);
  alle_ersetzen(t, "~1", "/");
  alle_ersetzen(t, "~0", "~");
  std::string aus;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%') {
      aus.push_back(t[i]);
      continue;
    }
    if (i + 2 >= t.size()) return std::nullopt;
    if (!hexziffer(t[i + 1]) || !hexziffer(t[i + 2])) return std::nullopt;
    aus.push_back(static_cast<char>(hexwert(t[i + 1]) * 16 + hexwert(t[i + 2])));
    i += 2;
  }
  return aus;
}

// The value a "#…" reference names, resolved against the schema's root as the validator does (trailing and empty
// tokens ignored, array indices in decimal); none when it names nothing. Stricter than the validator where its
// reading is lax (signs, spaces or letters after an index): such a schema is refused, never resolved elsewhere.
const json* aufloesen(const json& wurzel, std::string_view verweis) {
  std::string_view zeiger = verweis.substr(1);
  while (!zeiger.empty() && zeiger.back() == '/') zeiger.remove_suffix(1);
  const json* knoten = &wurzel;
  std::size_t tokens = 0;
  for (std::size_t pos = 0; pos < zeiger.size();) {
    if (zeiger[pos] != '/' || ++tokens > kHoechstTokens) return nullptr;
    auto ende = zeiger.find('/', pos + 1);
    if (ende == std::string_view::npos) ende = zeiger.size();
    const auto roh = zeiger.substr(pos + 1, ende - pos - 1);
    pos = ende;
    if (roh.empty()) continue;
    const auto token = token_lesen(roh);
    if (!token) return nullptr;
    if (knoten->is_array()) {
      if (token->empty() || token->size() > 9 ||
          !std::all_of(token->begin(), token->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return nullptr;
      }
      const auto index = std::stoul(*token);
      if (index >= knoten->size()) return nullptr;
      knoten = &(*knoten)[index];
    } else if (knoten->is_object()) {
      const auto it = knoten->find(*token);
      if (it == knoten->end()) return nullptr;
      knoten = &*it;
    } else {
      return nullptr;
    }
  }
  return knoten;
}

// A value's own bytes, about as its compact text counts them: brackets and quotes, strings and member names by their
// length, four for any other value.
std::uint64_t eigene_bytes(const json& w) {
  if (w.is_string()) return 2 + w.get_ref<const std::string&>().size();
  if (w.is_array()) return 2 + w.size();
  if (!w.is_object()) return 4;
  std::uint64_t n = 2;
  for (const auto& [k, v] : w.items()) n += k.size() + 4;
  return n;
}

// Every value of the document once, objects' "$ref" checked and resolved on the way; the document's own bytes.
std::expected<std::uint64_t, Mangel> verweise_sammeln(const json& wurzel, Struktur& s) {
  std::vector<const json*> offen{&wurzel};
  std::uint64_t bytes = 0;
  while (!offen.empty()) {
    const json* w = offen.back();
    offen.pop_back();
    bytes += eigene_bytes(*w);
    if (w->is_object()) {
      for (const auto& [k, v] : w->items()) {
        if (k == "$ref") {
          if (!v.is_string() || !v.get_ref<const std::string&>().starts_with('#')) {
            return std::unexpected(Mangel{Mangel::Art::fremd});
          }
          const json* ziel = aufloesen(wurzel, v.get_ref<const std::string&>());
          if (ziel == nullptr) return std::unexpected(Mangel{Mangel::Art::unaufloesbar});
          s.ziele.emplace(w, ziel);
        }
        offen.push_back(&v);
      }
    } else if (w->is_array()) {
      for (const auto& e : *w) offen.push_back(&e);
    }
  }
  return bytes;
}

// The schema unfolded along its references, walked depth-first without recursion: a reference that leads back to
// a value still being walked is a cycle; depth, size and bytes are summed per value once. A referring object adds
// nothing of its own: the value it names stands in its place. Gives the bytes and values of the whole.
std::expected<std::pair<std::uint64_t, std::uint64_t>, Mangel> entfalten(const json& wurzel, const Struktur& s,
                                                                         std::uint64_t hoechst_bytes) {
  struct Stand {
    bool fertig = false;
    std::uint32_t tiefe = 0;
    std::uint64_t groesse = 0;
    std::uint64_t bytes = 0;
  };
  struct Rahmen {
    const json* wert;
    std::vector<const json*> kinder;
    std::size_t naechstes = 0;
    std::uint32_t tiefe = 0;
    std::uint64_t groesse = 1;
    std::uint64_t bytes = 0;
  };
  std::unordered_map<const json*, Stand> staende;
  std::vector<Rahmen> stapel;
  const auto betreten = [&](const json* w) {
    Rahmen r{w, {}};
    if (const auto ziel = s.ziele.find(w); ziel != s.ziele.end()) {
      // The validator reads the referenced value in place of this object and ignores its other members.
      r.kinder.push_back(ziel->second);
    } else {
      r.bytes = eigene_bytes(*w);
      if (w->is_object()) {
        for (const auto& [k, v] : w->items()) r.kinder.push_back(&v);
      } else if (w->is_array()) {
        for (const auto& e : *w) r.kinder.push_back(&e);
      }
    }
    staende[w];
    stapel.push_back(std::move(r));
  };
  // Sums stop just past their bound, so that they never overflow.
  const auto dazu = [&](Rahmen& r, const Stand& kind) {
    r.tiefe = std::max(r.tiefe, kind.tiefe);
    r.groesse = std::min(r.groesse + kind.groesse, kHoechstEntfaltet + 1);
    r.bytes = std::min(r.bytes + kind.bytes, hoechst_bytes + 1);
  };
  betreten(&wurzel);
  std::pair<std::uint64_t, std::uint64_t> gesamt;
  while (!stapel.empty()) {
    auto& r = stapel.back();
    if (r.naechstes < r.kinder.size()) {
      const json* kind = r.kinder[r.naechstes++];
      const auto it = staende.find(kind);
      if (it == staende.end()) {
        betreten(kind);
        continue;
      }
      if (!it->second.fertig) return std::unexpected(Mangel{Mangel::Art::zirkulaer});
      dazu(r, it->second);
      continue;
    }
    const Stand fertig{true, r.tiefe + 1, r.groesse, r.bytes};
    staende[r.wert] = fertig;
    stapel.pop_back();
    if (fertig.tiefe > kHoechstTiefe || fertig.groesse > kHoechstEntfaltet || fertig.bytes > hoechst_bytes) {
      return std::unexpected(Mangel{Mangel::Art::zu_gross});
    }
    if (stapel.empty()) {
      gesamt = {fertig.bytes, fertig.groesse};
    } else {
      dazu(stapel.back(), fertig);
    }
  }
  return gesamt;
}

// The size of every value of the arguments: what comparing it costs (strings by their bytes).
std::unordered_map<const json*, std::uint64_t> groessen(const json& wurzel) {
  std::unordered_map<const json*, std::uint64_t> aus;
  std::vector<std::pair<const json*, bool>> stapel{{&wurzel, false}};
  while (!stapel.empty()) {
    const auto [w, zurueck] = stapel.back();
    stapel.pop_back();
    if (!zurueck && w->is_structured()) {
      stapel.emplace_back(w, true);
      for (const auto& e : *w) stapel.emplace_back(&e, false);
      continue;
    }
    std::uint64_t n = 1;
    if (w->is_string()) n += w->get_ref<const std::string&>().size();
    if (w->is_structured()) {
      for (const auto& e : *w) n += aus[&e];
    }
    if (w->is_object()) {
      for (const auto& [k, e] : w->items()) n += k.size();
    }
    aus[w] = n;
  }
  return aus;
}

// Members whose values the validator reads as data, never as a schema.
bool datenwort(std::string_view k) { return k == "enum" || k == "const" || k == "default" || k == "examples"; }
// Members whose values are objects of named schemas.
bool schemaliste(std::string_view k) { return k == "properties" || k == "patternProperties" || k == "dependencies"; }

json als_schema(const json& wert, const Struktur& s, std::uint32_t tiefe);

// A value where the validator may read a schema: an object is one, an array holds some (items, allOf, type, …).
json schemawert(const json& wert, const Struktur& s, std::uint32_t tiefe) {
  if (wert.is_object()) return als_schema(wert, s, tiefe);
  if (!wert.is_array()) return wert;
  json aus = json::array();
  for (const auto& e : wert) aus.push_back(schemawert(e, s, tiefe + 1));
  return aus;
}

json als_schema(const json& wert, const Struktur& s, std::uint32_t tiefe) {
  // `untersuchen` found every chain of references to end, and the whole within its depth.
  if (tiefe > 4 * kHoechstTiefe) throw std::length_error("zu tief");
  const json* w = &wert;
  for (auto ziel = s.ziele.find(w); ziel != s.ziele.end(); ziel = s.ziele.find(w)) w = ziel->second;
  if (!w->is_object()) return *w;
  json aus = json::object();
  for (const auto& [k, v] : w->items()) {
    if (k == "definitions" || k == "$defs") continue;  // read by no one once every reference is resolved
    if (datenwort(k)) {
      aus[k] = v;
    } else if (schemaliste(k) && v.is_object()) {
      json liste = json::object();
      for (const auto& [name, unter] : v.items()) liste[name] = schemawert(unter, s, tiefe + 2);
      aus[k] = std::move(liste);
    } else {
      aus[k] = schemawert(v, s, tiefe + 1);
    }
  }
  return aus;
}

UBool weiter(const void* kontext, int32_t) {
  auto* takte = static_cast<std::int32_t*>(const_cast<void*>(kontext));
  return --*takte > 0;
}

thread_local Muster* laufend = nullptr;
thread_local Aufwand* aufwand_laufend = nullptr;

}  // namespace

std::string Mangel::text() const {
  switch (art) {
    case Art::fremd:
      return "Externe Schema-Verweise sind nicht erlaubt; bitte ein vollständiges lokales Schema verwenden.";
    case Art::unaufloesbar: return "Das JSON-Eingabeschema ist ungültig.";
    case Art::zirkulaer: return std::string(kZirkulaer);
    case Art::zu_gross: break;
  }
  return std::string(kZuGross);
}

std::expected<Struktur, Mangel> untersuchen(const json& schema) {
  Struktur s;
  const auto eigen = verweise_sammeln(schema, s);
  if (!eigen) return std::unexpected(eigen.error());
  const auto entfaltet = entfalten(schema, s, kHoechstBytes);
  if (!entfaltet) return std::unexpected(entfaltet.error());
  std::tie(s.bytes, s.werte) = *entfaltet;
  return s;
}

std::uint64_t arbeit(const json& schema, const Struktur& struktur, const json& argumente, std::uint64_t grenze) {
  static const json kSchluessel = "";
  const auto bytes = [](std::uint64_t n) { return 1 + n / kBytesJeSchritt; };
  const auto groesse = groessen(argumente);
  std::uint64_t summe = 0;
  std::vector<std::pair<const json*, const json*>> offen;
  const auto dazu = [&](const json* s, const json* w) {
    ++summe;
    offen.emplace_back(s, w);
  };
  dazu(&schema, &argumente);
  while (!offen.empty() && summe <= grenze) {
    const auto [s, w] = offen.back();
    offen.pop_back();
    if (!s->is_object()) continue;
    if (const auto ziel = struktur.ziele.find(s); ziel != struktur.ziele.end()) {
      dazu(ziel->second, w);
      continue;
    }
    const auto gefunden = groesse.find(w);
    const std::uint64_t g = gefunden == groesse.end() ? 1 : gefunden->second;
    // As the validator counts its own steps (`Aufwand`): each walks the value's members, named or not.
    summe += w->is_structured() ? w->size()
             : w->is_string()   ? w->get_ref<const std::string&>().size() / kBytesJeSchritt
                                : 0;
    for (const auto& [k, v] : s->items()) {
      if ((k == "allOf" || k == "anyOf" || k == "oneOf" || k == "extends" || k == "type" || k == "disallow") &&
          v.is_array()) {
        for (const auto& e : v) {
          if (e.is_object()) dazu(&e, w);
        }
      } else if ((k == "not" || k == "if" || k == "then" || k == "else" || k == "extends" || k == "disallow") &&
                 v.is_object()) {
        dazu(&v, w);
      } else if ((k == "dependencies" || k == "dependentSchemas") && v.is_object()) {
        summe += v.size();
        for (const auto& [name, abh] : v.items()) {
          if (abh.is_object()) dazu(&abh, w);
        }
      } else if (k == "properties" && v.is_object() && w->is_object()) {
        summe += v.size();
        for (const auto& [name, wert] : w->items()) {
          if (const auto it = v.find(name); it != v.end()) dazu(&*it, &wert);
        }
      } else if (k == "patternProperties" && v.is_object() && w->is_object()) {
        // Which names a pattern takes is not known before it runs: every name counts for every pattern.
        for (const auto& [muster, unter] : v.items()) {
          for (const auto& [name, wert] : w->items()) {
            summe += bytes(name.size());
            dazu(&unter, &wert);
          }
        }
      } else if (k == "additionalProperties" && v.is_object() && w->is_object()) {
        for (const auto& wert : *w) dazu(&v, &wert);
      } else if (k == "propertyNames" && v.is_object() && w->is_object()) {
        for (const auto& [name, wert] : w->items()) {
          summe += bytes(name.size());
          dazu(&v, &kSchluessel);
        }
      } else if ((k == "items" || k == "additionalItems" || k == "contains") && v.is_object() && w->is_array()) {
        for (const auto& e : *w) dazu(&v, &e);
      } else if (k == "items" && v.is_array() && w->is_array()) {
        for (std::size_t i = 0; i < std::min(v.size(), w->size()); ++i) dazu(&v[i], &(*w)[i]);
      } else if (k == "uniqueItems" && w->is_array()) {
        summe += w->size() * w->size() / 2 + w->size() * g / kBytesJeSchritt;  // every pair compared
      } else if (k == "enum" && v.is_array()) {
        summe += v.size() * bytes(g);
      } else if (k == "const") {
        summe += bytes(g);
      } else if (v.is_array()) {
        summe += v.size();  // required and other lists
      } else if (w->is_string() && (k == "pattern" || k == "format" || k == "minLength" || k == "maxLength")) {
        summe += bytes(g);  // read through once (a pattern's own steps have their budget)
      }
    }
  }
  return summe;
}

json ausbreiten(const json& schema, const Struktur& struktur) { return als_schema(schema, struktur, 0); }

Aufwand::Aktiv::Aktiv(Aufwand& a) : vorher(aufwand_laufend) { aufwand_laufend = &a; }
Aufwand::Aktiv::~Aktiv() { aufwand_laufend = vorher; }

Aufwand::Schritt::Schritt(std::uint64_t groesse)
    : aufwand([]() -> Aufwand& {
        if (aufwand_laufend == nullptr) throw Zuviel("Keine Prüfung aktiv.");
        return *aufwand_laufend;
      }()) {
  // Past twice the depth a schema may reach the validator walks a graph it was not given.
  if (aufwand.tiefe_ >= 2 * kHoechstTiefe || groesse >= aufwand.rest_) throw Zuviel(std::string(kZuAufwendig));
  aufwand.rest_ -= groesse + 1;
  ++aufwand.tiefe_;
}

Aufwand::Schritt::~Schritt() { --aufwand.tiefe_; }

Muster::~Muster() {
  for (auto& [muster, re] : uebersetzt_) uregex_close(re);
}

Muster* Muster::aktuell() { return laufend; }

Muster::Aktiv::Aktiv(Muster& m) : vorher(laufend) { laufend = &m; }
Muster::Aktiv::~Aktiv() { laufend = vorher; }

bool Muster::passt(const std::string& muster, std::string_view text) {
  auto it = uebersetzt_.find(muster);
  if (it == uebersetzt_.end()) {
    UErrorCode status = U_ZERO_ERROR;
    UText* quelle = utext_openUTF8(nullptr, muster.data(), static_cast<std::int64_t>(muster.size()), &status);
    UParseError stelle{};
    URegularExpression* re = U_SUCCESS(status) ? uregex_openUText(quelle, 0, &stelle, &status) : nullptr;
    utext_close(quelle);
    if (U_FAILURE(status) || re == nullptr) {
      if (re != nullptr) uregex_close(re);
      throw Musterfehler("Das Muster lässt sich nicht übersetzen.");
    }
    uregex_setMatchCallback(re, &weiter, &takte_, &status);
    it = uebersetzt_.emplace(muster, re).first;
  }
  if (takte_ <= 0) throw Zuviel(std::string(kZuAufwendig));
  UErrorCode status = U_ZERO_ERROR;
  UText* ziel = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  uregex_setUText(it->second, ziel, &status);
  const bool gefunden = U_SUCCESS(status) && uregex_find(it->second, 0, &status);
  // The expression keeps no pointer to the text once it is given another; an empty one releases this one.
  UErrorCode leer = U_ZERO_ERROR;
  uregex_setText(it->second, u"", 0, &leer);
  utext_close(ziel);
  if (status == U_REGEX_STOPPED_BY_CALLER || status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW) {
    throw Zuviel(std::string(kZuAufwendig));
  }
  if (U_FAILURE(status)) throw Musterfehler("Das Muster lässt sich nicht anwenden.");
  return gefunden;
}

namespace {

bool ziffern(std::string_view t, std::size_t von, std::size_t anzahl) {
  if (von + anzahl > t.size()) return false;
  return std::all_of(t.begin() + static_cast<std::ptrdiff_t>(von),
                     t.begin() + static_cast<std::ptrdiff_t>(von + anzahl),
                     [](char c) { return c >= '0' && c <= '9'; });
}

int zahl(std::string_view t, std::size_t von) { return (t[von] - '0') * 10 + (t[von + 1] - '0'); }

// The validator's day check: February up to 29, the other months 30 or 31 by the knuckle rule.
bool tag_passt(int monat, int tag) {
  if (monat == 2) return tag <= 29;
  const bool kurz = monat <= 7 ? monat % 2 == 0 : monat % 2 != 0;
  return tag <= (kurz ? 30 : 31);
}

// "([0-9]+)-(0[1-9]|1[012])-(0[1-9]|[12][0-9]|3[01])" at the start of `t`; the length read, or none.
std::optional<std::size_t> datum(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i == 0 || i + 6 > t.size() || t[i] != '-' || !ziffern(t, i + 1, 2) || t[i + 3] != '-' || !ziffern(t, i + 4, 2)) {
    return std::nullopt;
  }
  const int monat = zahl(t, i + 1), tag = zahl(t, i + 4);
  if (monat < 1 || monat > 12 || tag < 1 || tag > 31 || !tag_passt(monat, tag)) return std::nullopt;
  return i + 6;
}

// "([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9]|60)(\.[0-9]+)?(([Zz])|([\+|\-]([01][0-9]|2[0-3]):[0-5][0-9]))" as
// the whole of `t` (the "|" among the signs is the validator's own).
bool zeit(std::string_view t) {
  if (!ziffern(t, 0, 2) || t.size() < 8 || t[2] != ':' || !ziffern(t, 3, 2) || t[5] != ':' || !ziffern(t, 6, 2)) {
    return false;
  }
  if (zahl(t, 0) > 23 || zahl(t, 3) > 59 || zahl(t, 6) > 60) return false;
  std::size_t i = 8;
  if (i < t.size() && t[i] == '.') {
    const auto anfang = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == anfang) return false;
  }
  const auto rest = t.substr(i);
  if (rest == "Z" || rest == "z") return true;
  return rest.size() == 6 && (rest[0] == '+' || rest[0] == '-' || rest[0] == '|') && ziffern(rest, 1, 2) &&
         zahl(rest, 1) <= 23 && rest[3] == ':' && ziffern(rest, 4, 2) && zahl(rest, 4) <= 59;
}

}  // namespace

bool format_passt(std::string_view format, std::string_view text) {
  if (format == "date") {
    const auto n = datum(text);
    return n && *n == text.size();
  }
  if (format == "time") return zeit(text);
  if (format == "date-time") {
    const auto n = datum(text);
    return n && *n < text.size() && (text[*n] == 'T' || text[*n] == 't') && zeit(text.substr(*n + 1));
  }
  return true;
}

}  // namespace korbel_app::anbindungen::schema
