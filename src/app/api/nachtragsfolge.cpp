#include "app/api/nachtragsfolge.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "app/api/nachholen.hpp"
#include "app/api/pim_intern.hpp"
#include "basis/json/baum.hpp"
#include "core/fehlerfolge.hpp"

namespace korbel_app::api::nachtragsfolge {

namespace {

std::string schluessel(const korbel_store::Entwurf& e) { return fmt::format("{}\n{}", e.account, e.marke); }

// A kept change or delete of a known entry depends on the ones kept of it before; a creation on nothing.
std::optional<std::string> gegenstand(const korbel_store::Entwurf& e) {
  if (e.id.empty()) return std::nullopt;
  return fmt::format("{}\n{}", e.account, e.id);
}

// An invitation answer names the meeting request, and the kept delete of its event the calendar entry: which answer
// belongs to which event cannot be told here. So a put-off answer keeps every later kept delete of an event in its
// account behind it, and the organiser never gets an answer for a meeting the user deleted afterwards.
std::string termine(const korbel_store::Entwurf& e) { return fmt::format("{}\ntermine", e.account); }

bool loescht_termin(const korbel_store::Entwurf& e) {
  if (e.art != nachholen::loeschung_art) return false;
  const auto j = korbel_basis::json::lesen(e.inhalt);
  if (!j || !j->is_object()) return true;  // unreadable: it may be one
  const auto art = j->find("art");
  return art == j->end() || !art->is_string() || art->get<std::string>() == "termin";
}

}  // namespace

std::map<std::string, std::uint64_t, std::less<>> stand(Api& api, const std::vector<korbel_store::Entwurf>& liste) {
  std::map<std::string, std::uint64_t, std::less<>> aus;
  for (const auto& e : liste) {
    if (aus.contains(e.account)) continue;
    const auto* engine = api.engine_von(e.account);
    aus.emplace(e.account, engine != nullptr ? engine->antworten() : 0);
  }
  return aus;
}

void ordnen(korbel_core::Zurueckstellung& z, std::vector<korbel_store::Entwurf>& liste) {
  std::vector<std::string> schluessel_je;
  std::vector<std::optional<std::string>> gegenstaende;
  std::vector<std::string> gruppen;
  std::set<std::string, std::less<>> offen;
  for (const auto& e : liste) {
    schluessel_je.push_back(schluessel(e));
    gegenstaende.push_back(gegenstand(e));
    gruppen.push_back(termine(e));
    if (e.offen && !e.abgewiesen) offen.insert(schluessel_je.back());
  }
  z.nur_behalten([&](std::string_view s) { return offen.contains(s); });
  std::vector<korbel_core::Zurueckstellung::Zeile> zeilen;
  for (std::size_t i = 0; i < liste.size(); ++i) {
    const bool antwort = liste[i].art == nachholen::einladung_art;
    zeilen.push_back({schluessel_je[i],
                      gegenstaende[i] ? std::optional<std::string_view>(*gegenstaende[i]) : std::nullopt,
                      antwort ? std::optional<std::string_view>(gruppen[i]) : std::nullopt,
                      loescht_termin(liste[i]) ? std::optional<std::string_view>(gruppen[i]) : std::nullopt});
  }
  std::vector<korbel_store::Entwurf> geordnet;
  geordnet.reserve(liste.size());
  for (const std::size_t i : z.reihenfolge(zeilen)) geordnet.push_back(std::move(liste[i]));
  liste = std::move(geordnet);
}

void gespeichert(Api& api, korbel_core::Zurueckstellung& z, const korbel_store::Entwurf& e) {
  if (auto* engine = api.engine_von(e.account)) engine->server_antwortete();
  z.vergessen(schluessel(e));
}

ApiErgebnis<void> gescheitert(Api& api, korbel_core::Zurueckstellung& z, const korbel_store::Entwurf& e,
                              const ApiError& fehler,
                              const std::map<std::string, std::uint64_t, std::less<>>& zu_beginn) {
  auto* engine = api.engine_von(e.account);
  const auto* a = fehler.als<api_fehler::Anbieter>();
  if (a == nullptr || !korbel_core::bittet_zu_warten(a->fehler)) {
    // A server not reached judged nothing, and what it put off before stays put off; an answer of the server (a
    // refusal, a failure of its own) is counted, and the entry starts afresh should it be put off again.
    if (a != nullptr && korbel_core::error::folge(a->fehler) == korbel_core::error::Folge::warten) return {};
    if (engine != nullptr && a != nullptr && !a->fehler.nicht_erreicht() && !a->fehler.ausgang_ungewiss()) {
      engine->server_antwortete();
    }
    z.vergessen(schluessel(e));
    return {};
  }
  const auto beginn = zu_beginn.find(e.account);
  const std::uint64_t antworten = engine != nullptr ? engine->antworten() : 0;
  if (!z.zurueckgestellt(schluessel(e), beginn != zu_beginn.end() ? beginn->second : antworten, antworten)) return {};
  // Put off too often while the server answered other requests: it waits for its user, with the reason.
  auto jetzt = api.store().entwurf(e.account, e.marke);
  if (!jetzt) return pim::speicher(std::move(jetzt.error()));
  if (!*jetzt || !(*jetzt)->offen || (*jetzt)->abgewiesen) return {};
  korbel_store::Entwurf aufgegeben = std::move(**jetzt);
  aufgegeben.abgewiesen = true;
  aufgegeben.fehler = fmt::format("{}\n{}", korbel_core::zurueckgestellt_text, fehler.text());
  if (auto r = api.store().entwurf_merken(aufgegeben); !r) return pim::speicher(std::move(r.error()));
  return {};
}

}  // namespace korbel_app::api::nachtragsfolge
