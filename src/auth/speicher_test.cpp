// The keychain token store, against the in-memory keychain and (in the CTest entry korbel_auth_schluesselbund,
// which starts a throw-away gnome-keyring-daemon) against the Secret Service.
#include "auth/speicher.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

#include "basis/json/schreiber.hpp"
#include "plattform/schluesselbund.hpp"
#include "testing/absturz.hpp"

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
  EXPECT_EQ(roh("anna@firma.de"), "korbel/2 3 b\n" + ganz.substr(0, 1'248));
  EXPECT_EQ(roh("anna@firma.de#b1"), ganz.substr(1'248, 1'248));
  EXPECT_EQ(roh("anna@firma.de#b2"), ganz.substr(2'496));
  EXPECT_EQ(gelesen("anna@firma.de"), (flow::Anmeldung{"anna@firma.de", "", lang, 0}));

  // The next record goes into the other generation and replaces it whole: the old pieces are gone.
  const std::string zwei(1'300, 'z');
  ASSERT_TRUE(speicher->schreiben(mit(zwei)).has_value());
  EXPECT_EQ(roh("anna@firma.de"), "korbel/2 2 a\n" + satz(zwei).substr(0, 1'248));
  EXPECT_EQ(roh("anna@firma.de#1"), satz(zwei).substr(1'248));
  EXPECT_EQ(roh("anna@firma.de#b1"), std::nullopt);
  EXPECT_EQ(roh("anna@firma.de#b2"), std::nullopt);
  EXPECT_EQ(token_von("anna@firma.de"), zwei);
  ASSERT_TRUE(speicher->schreiben(mit("kurz")).has_value());
  EXPECT_EQ(roh("anna@firma.de"), "korbel/2 1 b\n{\"refresh_token\":\"kurz\"}");
  EXPECT_EQ(roh("anna@firma.de#1"), std::nullopt);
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
  EXPECT_EQ(*kopf, "korbel/2 2 b\n" + satz(token).substr(0, 18 + 1'229));
  EXPECT_TRUE(roh("anna@firma.de#b1")->starts_with("\xF0\x9F\x94\x91"));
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

  // Whatever the JSON reader finds wrong, the user reads it in German.
  for (const auto* text : {"korbel/1 1\n{\"token\":\"x\"}", "korbel/2 1 a\n{\"refresh_token\":", "[1]",
                           "korbel/2 1 b\n{\"refresh_token\":5}"}) {
    roh_schreiben("anna@firma.de", text);
    EXPECT_EQ(speicher->lesen("anna@firma.de").error().text(),
              "Anmeldespeicher: Die abgelegte Anmeldung ist beschädigt und lässt sich nicht lesen.")
        << text;
  }

  // The present form names the generation of its pieces after their number.
  for (const auto* text : {"korbel/2 2\n{}", "korbel/2 2 c\n{}", "korbel/2 0 a\n{}", "korbel/2 b 2\n{}",
                           "korbel/2 2 b{}", "korbel/2 33 a\n{}"}) {
    roh_schreiben("anna@firma.de", text);
    EXPECT_EQ(speicher->lesen("anna@firma.de").error(), kopf) << text;
  }
  roh_schreiben("anna@firma.de", "korbel/2 +3 b \n{\"refresh_token\":\"");
  roh_schreiben("anna@firma.de#b1", "neu");
  EXPECT_EQ(speicher->lesen("anna@firma.de").error(),
            AuthError::speicherfehler("Die abgelegte Anmeldung ist unvollständig: Stück 2 von 3 fehlt."));
  roh_schreiben("anna@firma.de#b2", "\"}");
  EXPECT_EQ(token_von("anna@firma.de"), "neu");
  roh_schreiben("anna@firma.de", "korbel/2 3 a\n{\"refresh_token\":\"");
  EXPECT_EQ(token_von("anna@firma.de"), "abc");
}

INSTANTIATE_TEST_SUITE_P(Schluesselbund, SpeicherTest, ::testing::Values(Art::Speicher, Art::SecretService),
                         [](const auto& p) { return p.param == Art::Speicher ? "Speicher" : "SecretService"; });

TEST(SpeicherFehler, KeychainFailuresArriveInTheKeychainsOwnWords) {
  auto bund = std::make_shared<sb::Speicherschluesselbund>();
  Anmeldespeicher speicher(bund);
  bund->stoerung_setzen(
      [](sb::Speicherschluesselbund::Vorgang v, std::string_view, std::string_view konto) -> std::optional<sb::Fehler> {
        if (v == sb::Speicherschluesselbund::Vorgang::Schreiben && konto == "anna@firma.de#b2") {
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

// The older form of a record, as earlier versions wrote it: "korbel/1 N" and pieces "NAME#1" ….
void alt_ablegen(sb::Schluesselbund& bund, const std::string& konto, const std::string& token) {
  korbel_basis::json::Schreiber s;
  s.objekt().schluessel("refresh_token").text(token).ende();
  const auto stuecke = zerlegen(s.ergebnis());
  ASSERT_TRUE(bund.schreiben("KORBEL", konto, fmt::format("korbel/1 {}\n{}", stuecke.size(), stuecke[0])));
  for (std::size_t i = 1; i < stuecke.size(); ++i) {
    ASSERT_TRUE(bund.schreiben("KORBEL", fmt::format("{}#{}", konto, i), stuecke[i]));
  }
}

// A write that stops at any keychain call, as a crash would stop it, leaves the old record or the whole new one
// for the next start; the next write then leaves nothing but its own items. Earlier versions overwrote the old
// pieces in place: stopped after the second piece, a 3,004-character token read back as old[0,1230) +
// new[1230,2478) + old[2478,3004) without any error.
TEST(SpeicherUnterbrochen, JederHaltLaesstDenAltenOderDenGanzenNeuenSatz) {
  const std::string alt(3'004, 'o');
  const std::string zwischen(1'500, 'z');
  struct Anfang {
    std::string name;
    std::function<void(sb::Schluesselbund&, Anmeldespeicher&)> ablegen;
  };
  const std::vector<Anfang> anfaenge = {
      {"ältere Form mit Rest",
       [&](sb::Schluesselbund& b, Anmeldespeicher&) {
         alt_ablegen(b, "anna@firma.de", alt);
         // An older version's removal of a longer record stopped after its first deletions.
         ASSERT_TRUE(b.schreiben("KORBEL", "anna@firma.de#5", "Rest"));
       }},
      {"Generation b",
       [&](sb::Schluesselbund&, Anmeldespeicher& s) {
         ASSERT_TRUE(s.schreiben({"anna@firma.de", "", alt, 0}));
       }},
      {"Generation a",
       [&](sb::Schluesselbund&, Anmeldespeicher& s) {
         ASSERT_TRUE(s.schreiben({"anna@firma.de", "", zwischen, 0}));
         ASSERT_TRUE(s.schreiben({"anna@firma.de", "", alt, 0}));
       }},
  };
  const std::vector<std::string> neue = {std::string(3'004, 'n'), "n", std::string(6'500, 'n')};
  int faelle = 0;
  for (const auto& anfang : anfaenge) {
    for (const auto& neu : neue) {
      for (int halt = 0;; ++halt) {
        SCOPED_TRACE(fmt::format("{}, neu {} Zeichen, Halt beim {}. Aufruf", anfang.name, neu.size(), halt + 1));
        auto bund = std::make_shared<sb::Speicherschluesselbund>();
        Anmeldespeicher speicher(bund);
        anfang.ablegen(*bund, speicher);
        int aufrufe = 0;
        bund->stoerung_setzen([&](auto, std::string_view, std::string_view) -> std::optional<sb::Fehler> {
          if (aufrufe++ >= halt) return sb::Fehler{"Absturz"};
          return std::nullopt;
        });
        const bool fertig = speicher.schreiben({"anna@firma.de", "at", neu, 99}).has_value();
        bund->stoerung_setzen(nullptr);

        Anmeldespeicher danach(bund);
        const auto gelesen = danach.lesen("anna@firma.de");
        ASSERT_TRUE(gelesen.has_value()) << gelesen.error().text();
        ASSERT_TRUE(gelesen->has_value());
        const auto& token = (*gelesen)->refresh_token;
        EXPECT_TRUE(token == neu || (!fertig && token == alt))
            << token.size() << " Zeichen, " << std::ranges::count(token, 'o') << " davon alt";
        ASSERT_TRUE(danach.schreiben({"anna@firma.de", "", "danach", 0}));
        EXPECT_EQ(bund->eintraege().size(), 1u) << "Reste bleiben liegen";
        ++faelle;
        if (fertig) break;
      }
    }
  }
  EXPECT_GT(faelle, 50);
}

TEST(SpeicherUnterbrochen, EinLesenDasEinSchreibenUeberholtLiestDenNeuenSatz) {
  auto bund = std::make_shared<sb::Speicherschluesselbund>();
  Anmeldespeicher speicher(bund);
  const std::string alt(3'004, 'o');
  const std::string neu(2'000, 'n');
  ASSERT_TRUE(speicher.schreiben({"anna@firma.de", "", alt, 0}));
  // The reader has the old header; before it reads the first piece, a whole write replaces the record.
  bool einmal = false;
  bund->stoerung_setzen([&](auto v, std::string_view, std::string_view konto) -> std::optional<sb::Fehler> {
    if (v == sb::Speicherschluesselbund::Vorgang::Lesen && konto == "anna@firma.de#b1" &&
        !std::exchange(einmal, true)) {
      Anmeldespeicher anderer(bund);
      EXPECT_TRUE(anderer.schreiben({"anna@firma.de", "", neu, 0}));
    }
    return std::nullopt;
  });
  const auto gelesen = speicher.lesen("anna@firma.de");
  ASSERT_TRUE(gelesen.has_value()) << gelesen.error().text();
  EXPECT_EQ(gelesen->value().refresh_token, neu);
  EXPECT_TRUE(einmal);
}

// Sign-in records are rewritten at every refresh. Killed at random points of such writes, on a real keychain:
// the next start reads the old record or the whole new one, never a mixture, never an error, never nothing.
constexpr const char* kAbsturzFd = "KORBEL_ABSTURZ_FD";

std::string absturz_token(int runde) {
  // Three, one and five pieces in turn, each token of its own letter.
  const std::size_t laengen[] = {3'004, 40, 6'100};
  return std::string(laengen[runde % 3], static_cast<char>('a' + runde % 26));
}

TEST(SpeicherAbsturzSecretService, Kind) {
  const char* runde = std::getenv("KORBEL_ABSTURZ_RUNDE");
  if (runde == nullptr) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  Anmeldespeicher speicher(sb::secret_service());
  (void)speicher.lesen("absturz@firma.de");  // connected to the keychain before the kills may come
  korbel_testing::absturz::bereit_melden(kAbsturzFd);
  for (int i = std::atoi(runde);; ++i) {
    ASSERT_TRUE(speicher.schreiben({"absturz@firma.de", "", absturz_token(i), 0}));
  }
}

TEST(SpeicherAbsturzSecretService, AltOderNeuNieGemischt) {
  if (!std::getenv("KORBEL_SCHLUESSELBUND_TEST")) {
    GTEST_SKIP() << "läuft nur unter src/auth/mit_schluesselbund.sh (CTest: korbel_auth_schluesselbund)";
  }
  auto bund = sb::secret_service();
  Anmeldespeicher speicher(bund);
  ASSERT_TRUE(speicher.loeschen("absturz@firma.de"));
  alt_ablegen(*bund, "absturz@firma.de", std::string(3'004, '*'));
  std::string zuletzt(3'004, '*');
  // Kills within about three writes; each write makes some ten keychain calls, each written to disk.
  ASSERT_TRUE(speicher.schreiben({"spanne@firma.de", "", absturz_token(0), 0}));
  const auto spanne = korbel_testing::absturz::spanne_us([&] {
    ASSERT_TRUE(speicher.schreiben({"spanne@firma.de", "", absturz_token(1), 0}));
  });
  ASSERT_TRUE(speicher.loeschen("spanne@firma.de"));
  // Each round starts this test program anew (a quarter of a second) and connects to the keychain: a dozen
  // rounds here, every stopping point in the test of stopped writes above.
  std::mt19937 zufall(20260417);
  constexpr int runden = 12;
  int getoetet = 0;
  int fehler = 0;
  for (int runde = 0; runde < runden; ++runde) {
    // Each child starts with the token after the last one the record held, so both are known.
    int erste = runde * 3;
    if (korbel_testing::absturz::starten_und_toeten("SpeicherAbsturzSecretService.Kind",
                                                    {"KORBEL_ABSTURZ_RUNDE=" + std::to_string(erste)}, kAbsturzFd,
                                                    zufall, spanne)) {
      ++getoetet;
    }
    const auto gelesen = speicher.lesen("absturz@firma.de");
    if (!gelesen || !*gelesen) {
      ADD_FAILURE() << "Runde " << runde << ": " << (gelesen ? "kein Satz" : gelesen.error().text());
      ++fehler;
      continue;
    }
    const auto& token = (*gelesen)->refresh_token;
    bool bekannt = token == zuletzt;
    for (int i = erste; !bekannt && i < erste + 1'000; ++i) bekannt = token == absturz_token(i);
    if (!bekannt) {
      ADD_FAILURE() << "Runde " << runde << ": gemischter Satz von " << token.size() << " Zeichen";
      ++fehler;
    }
    zuletzt = token;
  }
  EXPECT_EQ(fehler, 0);
  EXPECT_GT(getoetet, runden / 2);
  // One more write leaves only its own items: the header and its pieces.
  ASSERT_TRUE(speicher.schreiben({"absturz@firma.de", "", std::string(3'004, '!'), 0}));
  std::vector<std::string> da;
  for (std::size_t n = 1; n < hoechste_stuecke; ++n) {
    for (const auto g : {Generation::A, Generation::B}) {
      if (speicher.stueck_lesen("absturz@firma.de", n, g).value())
        da.push_back(speicher.eintrag("absturz@firma.de", n, g).konto);
    }
  }
  EXPECT_EQ(da.size(), 2u) << fmt::format("{}", fmt::join(da, ", "));
  ASSERT_TRUE(speicher.loeschen("absturz@firma.de"));
  std::cout << runden << " Abstürze beim Schreiben, " << getoetet << " davon mitten im Lauf, Spanne " << spanne / 1'000
            << " ms\n";
}

}  // namespace
}  // namespace korbel_auth::speicher
