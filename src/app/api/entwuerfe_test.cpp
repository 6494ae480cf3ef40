// Events and contacts an editor could not save while Exchange was away: kept on this computer under the editor's
// token, across a restart of the core, and saved once by the synchronisation after the server is back — through
// the real transport against the fake Exchange server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/api/entwuerfe_testhilfe.hpp"
#include "basis/uhr.hpp"
#include "ews/backend.hpp"
#include "ews/transport.hpp"
#include "testing/fake_ews.hpp"

namespace korbel_app::api {
namespace {

using korbel_testing::Stoerung;
using testhilfe::Verzeichnis;

struct Kern {
  korbel_testing::FakeEws server;
  Verzeichnis dir;
  std::shared_ptr<korbel_ews::transport::HttpUebergang> uebergang = korbel_ews::transport::HttpUebergang::neu(
      server.url(), server.optionen().benutzer, server.optionen().passwort,
      korbel_ews::transport::Optionen{.client = nullptr, .frist = std::chrono::seconds(10), .stopp = {}});
  const std::string ich = server.optionen().adresse;
  std::optional<Api> api;

  Kern() { starten(); }
  ~Kern() {
    for (const auto& v : server.verstoesse()) ADD_FAILURE() << "Anfrage verstoesst: " << v;
  }
  // A new core with a new backend over the same data directory, as after a restart of the program.
  void starten() {
    api.reset();
    auto a = Api::mit_backend(
        dir.pfad(), std::make_unique<lauf_test::kb::Geteilt>(korbel_ews::backend::EwsBackend::neu(uebergang, ich)), ich,
        ich);
    ASSERT_TRUE(a) << a.error().text();
    api.emplace(std::move(*a));
  }
  std::size_t am_server(const entwurf_test::Art& art) const {
    const auto alle = server.nachrichten(server.ordner_id(art.termin ? "calendar" : "contacts"));
    return static_cast<std::size_t>(
        std::count_if(alle.begin(), alle.end(), [&](const auto& n) { return n.betreff == art.titel; }));
  }
};

// Whatever kept Exchange from taking the save — away, an answer lost, a refusal — nothing typed is lost and
// nothing reaches the server twice.
TEST(UngespeicherteEingaben, WartenAufExchangeUndEntstehenDortEinmal) {
  struct Fall {
    entwurf_test::Ausfall ausfall;
    Stoerung stoerung;
  };
  const Fall faelle[] = {
      {{"Server fort", false, false}, Stoerung::http_antwort(503)},
      {{"Antwort verloren", true, false}, Stoerung::verlieren()},
      {{"abgewiesen", false, true}, Stoerung::antwort("ErrorInvalidPropertyValue")},
  };
  for (const auto& art : entwurf_test::arten) {
    for (const auto& f : faelle) {
      SCOPED_TRACE(std::string(art.name) + ", " + f.ausfall.name);
      Kern k;
      k.server.einspeisen("CreateItem", f.stoerung);
      entwurf_test::durchspielen(k, art, f.ausfall);
    }
  }
}

// Two editors kept changes of the same event while the server was away, the second later. When the server is back
// and the later one fails once more while the earlier one goes through, the later one still reaches the server
// after it: what the user typed last is what the server ends with.
TEST(UngespeicherteEingaben, DieSpaetereAenderungBleibtDieLetzte) {
  using lauf_test::wert;
  Kern k;
  const auto woche = entwurf_test::juni;
  const std::string id = wert(k.api->termin_speichern(
      std::nullopt, {.titel = "Planung", .beginnMs = woche, .endeMs = woche + 3'600'000}, "editor-0"));
  const auto aendern = [&](const char* titel, const char* marke) {
    const auto vorher = korbel_basis::now_ms();
    while (korbel_basis::now_ms() == vorher) std::this_thread::yield();  // each edit in its own millisecond
    return k.api->termin_speichern(std::nullopt,
                                   {.id = id, .titel = titel, .beginnMs = woche, .endeMs = woche + 3'600'000}, marke);
  };
  k.server.einspeisen("UpdateItem", Stoerung::http_antwort(503), 3);
  ASSERT_FALSE(aendern("Planung früh", "editor-a"));
  ASSERT_FALSE(aendern("Planung spät", "editor-b"));
  // The retries: the later one meets the server still away, the earlier one goes through.
  wert(k.api->sync_now(woche));
  wert(k.api->sync_now(woche + 1));
  const auto titel = [&] {
    std::vector<std::string> t;
    for (const auto& n : k.server.nachrichten(k.server.ordner_id("calendar"))) t.push_back(n.betreff);
    return t;
  };
  EXPECT_EQ(titel(), std::vector<std::string>{"Planung spät"});
  EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
}

}  // namespace
}  // namespace korbel_app::api
