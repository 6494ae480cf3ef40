#include "core/zurueckstellung.hpp"

#include <algorithm>
#include <utility>

#include "core/fehlerfolge.hpp"

namespace korbel_core {

bool bittet_zu_warten(const error::Error& e) noexcept {
  return error::folge(e) == error::Folge::warten && !e.ist<error::Network>() && !e.ist<error::Timeout>();
}

std::vector<std::size_t> Zurueckstellung::reihenfolge(std::span<const Zeile> zeilen) const {
  std::vector<std::size_t> aus;
  std::vector<std::pair<std::uint64_t, std::size_t>> zurueck;  // (when its item or it was put off, index)
  std::map<std::string_view, std::uint64_t, std::less<>> gegenstaende;
  std::map<std::string_view, std::uint64_t, std::less<>> vorraenge;
  for (std::size_t i = 0; i < zeilen.size(); ++i) {
    const Zeile& z = zeilen[i];
    const auto gruppe = z.gegenstand ? gegenstaende.find(*z.gegenstand) : gegenstaende.end();
    const auto vor = z.nachrang ? vorraenge.find(*z.nachrang) : vorraenge.end();
    const auto eigen = stand_.find(z.schluessel);
    if (gruppe != gegenstaende.end()) {
      // Behind a change of a wider group it depends on as well: the later of the two.
      zurueck.emplace_back(vor != vorraenge.end() ? std::max(gruppe->second, vor->second) : gruppe->second, i);
    } else if (eigen != stand_.end() || vor != vorraenge.end()) {
      const std::uint64_t folge =
          std::max(eigen != stand_.end() ? eigen->second.folge : 0, vor != vorraenge.end() ? vor->second : 0);
      zurueck.emplace_back(folge, i);
      if (z.gegenstand) gegenstaende.emplace(*z.gegenstand, folge);
      if (eigen != stand_.end() && z.vorrang) {
        auto& v = vorraenge[*z.vorrang];
        v = std::max(v, folge);
      }
    } else {
      aus.push_back(i);
    }
  }
  std::stable_sort(zurueck.begin(), zurueck.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [folge, i] : zurueck) aus.push_back(i);
  return aus;
}

bool Zurueckstellung::zurueckgestellt(std::string_view schluessel, std::uint64_t zu_beginn, std::uint64_t antworten) {
  auto it = stand_.find(schluessel);
  if (it == stand_.end()) it = stand_.emplace(std::string(schluessel), Stand{zu_beginn, 0, 0}).first;
  Stand& s = it->second;
  s.folge = ++folge_;
  // Counted only when the server answered other requests since it last put this one off: a server that asks every
  // request to wait is busy or away, and its changes wait for it however long that takes.
  if (antworten > s.antworten_vorher) s.mal += 1;
  s.antworten_vorher = antworten;
  if (s.mal < zurueckstell_grenze) return false;
  stand_.erase(it);
  return true;
}

void Zurueckstellung::vergessen(std::string_view schluessel) {
  if (const auto it = stand_.find(schluessel); it != stand_.end()) stand_.erase(it);
}

void Zurueckstellung::nur_behalten(const std::function<bool(std::string_view)>& offen) {
  std::erase_if(stand_, [&](const auto& z) { return !offen(z.first); });
}

}  // namespace korbel_core
