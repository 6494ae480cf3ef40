// korbel_attrappen: a seeded fake Exchange server over HTTPS on 127.0.0.1 for live end-to-end tests of the whole
// program. Prints one JSON line on standard output, {"ews", "ca", "adresse", "benutzer", "kennwort", "steuerung",
// "geteilt"} ("geteilt": a team mailbox the user may open), and serves until standard input closes or SIGTERM/SIGINT
// arrives.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "testing/attrappen_postfach.hpp"
#include "testing/fake_ews.hpp"
#include "testing/fake_llm.hpp"

int main() {
  sigset_t signale;
  sigemptyset(&signale);
  sigaddset(&signale, SIGTERM);
  sigaddset(&signale, SIGINT);
  // Blocked before any thread starts, so that every server thread inherits the mask and only sigtimedwait sees them.
  pthread_sigmask(SIG_BLOCK, &signale, nullptr);

  korbel_testing::FakeEws::Optionen o;
  o.adresse = korbel_testing::attrappen_adresse;
  o.benutzer = korbel_testing::attrappen_benutzer;
  o.passwort = korbel_testing::attrappen_kennwort;
  o.anzeigename = "Anna Berger";
  o.tls = true;
  korbel_testing::FakeEws ews(o);
  const auto jetzt =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  korbel_testing::attrappen_fuellen(ews, jetzt);
  // A chat-completions endpoint for the agent, scripted through the control server.
  korbel_testing::FakeLlm llm;
  auto steuerung = korbel_testing::steuerung_starten(ews, &llm);

  const nlohmann::json zeile = {{"ews", ews.url()},
                                {"ca", ews.ca_datei()},
                                {"adresse", o.adresse},
                                {"benutzer", o.benutzer},
                                {"kennwort", o.passwort},
                                {"steuerung", steuerung->url()},
                                {"geteilt", korbel_testing::attrappen_geteilt},
                                {"llm", llm.basis_url()}};
  std::printf("%s\n", zeile.dump().c_str());
  std::fflush(stdout);

  timespec takt{0, 200'000'000};
  for (;;) {
    if (sigtimedwait(&signale, nullptr, &takt) > 0) break;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      char puffer[256];
      if (::read(STDIN_FILENO, puffer, sizeof puffer) <= 0) break;
    }
  }
  return 0;
}
