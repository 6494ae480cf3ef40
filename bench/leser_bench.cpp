// Reader benchmark: the UI commands the read side answers, on a fresh korbel.db in a temporary directory.
//   1. building the MIME text of a mail with a 25 MB attachment (time and the growth of the peak resident size),
//      then queueing it as a send (MIME, outbox JSON and the write);
//   2. filling N messages (default 200,000; 10,000 of them in one folder) with plain-text bodies;
//   3. `messages` of the 10,000-row folder (limit 10,000), p50/p95 over 30 calls;
//   4. the full-text search with its count, p50/p95 over 60 queries (limit 60): common words, rare words, both;
//   5. `adressen` with 20,000 known addresses, p50/p95 over 20 calls.
// The goal for every UI command is p95 under 50 ms at 200,000 messages.
//
//   leser_bench [N]
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/mime.hpp"
#include "app/sicht/leser.hpp"
#include "woerter.hpp"

namespace {

using Uhr = std::chrono::steady_clock;
namespace km = korbel_core::model;
namespace sicht = korbel_app::sicht;

double ms_seit(Uhr::time_point t) { return std::chrono::duration<double, std::milli>(Uhr::now() - t).count(); }

long spitze_kb() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

struct Verteilung {
  double p50 = 0;
  double p95 = 0;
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
  return {stelle(0.5), stelle(0.95)};
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::max(10000L, std::atol(argv[1])) : 200000;
  std::string muster = (std::filesystem::temp_directory_path() / "korbel-leser-XXXXXX").string();
  if (::mkdtemp(muster.data()) == nullptr) return 1;
  const std::filesystem::path dir = muster;
  {
    auto leser = sicht::Leser::oeffnen(dir);
    if (!leser) {
      std::fprintf(stderr, "%s\n", leser.error().text().c_str());
      return 1;
    }
    auto& store = leser->store();
    const std::string konto = "ich@firma.de";
    (void)store.ensure_account(konto, "Ich", konto, "ews");
    (void)store.set_meta("ms_konto", konto);
    std::mt19937 zufall(42);
    std::mt19937_64 worte(42);
    const bench::Wortmix mix;

    {
      std::string daten(25u * 1024 * 1024, '\0');
      for (auto& c : daten) c = static_cast<char>(zufall());
      const long vorher = spitze_kb();
      const std::vector<std::string> an = {"bea@x.de"};
      std::vector<korbel_app::mime::NeuerAnhang> anhaenge = {{"gross.bin", "application/octet-stream", daten}};
      auto t = Uhr::now();
      const auto roh = korbel_app::mime::nachricht(konto, an, {}, {}, "Großer Anhang", "Hallo", anhaenge,
                                                   std::string_view("<p>Hallo</p>"), 0, "zarn-0-1-2");
      const double mime_ms = ms_seit(t);
      const long nach_mime = spitze_kb();
      sicht::NeueSendung s;
      s.an = an;
      s.betreff = "Großer Anhang";
      s.html = "<p>Hallo</p>";
      s.anhaenge = std::move(anhaenge);
      t = Uhr::now();
      const auto token = leser->senden_voll(std::nullopt, s, 1);
      const double senden_ms = ms_seit(t);
      std::printf("MIME 25 MB: %.1f ms, %zu bytes, peak +%ld MB; queued as a send: %.1f ms (%s), peak +%ld MB\n",
                  mime_ms, roh.size(), (nach_mime - vorher) / 1024, senden_ms, token ? "ok" : "Fehler",
                  (spitze_kb() - vorher) / 1024);
      (void)store.outbox_verwerfen(token ? *token : "");
    }

    const auto start = Uhr::now();
    (void)store.verbindung().skript("BEGIN");
    for (long i = 0; i < n; ++i) {
      km::Message m;
      m.id = korbel_core::ids::ItemId("M" + std::to_string(i));
      m.account = korbel_core::ids::AccountId(konto);
      m.folder = korbel_core::ids::FolderId(i < 10000 ? "GROSS" : "F" + std::to_string(i % 40));
      m.thread = "T" + std::to_string(i / 3);
      m.from = km::Address{"Absender " + std::to_string(i % 500), "a" + std::to_string(i % 500) + "@x.de"};
      m.subject = mix.text(worte, 5);
      m.received_at = 1700000000000 + i * 60000;
      m.is_read = i % 3 != 0;
      m.body_text = mix.text(worte, 60);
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
    std::printf("filled %ld messages in %.1f s\n", n, ms_seit(start) / 1000.0);

    std::size_t zeilen = 0;
    const auto liste = messen(30, [&](int) {
      auto r = leser->messages(std::string_view("GROSS"), 10000);
      zeilen = r ? r->size() : 0;
    });
    const auto nur_speicher = messen(30, [&](int) { (void)store.liste_in_folder(konto, "GROSS", 10000); });
    std::printf(
        "messages (10,000-row folder, %zu rows): p50 %.1f ms, p95 %.1f ms (the store's read alone: p50 %.1f ms, "
        "p95 %.1f ms)\n",
        zeilen, liste.p50, liste.p95, nur_speicher.p50, nur_speicher.p95);

    // Each kind of query on its own (common word, rare word, both), 20 queries each, then all 60 together.
    const sicht::Suchfilter filter;
    std::vector<double> alle;
    static constexpr const char* kArten[] = {"common word", "rare word", "common + rare"};
    for (int art = 0; art < 3; ++art) {
      std::uint64_t summe = 0;
      const auto suche = messen(20, [&](int i) {
        const std::string anfrage = mix.anfrage(static_cast<std::size_t>(i * 3 + art));
        const auto t = Uhr::now();
        auto r = leser->suche(anfrage, "postfach", std::nullopt, std::nullopt, filter, 60, false);
        alle.push_back(ms_seit(t));
        summe += r ? r->gesamt : 0;
      });
      std::printf("suche with count, %s (20 queries, %.0f hits on average): p50 %.1f ms, p95 %.1f ms\n", kArten[art],
                  static_cast<double>(summe) / 20.0, suche.p50, suche.p95);
    }
    std::sort(alle.begin(), alle.end());
    std::printf("suche with count, all 60 queries: p50 %.1f ms, p95 %.1f ms\n", alle[alle.size() / 2],
                alle[alle.size() * 95 / 100]);

    (void)store.set_meta("adressen_nachgetragen", "1");
    (void)store.verbindung().skript("BEGIN");
    for (int i = 0; i < 20000; ++i) {
      (void)store.adresse_gesehen(konto, "person" + std::to_string(i) + "@d" + std::to_string(i % 97) + ".de",
                                  "Person " + std::to_string(i));
    }
    (void)store.verbindung().skript("COMMIT");
    std::size_t vorschlaege = 0;
    const auto adressen = messen(20, [&](int) {
      auto r = leser->adressen();
      vorschlaege = r ? r->size() : 0;
    });
    std::printf("adressen (%zu entries): p50 %.1f ms, p95 %.1f ms\n", vorschlaege, adressen.p50, adressen.p95);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
