#pragma once
// Building blocks of the answer schemas: every object lists its properties, requires all of them in the order
// given and forbids additional ones.
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace korbel_agent::schema {

inline nlohmann::json objekt(std::initializer_list<std::pair<std::string, nlohmann::json>> eigenschaften) {
  nlohmann::json props = nlohmann::json::object();
  nlohmann::json pflicht = nlohmann::json::array();
  for (const auto& [name, wert] : eigenschaften) {
    props[name] = wert;
    pflicht.push_back(name);
  }
  return {{"type", "object"},
          {"properties", std::move(props)},
          {"required", std::move(pflicht)},
          {"additionalProperties", false}};
}

inline nlohmann::json text() { return {{"type", "string"}}; }

inline nlohmann::json text_oder_null() { return {{"type", nlohmann::json::array({"string", "null"})}}; }

inline nlohmann::json liste(nlohmann::json items, std::optional<int> min, std::optional<int> max) {
  nlohmann::json l = {{"type", "array"}, {"items", std::move(items)}};
  if (min) l["minItems"] = *min;
  if (max) l["maxItems"] = *max;
  return l;
}

}  // namespace korbel_agent::schema
