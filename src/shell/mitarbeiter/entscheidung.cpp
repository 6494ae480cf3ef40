// The model's decision: its record and readers, the check that turns an answer text into a usable decision.
#include <string>

#include "basis/json/baum.hpp"
#include "shell/mitarbeiter/arbeiter.hpp"
#include "shell/mitarbeiter/intern.hpp"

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
  auto wert = speicher::intern::json_streng(text);
  if (!wert) return std::unexpected(wert.error());
  return aus_json(*wert);
}

Json Entscheidung::als_json() const {
  return Json{{"antwort", antwort}, {"argumente", argumente}, {"werkzeug", werkzeug}};
}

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
  const auto argumente = korbel_basis::json::lesen(d->argumente);
  if (!argumente || !argumente->is_object()) return std::nullopt;
  if (!erlaubt(d->werkzeug) && !unternehmensname(d->werkzeug)) return std::nullopt;
  return std::move(*d);
}

}  // namespace korbel::mitarbeiter
