#include "shell/erinnerungen.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace korbel::erinnerungen {

namespace ke = korbel_app::erinnerungen;
using korbel_app::api::Api;

namespace {

constexpr auto takt = std::chrono::seconds(15);

void nach_beginn_sortieren(std::vector<Erinnerung>& liste) {
  std::stable_sort(liste.begin(), liste.end(),
                   [](const Erinnerung& a, const Erinnerung& b) { return a.beginnMs < b.beginnMs; });
}

// Records the shown reminders as notified, account by account. A reminder the user snoozed or closed while its
// notification was on its way stays as the user left it, so a snoozed one is notified again when it comes back.
// What reached the store (or was handled by the user) leaves the memory; what failed is recorded by a later pass.
void vermerken(Api& api, const std::vector<Erinnerung>& gezeigte, std::int64_t jetzt, Gezeigt& gezeigt) {
  std::map<std::string, std::vector<std::string>> je_konto;
  for (const auto& e : gezeigte) je_konto[e.konto].push_back(e.schluessel);
  for (const auto& [konto, schluessel] : je_konto) {
    auto speicher = ke::Speicher::lesen(api.store(), konto, false);
    if (!speicher) continue;
    std::vector<std::string> erledigt;
    for (const auto& s : schluessel) {
      auto q = speicher->quittungen.find(s);
      if (q == speicher->quittungen.end()) continue;  // the pass could not store it either: memory stands in
      if (!q->second.erledigt && q->second.bisMs <= jetzt) speicher->gemeldet(s);
      erledigt.push_back(s);
    }
    if (!speicher->speichern(api.store(), konto)) continue;
    for (const auto& s : erledigt) gezeigt[konto].erase(s);
  }
}

}  // namespace

korbel_plattform::Benachrichtigung meldung(const Erinnerung& e) {
  return {"Kalendererinnerung", e.titel + " · " + e.konto};
}

Durchgang abfragen(Api& api, std::int64_t jetzt, Gezeigt* gezeigt, ke::Zone zone) {
  Durchgang d;
  auto aktuell = api.konto();
  if (!aktuell) {
    d.fehler.push_back(aktuell.error().text());
    return d;
  }
  auto konten = api.konten();
  if (!konten) {
    d.fehler.push_back(konten.error().text());
    return d;
  }
  for (const auto& konto : *konten) {
    const bool vorgabe = *aktuell && **aktuell == konto;
    auto geladen = ke::laden(api.store(), konto, vorgabe, jetzt, zone);
    if (!geladen) {
      d.fehler.push_back(std::move(geladen.error()));
      continue;
    }
    if (gezeigt) {
      auto& schon = (*gezeigt)[konto];
      std::set<std::string> gelistet;
      for (auto& e : geladen->faellig) {
        gelistet.insert(e.schluessel);
        if (e.gemeldet) continue;
        if (schon.contains(e.schluessel)) {
          // Shown in an earlier cycle whose record did not reach the store.
          geladen->speicher.gemeldet(e.schluessel);
          e.gemeldet = true;
        } else {
          d.zu_zeigen.push_back(e);
        }
      }
      std::erase_if(schon, [&](const std::string& s) { return !gelistet.contains(s); });
    }
    if (auto r = geladen->speicher.speichern(api.store(), konto); !r) d.fehler.push_back(std::move(r.error()));
    d.liste.insert(d.liste.end(), geladen->faellig.begin(), geladen->faellig.end());
  }
  nach_beginn_sortieren(d.liste);
  return d;
}

std::expected<std::string, std::string> konto_fuer(Api& api, const std::optional<std::string>& konto) {
  auto aktuell = api.konto();
  if (!aktuell) return std::unexpected(aktuell.error().text());
  std::string name;
  if (konto) {
    name = *konto;
  } else if (*aktuell) {
    name = **aktuell;
  } else {
    return std::unexpected(std::string("Kein Postfach verbunden."));
  }
  auto konten = api.konten();
  if (!konten) return std::unexpected(konten.error().text());
  if (std::find(konten->begin(), konten->end(), name) == konten->end()) {
    return std::unexpected(std::string("Postfach nicht verbunden."));
  }
  return name;
}

void zyklus(const Umfeld& umfeld, Gezeigt& gezeigt, std::int64_t jetzt) {
  std::vector<Erinnerung> zu_zeigen;
  {
    auto versuch = umfeld.kern->versuchen();
    if (!versuch) return;  // the core is busy: the next cycle tries again
    if (!*versuch) {
      hinweis_setzen(umfeld.hinweis, "Kalendererinnerungen: " + versuch->error().text());
      return;
    }
    auto d = abfragen(***versuch, jetzt, &gezeigt, umfeld.zone);
    if (!d.fehler.empty()) hinweis_setzen(umfeld.hinweis, "Kalendererinnerungen: " + d.fehler.front());
    zu_zeigen = std::move(d.zu_zeigen);
  }
  if (zu_zeigen.empty()) return;
  // Notifications go out without the core lock: a slow notification service must not hold up the core.
  std::vector<Erinnerung> gezeigte;
  for (const auto& e : zu_zeigen) {
    if (umfeld.melder && umfeld.melder->zeigen(meldung(e))) {
      gezeigt[e.konto].insert(e.schluessel);
      gezeigte.push_back(e);
    }
  }
  if (gezeigte.empty()) return;
  auto versuch = umfeld.kern->versuchen();
  if (versuch && *versuch) vermerken(***versuch, gezeigte, jetzt, gezeigt);
}

void starten(Umfeld umfeld) {
  // Lives until the process ends; its sleep ends early only when the process asks it to stop.
  static auto* faden = new std::jthread([umfeld = std::move(umfeld)](std::stop_token halt) {
    Gezeigt gezeigt;
    std::mutex m;
    std::condition_variable_any cv;
    while (!halt.stop_requested()) {
      zyklus(umfeld, gezeigt, ke::jetzt_ms());
      std::unique_lock sperre(m);
      cv.wait_for(sperre, halt, takt, [] { return false; });
    }
  });
  (void)faden;
}

}  // namespace korbel::erinnerungen
