#include "testing/tiefe.hpp"

namespace korbel_testing {

std::string tiefe_liste(std::size_t tiefe) { return std::string(tiefe, '[') + std::string(tiefe, ']'); }

std::string tiefes_objekt(std::size_t tiefe) {
  if (tiefe == 0) return "null";
  std::string text;
  text.reserve(tiefe * 6);
  for (std::size_t i = 1; i < tiefe; ++i) text += "{\"a\":";
  text += "{}";
  text.append(tiefe - 1, '}');
  return text;
}

std::vector<TiefeEingabe> millionenfach_verschachtelt() {
  constexpr std::size_t kMillion = 1'000'000;
  return {{"Liste", tiefe_liste(kMillion)}, {"Objekt", tiefes_objekt(kMillion)}};
}

}  // namespace korbel_testing
