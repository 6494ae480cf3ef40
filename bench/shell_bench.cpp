// Shell front-end benchmark. Starts the front-end test program (real front-ends before a stand-in
// dispatcher) and measures:
//   - browser: process start to the first answered command (secret link, cookie, one call),
//     then bridge round trips p50/p99 for a trivial command (sync_stand) and for `messages` with
//     10,000 rows, over one keep-alive connection;
//   - desktop under Xvfb: process start to the main window's page loaded, and the same round trips
//     through the page's script-message bridge, timed in the page.
//
//   shell_bench [PROGRAMM]   (default: the korbel_probe of this build)
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Uhr = std::chrono::steady_clock;

double ms_seit(Uhr::time_point t) { return std::chrono::duration<double, std::milli>(Uhr::now() - t).count(); }

void runden(httplib::Client& c, const httplib::Headers& kopf, const char* befehl, int n) {
  std::vector<double> t;
  const std::string rumpf = std::string(R"({"cmd":")") + befehl + R"(","args":{}})";
  std::size_t groesse = 0;
  for (int i = 0; i < n; ++i) {
    const auto a = Uhr::now();
    auto r = c.Post("/__korbel/aufruf", kopf, rumpf, "application/json");
    t.push_back(ms_seit(a));
    if (!r || r->status != 200) {
      std::fprintf(stderr, "Aufruf %s scheiterte\n", befehl);
      return;
    }
    groesse = r->body.size();
  }
  std::ranges::sort(t);
  std::printf("browser %s x%d (%zu B): p50 %.2f ms, p99 %.2f ms\n", befehl, n, groesse, t[t.size() / 2],
              t[std::min(t.size() - 1, t.size() * 99 / 100)]);
}

int browser(const std::string& programm) {
  const auto beginn = Uhr::now();
  int rohr[2];
  if (pipe(rohr) != 0) return 1;
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  posix_spawn_file_actions_adddup2(&aktionen, rohr[1], 1);
  posix_spawn_file_actions_addclose(&aktionen, rohr[0]);
  std::string p = programm, art = "--browser";
  char* argv[] = {p.data(), art.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, p.c_str(), &aktionen, nullptr, argv, environ) != 0) return 1;
  posix_spawn_file_actions_destroy(&aktionen);
  close(rohr[1]);
  FILE* kind = fdopen(rohr[0], "r");
  char zeile[256] = {};
  if (std::fgets(zeile, sizeof zeile, kind) == nullptr) return 1;
  const std::string adresse = std::string(zeile).substr(8, std::string(zeile).find('\n') - 8);
  const auto port_anfang = adresse.find(':', 5) + 1;
  const int port = std::stoi(adresse.substr(port_anfang));
  const std::string schluessel = adresse.substr(adresse.find('=') + 1);
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  const httplib::Headers kopf{{"Cookie", "korbel_sitzung=" + schluessel},
                              {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
  auto anmeldung = c.Get("/?schluessel=" + schluessel);
  auto erste = c.Post("/__korbel/aufruf", kopf, R"({"cmd":"sync_stand","args":{}})", "application/json");
  const double bis_erste = ms_seit(beginn);
  if (!anmeldung || !erste || erste->status != 200) return 1;
  std::printf("browser: start to first answered command %.1f ms\n", bis_erste);
  runden(c, kopf, "sync_stand", 5000);
  runden(c, kopf, "messages", 50);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::fclose(kind);
  return 0;
}

int desktop(const std::string& programm) {
  const auto beginn = Uhr::now();
  const std::string befehl = "xvfb-run -a -s '-screen 0 1920x1200x24' " + programm + " --messen /tmp/shell_bench.png";
  FILE* kind = popen(befehl.c_str(), "r");
  if (kind == nullptr) return 1;
  char zeile[512];
  while (std::fgets(zeile, sizeof zeile, kind) != nullptr) {
    std::string z = zeile;
    if (z.find(" nach ") != std::string::npos) {
      z.pop_back();
      std::printf("desktop: %s after the program started (%.0f ms with Xvfb start)\n",
                  z.substr(z.find(':') + 2).c_str(), ms_seit(beginn));
    } else {
      std::printf("desktop %s", z.substr(z.find(':') + 2).c_str());
    }
  }
  return pclose(kind) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string programm = argc > 1 ? argv[1] : KORBEL_PROBE;
  const int b = browser(programm);
  const int d = desktop(programm);
  return b != 0 || d != 0 ? 1 : 0;
}
