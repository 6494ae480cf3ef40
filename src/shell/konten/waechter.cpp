#include "shell/konten/waechter.hpp"

#include <fmt/format.h>

#include <mutex>

#include "basis/warten.hpp"
#include "ews/backend.hpp"
#include "shell/konten/kerne.hpp"
#include "shell/leistung.hpp"

namespace korbel {

namespace api = korbel_app::api;
namespace fs = std::filesystem;
namespace kb = korbel_core::backend;

namespace {

std::mutex einstellungen_sperre;
Wachzeiten wachzeiten_wert;
Wachuhr wachuhr_wert;
std::shared_ptr<korbel_plattform::Benachrichtiger> melder_wert;
std::atomic<int> laufend{0};

Wachzeiten zeiten() {
  std::lock_guard l(einstellungen_sperre);
  return wachzeiten_wert;
}

// The clock and pause in force, the real ones where none is set.
Wachuhr uhr() {
  Wachuhr u;
  {
    std::lock_guard l(einstellungen_sperre);
    u = wachuhr_wert;
  }
  if (!u.jetzt) u.jetzt = [] { return std::chrono::steady_clock::now(); };
  if (!u.warten) u.warten = [](std::stop_token stop, std::chrono::milliseconds dauer) { return warten(stop, dauer); };
  return u;
}

std::shared_ptr<korbel_plattform::Benachrichtiger> melder() {
  std::lock_guard l(einstellungen_sperre);
  return melder_wert;
}

std::int64_t jetzt_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() < 0 ? 0 : ms.count();
}

// A handle given up without stopping: the loop ends on its own (or with the process).
void loslassen(Hintergrundgriff& griff) {
  if (griff.joinable()) griff.detach();
}

// Stopping never waits for the loop: a caller may hold the core that the loop's folder job is waiting for.
void anhalten(Hintergrundgriff& griff) {
  griff.request_stop();
  loslassen(griff);
}

struct Ordnerjob {
  bool ok = true;
  std::uint64_t neu_im_posteingang = 0;
  std::int64_t seit = 0;  // the newest mail of the inbox before the job: what came after it is new
};

// Synchronises the folders the notices named, under the core's lock.
Ordnerjob ordner_abgleichen(Kern& kern, Leser& leser, const std::vector<std::string>& ordner,
                            const std::string& adresse, const std::string& posteingang) {
  Ordnerjob job;
  auto beginn = std::chrono::steady_clock::now();
  auto k = kern.sperren();
  if (!k) return {false, 0, 0};
  if (auto ms = leistung::ms_seit(beginn); ms >= 20) {
    leistung::schreiben("warten", static_cast<leistung::Millisekunden>(ms), "kern (neue Post)");
  }
  // Read under the lock: a synchronisation that ran meanwhile (the first one, or one the user asked for) has stored
  // its mails by now, and they are not announced as new.
  if (auto neueste = leser.messages_von(adresse, posteingang, 1); neueste && !neueste->empty()) {
    job.seit = neueste->front().receivedAt;
  }
  auto lauf = std::chrono::steady_clock::now();
  for (const auto& id : ordner) {
    auto r = (*k)->sync_ordner_von(adresse, id, jetzt_ms());
    if (!r) {
      job.ok = false;
      break;
    }
    if (id == posteingang) job.neu_im_posteingang += *r;
  }
  if (auto ms = leistung::ms_seit(lauf); ms >= 50) {
    leistung::schreiben("neue-post", static_cast<leistung::Millisekunden>(ms),
                        fmt::format("{} Ordner, {} neu", ordner.size(), job.neu_im_posteingang));
  }
  return job;
}

// Counts a watcher from its spawn (not from its thread's first step) to its end.
struct Zaehler {
  Zaehler() { ++laufend; }
  Zaehler(const Zaehler&) = delete;
  ~Zaehler() { --laufend; }
};

}  // namespace

void wachzeiten_setzen(Wachzeiten z) {
  std::lock_guard l(einstellungen_sperre);
  wachzeiten_wert = z;
}

void wachuhr_setzen(Wachuhr u) {
  std::lock_guard l(einstellungen_sperre);
  wachuhr_wert = std::move(u);
}

void melder_setzen(std::shared_ptr<korbel_plattform::Benachrichtiger> m) {
  std::lock_guard l(einstellungen_sperre);
  melder_wert = std::move(m);
}

int laufende_waechter() { return laufend.load(); }

bool warten(std::stop_token stop, std::chrono::milliseconds dauer) { return korbel_basis::abwarten(stop, dauer); }

void neue_post_melden(Leser* leser, const std::string& adresse, const std::string& posteingang, std::int64_t seit) {
  auto m = melder();
  if (!m) return;
  std::vector<korbel_app::dto::MessageDto> liste;
  if (leser) {
    auto an = leser->meldungen_fuer(adresse);
    if (an && !*an) return;
    if (auto r = leser->messages_von(adresse, posteingang, 25)) liste = std::move(*r);
  }
  std::vector<const korbel_app::dto::MessageDto*> neu;
  for (const auto& n : liste) {
    if (n.receivedAt > seit && !n.isRead) neu.push_back(&n);
  }
  if (neu.empty()) return;
  std::string text =
      neu.size() == 1 ? neu.front()->subject : fmt::format("{} · und {} weitere", neu.front()->subject, neu.size() - 1);
  (void)m->zeigen({neu.front()->fromLabel, std::move(text)});
}

void teil_waechter(std::stop_token stop, fs::path verzeichnis, std::string adresse,
                   std::unique_ptr<kb::Backend> backend, Wachgriffe griffe) {
  std::optional<Leser> leser;
  if (auto l = Leser::oeffnen(verzeichnis)) leser.emplace(std::move(*l));
  // Trouble in a row: the first pause after it is short (a broken connection is usually back at once), each further
  // one longer, up to the full pause. Only a quiet stretch ends the streak, not the catch-up synchronisation that
  // every new stream brings: a stream that ends at once would otherwise come back every two seconds, for ever.
  int unruhe = 0;
  std::optional<std::chrono::steady_clock::time_point> ruhig_seit;
  const auto nach_unruhe = [&](const Wachzeiten& z, const Wachuhr& u) {
    if (ruhig_seit && u.jetzt() - *ruhig_seit >= z.stabil) unruhe = 0;
    auto pause = z.erster_fehler;
    for (int i = 0; i < unruhe && pause < z.nach_fehler; ++i) pause *= 2;
    ++unruhe;
    const bool weiter = u.warten(stop, std::min(pause, z.nach_fehler));
    ruhig_seit = u.jetzt();
    return weiter;
  };
  while (!stop.stop_requested()) {
    const auto z = zeiten();
    const auto u = uhr();
    if (!leser) {
      if (auto l = Leser::oeffnen(verzeichnis)) {
        leser.emplace(std::move(*l));
      } else {
        if (!u.warten(stop, z.ohne_posteingang)) return;
        continue;
      }
    }
    std::string posteingang;
    if (auto ordner = leser->folders_von(adresse)) {
      for (const auto& o : *ordner) {
        if (o.role == "inbox") {
          posteingang = o.id;
          break;
        }
      }
    }
    if (posteingang.empty()) {
      if (!u.warten(stop, z.ohne_posteingang)) return;
      continue;
    }
    const auto beginn = u.jetzt();
    auto meldungen = backend->watch(korbel_core::ids::FolderId(posteingang), stop);
    if (stop.stop_requested()) return;
    if (!meldungen) {
      if (meldungen.error().ist<korbel_core::error::Auth>()) {
        hinweis_setzen(griffe.hinweis,
                       fmt::format("Der Wächter für {} hat angehalten: {} Nach dem Neu-Verbinden lauscht er wieder.",
                                   adresse, meldungen.error().text()));
        return;
      }
      if (!nach_unruhe(z, u)) return;
      continue;
    }
    std::vector<std::string> ordner;
    for (const auto& n : *meldungen) {
      // A notice without a folder says changes may have been missed: the inbox is what this watcher stands for.
      ordner.push_back(n.folder() ? n.folder()->text() : posteingang);
    }
    if (ordner.empty()) {
      // A pass that ends without news soon after it began is trouble too: the next stream (and its catch-up) waits.
      if (u.jetzt() - beginn < z.stabil && !nach_unruhe(z, u)) return;
      continue;
    }
    auto job = ordner_abgleichen(*griffe.kern, *leser, ordner, adresse, posteingang);
    // A stop during the job: its work stays in the store, but nothing is announced.
    if (stop.stop_requested()) return;
    if (!job.ok) {
      if (!nach_unruhe(z, u)) return;
      continue;
    }
    griffe.stand->fetch_add(1, std::memory_order_seq_cst);
    if (job.neu_im_posteingang > 0) neue_post_melden(&*leser, adresse, posteingang, job.seit);
  }
}

namespace {

Hintergrundgriff waechter_spawnen(const fs::path& verzeichnis, const std::string& adresse, const std::string& endpunkt,
                                  const std::string& benutzer, const std::string& kennwort, Wachgriffe griffe) {
  auto zaehler = std::make_shared<Zaehler>();
  return Hintergrundgriff([=, zaehler = std::move(zaehler)](std::stop_token stop) mutable {
    // The watcher's own connection, cancelled together with the loop.
    auto backend = std::make_unique<kb::Geteilt>(
        korbel_ews::backend::EwsBackend::neu(ews_uebergang(endpunkt, benutzer, kennwort, stop), adresse));
    teil_waechter(stop, verzeichnis, adresse, std::move(backend), std::move(griffe));
  });
}

}  // namespace

void push_stoppen(const Geteilt<std::optional<Hintergrundgriff>>& slot) {
  if (!slot) return;
  auto s = slot->sperren();
  if (!s) return;
  if (**s) anhalten(***s);
  **s = std::nullopt;
}

void geteilt_push_stoppen(const Geteilt<std::vector<Hintergrundgriff>>& slot) {
  if (!slot) return;
  auto s = slot->sperren();
  if (!s) return;
  for (auto& g : **s) anhalten(g);
  (*s)->clear();
}

void push_ews_starten(AppState& z, const std::string& adresse, const std::string& endpunkt, const std::string& benutzer,
                      const std::string& kennwort) {
  push_stoppen(z.push_haupt);
  auto griff = waechter_spawnen(z.verzeichnis, adresse, endpunkt, benutzer, kennwort, Wachgriffe::aus(z));
  auto s = z.push_haupt->sperren();
  if (!s) {
    loslassen(griff);
    return;
  }
  if (**s) loslassen(***s);
  **s = std::move(griff);
}

void geteilt_push_starten(AppState& z, const std::string& haupt, const std::string& kennwort) {
  geteilt_push_starten(Wachgriffe::aus(z), haupt, kennwort);
}

void geteilt_push_starten(const Wachgriffe& g, const std::string& haupt, const std::string& kennwort) {
  geteilt_push_stoppen(g.push_geteilt);
  auto geteilte = api::geteilte_verbindungen(g.verzeichnis, haupt);
  if (!geteilte) return;
  for (const auto& v : *geteilte) {
    const auto* ews = std::get_if<api::Verbindung::Ews>(&v.wert);
    if (!ews) continue;
    auto griff = waechter_spawnen(g.verzeichnis, ews->konto, ews->server, ews->benutzer, kennwort, g);
    auto s = g.push_geteilt->sperren();
    if (!s) {
      loslassen(griff);
      continue;
    }
    (*s)->push_back(std::move(griff));
  }
}

}  // namespace korbel
