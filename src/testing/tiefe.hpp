#pragma once
// Hostile JSON nesting for the tests of every reader of outside bytes: texts far deeper than any reader allows.
#include <cstddef>
#include <string>
#include <vector>

namespace korbel_testing {

// `tiefe` nested arrays, closed: "[[[…]]]".
std::string tiefe_liste(std::size_t tiefe);
// `tiefe` nested objects with the key "a", closed: {"a":{"a":…{}…}}.
std::string tiefes_objekt(std::size_t tiefe);

struct TiefeEingabe {
  std::string name;
  std::string text;
};
// An array and an object nested a million levels deep, each well-formed JSON apart from its depth.
std::vector<TiefeEingabe> millionenfach_verschachtelt();

}  // namespace korbel_testing
