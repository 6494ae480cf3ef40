// The model's decision: its record and readers, the check that turns an answer text into a usable decision.
#include <string>

#include "shell/mitarbeiter/arbeiter.hpp"

namespace korbel::mitarbeiter {

namespace {

Ergebnis<std::string> feld(const Json& o, const char* name) {
  const auto it = o.find(name);
  if (it == o.end()) return std::unexpected(std::string("Der Arbeitsschritt hat kein Feld „") + name + "“.");
  if (!it->is_string()) return std::unexpected(std::string("Das Feld „") + name + "“ ist kein Text.");
  return it->get<std::string>();
}

}  // namespace

Ergebnis<Entscheidung> Entscheidung::aus_json(const Json& wert) {
  if (!wert.is_object()) return std::unexpected(std::string("Der Arbeitsschritt ist kein JSON-Objekt."));
  auto antwort = feld(wert, "antwort");
  if (!antwort) return std::unexpected(antwort.error());
  auto werkzeug = feld(wert, "werkzeug");
  if (!werkzeug) return std::unexpected(werkzeug.error());
  auto argumente = feld(wert, "argumente");
  if (!argumente) return std::unexpected(argumente.error());
  return Entscheidung{std::move(*antwort), std::move(*werkzeug), std::move(*argumente)};
}

Ergebnis<Entscheidung> Entscheidung::aus_text(std::string_view text) {
  // The parser refuses repeated keys through the callback: a duplicated key makes the answer malformed.
  bool doppelt = false;
  Json wert;
  try {
    std::vector<std::vector<std::string>> offen;
    wert = Json::parse(
        text,
        [&](int tiefe, Json::parse_event_t ereignis, Json& w) {
          const auto t = static_cast<std::size_t>(tiefe);
          if (ereignis == Json::parse_event_t::object_start) {
            if (offen.size() < t + 1) offen.resize(t + 1);
            offen[t].clear();
          } else if (ereignis == Json::parse_event_t::key && t >= 1 && offen.size() >= t) {
            auto& namen = offen[t - 1];
            const auto& name = w.get_ref<const std::string&>();
            for (const auto& n : namen) doppelt = doppelt || n == name;
            namen.push_back(name);
          }
          return true;
        },
        true);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (doppelt) return std::unexpected(std::string("Der Arbeitsschritt enthält ein Feld doppelt."));
  return aus_json(wert);
}

Json Entscheidung::als_json() const { return Json{{"antwort", antwort}, {"argumente", argumente}, {"werkzeug", werkzeug}}; }

Json entscheidungsschema() {
  const Json text = {{"type", "string"}};
  return Json{{"type", "object"},
              {"properties", {{"antwort", text}, {"werkzeug", text}, {"argumente", text}}},
              {"required", Json::array({"antwort", "werkzeug", "argumente"})},
              {"additionalProperties", false}};
}

std::optional<Entscheidung> arbeitsantwort(std::string_view text) {
  auto d = Entscheidung::aus_text(text);
  if (!d) return std::nullopt;
  if (d->werkzeug.empty()) return std::move(*d);
  try {
    const Json argumente = Json::parse(d->argumente);
    if (!argumente.is_object()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!erlaubt(d->werkzeug) && !unternehmensname(d->werkzeug)) return std::nullopt;
  return std::move(*d);
}

}  // namespace korbel::mitarbeiter
