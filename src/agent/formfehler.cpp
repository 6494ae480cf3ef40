#include "agent/formfehler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "agent/strom.hpp"
#include "basis/json/baum.hpp"
#include "basis/unicode.hpp"

namespace korbel_agent::formfehler {

namespace {

using Json = nlohmann::json;
namespace json = korbel_basis::json;

bool erlaubt(const Json& schema, std::string_view typ) {
  const auto it = schema.find("type");
  if (it == schema.end()) return true;
  if (it->is_string()) return *it == typ;
  return it->is_array() && std::find(it->begin(), it->end(), Json(typ)) != it->end();
}

bool passt(const Json& schema, const Json& wert) {
  if (wert.is_null()) return erlaubt(schema, "null");
  if (wert.is_string()) return erlaubt(schema, "string");
  if (wert.is_array()) return erlaubt(schema, "array");
  if (wert.is_object()) return erlaubt(schema, "object");
  if (wert.is_boolean()) return erlaubt(schema, "boolean");
  return erlaubt(schema, "number") || (wert.is_number_integer() && erlaubt(schema, "integer"));
}

// What a value of the schema is not, as "enthält …" (`akkusativ`) and "ist …" say it.
std::string_view kein(const Json& schema, bool akkusativ) {
  if (erlaubt(schema, "string")) return akkusativ ? "keinen Text" : "kein Text";
  if (erlaubt(schema, "object")) return "kein Objekt";
  if (erlaubt(schema, "array")) return "keine Liste";
  if (erlaubt(schema, "boolean")) return akkusativ ? "keinen Wahrheitswert" : "kein Wahrheitswert";
  return "keine Zahl";
}

// „a“, „b“ und „c“.
std::string aufzaehlung(const std::vector<std::string>& namen) {
  std::string aus;
  for (std::size_t i = 0; i < namen.size(); ++i) {
    if (i > 0) aus += i + 1 == namen.size() ? " und " : ", ";
    aus += fmt::format("„{}“", namen[i]);
  }
  return aus;
}

// The members of an object schema in the order it asks for them: the required ones first.
std::vector<std::string> reihenfolge(const Json& schema) {
  std::vector<std::string> aus;
  const auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object()) return aus;
  if (const auto pflicht = schema.find("required"); pflicht != schema.end() && pflicht->is_array()) {
    for (const auto& n : *pflicht) {
      if (n.is_string() && props->contains(n.get<std::string>())) aus.push_back(n.get<std::string>());
    }
  }
  for (const auto& [name, teil] : props->items()) {
    if (std::find(aus.begin(), aus.end(), name) == aus.end()) aus.push_back(name);
  }
  return aus;
}

struct Pruefung {
  std::initializer_list<std::string_view> freiwillig;

  bool pflicht(const std::string& name, const Json& schema) const {
    return !erlaubt(schema, "null") && std::find(freiwillig.begin(), freiwillig.end(), name) == freiwillig.end();
  }

  // A text outside the schema's list of values, named with the place it stands (`wo`).
  static std::optional<std::string> auswahl(const Json& schema, const Json& wert, std::string_view wo) {
    const auto werte = schema.find("enum");
    if (werte == schema.end() || !werte->is_array() || !wert.is_string() ||
        std::find(werte->begin(), werte->end(), wert) != werte->end()) {
      return std::nullopt;
    }
    std::vector<std::string> namen;
    for (const auto& w : *werte) {
      if (w.is_string()) namen.push_back(w.get<std::string>());
    }
    // The model's words stand in the program's sentence only cleaned of what could turn or break it (a reversed
    // link, a line that reads as the program's own) and marked as the model's.
    const std::string sauber = korbel_basis::unicode::einzeilig_bereinigen(wert.get_ref<const std::string&>());
    const std::string gesehen = korbel_basis::unicode::trimmen(sauber).empty()
                                    ? std::string("einen leeren Text")
                                    : fmt::format("„{}“ (Wortlaut des Modells)", provider::truncate(sauber, 40));
    return fmt::format("{} enthält {}; vorgesehen sind {}", wo, gesehen, aufzaehlung(namen));
  }

  // `liste`: the member whose entry this object is, when it is one.
  std::optional<std::string> objekt(const Json& schema, const Json& wert, const std::string& liste) const {
    const std::string in = liste.empty() ? std::string() : fmt::format(" in einem Eintrag von „{}“", liste);
    for (const auto& name : reihenfolge(schema)) {
      const Json& teil = schema.at("properties").at(name);
      const auto it = wert.find(name);
      if (it == wert.end()) {
        if (!pflicht(name, teil)) continue;
        return fmt::format("Das Feld „{}“ fehlt{}", name, liste.empty() ? " in der Antwort" : in);
      }
      const std::string wo = fmt::format("Das Feld „{}“{}", name, in);
      if (!passt(teil, *it)) return fmt::format("{} enthält {}", wo, kein(teil, true));
      if (auto f = auswahl(teil, *it, wo)) return f;
      if (auto f = innen(teil, *it, name)) return f;
    }
    return std::nullopt;
  }

  std::optional<std::string> innen(const Json& schema, const Json& wert, const std::string& name) const {
    if (wert.is_object() && schema.contains("properties")) return objekt(schema, wert, name);
    if (!wert.is_array() || !schema.contains("items")) return std::nullopt;
    const Json& eintrag = schema["items"];
    const std::string wo = fmt::format("Ein Eintrag von „{}“", name);
    for (const auto& e : wert) {
      if (!passt(eintrag, e)) return fmt::format("{} ist {}", wo, kein(eintrag, false));
      if (auto f = auswahl(eintrag, e, wo)) return f;
      if (e.is_object() && eintrag.contains("properties")) {
        if (auto f = objekt(eintrag, e, name)) return f;
      }
    }
    return std::nullopt;
  }
};

void namen(const Json& schema, std::vector<std::string>& aus) {
  if (!schema.is_object()) return;
  for (const auto& name : reihenfolge(schema)) {
    aus.push_back(name);
    namen(schema.at("properties").at(name), aus);
  }
  if (const auto it = schema.find("items"); it != schema.end()) namen(*it, aus);
}

}  // namespace

std::string erklaeren(const nlohmann::json& schema, std::string_view antwort, const json::Fehler& lesefehler,
                      std::initializer_list<std::string_view> freiwillig) {
  const auto baum = json::lesen(antwort);
  if (!baum) return std::string(kUnlesbar);
  const Pruefung p{freiwillig};
  if (!baum->is_object()) {
    std::vector<std::string> pflicht;
    for (const auto& name : reihenfolge(schema)) {
      if (p.pflicht(name, schema.at("properties").at(name))) pflicht.push_back(name);
    }
    if (pflicht.empty()) return "Die Antwort ist kein Objekt";
    return fmt::format("Die Antwort ist kein Objekt mit {} {}", pflicht.size() == 1 ? "dem Feld" : "den Feldern",
                       aufzaehlung(pflicht));
  }
  if (auto f = p.objekt(schema, *baum, "")) return *f;
  // The tree keeps one of a member given twice; the strict reader refuses it.
  std::vector<std::string> alle;
  namen(schema, alle);
  for (const auto& name : alle) {
    if (lesefehler.meldung == json::doppeltes_feld(name).meldung) {
      return fmt::format("Das Feld „{}“ steht mehr als einmal in der Antwort", name);
    }
  }
  return std::string(kUnlesbar);
}

}  // namespace korbel_agent::formfehler
