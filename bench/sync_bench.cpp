// Synchronisation benchmark: fills the fake Exchange server with N synthetic messages in three folders, then runs
// the first account synchronisation through the core (Exchange backend over the real HTTP transport into a fresh
// data directory: store, full-text index, vectors) and searches afterwards. Prints messages per second of the
// run, the search times, and the time to embed what the run left queued (one run embeds one batch of 64).
//
//   sync_bench [N]   (N defaults to 20000)
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "app/api.hpp"
#include "core/backend.hpp"
#include "ews/backend.hpp"
#include "ews/transport.hpp"
#include "search/queue.hpp"
#include "testing/fake_ews.hpp"

namespace {

namespace api = korbel_app::api;
using Uhr = std::chrono::steady_clock;

double sekunden(Uhr::duration d) { return std::chrono::duration<double>(d).count(); }
double millis(Uhr::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

constexpr std::string_view themen[] = {"Angebot",   "Rechnung", "Projektplan",     "Besprechung", "Urlaubsantrag",
                                       "Lieferung", "Vertrag",  "Quartalsbericht", "Einladung",   "Reisekosten"};
constexpr std::string_view namen[] = {"Anna Müller", "Jürgen Schröder", "Sören Weiß",  "Käthe Jäger",
                                      "Emily Smith", "David Brown",     "Elif Öztürk", "Chloé García"};

class Verzeichnis {
 public:
  Verzeichnis() {
    std::string muster = (std::filesystem::temp_directory_path() / "korbel-sync-bench-XXXXXX").string();
    if (::mkdtemp(muster.data()) != nullptr) pfad_ = muster;
  }
  ~Verzeichnis() {
    std::error_code ec;
    if (!pfad_.empty()) std::filesystem::remove_all(pfad_, ec);
  }
  const std::filesystem::path& pfad() const { return pfad_; }

 private:
  std::filesystem::path pfad_;
};

korbel_testing::FakeNachricht nachricht(std::size_t i, std::int64_t jetzt) {
  korbel_testing::FakeNachricht n;
  const std::string_view thema = themen[i % std::size(themen)];
  const std::string_view name = namen[(i / 7) % std::size(namen)];
  n.betreff = std::string(thema) + " Nr. " + std::to_string(i);
  n.von = {std::string(name), "absender" + std::to_string(i % 97) + "@example.org"};
  n.an = {{"Nutzer Beispiel", "nutzer@example.org"}};
  n.text = "Guten Tag,\n\nanbei " + std::string(thema) + " zum Vorgang " + std::to_string(i * 31 % 1000) +
           ". Bitte prüfen Sie die Unterlagen bis Freitag und melden Sie sich bei Rückfragen.\n\nViele Grüße\n" +
           std::string(name);
  n.gelesen = i % 3 != 0;
  n.empfangen = jetzt - static_cast<std::int64_t>(i) * 60'000;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = 20000;
  if (argc > 1) n = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
  const std::int64_t jetzt = 1'700'000'000'000;

  korbel_testing::FakeEws server;
  const std::string eingang = server.ordner_id("inbox");
  const std::string ordner[] = {eingang, server.ordner_anlegen(eingang, "Projekte"), server.ordner_id("sentitems")};
  const auto fuellen = Uhr::now();
  for (std::size_t i = 0; i < n; ++i) {
    // Three in five to the inbox, one each to the subfolder and to sent items.
    const std::size_t wohin = i % 5 == 4 ? 2 : i % 5 == 3 ? 1 : 0;
    server.nachricht_ablegen(ordner[wohin], nachricht(i, jetzt), false);
  }
  std::printf("Server gefüllt: %zu Nachrichten in %.1f s (Schemaprüfung %s)\n", n, sekunden(Uhr::now() - fuellen),
              server.schema_aktiv() ? "an" : "aus");

  Verzeichnis dir;
  auto uebergang =
      korbel_ews::transport::HttpUebergang::neu(server.url(), server.optionen().benutzer, server.optionen().passwort);
  const std::string konto = server.optionen().adresse;
  auto kern = api::Api::mit_backend(
      dir.pfad(),
      std::make_unique<korbel_core::backend::Geteilt>(korbel_ews::backend::EwsBackend::neu(uebergang, konto)), konto,
      konto);
  if (!kern) {
    std::fprintf(stderr, "Kern nicht baubar: %s\n", kern.error().text().c_str());
    return 1;
  }

  const auto start = Uhr::now();
  auto ergebnis = kern->sync_now(jetzt);
  const auto dauer = Uhr::now() - start;
  if (!ergebnis) {
    std::fprintf(stderr, "Abgleich fehlgeschlagen: %s\n", ergebnis.error().text().c_str());
    return 1;
  }
  std::printf(
      "Erster Abgleich: %llu Nachrichten in %.2f s = %.0f Nachrichten/s (Index: %llu Dokumente, "
      "eingebettet %llu, wartend %llu)\n",
      static_cast<unsigned long long>(ergebnis->upserted), sekunden(dauer),
      static_cast<double>(ergebnis->upserted) / sekunden(dauer),
      static_cast<unsigned long long>(kern->index().doc_count()), static_cast<unsigned long long>(ergebnis->embedded),
      static_cast<unsigned long long>(ergebnis->embedBacklog));

  const auto suche = Uhr::now();
  auto treffer = kern->index().volltext_suchen("Quartalsbericht Unterlagen", 60);
  std::printf("Volltextsuche: %zu Treffer in %.2f ms\n", treffer ? treffer->size() : 0, millis(Uhr::now() - suche));

  // What one run leaves queued, embedded with the built-in embedding in batches of 64 as later runs would.
  const auto nachholen = Uhr::now();
  std::uint64_t eingebettet = 0;
  for (;;) {
    auto lauf = korbel_search::queue::run_once(kern->store(), kern->index(), kern->einbetter(), 64);
    if (!lauf || lauf->embedded == 0) break;
    eingebettet += lauf->embedded;
  }
  std::printf("Einbettungen nachgeholt: %llu in %.2f s\n", static_cast<unsigned long long>(eingebettet),
              sekunden(Uhr::now() - nachholen));

  const auto bedeutung = Uhr::now();
  auto naehe = kern->bedeutung_suchen("Rechnung prüfen", korbel_app::sicht::Suchweite::Alles, "", "", 8);
  const auto bedeutung_dauer = Uhr::now() - bedeutung;
  std::string antwort = "nicht verfügbar";
  if (!naehe) {
    antwort = naehe.error().text();
  } else if (*naehe) {
    antwort = std::to_string((*naehe)->size()) + " Treffer";
  }
  std::printf("Bedeutungssuche: %s in %.2f ms\n", antwort.c_str(), millis(bedeutung_dauer));
  return 0;
}
