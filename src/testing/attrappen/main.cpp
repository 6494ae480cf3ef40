// korbel_attrappen: a seeded fake Exchange server over HTTPS on 127.0.0.1 for live end-to-end tests of the whole
// program, a fake spam-filter relay and a seeded stand-in Microsoft 365 beside it. Prints one JSON line on standard
// output, {"ews", "ca", "adresse", "benutzer", "kennwort", "steuerung", "geteilt", "sendrik", "sendrikBrowser",
// "llm", "m365"} ("geteilt": a team mailbox the user may open; "ca": one file trusting every server;
// "sendrikBrowser": a stand-in browser for the relay sign-in; "m365": {"graph", "identitaet", "steuerung",
// "clientId", "adresse", "browser"}, the Graph base URL, the identity platform's host, their control server, the
// app registration and account to sign in with, and a stand-in browser for that sign-in), and serves until
// standard input closes or SIGTERM/SIGINT arrives. With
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

#include "testing/attrappen_m365.hpp"
#include "testing/attrappen_postfach.hpp"
#include "testing/fake_ews.hpp"
#include "testing/fake_identitaet.hpp"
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

  // Microsoft 365: the Graph server takes the access token the identity platform issues.
  korbel_testing::FakeGraph graph;
  korbel_testing::attrappen_m365_fuellen(graph, jetzt);
  auto graph_steuerung = korbel_testing::m365_steuerung_starten(graph);
  korbel_testing::FakeIdentitaet identitaet{korbel_testing::attrappen_m365_client_id};
  identitaet.zugangs_token(graph.optionen().token);
  identitaet.claims(nlohmann::json{{"preferred_username", korbel_testing::attrappen_m365_adresse}}.dump());

  korbel_testing::FakeSendrik sendrik;
  const auto ordner = std::filesystem::path(sendrik.ca_datei()).parent_path();
  const auto ca = ordner / "alle.pem";
  {
    std::ofstream alle(ca);
    alle << std::ifstream(ews.ca_datei()).rdbuf() << std::ifstream(sendrik.ca_datei()).rdbuf()
         << std::ifstream(graph.ca_datei()).rdbuf() << std::ifstream(identitaet.ca_datei()).rdbuf();
  }
  // The stand-in browser of the Microsoft 365 sign-in takes the URL as its one argument, as xdg-open does.
  const auto m365_browser = ordner / "m365-browser";
  {
    const auto befehl = identitaet.browserbefehl("/dev/null");
    std::ofstream skript(m365_browser);
    skript << "#!/bin/sh\nexec '" << befehl[0] << "' '" << befehl[1] << "' '" << befehl[2] << "' \"$1\"\n";
  }
  std::filesystem::permissions(m365_browser, std::filesystem::perms::owner_all);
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
                                {"llm", llm.basis_url()},
                                {"m365",
                                 {{"graph", graph.basis_url()},
                                  {"identitaet", identitaet.host()},
                                  {"steuerung", graph_steuerung->url()},
                                  {"clientId", korbel_testing::attrappen_m365_client_id},
                                  {"adresse", korbel_testing::attrappen_m365_adresse},
                                  {"browser", m365_browser.string()}}}};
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
