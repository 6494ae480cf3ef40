// Comparison benchmark: the same N synthetic messages as a maildir indexed by `notmuch new`, and as an Exchange
// mailbox (the fake server) through our first account synchronisation (store, full-text index, embedding queue).
// Both in one run; prints both rates and how many times faster we are.
//
// The fake server runs in a child process of its own, so our figures hold our side only (its CPU time is shown
// apart and, as a second figure, taken off our wall time). Our peak resident memory is the high-water mark of this process, which holds nothing else.
//
//   bench/vergleich_einrichten   (once, as root: installs Debian's notmuch)
//   vergleich [N] [ORDNER] [nur-wir]   (N defaults to 20000, spread over ORDNER folders, default 5; with
//                                      "nur-wir" only our side runs, e.g. to watch memory at several sizes)
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api.hpp"
#include "core/backend.hpp"
#include "ews/backend.hpp"
#include "ews/transport.hpp"
#include "synthetisch.hpp"
#include "sync/phasen.hpp"
#include "testing/fake_ews.hpp"
#include "testing/fake_ews_mime.hpp"

extern char** environ;

namespace {

using Uhr = std::chrono::steady_clock;
constexpr std::int64_t jetzt = 1'700'000'000'000;

double sekunden(Uhr::duration d) { return std::chrono::duration<double>(d).count(); }

// Peak resident memory of this process in MiB.
double spitze_mib() {
  std::ifstream status("/proc/self/status");
  std::string zeile;
  while (std::getline(status, zeile)) {
    if (zeile.rfind("VmHWM:", 0) == 0) return std::strtod(zeile.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

double cpu_sekunden(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// ---- notmuch ----

void maildir_schreiben(const std::filesystem::path& wurzel, std::size_t n) {
  for (const char* unter : {"cur", "new", "tmp"}) std::filesystem::create_directories(wurzel / unter);
  for (std::size_t i = 0; i < n; ++i) {
    korbel_testing::FakeNachricht m = bench::nachricht(i, jetzt);
    // The Message-ID is made of the id's first bytes: distinct ids, or notmuch takes all files as one message.
    char id[32];
    std::snprintf(id, sizeof id, "%012zu.bench", i);
    m.id = id;
    // Read messages carry the maildir flag S, as a mail client would have left them.
    const std::string name = "bench." + std::to_string(i) + ".korbel:2," + (m.gelesen ? "S" : "");
    std::ofstream aus(wurzel / "cur" / name, std::ios::binary);
    aus << korbel_testing::ews_mime::bauen(m);
  }
}

struct Messung {
  double sekunden = 0;
  double spitze_mib = 0;
  bool ok = false;
};

Messung notmuch_messen(const std::filesystem::path& arbeit, const std::filesystem::path& maildir) {
  const std::filesystem::path konfig = arbeit / "notmuch-config";
  {
    std::ofstream k(konfig);
    k << "[database]\npath=" << maildir.string()
      << "\n[user]\nname=Nutzer Beispiel\nprimary_email=nutzer@example.org\n"
         "[new]\ntags=unread;inbox;\nignore=\n[search]\nexclude_tags=\n[maildir]\nsynchronize_flags=true\n";
  }
  std::vector<std::string> umgebung = {"NOTMUCH_CONFIG=" + konfig.string(), "HOME=" + arbeit.string(),
                                       "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : umgebung) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = "notmuch", befehl = "new";
  char* argv[] = {prog.data(), befehl.data(), nullptr};

  Messung m;
  const auto start = Uhr::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "notmuch", nullptr, nullptr, argv, envp.data()) != 0) return m;
  int status = 0;
  rusage r{};
  if (wait4(pid, &status, 0, &r) != pid) return m;
  m.sekunden = sekunden(Uhr::now() - start);
  m.spitze_mib = static_cast<double>(r.ru_maxrss) / 1024.0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

// notmuch's figures are taken by a small helper forked at the start: a child's peak memory as wait4 reports it
// includes the memory of the process that started it (its high-water mark passes through fork and exec), so
// started from this process after our sync it would count our peak as notmuch's.
struct Messhelfer {
  pid_t pid = -1;
  int auftrag = -1;
  int antwort = -1;
};

bool alles_schreiben(int fd, const void* daten, std::size_t laenge) {
  const char* p = static_cast<const char*>(daten);
  while (laenge > 0) {
    const ssize_t n = write(fd, p, laenge);
    if (n <= 0) return false;
    p += n;
    laenge -= static_cast<std::size_t>(n);
  }
  return true;
}

bool alles_lesen(int fd, void* daten, std::size_t laenge) {
  char* p = static_cast<char*>(daten);
  while (laenge > 0) {
    const ssize_t n = read(fd, p, laenge);
    if (n <= 0) return false;
    p += n;
    laenge -= static_cast<std::size_t>(n);
  }
  return true;
}

bool text_schreiben(int fd, const std::string& text) {
  const std::uint64_t laenge = text.size();
  return alles_schreiben(fd, &laenge, sizeof laenge) && alles_schreiben(fd, text.data(), text.size());
}

std::optional<std::string> text_lesen(int fd) {
  std::uint64_t laenge = 0;
  if (!alles_lesen(fd, &laenge, sizeof laenge)) return std::nullopt;
  std::string text(laenge, '\0');
  if (!alles_lesen(fd, text.data(), text.size())) return std::nullopt;
  return text;
}

Messhelfer messhelfer_starten() {
  int auftrag[2];
  int antwort[2];
  if (pipe(auftrag) != 0 || pipe(antwort) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(auftrag[1]);
    close(antwort[0]);
    // Each order: the working directory and the maildir; each answer: the measurement.
    while (true) {
      const auto arbeit = text_lesen(auftrag[0]);
      const auto maildir = arbeit ? text_lesen(auftrag[0]) : std::nullopt;
      if (!maildir) break;
      const Messung m = notmuch_messen(*arbeit, *maildir);
      if (!alles_schreiben(antwort[1], &m, sizeof m)) break;
    }
    _exit(0);
  }
  close(auftrag[0]);
  close(antwort[1]);
  return {pid, auftrag[1], antwort[0]};
}

Messung notmuch_im_helfer(const Messhelfer& h, const std::filesystem::path& arbeit,
                          const std::filesystem::path& maildir) {
  Messung m;
  if (!text_schreiben(h.auftrag, arbeit.string()) || !text_schreiben(h.auftrag, maildir.string()) ||
      !alles_lesen(h.antwort, &m, sizeof m)) {
    return Messung{};
  }
  return m;
}

// ---- the fake server in its own process ----

struct Server {
  pid_t pid = -1;
  int halt = -1;  // closing it tells the child to end
  std::string url;
  double fuell_cpu = 0;  // CPU seconds the child spent filling the server
};

// Starts the child, which fills the server and writes its address to the pipe once it serves.
Server server_starten(std::size_t n, std::size_t ordner_zahl) {
  int adresse[2];
  int halt[2];
  if (pipe(adresse) != 0 || pipe(halt) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(adresse[0]);
    close(halt[1]);
    // The test server's threads free large compression buffers for every answer; glibc would hand them back to the
    // kernel each time, which costs more than the answer. The server's allocator keeps them.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    {
      korbel_testing::FakeEws server;
      std::vector<std::string> ordner = {server.ordner_id("inbox")};
      for (std::size_t i = 1; i < ordner_zahl; ++i) {
        ordner.push_back(server.ordner_anlegen(ordner.front(), "Ablage " + std::to_string(i)));
      }
      for (std::size_t i = 0; i < n; ++i) {
        server.nachricht_ablegen(ordner[i % ordner.size()], bench::nachricht(i, jetzt), false);
      }
      rusage befuellt{};
      getrusage(RUSAGE_SELF, &befuellt);
      const std::string url = server.url() + " " + std::to_string(cpu_sekunden(befuellt)) + "\n";
      (void)!write(adresse[1], url.data(), url.size());
      close(adresse[1]);
      char c;
      while (read(halt[0], &c, 1) > 0) {}
    }
    _exit(0);
  }
  close(adresse[1]);
  close(halt[0]);
  Server s{pid, halt[1], {}};
  char c;
  std::string zeile;
  while (read(adresse[0], &c, 1) == 1 && c != '\n') zeile += c;
  close(adresse[0]);
  if (const auto leer = zeile.find(' '); leer != std::string::npos) {
    s.url = zeile.substr(0, leer);
    s.fuell_cpu = std::strtod(zeile.c_str() + leer + 1, nullptr);
  }
  return s;
}

struct Sync {
  Messung messung;
  std::uint64_t nachrichten = 0;
};

Sync synchronisieren(const std::string& url, const std::filesystem::path& daten, std::size_t n) {
  const korbel_testing::FakeEws::Optionen zugang;
  auto uebergang = korbel_ews::transport::HttpUebergang::neu(url, zugang.benutzer, zugang.passwort);
  auto kern = korbel_app::api::Api::mit_backend(
      daten,
      std::make_unique<korbel_core::backend::Geteilt>(korbel_ews::backend::EwsBackend::neu(uebergang, zugang.adresse)),
      zugang.adresse, zugang.adresse);
  Sync s;
  if (!kern) {
    std::fprintf(stderr, "Kern nicht baubar: %s\n", kern.error().text().c_str());
    return s;
  }
  korbel_sync::phasen::zuruecksetzen();
  const auto start = Uhr::now();
  // One run reads at most 1000 pages per folder; a larger folder is completed by the runs after it.
  while (s.nachrichten < n) {
    auto r = kern->sync_now(jetzt);
    if (!r) {
      std::fprintf(stderr, "Abgleich fehlgeschlagen: %s\n", r.error().text().c_str());
      return s;
    }
    if (r->upserted == 0) break;
    s.nachrichten += r->upserted;
  }
  s.messung.sekunden = sekunden(Uhr::now() - start);
  s.messung.spitze_mib = spitze_mib();
  s.messung.ok = s.nachrichten == n;
  const auto t = korbel_sync::phasen::stand();
  std::printf("  Phasen: Server-Aufrufe %.1f s, Speichern %.1f s, Volltextindex %.1f s, Einbettung %.1f s\n",
              static_cast<double>(t[0]) / 1e9, static_cast<double>(t[1]) / 1e9, static_cast<double>(t[2]) / 1e9,
              static_cast<double>(t[3]) / 1e9);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line at once, also into a log file during a long run
  std::size_t n = 20000;
  std::size_t ordner = 5;
  if (argc > 1) n = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
  if (argc > 2) ordner = std::max<std::size_t>(1, static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10)));
  const bool nur_wir = argc > 3 && std::string_view(argv[3]) == "nur-wir";

  // Started before this process has any thread, so the fork copies nothing but memory; the helper while this
  // process is still small.
  const Messhelfer helfer = messhelfer_starten();
  Server server = server_starten(n, ordner);
  if (server.url.empty()) {
    std::fprintf(stderr, "Der Testserver startet nicht.\n");
    return 1;
  }

  bench::Verzeichnis arbeit("korbel-vergleich");
  const std::filesystem::path maildir = arbeit.pfad() / "maildir";
  Messung nm{.sekunden = 0, .spitze_mib = 0, .ok = true};
  if (!nur_wir) {
    const auto schreiben = Uhr::now();
    maildir_schreiben(maildir, n);
    std::printf("Maildir: %zu Nachrichten in %.1f s geschrieben\n", n, sekunden(Uhr::now() - schreiben));
    nm = notmuch_im_helfer(helfer, arbeit.pfad(), maildir);
  }
  if (!nm.ok) {
    std::fprintf(stderr, "notmuch new lief nicht (bench/vergleich_einrichten installiert es).\n");
    return 1;
  }
  if (!nur_wir) {
    std::printf("notmuch new:      %zu Nachrichten in %7.2f s = %6.0f Nachrichten/s, Spitze %.0f MiB\n", n, nm.sekunden,
                static_cast<double>(n) / nm.sekunden, nm.spitze_mib);
  }

  std::printf("Erster Abgleich (Testserver im eigenen Prozess, nicht mitgezählt):\n");
  const Sync wir = synchronisieren(server.url, arbeit.pfad() / "korbel", n);
  close(server.halt);
  close(helfer.auftrag);
  if (helfer.pid > 0) waitpid(helfer.pid, nullptr, 0);
  int status = 0;
  rusage server_r{};
  wait4(server.pid, &status, 0, &server_r);
  if (!wir.messung.ok) {
    std::fprintf(stderr, "Abgleich unvollständig: %llu von %zu Nachrichten.\n",
                 static_cast<unsigned long long>(wir.nachrichten), n);
    return 1;
  }
  std::printf("KORBEL-Abgleich:  %zu Nachrichten in %7.2f s = %6.0f Nachrichten/s, Spitze %.0f MiB\n", n,
              wir.messung.sekunden, static_cast<double>(n) / wir.messung.sekunden, wir.messung.spitze_mib);
  // The server's CPU time while answering, taken off our wall time: an upper bound of the time we waited for it.
  const double server_cpu = std::max(0.0, cpu_sekunden(server_r) - server.fuell_cpu);
  const double ohne_server = std::max(0.001, wir.messung.sekunden - server_cpu);
  std::printf(
      "  Testserver: %.1f s Rechenzeit beim Antworten (im eigenen Prozess); ohne sie %.2f s = %.0f "
      "Nachrichten/s\n",
      server_cpu, ohne_server, static_cast<double>(n) / ohne_server);
  if (nur_wir) return 0;
  std::printf(
      "Verhältnis (Wanduhr, Server im eigenen Prozess): KORBEL ist %.2f-mal so schnell wie notmuch "
      "(Ziel: mindestens 2)\n",
      nm.sekunden / wir.messung.sekunden);
  std::printf("Verhältnis (Serverzeit abgezogen, obere Schranke): KORBEL ist %.2f-mal so schnell wie notmuch\n",
              nm.sekunden / ohne_server);
  return 0;
}
