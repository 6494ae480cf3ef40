#include "shell/konten/kerne.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <tuple>

#include "auth/speicher.hpp"
#include "plattform/schluesselbund.hpp"
#include "shell/konten/anmeldedienst.hpp"
#include "store/store.hpp"

namespace korbel {
namespace {

namespace fs = std::filesystem;
namespace api = korbel_app::api;

// No builder talks to the server, so the endpoint need not answer.
constexpr const char* endpunkt = "https://127.0.0.1:1/EWS/Exchange.asmx";

// A data directory whose korbel.db remembers an EWS main account with further own and shared mailboxes, and a
// keychain that holds the passwords of some of them.
class Kernbau : public ::testing::Test {
 protected:
  Kernbau() {
    std::string muster = (fs::temp_directory_path() / "korbel-kerne-XXXXXX").string();
    if (::mkdtemp(muster.data()) != nullptr) dir = muster;
    auto store = korbel_store::Store::open((dir / "korbel.db").string());
    if (!store) throw std::runtime_error(store.error().text());
    using Wert = std::tuple<std::string, std::string, std::string>;  // account, key, value
    for (const auto& [konto, schluessel, wert] : std::vector<Wert>{
             {"haupt@example.org", "protokoll", "ews"},
             {"haupt@example.org", "eas_server", endpunkt},
             {"haupt@example.org", "eas_benutzer", "haupt"},
             // A further own Exchange mailbox with its password in the keychain, one whose entry is gone, and
             // a former ActiveSync one.
             {"zweit@example.org", "protokoll", "ews"},
             {"zweit@example.org", "eas_server", endpunkt},
             {"zweit@example.org", "eas_benutzer", "zweit"},
             {"ohne@example.org", "protokoll", "ews"},
             {"ohne@example.org", "eas_server", endpunkt},
             {"ohne@example.org", "eas_benutzer", "ohne"},
             {"alt@example.org", "protokoll", "eas"},
             {"alt@example.org", "eas_server", "alt.example.org"},
             {"alt@example.org", "eas_benutzer", "alt"},
             {"alt@example.org", "eas_geraet", "ZARN0001"},
             // Shared mailboxes of the main account: one over EWS, one still remembered as ActiveSync.
             {"team@example.org", "protokoll", "ews-geteilt"},
             {"team@example.org", "eas_haupt", "haupt@example.org"},
             {"team@example.org", "eas_server", endpunkt},
             {"team@example.org", "eas_benutzer", "haupt"},
             {"lager@example.org", "protokoll", "eas-geteilt"},
             {"lager@example.org", "eas_haupt", "haupt@example.org"},
             {"lager@example.org", "eas_server", "alt.example.org"},
             {"lager@example.org", "eas_benutzer", "haupt"},
             {"lager@example.org", "eas_geraet", "ZARN0002"},
         }) {
      if (!store->ensure_account(konto, konto, konto, "ews") || !store->set_konto_wert(konto, schluessel, wert)) {
        throw std::runtime_error("korbel.db nicht beschreibbar");
      }
    }
    if (!store->set_meta("ms_konto", "haupt@example.org")) throw std::runtime_error("ms_konto");
    for (const char* konto : {"haupt@example.org", "zweit@example.org"}) {
      if (!speicher->schreiben({konto, "", "geheim", 0})) throw std::runtime_error("Schlüsselbund");
    }
  }
  ~Kernbau() override {
    std::error_code egal;
    fs::remove_all(dir, egal);
  }

  static std::vector<std::string> namen(const api::Api& kern) {
    std::vector<std::string> aus;
    for (const auto& t : kern.teilkonten()) aus.push_back(t.name);
    return aus;
  }

  fs::path dir;
  std::shared_ptr<korbel_auth::speicher::Anmeldespeicher> speicher =
      std::make_shared<korbel_auth::speicher::Anmeldespeicher>(
          std::make_shared<korbel_plattform::schluesselbund::Speicherschluesselbund>());
  std::shared_ptr<const Anmeldedienst> dienst =
      std::make_shared<const Anmeldedienst>(korbel_auth::flow::Registrierung::korbel({}, ""), speicher);
};

TEST_F(Kernbau, WeitereUndGeteiltePostfaecherDieNichtGehenFehlenAllein) {
  auto kern = api::Api::mit_backend(dir, ews_backend(endpunkt, "haupt", "geheim", "haupt@example.org"),
                                    "haupt@example.org", "haupt@example.org");
  ASSERT_TRUE(kern) << kern.error().text();
  std::ostringstream fehler;
  weitere_konten_anbinden(*kern, dienst, dir, "haupt@example.org", fehler);
  // The mailbox without password is named once; the ActiveSync one is left out without a word.
  EXPECT_EQ(fehler.str(),
            "Ein weiteres Konto konnte nicht angebunden werden: Für ohne@example.org liegt kein EWS-Kennwort mehr "
            "vor. Bitte neu verbinden.\n");
  EXPECT_EQ(namen(*kern), std::vector<std::string>{"zweit@example.org"});

  EXPECT_EQ(geteilte_anbinden_alle(*kern, dir, "haupt@example.org", "geheim"),
            std::vector<std::string>{
                "Das freigegebene Postfach lager@example.org war über ActiveSync angebunden — bitte in den "
                "Einstellungen entfernen und neu eintragen (läuft dann über EWS)."});
  EXPECT_EQ(namen(*kern), (std::vector<std::string>{"zweit@example.org", "team@example.org"}));
  // Attaching again only notes the mailbox already there; the core keeps working.
  auto nochmal = geteilte_anbinden_alle(*kern, dir, "haupt@example.org", "geheim");
  auto bereits = std::ranges::find_if(nochmal, [](const std::string& n) {
    return n.starts_with("Freigegebenes Postfach team@example.org nicht angebunden: ") &&
           n.find("team@example.org ist bereits angebunden.") != std::string::npos;
  });
  EXPECT_NE(bereits, nochmal.end()) << ::testing::PrintToString(nochmal);
  EXPECT_EQ(kern->hauptkonto(), "haupt@example.org");
}

TEST_F(Kernbau, GescheiterterTauschLaesstDenZwischenkernBisZumNaechsten) {
  auto gebaut = kern_fuer_ews(dienst, dir, "haupt@example.org", endpunkt, "haupt", "geheim");
  ASSERT_TRUE(gebaut) << gebaut.error();
  api::Api kern = std::move(*gebaut);
  EXPECT_EQ(namen(kern), std::vector<std::string>{"zweit@example.org"});

  EXPECT_EQ(kern_tauschen(kern, [] { return KernBau(std::unexpected(std::string("Ablage: kaputt"))); }),
            "Ablage: kaputt");
  // The interim core: no account, an empty store in memory, and every mailbox call refused.
  EXPECT_EQ(kern.hauptkonto(), "");
  EXPECT_FALSE(kern.ablage());
  EXPECT_TRUE(namen(kern).empty());
  auto konten = kern.konten();
  ASSERT_TRUE(konten);
  EXPECT_TRUE(konten->empty());
  auto backend = kern.backend_von(std::nullopt);
  ASSERT_TRUE(backend);
  auto lauf = backend->get().sync(korbel_core::ids::CollectionId{"inbox"}, {});
  ASSERT_FALSE(lauf);
  EXPECT_EQ(lauf.error().text(), "Nicht unterstützt: Es ist kein Postfach verbunden.");
  auto anbinden = kern.geteilt_anbinden("team@example.org", ews_backend(endpunkt, "haupt", "geheim", "team"));
  ASSERT_FALSE(anbinden);
  EXPECT_NE(anbinden.error().text().find("Freigegebene Postfächer brauchen eine Ablage auf der Platte."),
            std::string::npos)
      << anbinden.error().text();

  // A later swap to a core without account over the data directory reads the real store again.
  EXPECT_EQ(kern_tauschen(kern,
                          [&]() -> KernBau {
                            auto neu = api::Api::ohne_konto(dir);
                            if (!neu) return std::unexpected(neu.error().text());
                            return std::move(*neu);
                          }),
            std::nullopt);
  EXPECT_EQ(kern.hauptkonto(), "");
  konten = kern.konten();
  ASSERT_TRUE(konten);
  EXPECT_FALSE(konten->empty());
}

}  // namespace
}  // namespace korbel
