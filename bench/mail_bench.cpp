// Mail command benchmark: the commands as the UI calls them, through the dispatcher, on a fresh korbel.db with a
// core over a fake mailbox (no network):
//   1. `messages` of a 10,000-row folder among N messages (default 200,000), p50/p99 over 30 calls;
//   2. `message` and `gelesen` (answer time; the replay runs afterwards), p50/p99;
//   3. `suche` with the core free and while a synchronisation holds it, p50/p99 over 60 queries each (common
//      words, rare words, both);
//   4. `senden` with a 25 MB attachment: time to the answer, time until the replay handed it to the server, and
//      the growth of the peak resident size.
// The goal for every command is p99 under 50 ms at 200,000 messages.
//
//   mail_bench [N]
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/api.hpp"
#include "app/dto/mail.hpp"
#include "app/mime.hpp"
#include "bank.hpp"
#include "shell/app_state.hpp"
#include "shell/laufzeit.hpp"
#include "shell/verteiler.hpp"
#include "testing/fake_backend.hpp"
#include "woerter.hpp"

namespace {

using Uhr = std::chrono::steady_clock;
namespace km = korbel_core::model;
using korbel::Antwort;

double ms_seit(Uhr::time_point t) { return std::chrono::duration<double, std::milli>(Uhr::now() - t).count(); }

long spitze_kb() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

struct Verteilung {
  double p50 = 0;
  double p99 = 0;
};

template <class F>
Verteilung messen(int anzahl, F&& einmal) {
  std::vector<double> zeiten;
  for (int i = 0; i < anzahl; ++i) {
    const auto t = Uhr::now();
    einmal(i);
    zeiten.push_back(ms_seit(t));
  }
  std::sort(zeiten.begin(), zeiten.end());
  const auto stelle = [&](double q) {
    return zeiten[std::min(zeiten.size() - 1, static_cast<std::size_t>(q * zeiten.size()))];
  };
  return {stelle(0.5), stelle(0.99)};
}

void fuellen(korbel_store::Store& store, const std::string& konto, long n, std::mt19937_64& zufall,
             const bench::Wortmix& mix) {
  (void)store.verbindung().skript("BEGIN");
  for (long i = 0; i < n; ++i) {
    km::Message m;
    m.id = korbel_core::ids::ItemId(fmt::format("M{}", i));
    m.account = korbel_core::ids::AccountId(konto);
    m.folder = korbel_core::ids::FolderId(i < 10000 ? std::string("INBOX") : fmt::format("F{}", i % 40));
    m.from = km::Address{fmt::format("Absender {}", i % 500), fmt::format("a{}@x.de", i % 500)};
    m.subject = mix.text(zufall, 5);
    m.received_at = 1700000000000 + i * 60000;
    m.body_text = mix.text(zufall, 60);
    (void)store.upsert_message(m);
    if (i % 20000 == 19999) {
      (void)store.verbindung().skript("COMMIT");
      (void)store.verbindung().skript("BEGIN");
    }
  }
  (void)store.verbindung().skript("COMMIT");
  while (true) {
    auto rest = store.volltext_aufbau_schritt(5000);
    if (!rest || *rest == 0) break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::max(10000L, std::atol(argv[1])) : 200000;
  std::string muster = (std::filesystem::temp_directory_path() / "korbel-mail-XXXXXX").string();
  if (::mkdtemp(muster.data()) == nullptr) return 1;
  const std::filesystem::path dir = muster;
  const std::string konto = "ich@firma.de";
  {
    auto fake = std::make_shared<korbel_testing::FakeBackend>();
    korbel::AppState s;
    if (!bench::ueber_attrappe(s, dir, konto, fake)) return 1;
    std::mt19937 zufall(42);
    std::mt19937_64 worte(42);
    const bench::Wortmix mix;
    auto start = Uhr::now();
    fuellen((*s.leser->sperren())->store(), konto, n, worte, mix);
    std::printf("filled %ld messages in %.1f s\n", n, ms_seit(start) / 1000.0);
    bench::Bank bank(s);

    std::size_t bytes = 0;
    const auto liste = messen(30, [&](int) { bytes = bank.rufen("messages", R"({"folder":"INBOX"})").json.size(); });
    std::vector<korbel_app::dto::MessageDto> zeilen;
    const auto leser_allein = messen(30, [&](int) {
      zeilen = (*s.leser->sperren())->messages(std::string_view("INBOX"), 10000).value_or(decltype(zeilen){});
    });
    std::printf(
        "messages (10,000 rows, %zu bytes): p50 %.1f ms, p99 %.1f ms (the reader alone: p50 %.1f ms, p99 %.1f ms)\n",
        bytes, liste.p50, liste.p99, leser_allein.p50, leser_allein.p99);
    std::size_t geschrieben = 0;
    const auto schreiben = messen(30, [&](int) { geschrieben = korbel_app::dto::dto_json(zeilen).size(); });
    std::printf("messages as JSON alone (%zu bytes): p50 %.1f ms, p99 %.1f ms\n", geschrieben, schreiben.p50,
                schreiben.p99);

    const auto eine = messen(200, [&](int i) { bank.rufen("message", fmt::format(R"({{"id":"M{}"}})", i * 37 % n)); });
    std::printf("message: p50 %.2f ms, p99 %.2f ms\n", eine.p50, eine.p99);
    const auto lesen =
        messen(200, [&](int i) { bank.rufen("gelesen", fmt::format(R"({{"id":"M{}","gelesen":true}})", i)); });
    bank.abwarten();
    std::printf("gelesen (answer): p50 %.2f ms, p99 %.2f ms\n", lesen.p50, lesen.p99);

    auto suchen = [&](int i) {
      const std::string anfrage = mix.anfrage(static_cast<std::size_t>(i));
      bank.rufen("suche", R"({"query":")" + anfrage + R"(","bereich":"postfach"})");
    };
    const auto frei = messen(60, suchen);
    std::printf("suche, core free: p50 %.1f ms, p99 %.1f ms\n", frei.p50, frei.p99);
    {
      std::promise<void> gehalten, los;
      std::jthread sync([&] {
        auto z = s.kern->sperren();
        gehalten.set_value();
        los.get_future().wait();
      });
      gehalten.get_future().wait();
      const auto besetzt = messen(60, suchen);
      los.set_value();
      std::printf("suche, core held by a synchronisation: p50 %.1f ms, p99 %.1f ms\n", besetzt.p50, besetzt.p99);
    }

    {
      std::string daten(25u * 1024 * 1024, '\0');
      for (auto& c : daten) c = static_cast<char>(zufall());
      std::string argumente = R"({"an":["bea@x.de"],"betreff":"Großer Anhang","html":"<p>Hallo</p>",)"
                              R"("anhaenge":[{"name":"gross.bin","art":"application/octet-stream","daten":")" +
                              korbel_app::mime::b64(daten) + R"("}]})";
      daten.clear();
      daten.shrink_to_fit();
      const long vorher = spitze_kb();
      const auto t = Uhr::now();
      const auto a = bank.rufen("senden", std::move(argumente));
      const double antwort_ms = ms_seit(t);
      bank.abwarten();
      const double hinaus_ms = ms_seit(t);
      std::printf("senden 25 MB: answer %.0f ms (%s), handed to the server after %.0f ms (%zu sent), peak +%ld MB\n",
                  antwort_ms, a.ok ? "ok" : a.json.c_str(), hinaus_ms, fake->angewandt().size(),
                  (spitze_kb() - vorher) / 1024);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
