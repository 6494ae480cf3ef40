// korbel_attrappen: a seeded fake Exchange server over HTTPS on 127.0.0.1 for live end-to-end tests of the whole
// program, and a fake spam-filter relay beside it. Prints one JSON line on standard output, {"ews", "ca",
// "adresse", "benutzer", "kennwort", "steuerung", "geteilt", "sendrik", "sendrikBrowser", "llm"} ("geteilt": a team
// mailbox the user may open; "ca": one file trusting both servers; "sendrikBrowser": a stand-in browser for the
// relay sign-in), and serves until standard input closes or SIGTERM/SIGINT arrives. With
// KORBEL_ATTRAPPEN_SENDRIK=anmelden a relay sign-in is stored in the session's keychain first, as if the user had
// signed in on an earlier day.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "testing/attrappen_postfach.hpp"
#include "testing/fake_ews.hpp"
#include "testing/fake_llm.hpp"
#include "testing/fake_sendrik.hpp"
#include "plattform/schluesselbund.hpp"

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

  korbel_testing::FakeSendrik sendrik;
  const auto ca = std::filesystem::path(sendrik.ca_datei()).parent_path() / "alle.pem";
  {
    std::ofstream alle(ca);
    alle << std::ifstream(ews.ca_datei()).rdbuf() << std::ifstream(sendrik.ca_datei()).rdbuf();
  }
  if (const char* w = std::getenv("KORBEL_ATTRAPPEN_SENDRIK"); w != nullptr && std::string_view(w) == "anmelden") {
    const auto bis = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::days(30);
    nlohmann::ordered_json zugang;
    zugang["server"] = sendrik.basis();
    zugang["refresh"] = sendrik.refresh_ausgeben();
    zugang["until"] = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", bis);
    auto gespeichert =
        korbel_plattform::schluesselbund::secret_service()->schreiben("KORBEL Sendrik", "connection", zugang.dump());
    if (!gespeichert) {
      std::fprintf(stderr, "korbel_attrappen: Sendrik-Anmeldung nicht gespeichert: %s\n",
                   gespeichert.error().text().c_str());
      return 1;
    }
  }

  const nlohmann::json zeile = {{"ews", ews.url()},
                                {"ca", ca.string()},
                                {"adresse", o.adresse},
                                {"benutzer", o.benutzer},
                                {"kennwort", o.passwort},
                                {"steuerung", steuerung->url()},
                                {"geteilt", korbel_testing::attrappen_geteilt},
                                {"sendrik", sendrik.basis()},
                                {"sendrikBrowser", sendrik.browserbefehl().front()},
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
