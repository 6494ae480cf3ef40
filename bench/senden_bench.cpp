// Send benchmark: a mail with one 25 MB attachment through the dispatcher, as the UI sends it (the attachment in
// Base64 inside the JSON arguments), on a fresh korbel.db with a core over a fake mailbox (no network). Per round:
//   - `senden`: time to the answer and the growth of the peak resident size over the size before the call;
//   - the replay: time until the outbox handed the mail to the server, and the peak growth of the whole round;
//   - `postausgang` with the entry still queued (a failed first attempt): time to the answer.
// The goal: the answer within 1 s and under 100 MB above the size before the call. Only the first round's peak is
// the call's own: the later ones start from a heap that kept the earlier rounds' freed memory.
//
//   senden_bench [ROUNDS]
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/mime.hpp"
#include "bank.hpp"
#include "testing/fake_backend.hpp"

namespace {

using Uhr = std::chrono::steady_clock;

double ms_seit(Uhr::time_point t) { return std::chrono::duration<double, std::milli>(Uhr::now() - t).count(); }

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
long status_kb(std::string_view feld) {
  std::ifstream f("/proc/self/status");
  std::string zeile;
  while (std::getline(f, zeile)) {
    if (zeile.starts_with(feld) && zeile.size() > feld.size() && zeile[feld.size()] == ':')
      return std::atol(zeile.c_str() + feld.size() + 1);
  }
  return 0;
}

// CPU time of the whole process (every thread) in milliseconds: the wall time on a loaded machine says little.
double cpu_ms() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

// Sets the peak resident size back to the current size, so the next peak is this step's own.
void spitze_zuruecksetzen() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string argumente_mit_anhang(std::size_t groesse, std::mt19937& zufall) {
  std::string daten(groesse, '\0');
  for (auto& c : daten) c = static_cast<char>(zufall());
  return R"({"an":["bea@x.de"],"betreff":"Großer Anhang","html":"<p>Hallo</p>",)"
         R"("anhaenge":[{"name":"gross.bin","art":"application/octet-stream","daten":")" +
         korbel_app::mime::b64(daten) + R"("}]})";
}

}  // namespace

int main(int argc, char** argv) {
  const int runden = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const auto verzeichnis = bench::neues_verzeichnis("korbel-senden");
  if (!verzeichnis) return 1;
  const std::filesystem::path& dir = *verzeichnis;
  const std::string konto = "ich@firma.de";
  {
    auto fake = std::make_shared<korbel_testing::FakeBackend>();
    korbel::AppState s;
    if (!bench::ueber_attrappe(s, dir, konto, fake)) return 1;
    bench::Bank bank(s);
    std::mt19937 zufall(42);

    for (int runde = 0; runde < runden; ++runde) {
      auto argumente = argumente_mit_anhang(25u * 1024 * 1024, zufall);
      const double argumente_mb = static_cast<double>(argumente.size()) / (1024 * 1024);
      spitze_zuruecksetzen();
      const long vorher = status_kb("VmRSS");
      const double cpu_vorher = cpu_ms();
      const auto t = Uhr::now();
      const auto a = bank.rufen("senden", std::move(argumente));
      const double antwort_ms = ms_seit(t);
      const double antwort_cpu = cpu_ms() - cpu_vorher;
      const long antwort_spitze = status_kb("VmHWM");
      bank.abwarten();
      const double hinaus_ms = ms_seit(t);
      const long runde_spitze = status_kb("VmHWM");
      const double runde_cpu = cpu_ms() - cpu_vorher;
      std::printf(
          "round %d, senden 25 MB (%.1f MB of arguments): answer %.0f ms (%.0f ms CPU, %s), peak +%ld MB; handed to "
          "the server after %.0f ms (%.0f ms CPU, %zu sent), round peak +%ld MB\n",
          runde + 1, argumente_mb, antwort_ms, antwort_cpu, a.ok ? "ok" : a.json.c_str(),
          (antwort_spitze - vorher) / 1024, hinaus_ms, runde_cpu, fake->angewandt().size(),
          (runde_spitze - vorher) / 1024);
    }

    // An entry that stays queued: its first attempt fails, and the outbox view reads it.
    fake->fehler_einreihen("apply", korbel_core::error::Error::network("Netz weg"));
    (void)bank.rufen("senden", argumente_mit_anhang(25u * 1024 * 1024, zufall));
    bank.abwarten();
    spitze_zuruecksetzen();
    const long vorher = status_kb("VmRSS");
    const double cpu_vorher = cpu_ms();
    const auto t = Uhr::now();
    const auto liste = bank.rufen("postausgang", "{}");
    std::printf("postausgang with a queued 25 MB mail: %.0f ms (%.0f ms CPU, %zu bytes), peak +%ld MB\n", ms_seit(t),
                cpu_ms() - cpu_vorher, liste.json.size(), (status_kb("VmHWM") - vorher) / 1024);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
