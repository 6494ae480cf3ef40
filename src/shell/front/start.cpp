#include "shell/front/start.hpp"

#include <semaphore.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

#include "shell/front/browser.hpp"
#include "shell/front/dateien.hpp"
#include "shell/front/portwahl.hpp"

namespace korbel {

namespace {

sem_t ende_signal;

extern "C" void beim_signal(int) { sem_post(&ende_signal); }

}  // namespace

int browser_starten(Befehlsziel& ziel, const BrowserOptionen& optionen) {
  // The page's storage belongs to its origin: the same port each start keeps what the user set in the page.
  const bool merken = optionen.port == 0 && !optionen.portdatei.empty();
  const auto gemerkt = merken ? front::gemerkter_port(optionen.portdatei) : std::nullopt;
  auto front = front::BrowserFront::starten(ziel, front::eingebettete_oberflaeche(), gemerkt.value_or(optionen.port));
  // Taken by another program: that program now answers at the address the page's storage belongs to, so the page
  // moves for good to a free port, and the user is told why it starts afresh there.
  if (!front && gemerkt) {
    front = front::BrowserFront::starten(ziel, front::eingebettete_oberflaeche(), 0);
    if (front) {
      auto text = front::port_gewechselt(*gemerkt, (*front)->port());
      std::fprintf(stderr, "KORBEL: %s\n", text.c_str());
      if (optionen.hinweisen) optionen.hinweisen(std::move(text));
    }
  }
  if (front && merken && (*front)->port() != gemerkt) front::port_merken(optionen.portdatei, (*front)->port());
  if (!front) {
    std::fprintf(stderr, "KORBEL: %s\n", front.error().c_str());
    return 1;
  }
  if (optionen.eingerichtet) optionen.eingerichtet(**front);

  sem_init(&ende_signal, 0, 0);
  struct sigaction neu {};
  neu.sa_handler = beim_signal;
  sigemptyset(&neu.sa_mask);
  struct sigaction alt_int {
  }, alt_term{};
  sigaction(SIGINT, &neu, &alt_int);
  sigaction(SIGTERM, &neu, &alt_term);

  std::printf("KORBEL: %s\n", (*front)->adresse().c_str());
  std::fflush(stdout);
  while (sem_wait(&ende_signal) != 0 && errno == EINTR) {}
  // Calls under way finish and their pages get the answers before the bridge closes: a page told nothing, or told
  // the connection broke, would offer to send again a mail that is in the outbox. Later calls are refused.
  ziel.annahme_beenden(kAufrufeAbwarten);
  (*front)->antworten_abwarten(std::chrono::seconds(1));
  (*front)->stoppen();
  sigaction(SIGINT, &alt_int, nullptr);
  sigaction(SIGTERM, &alt_term, nullptr);
  return 0;
}

}  // namespace korbel
