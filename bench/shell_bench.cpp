// Shell front-end benchmark. Starts the front-end test program (real front-ends before a stand-in
// dispatcher) and measures:
//   - browser: process start to the first answered command (secret link, then the secret from its redirect in
//     each call's header as the page sends it, one call),
//     then bridge round trips p50/p99 for a trivial command (sync_stand) and for `messages` with
//     10,000 rows, over one keep-alive connection;
//   - desktop under Xvfb: process start to the main window's page loaded, and the same round trips
//     through the page's script-message bridge, timed in the page;
//   - the real dispatcher over a fresh korbel.db with a 10,000-message folder: `messages` p50/p99 through the
//     dispatcher alone and through the real browser front-end in this process (one keep-alive connection).
//
//   shell_bench [PROGRAMM]   (default: the korbel_probe of this build)
//
// A part that fails says why on standard error; every program the bench starts is ended with it.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/sicht/leser.hpp"
#include "shell/app_state.hpp"
#include "shell/front/browser.hpp"
#include "shell/front/dateien.hpp"
#include "shell/laufzeit.hpp"
#include "shell/verteiler.hpp"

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

// The processes this bench started and has not ended yet (process group ids), for the signal handler.
constexpr int kinder_hoechstens = 4;
std::atomic<pid_t> kinder[kinder_hoechstens];

void kinder_beenden(int sig) {
  for (auto& k : kinder) {
    const pid_t p = k.exchange(0);
    if (p > 0) ::kill(-p, SIGTERM);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// A program started in a process group of its own with its standard output on a pipe. It is ended (the whole group,
// first asked, then forced) when this object goes, and when the bench is interrupted; should the bench die
// without a word, the kernel tells the program (PR_SET_PDEATHSIG).
class Kind {
 public:
  explicit Kind(std::vector<std::string> argv) {
    int rohr[2];
    if (::pipe2(rohr, O_CLOEXEC) != 0) {
      fehler_ = std::strerror(errno);
      return;
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t eltern = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != eltern) ::_exit(127);
      ::dup2(rohr[1], 1);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(rohr[1]);
    if (pid_ < 0) {
      fehler_ = std::strerror(errno);
      ::close(rohr[0]);
      return;
    }
    ::setpgid(pid_, pid_);
    for (auto& k : kinder) {
      pid_t frei = 0;
      if (k.compare_exchange_strong(frei, pid_)) break;
    }
    ausgabe_ = ::fdopen(rohr[0], "r");
  }
  Kind(const Kind&) = delete;
  Kind& operator=(const Kind&) = delete;
  ~Kind() {
    if (ausgabe_ != nullptr) std::fclose(ausgabe_);
    if (pid_ <= 0) return;
    for (auto& k : kinder) {
      pid_t meins = pid_;
      k.compare_exchange_strong(meins, 0);
    }
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // Why it did not start; empty when it did.
  const std::string& fehler() const { return fehler_; }
  // The next line of its output without the line end; none at its end.
  std::optional<std::string> zeile() {
    if (ausgabe_ == nullptr) return std::nullopt;
    char puffer[512];
    if (std::fgets(puffer, sizeof puffer, ausgabe_) == nullptr) return std::nullopt;
    std::string z = puffer;
    while (!z.empty() && (z.back() == '\n' || z.back() == '\r')) z.pop_back();
    return z;
  }
  // Waits for its end: 0 for a clean exit, otherwise nonzero.
  int abwarten() {
    if (ausgabe_ != nullptr) {
      std::fclose(ausgabe_);
      ausgabe_ = nullptr;
    }
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return 1;
    for (auto& k : kinder) {
      pid_t meins = pid_;
      k.compare_exchange_strong(meins, 0);
    }
    pid_ = 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
  }

 private:
  pid_t pid_ = -1;
  FILE* ausgabe_ = nullptr;
  std::string fehler_;
};

int scheitern(const std::string& teil, const std::string& warum) {
  std::fprintf(stderr, "shell_bench %s: %s\n", teil.c_str(), warum.c_str());
  return 1;
}

std::string antwort_text(const httplib::Result& r) {
  if (!r) return "keine Antwort (" + httplib::to_string(r.error()) + ")";
  return "HTTP " + std::to_string(r->status) + " " + r->body.substr(0, 200);
}

bool runden(httplib::Client& c, const httplib::Headers& kopf, const char* befehl, int n) {
  std::vector<double> t;
  const std::string rumpf = std::string(R"({"cmd":")") + befehl + R"(","args":{}})";
  std::size_t groesse = 0;
  for (int i = 0; i < n; ++i) {
    const auto a = Uhr::now();
    auto r = c.Post("/__korbel/aufruf", kopf, rumpf, "application/json");
    t.push_back(ms_seit(a));
    if (!r || r->status != 200) {
      scheitern("browser", fmt::format("Aufruf {} scheiterte: {}", befehl, antwort_text(r)));
      return false;
    }
    groesse = r->body.size();
  }
  std::ranges::sort(t);
  std::printf("browser %s x%d (%zu B): p50 %.2f ms, p99 %.2f ms\n", befehl, n, groesse, t[t.size() / 2],
              t[std::min(t.size() - 1, t.size() * 99 / 100)]);
  return true;
}

// The secret a page takes from the sign-in link's redirect: its address's fragment "#schluessel=…".
std::optional<std::string> schluessel_aus_umleitung(const std::string& ziel) {
  const auto anfang = ziel.find("schluessel=");
  if (anfang == std::string::npos) return std::nullopt;
  const auto wert = ziel.substr(anfang + 11);
  return wert.substr(0, wert.find('&'));
}

int browser(const std::string& programm) {
  const auto beginn = Uhr::now();
  Kind probe({programm, "--browser"});
  if (!probe.fehler().empty()) return scheitern("browser", programm + " startet nicht: " + probe.fehler());
  // "KORBEL: http://127.0.0.1:PORT/?schluessel=…"
  const auto zeile = probe.zeile();
  if (!zeile) return scheitern("browser", programm + " --browser endete, ohne eine Adresse zu nennen");
  const std::string_view praefix = "KORBEL: http://127.0.0.1:";
  if (!zeile->starts_with(praefix)) return scheitern("browser", "unerwartete erste Zeile: " + *zeile);
  const std::string rest = zeile->substr(praefix.size());
  const int port = std::atoi(rest.c_str());
  const auto pfad = rest.find('/');
  if (port <= 0 || pfad == std::string::npos) return scheitern("browser", "keine Adresse in: " + *zeile);
  const std::string herkunft = "http://127.0.0.1:" + std::to_string(port);
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  // As the page does: the sign-in link sets the cookie and hands the secret over in the redirect's fragment;
  // every call then carries it in its header.
  auto anmeldung = c.Get(rest.substr(pfad));
  if (!anmeldung || anmeldung->status / 100 != 3) {
    return scheitern("browser", "Anmeldelink nicht angenommen: " + antwort_text(anmeldung));
  }
  const auto schluessel = schluessel_aus_umleitung(anmeldung->get_header_value("Location"));
  if (!schluessel) {
    return scheitern("browser", "die Umleitung nennt kein Geheimnis: " + anmeldung->get_header_value("Location"));
  }
  httplib::Headers kopf{{"X-Korbel-Schluessel", *schluessel}, {"Origin", herkunft}};
  if (const auto keks = anmeldung->get_header_value("Set-Cookie"); !keks.empty()) {
    kopf.emplace("Cookie", keks.substr(0, keks.find(';')));
  }
  auto erste = c.Post("/__korbel/aufruf", kopf, R"({"cmd":"sync_stand","args":{}})", "application/json");
  const double bis_erste = ms_seit(beginn);
  if (!erste || erste->status != 200) return scheitern("browser", "erster Aufruf scheiterte: " + antwort_text(erste));
  std::printf("browser: start to first answered command %.1f ms\n", bis_erste);
  if (!runden(c, kopf, "sync_stand", 5000) || !runden(c, kopf, "messages", 50)) return 1;
  return 0;
}

int desktop(const std::string& programm) {
  const auto beginn = Uhr::now();
  Kind kind({"/bin/sh", "-c",
             "exec xvfb-run -a -s '-screen 0 1920x1200x24' '" + programm + "' --messen /tmp/shell_bench.png"});
  if (!kind.fehler().empty()) return scheitern("desktop", "xvfb-run startet nicht: " + kind.fehler());
  while (auto z = kind.zeile()) {
    if (z->find(" nach ") != std::string::npos) {
      std::printf("desktop: %s after the program started (%.0f ms with Xvfb start)\n",
                  z->substr(z->find(':') + 2).c_str(), ms_seit(beginn));
    } else {
      std::printf("desktop %s\n", z->substr(std::min(z->size(), z->find(':') + 2)).c_str());
    }
  }
  if (kind.abwarten() != 0) return scheitern("desktop", programm + " --messen unter xvfb-run endete mit einem Fehler");
  return 0;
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
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, kinder_beenden);
  const std::string programm = argc > 1 ? argv[1] : KORBEL_PROBE;
  const int b = browser(programm);
  const int d = desktop(programm);
  const int e = echter_verteiler();
  return b != 0 || d != 0 || e != 0 ? 1 : 0;
}
