#include "shell/konten/zubehoerlauf.hpp"

#include <condition_variable>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "shell/befehle/mail_rahmen.hpp"

namespace korbel::zubehoer {

void Stand::gespiegelt(const std::string& konto, Zeitpunkt wann) {
  std::lock_guard l(sperre_);
  zuletzt_[konto] = wann;
}

bool Stand::faellig(const std::string& konto, Zeitpunkt jetzt, std::chrono::milliseconds abstand) const {
  std::lock_guard l(sperre_);
  auto it = zuletzt_.find(konto);
  return it == zuletzt_.end() || jetzt - it->second >= abstand;
}

Stand& stand() {
  // Never destroyed: the thread may still ask while the process ends.
  static Stand* s = new Stand();
  return *s;
}

std::size_t durchgang(Kern& kern, Stand& stand, std::chrono::milliseconds abstand,
                      std::atomic<std::uint64_t>* aenderungen) {
  std::vector<std::string> konten;
  {
    auto k = kern.sperren();
    if (!k) return 0;
    auto liste = (*k)->konten();
    if (!liste) return 0;
    konten = std::move(*liste);
  }
  std::size_t gespiegelt = 0;
  for (const auto& konto : konten) {
    auto k = kern.sperren();
    if (!k) break;
    if (!stand.faellig(konto, std::chrono::steady_clock::now(), abstand)) continue;
    auto r = (*k)->sync_zubehoer(konto, befehle::mail::jetzt_ms());
    // A failed run is tried again after the same pause: an unreachable server is not asked every minute.
    stand.gespiegelt(konto, std::chrono::steady_clock::now());
    ++gespiegelt;
    if (r && aenderungen && r->kontakte + r->termine + r->aufgaben + r->notizen > 0) {
      aenderungen->fetch_add(1, std::memory_order_seq_cst);
    }
  }
  return gespiegelt;
}

void starten(std::shared_ptr<Kern> kern, std::shared_ptr<std::atomic<std::uint64_t>> aenderungen, Zeiten zeiten) {
  static std::once_flag einmal;
  std::call_once(einmal, [&] {
    static auto* faden = new std::jthread([kern, aenderungen, zeiten](std::stop_token halt) {
      std::mutex m;
      std::condition_variable_any cv;
      auto pause = zeiten.erster_blick;
      while (true) {
        {
          std::unique_lock sperre(m);
          cv.wait_for(sperre, halt, pause, [] { return false; });
          if (halt.stop_requested()) return;
        }
        durchgang(*kern, stand(), zeiten.abstand, aenderungen.get());
        pause = zeiten.blick;
      }
    });
    (void)faden;
  });
}

}  // namespace korbel::zubehoer
