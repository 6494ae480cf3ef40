// Shell front-end benchmark. Starts the front-end test program (real front-ends before a stand-in
// dispatcher) and measures:
//   - browser: process start to the first answered command (secret link, cookie, one call),
//     then bridge round trips p50/p99 for a trivial command (sync_stand) and for `messages` with
//     10,000 rows, over one keep-alive connection;
//   - desktop under Xvfb: process start to the main window's page loaded, and the same round trips
//     through the page's script-message bridge, timed in the page;
//   - the real dispatcher over a fresh korbel.db with a 10,000-message folder: `messages` p50/p99 through the
//     dispatcher alone and through the real browser front-end in this process (one keep-alive connection).
//
//   shell_bench [PROGRAMM]   (default: the korbel_probe of this build)
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/sicht/leser.hpp"
#include "shell/app_state.hpp"
#include "shell/front/browser.hpp"
#include "shell/front/dateien.hpp"
#include "shell/laufzeit.hpp"
#include "shell/verteiler.hpp"

extern char** environ;

namespace {

using Uhr = std::chrono::steady_clock;

double ms_seit(Uhr::time_point t) { return std::chrono::duration<double, std::milli>(Uhr::now() - t).count(); }

struct Verteilung {
  double p50 = 0, p99 = 0;
};

Verteilung verteilung(std::vector<double> t) {
  std::ranges::sort(t);
  return {t[t.size() / 2], t[std::min(t.size() - 1, t.size() * 99 / 100)]};
}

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

// 10,000 messages in the folder INBOX of a fresh korbel.db in `dir`, with sender, subject and preview of a real size.
bool ordner_fuellen(const std::filesystem::path& dir, const std::string& konto) {
  auto leser = korbel_app::sicht::Leser::oeffnen(dir);
  if (!leser) return false;
  auto& store = leser->store();
  (void)store.ensure_account(konto, "Ich", konto, "ews");
  (void)store.set_meta("ms_konto", konto);
  (void)store.verbindung().skript("BEGIN");
  for (int i = 0; i < 10000; ++i) {
    korbel_core::model::Message m;
    m.id = korbel_core::ids::ItemId(fmt::format("AAMkAGI2TG93AAA{:06}", i));
    m.account = korbel_core::ids::AccountId(konto);
    m.folder = korbel_core::ids::FolderId("INBOX");
    m.from = korbel_core::model::Address{fmt::format("Absender {}", i % 97), fmt::format("a{}@example.org", i % 97)};
    m.subject = fmt::format("Angebot Halle Süd, Stand {}", i);
    m.received_at = 1765000000000LL - i * 60000LL;
    m.body_text = "Guten Tag, anbei der überarbeitete Stand der Unterlagen für die Besprechung am Donnerstag.";
    m.is_read = i % 3 != 0;
    (void)store.upsert_message(m);
  }
  return store.verbindung().skript("COMMIT").has_value();
}

int echter_verteiler() {
  std::string muster = (std::filesystem::temp_directory_path() / "korbel-shell-XXXXXX").string();
  if (::mkdtemp(muster.data()) == nullptr) return 1;
  const std::filesystem::path dir = muster;
  const std::string konto = "ich@example.org";
  int status = 1;
  if (ordner_fuellen(dir, konto)) {
    auto leser = korbel::Leser::oeffnen(dir);
    if (!leser) return 1;
    korbel::AppState s;
    s.leser = korbel::geteilt<korbel::Leser>(std::move(*leser));
    s.leser_hintergrund = s.leser;
    s.hinweis = korbel::geteilt<std::optional<std::string>>();
    s.stand = std::make_shared<std::atomic<std::uint64_t>>(0);
    korbel::Laufzeit laufzeit{4, 16};
    korbel::Verteiler verteiler(&s, laufzeit);
    const std::string args = R"({"folder":"INBOX"})";
    std::vector<double> t;
    std::size_t groesse = 0;
    for (int i = 0; i < 30; ++i) {
      std::promise<korbel::Antwort> p;
      const auto a = Uhr::now();
      verteiler.aufrufen(korbel::Aufruf{"main", "messages", args},
                         [&p](korbel::Antwort x) { p.set_value(std::move(x)); });
      groesse = p.get_future().get().json.size();
      t.push_back(ms_seit(a));
    }
    const auto allein = verteilung(t);
    std::printf("real dispatcher, messages (10,000 rows, %zu B): p50 %.1f ms, p99 %.1f ms\n", groesse, allein.p50,
                allein.p99);

    auto front = korbel::front::BrowserFront::starten(verteiler, korbel::front::eingebettete_oberflaeche());
    if (front) {
      httplib::Client c("127.0.0.1", (*front)->port());
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      const std::string herkunft = "http://127.0.0.1:" + std::to_string((*front)->port());
      const httplib::Headers kopf{{"Cookie", "korbel_sitzung=" + (*front)->schluessel()},
                                  {"X-Korbel-Schluessel", (*front)->schluessel()},
                                  {"Origin", herkunft}};
      const std::string rumpf = R"({"cmd":"messages","args":)" + args + "}";
      t.clear();
      for (int i = 0; i < 30; ++i) {
        const auto a = Uhr::now();
        auto r = c.Post("/__korbel/aufruf", kopf, rumpf, "application/json");
        t.push_back(ms_seit(a));
        if (!r || r->status != 200) break;
        groesse = r->body.size();
      }
      if (t.size() == 30) {
        const auto bruecke = verteilung(t);
        std::printf("real dispatcher through the browser front-end, messages (%zu B): p50 %.1f ms, p99 %.1f ms\n",
                    groesse, bruecke.p50, bruecke.p99);
        status = 0;
      }
      (*front)->stoppen();
    }
    laufzeit.abwarten();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}

int main(int argc, char** argv) {
  const std::string programm = argc > 1 ? argv[1] : KORBEL_PROBE;
  const int b = browser(programm);
  const int d = desktop(programm);
  const int e = echter_verteiler();
  return b != 0 || d != 0 || e != 0 ? 1 : 0;
}
