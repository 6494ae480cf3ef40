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
#include "testserver.hpp"
#include "sync/phasen.hpp"
#include "testing/fake_ews.hpp"
#include "testing/fake_ews_mime.hpp"

extern char** environ;

namespace {

using Uhr = std::chrono::steady_clock;
constexpr std::int64_t jetzt = 1'700'000'000'000;

double sekunden(Uhr::duration d) { return std::chrono::duration<double>(d).count(); }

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

struct Sync {
  Messung messung;
  std::uint64_t nachrichten = 0;
  double cpu = 0;       // CPU seconds of our process during the sync
  double ruhe_mib = 0;  // resident memory once the sync is over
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
  const double cpu_vorher = bench::eigene_cpu_sekunden();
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
  s.messung.spitze_mib = bench::speicher_mib("VmHWM");
  s.cpu = bench::eigene_cpu_sekunden() - cpu_vorher;
  s.ruhe_mib = bench::speicher_mib("VmRSS");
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
  bench::Server server = bench::server_starten([n, ordner](korbel_testing::FakeEws& s) {
    std::vector<std::string> ids = {s.ordner_id("inbox")};
    for (std::size_t i = 1; i < ordner; ++i)
      ids.push_back(s.ordner_anlegen(ids.front(), "Ablage " + std::to_string(i)));
    for (std::size_t i = 0; i < n; ++i) s.nachricht_ablegen(ids[i % ids.size()], bench::nachricht(i, jetzt), false);
  });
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
  const double server_cpu = server.beenden();
  close(helfer.auftrag);
  if (helfer.pid > 0) waitpid(helfer.pid, nullptr, 0);
  if (!wir.messung.ok) {
    std::fprintf(stderr, "Abgleich unvollständig: %llu von %zu Nachrichten.\n",
                 static_cast<unsigned long long>(wir.nachrichten), n);
    return 1;
  }
  std::printf("KORBEL-Abgleich:  %zu Nachrichten in %7.2f s = %6.0f Nachrichten/s, Spitze %.0f MiB\n", n,
              wir.messung.sekunden, static_cast<double>(n) / wir.messung.sekunden, wir.messung.spitze_mib);
  std::printf("  Rechenzeit des Clients %.1f s; danach belegt %.0f MiB\n", wir.cpu, wir.ruhe_mib);
  // The server's CPU time while answering, taken off our wall time: an upper bound of the time we waited for it.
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
