// Connecting Exchange mailboxes one after the other, killed (SIGKILL) at random points: afterwards the data
// directory must hold every account either not at all or as a whole Exchange connection, and the remembered main
// mailbox must come back as Exchange, never as Microsoft 365 (which would hand the stored password to the sign-in
// as a refresh token). Each run is a child process (this test program, filtered to the child test below).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api.hpp"
#include "app/api/absturz_testhilfe.hpp"
#include "app/api/testhilfe.hpp"
#include "auth/speicher.hpp"
#include "plattform/schluesselbund.hpp"
#include "shell/befehle/konten.hpp"
#include "shell/konten/anmeldedienst.hpp"
#include "shell/konten/waechter.hpp"
#include "shell/laufzeit.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"
#include "store/store.hpp"
#include "testing/fake_ews.hpp"

namespace korbel {
namespace {

namespace fs = std::filesystem;
namespace api = korbel_app::api;
namespace absturz = korbel_app::api::absturz;

constexpr int runden = 30;
constexpr int je_runde = 100;  // addresses a child may use: konto-{runde * je_runde + i}@example.org

std::string adresse(int n) { return "konto-" + std::to_string(n) + "@example.org"; }

// The child: an application over the data directory that connects one new Exchange mailbox after the other,
// until it is killed.
TEST(VerbindenAbsturz, Kind) {
  const char* dir = std::getenv("KORBEL_ABSTURZ_DIR");
  if (dir == nullptr) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  const int erste = std::atoi(std::getenv("KORBEL_ABSTURZ_ERSTE"));
  const std::string url = std::getenv("KORBEL_ABSTURZ_URL");
  auto zustand = testhilfe::zustand();
  zustand->verzeichnis = dir;
  auto leser = Leser::oeffnen(dir);
  ASSERT_TRUE(leser);
  zustand->leser = geteilt<Leser>(std::move(*leser));
  zustand->leser_hintergrund = zustand->leser;
  zustand->anmeldedienst = std::make_shared<Anmeldedienst>(
      korbel_auth::flow::Registrierung::korbel({}, ""),
      std::make_shared<korbel_auth::speicher::Anmeldespeicher>(
          std::make_shared<korbel_plattform::schluesselbund::Speicherschluesselbund>()));
  Laufzeit laufzeit{2, 8};
  Verteiler verteiler{zustand.get(), laufzeit};
  absturz::bereit_melden("KORBEL_ABSTURZ_FD");
  for (int i = 0; i < je_runde; ++i) {
    testhilfe::Empfang e;
    const nlohmann::json args{{"server", url},
                              {"adresse", adresse(erste + i)},
                              {"benutzer", "nutzer"},
                              {"kennwort", "geheim"},
                              {"aufbewahrungTage", 30}};
    verteiler.aufrufen(Aufruf{"main", "exchange_verbinden", args.dump()}, e.antworten());
    const auto a = e.warten();
    ASSERT_TRUE(a.ok) << a.json;
  }
}

TEST(VerbindenAbsturz, NieHalbUndNieAlsMicrosoft365) {
  korbel_testing::FakeEws::Optionen optionen;
  optionen.tls = true;
  korbel_testing::FakeEws server(optionen);
  for (int n = 0; n < runden * je_runde; ++n) server.postfach_anlegen(adresse(n), "Konto " + std::to_string(n));
  korbel_app::api::testhilfe::Verzeichnis dir;
  std::mt19937 zufall(20261216);
  int getoetet = 0;
  int halb = 0;
  int als_graph = 0;
  std::size_t konten = 0;
  // A connection takes some 100 to 600 ms here: the kill meets the first one or a later one at any of its steps. On
  // a busy machine one takes longer; while no connection has finished yet, the window grows, so that the kills
  // also fall after whole connections.
  unsigned fenster_us = 1'500'000;
  for (int runde = 0; runde < runden; ++runde) {
    const std::vector<std::string> umgebung{
        "KORBEL_ABSTURZ_DIR=" + dir.pfad().string(), "KORBEL_ABSTURZ_ERSTE=" + std::to_string(runde * je_runde),
        "KORBEL_ABSTURZ_URL=" + server.url(), "KORBEL_TEST_CA=" + server.ca_datei()};
    if (absturz::starten_und_toeten("VerbindenAbsturz.Kind", umgebung, "KORBEL_ABSTURZ_FD", zufall, fenster_us)) {
      ++getoetet;
    }
    // What the next start finds.
    auto haupt = api::gemerkte_verbindung(dir.pfad());
    ASSERT_TRUE(haupt) << haupt.error().text();
    if (*haupt) {
      if (!std::holds_alternative<api::Verbindung::Ews>((*haupt)->wert)) {
        ADD_FAILURE() << "Runde " << runde << ": " << (*haupt)->konto() << " kommt nicht als Exchange zurück";
        ++als_graph;
      }
      auto weitere = api::weitere_eigene_verbindungen(dir.pfad(), (*haupt)->konto());
      ASSERT_TRUE(weitere);
      for (const auto& v : *weitere) {
        if (!std::holds_alternative<api::Verbindung::Ews>(v.wert)) {
          ADD_FAILURE() << "Runde " << runde << ": " << v.konto() << " kommt als weiteres Microsoft-365-Konto zurück";
          ++als_graph;
        }
      }
    }
    auto store = korbel_store::Store::open((dir.pfad() / "korbel.db").string());
    ASSERT_TRUE(store) << store.error().text();
    const auto alle = store->accounts().value();
    for (const auto& konto : alle) {
      const auto protokoll = store->konto_wert(konto, "protokoll").value();
      const auto server_wert = store->konto_wert(konto, "eas_server").value();
      const auto benutzer = store->konto_wert(konto, "eas_benutzer").value();
      const auto tage = store->konto_wert(konto, "aufbewahrung_tage").value();
      if (protokoll != "ews" || server_wert != server.url() || benutzer != "nutzer" || tage != "30") {
        ADD_FAILURE() << "Runde " << runde << ": " << konto << " ist halb verbunden";
        ++halb;
      }
    }
    konten = alle.size();
    if (konten == 0) fenster_us = std::min(2 * fenster_us, 12'000'000u);
  }
  EXPECT_GT(getoetet, runden / 2);
  EXPECT_GT(konten, 0u);  // the children got to connecting
  EXPECT_EQ(halb, 0);
  EXPECT_EQ(als_graph, 0);
  for (const auto& v : server.verstoesse()) ADD_FAILURE() << "Anfrage verstoesst: " << v;
}

}  // namespace
}  // namespace korbel
