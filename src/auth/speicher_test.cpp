// The keychain token store, against the in-memory keychain and (in the CTest entry korbel_auth_schluesselbund,
// which starts a throw-away gnome-keyring-daemon) against the Secret Service.
#include "auth/speicher.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "basis/json/schreiber.hpp"
#include "plattform/schluesselbund.hpp"

namespace korbel_auth::speicher {
namespace {

namespace sb = korbel_plattform::schluesselbund;

enum class Art { Speicher, SecretService };

[[maybe_unused]] void PrintTo(Art a, std::ostream* os) {
  *os << (a == Art::Speicher ? "in-memory keychain" : "Secret Service");
}

class SpeicherTest : public ::testing::TestWithParam<Art> {
 protected:
  void SetUp() override {
    if (GetParam() == Art::SecretService) {
      if (!std::getenv("KORBEL_SCHLUESSELBUND_TEST")) {
        GTEST_SKIP() << "läuft nur unter src/auth/mit_schluesselbund.sh (CTest: korbel_auth_schluesselbund)";
      }
      bund = sb::secret_service();
    } else {
      bund = std::make_shared<sb::Speicherschluesselbund>();
    }
    speicher = std::make_unique<Anmeldespeicher>(bund);
  }
  void TearDown() override {
    if (speicher) {
      for (const auto* k : {"anna@firma.de", "ben@firma.de"}) (void)speicher->loeschen(k);
    }
  }

  std::optional<std::string> roh(const std::string& konto) { return *bund->lesen("KORBEL", konto); }
  void roh_schreiben(const std::string& konto, const std::string& text) {
    ASSERT_TRUE(bund->schreiben("KORBEL", konto, text).has_value());
  }
  // The compact record of a refresh token.
  static std::string satz(const std::string& token) {
    korbel_basis::json::Schreiber s;
    s.objekt().schluessel("refresh_token").text(token).ende();
    return std::move(s).ergebnis();
  }
  // The stored record, failing the test on a store error.
  std::optional<flow::Anmeldung> gelesen(const std::string& konto) {
    auto r = speicher->lesen(konto);
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return r ? *r : std::nullopt;
  }
  std::string token_von(const std::string& konto) {
    const auto a = gelesen(konto);
    return a ? a->refresh_token : "<kein Eintrag>";
  }
  flow::Anmeldung mit(const std::string& token) { return {"anna@firma.de", "at", token, 99}; }

  std::shared_ptr<sb::Schluesselbund> bund;
  std::unique_ptr<Anmeldespeicher> speicher;
};

TEST_P(SpeicherTest, RecordsArePiecedByUtf16SizeAndReadBack) {
  // 3,000 ASCII characters of record: 1,248 + 1,248 + 504.
  const std::string lang(3'000 - satz("").size(), 'x');
  ASSERT_TRUE(speicher->schreiben(mit(lang)).has_value());
  const std::string ganz = satz(lang);
  EXPECT_EQ(roh("anna@firma.de"), "korbel/1 3\n" + ganz.substr(0, 1'248));
  EXPECT_EQ(roh("anna@firma.de#1"), ganz.substr(1'248, 1'248));
  EXPECT_EQ(roh("anna@firma.de#2"), ganz.substr(2'496));
  EXPECT_EQ(gelesen("anna@firma.de"), (flow::Anmeldung{"anna@firma.de", "", lang, 0}));

  // A shorter record replaces it whole: one header item, the old pieces gone.
  ASSERT_TRUE(speicher->schreiben(mit("kurz")).has_value());
  EXPECT_EQ(roh("anna@firma.de"), "korbel/1 1\n{\"refresh_token\":\"kurz\"}");
  EXPECT_EQ(roh("anna@firma.de#1"), std::nullopt);
  EXPECT_EQ(roh("anna@firma.de#2"), std::nullopt);
  EXPECT_EQ(token_von("anna@firma.de"), "kurz");

  // Under a name of the caller's choice, whatever the sign-in's own account says.
  ASSERT_TRUE(speicher->ablegen("ben@firma.de", mit("fuer-ben")).has_value());
  EXPECT_EQ(gelesen("ben@firma.de"), (flow::Anmeldung{"ben@firma.de", "", "fuer-ben", 0}));
  EXPECT_EQ(token_von("anna@firma.de"), "kurz");
}

TEST_P(SpeicherTest, CharactersBeyondTheBasicPlaneCountFourBytesAndStayWhole) {
  // 18 characters of prefix ({"refresh_token":") plus 1,229 ASCII characters leave one code unit in the first
  // piece, too little for the emoji that follows.
  std::string token(1'229, 'a');
  token += "\xF0\x9F\x94\x91ü\xF0\x90\x8D\x88";  // 🔑 ü 𐍈
  token += std::string(10, 'b');
  ASSERT_TRUE(speicher->schreiben(mit(token)).has_value());
  const auto kopf = roh("anna@firma.de");
  ASSERT_TRUE(kopf.has_value());
  EXPECT_EQ(*kopf, "korbel/1 2\n" + satz(token).substr(0, 18 + 1'229));
  EXPECT_TRUE(roh("anna@firma.de#1")->starts_with("\xF0\x9F\x94\x91"));
  EXPECT_EQ(token_von("anna@firma.de"), token);

  std::string emojis;
  for (int i = 0; i < 1'500; ++i) emojis += "\xF0\x9F\x98\x80";
  ASSERT_TRUE(speicher->schreiben(mit(emojis)).has_value());
  EXPECT_EQ(token_von("anna@firma.de"), emojis);
}

TEST_P(SpeicherTest, ARecordOfMoreThanThirtyTwoPiecesIsRefusedBeforeAnythingIsWritten) {
  ASSERT_TRUE(speicher->schreiben(mit("bisher")).has_value());
  const auto f = speicher->schreiben(mit(std::string(40'000 - satz("").size(), 'x')));
  EXPECT_EQ(f.error(), AuthError::speicherfehler("Die Anmeldung braucht 33 Einträge, erlaubt sind 32."));
  EXPECT_EQ(roh("anna@firma.de#1"), std::nullopt);
  EXPECT_EQ(token_von("anna@firma.de"), "bisher");

  // 32 pieces is the most there is.
  const std::string gross(32 * 1'248 - satz("").size(), 'y');
  ASSERT_TRUE(speicher->schreiben(mit(gross)).has_value());
  EXPECT_TRUE(roh("anna@firma.de#31").has_value());
  EXPECT_EQ(token_von("anna@firma.de"), gross);
  ASSERT_TRUE(speicher->loeschen("anna@firma.de").has_value());
  EXPECT_EQ(roh("anna@firma.de#31"), std::nullopt);
  EXPECT_EQ(gelesen("anna@firma.de"), std::nullopt);
}

TEST_P(SpeicherTest, DamagedRecordsAreReportedAndMissingOnesAreNone) {
  EXPECT_EQ(gelesen("ben@firma.de"), std::nullopt);
  EXPECT_TRUE(speicher->loeschen("ben@firma.de").has_value());

  roh_schreiben("anna@firma.de", R"({"refresh_token":"ohne-kopf","andere":1})");
  EXPECT_EQ(token_von("anna@firma.de"), "ohne-kopf");
  roh_schreiben("anna@firma.de", "korbel/1 +1 \n{\"refresh_token\":\"plus\"}");
  EXPECT_EQ(token_von("anna@firma.de"), "plus");

  const auto kopf = AuthError::speicherfehler("Der Kopf der abgelegten Anmeldung ist unlesbar.");
  for (const auto* text : {"korbel/1 0\n{}", "korbel/1 33\n{}", "korbel/1 1{}", "korbel/1 x\n{}"}) {
    roh_schreiben("anna@firma.de", text);
    EXPECT_EQ(speicher->lesen("anna@firma.de").error(), kopf) << text;
  }
  roh_schreiben("anna@firma.de", "korbel/1 3\n{\"refresh_token\":\"");
  roh_schreiben("anna@firma.de#1", "abc");
  EXPECT_EQ(speicher->lesen("anna@firma.de").error(),
            AuthError::speicherfehler("Die abgelegte Anmeldung ist unvollständig: Stück 2 von 3 fehlt."));
  roh_schreiben("anna@firma.de#2", "\"}");
  EXPECT_EQ(token_von("anna@firma.de"), "abc");

  roh_schreiben("anna@firma.de", "korbel/1 1\n{\"token\":\"x\"}");
  EXPECT_EQ(speicher->lesen("anna@firma.de").error().text(),
            "Anmeldespeicher: Abgelegte Anmeldung unlesbar: missing field `refresh_token` at line 1 column 13");
}

INSTANTIATE_TEST_SUITE_P(Schluesselbund, SpeicherTest, ::testing::Values(Art::Speicher, Art::SecretService),
                         [](const auto& p) { return p.param == Art::Speicher ? "Speicher" : "SecretService"; });

TEST(SpeicherFehler, KeychainFailuresArriveInTheKeychainsOwnWords) {
  auto bund = std::make_shared<sb::Speicherschluesselbund>();
  Anmeldespeicher speicher(bund);
  bund->stoerung_setzen(
      [](sb::Speicherschluesselbund::Vorgang v, std::string_view, std::string_view konto) -> std::optional<sb::Fehler> {
        if (v == sb::Speicherschluesselbund::Vorgang::Schreiben && konto == "anna@firma.de#2") {
          return sb::Fehler{"Sammlung ist gesperrt"};
        }
        return std::nullopt;
      });
  const flow::Anmeldung anna{"anna@firma.de", "", std::string(3'000, 'z'), 0};
  EXPECT_EQ(speicher.schreiben(anna).error().text(), "Anmeldespeicher: Sammlung ist gesperrt");
  // The header is written last, so a failed write leaves no record that claims pieces it lacks.
  EXPECT_EQ(speicher.lesen("anna@firma.de").value(), std::nullopt);

  bund->stoerung_setzen(
      [](auto, std::string_view, std::string_view) -> std::optional<sb::Fehler> { return sb::Fehler{"kein Dienst"}; });
  EXPECT_EQ(speicher.lesen("anna@firma.de").error(), AuthError::speicherfehler("kein Dienst"));
  EXPECT_EQ(speicher.loeschen("anna@firma.de").error(), AuthError::speicherfehler("kein Dienst"));
}

}  // namespace
}  // namespace korbel_auth::speicher
