#include "basis/verweiskreis.hpp"

#include <algorithm>
#include <vector>

#include "basis/sha256.hpp"

namespace korbel_basis {

namespace {

// Whether a query parameter names where a listing goes on.
bool seitenmarke(std::string_view parameter) {
  std::string_view name = parameter.substr(0, parameter.find('='));
  if (name.starts_with('$')) {
    name.remove_prefix(1);
  } else if (name.starts_with("%24")) {
    name.remove_prefix(3);
  }
  return name == "skiptoken" || name == "deltatoken" || name == "skip";
}

}  // namespace

std::string Verweiskreis::schluessel(std::string_view verweis) {
  const auto frage = verweis.find('?');
  if (frage == std::string_view::npos) return std::string(verweis);
  std::string_view abfrage = verweis.substr(frage + 1);
  abfrage = abfrage.substr(0, abfrage.find('#'));
  std::vector<std::string_view> marken;
  while (!abfrage.empty()) {
    const auto und = abfrage.find('&');
    const std::string_view teil = abfrage.substr(0, und);
    if (seitenmarke(teil)) marken.push_back(teil);
    abfrage = und == std::string_view::npos ? std::string_view{} : abfrage.substr(und + 1);
  }
  if (marken.empty()) return std::string(verweis);
  std::sort(marken.begin(), marken.end());
  std::string r(verweis.substr(0, frage));
  char trenner = '?';
  for (const auto m : marken) {
    r += trenner;
    r += m;
    trenner = '&';
  }
  return r;
}

std::optional<std::size_t> Verweiskreis::merken(std::string_view verweis, std::size_t seite) {
  // A digest, not the text: a server may hand out links of any length, and a loop keeps hundreds of them.
  const auto [it, neu] = gesehen_.try_emplace(sha256::als_bytes(sha256::hash(schluessel(verweis))), seite);
  if (neu) return std::nullopt;
  return it->second;
}

}  // namespace korbel_basis
