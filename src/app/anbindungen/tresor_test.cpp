// The key vault in the in-memory keychain: entry names, pieces, reading back and every failure message.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <utility>

#include "app/anbindungen.hpp"
#include "basis/sha256.hpp"
#include "plattform/schluesselbund.hpp"
#include "testing/absturz.hpp"

namespace ab = korbel_app::anbindungen;
namespace sb = korbel_plattform::schluesselbund;

namespace {

class Tresor : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tresor-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "zwei");
    bund_ = std::make_shared<sb::Speicherschluesselbund>();
    ab::schluesselbund_setzen(bund_);
    praefix_ = korbel_basis::sha256::hex(std::filesystem::canonical(dir_).string()).substr(0, 24) + ":";
  }
  void TearDown() override {
    ab::schluesselbund_setzen(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // Account names of the stored entries of this data directory, without the prefix.
  std::map<std::string, std::string> eintraege() const {
    std::map<std::string, std::string> aus;
    for (const auto& [k, v] : bund_->eintraege()) {
      EXPECT_EQ(k.first, "Vexo-Pavon-Anbindungen");
      if (k.second.starts_with(praefix_)) aus[k.second.substr(praefix_.size())] = v;
    }
    return aus;
  }
  void roh(const std::string& name, const std::string& text) {
    ASSERT_TRUE(bund_->schreiben("Vexo-Pavon-Anbindungen", praefix_ + name, text));
  }
  std::filesystem::path dir_;
  std::shared_ptr<sb::Speicherschluesselbund> bund_;
  std::string praefix_;
};

TEST_F(Tresor, TeileSchreibenUndLesen) {
  std::string emoji;
  for (int i = 0; i < 450; ++i) emoji += "\xF0\x9F\x94\x91";  // U+1F511, two UTF-16 units
  const struct {
    std::string schluessel;
    std::size_t teile;
  } faelle[] = {
      {"0123456789", 1},
      {std::string(900, 'a'), 1},
      {std::string(901, 'a'), 2},
      {std::string(32'000, 'k'), 36},
      {emoji, 1},
      {emoji + "\xF0\x9F\x94\x91", 2},
      {"mit\ttab", 1},
      {std::string(899, 'a') + "\xC3\xBC\xC3\xBC", 2},
  };
  // The generations take turns: b, a, b, …
  char generation = 'b';
  for (const auto& f : faelle) {
    ASSERT_TRUE(ab::schluessel_setzen(dir_, "crm", f.schluessel));
    auto e = eintraege();
    EXPECT_EQ(e["crm"], "#pavon-anbindung-v1:" + std::to_string(f.teile) + ":" + generation);
    EXPECT_EQ(e.size(), f.teile + 1) << "alte Teile bleiben liegen";
    std::string zusammen;
    const std::string teil = generation == 'b' ? "crm#b" : "crm#";
    for (std::size_t i = 0; i < f.teile; ++i) zusammen += e[teil + std::to_string(i)];
    EXPECT_EQ(zusammen, f.schluessel);
    generation = generation == 'b' ? 'a' : 'b';
    auto gelesen = ab::schluessel_lesen(dir_, "crm");
    ASSERT_TRUE(gelesen) << gelesen.error();
    EXPECT_EQ(gelesen->value_or(""), f.schluessel);
  }
  for (const std::string& schlecht :
       {std::string(), std::string(32'001, 'k'), std::string("zeile\n"), std::string("a\rb")}) {
    EXPECT_EQ(ab::schluessel_setzen(dir_, "crm", schlecht).error(),
              "Der Verbindungsschlüssel ist leer, zu lang oder enthält Zeilenumbrüche.");
  }
  ASSERT_TRUE(ab::schluessel_setzen(dir_, "crm", std::nullopt));
  EXPECT_TRUE(eintraege().empty());
  EXPECT_TRUE(ab::schluessel_setzen(dir_, "nie", std::nullopt)) << "removing a key never stored succeeds";
  auto keiner = ab::schluessel_lesen(dir_, "crm");
  ASSERT_TRUE(keiner);
  EXPECT_FALSE(*keiner);
}

TEST_F(Tresor, HauptEintragLesen) {
  const std::pair<std::string, std::string> faelle[] = {
      {"#pavon-anbindung-v1:", "Der hinterlegte Verbindungsschlüssel ist unvollständig."},
      {"#pavon-anbindung-v1:+", "Der hinterlegte Verbindungsschlüssel ist unvollständig."},
      {"#pavon-anbindung-v1:x", "Der hinterlegte Verbindungsschlüssel ist unvollständig."},
      {"#pavon-anbindung-v1:-1", "Der hinterlegte Verbindungsschlüssel ist unvollständig."},
      {"#pavon-anbindung-v1:99999999999999999999", "Der hinterlegte Verbindungsschlüssel ist unvollständig."},
      {"#pavon-anbindung-v1:0", "Der hinterlegte Verbindungsschlüssel ist ungültig."},
      {"#pavon-anbindung-v1:65", "Der hinterlegte Verbindungsschlüssel ist ungültig."},
      {"#pavon-anbindung-v1:3", "Ein Teil des Verbindungsschlüssels fehlt. Bitte den Schlüssel neu hinterlegen."},
  };
  roh("crm#0", "a");
  roh("crm#1", "b");
  for (const auto& [text, meldung] : faelle) {
    roh("crm", text);
    auto r = ab::schluessel_lesen(dir_, "crm");
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), meldung) << text;
  }
  roh("crm", "#pavon-anbindung-v1:+2");
  EXPECT_EQ(ab::schluessel_lesen(dir_, "crm")->value_or(""), "ab");
  // The present form names the generation of its pieces after the count.
  roh("crm#b0", "x");
  roh("crm#b1", "y");
  const std::pair<std::string, std::string> neue_faelle[] = {
      {"#pavon-anbindung-v1::b", "Der hinterlegte Verbindungsschlüssel ist unvollständig."},
      {"#pavon-anbindung-v1:2:c", "Der hinterlegte Verbindungsschlüssel ist unvollständig."},
      {"#pavon-anbindung-v1:2b", "Der hinterlegte Verbindungsschlüssel ist unvollständig."},
      {"#pavon-anbindung-v1:0:a", "Der hinterlegte Verbindungsschlüssel ist ungültig."},
      {"#pavon-anbindung-v1:65:b", "Der hinterlegte Verbindungsschlüssel ist ungültig."},
      {"#pavon-anbindung-v1:3:b", "Ein Teil des Verbindungsschlüssels fehlt. Bitte den Schlüssel neu hinterlegen."},
  };
  for (const auto& [text, meldung] : neue_faelle) {
    roh("crm", text);
    auto r = ab::schluessel_lesen(dir_, "crm");
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), meldung) << text;
  }
  roh("crm", "#pavon-anbindung-v1:2:b");
  EXPECT_EQ(ab::schluessel_lesen(dir_, "crm")->value_or(""), "xy");
  roh("crm", "#pavon-anbindung-v1:+2:a");
  EXPECT_EQ(ab::schluessel_lesen(dir_, "crm")->value_or(""), "ab");
  roh("crm", "ein-fremder-klartextschluessel");
  EXPECT_EQ(ab::schluessel_lesen(dir_, "crm")->value_or(""), "ein-fremder-klartextschluessel");
  // 64 pieces are the most a reader accepts.
  for (int i = 0; i < 64; ++i) roh("crm#" + std::to_string(i), std::to_string(i % 10));
  roh("crm", "#pavon-anbindung-v1:64");
  EXPECT_EQ(ab::schluessel_lesen(dir_, "crm")->value_or("").size(), 64u);
}

TEST_F(Tresor, ProfileGetrenntUndFehler) {
  ASSERT_TRUE(ab::schluessel_setzen(dir_, "crm", "eins"));
  ASSERT_TRUE(ab::schluessel_setzen(dir_ / "zwei", "crm", "zwei"));
  EXPECT_EQ(ab::schluessel_lesen(dir_, "crm")->value_or(""), "eins");
  EXPECT_EQ(ab::schluessel_lesen(dir_ / "zwei", "crm")->value_or(""), "zwei");
  EXPECT_EQ(ab::schluessel_lesen(dir_ / "fehlt", "crm").error(), "Das Pavon-Profil ist nicht verfügbar.");

  // Every failure from a stored key of three pieces (generation b): the key then reads as the old or the new one.
  using V = sb::Speicherschluesselbund::Vorgang;
  const std::string alt(2'000, 'o');
  const std::string neu(1'000, 'n');
  const struct {
    V vorgang;
    std::string konto;
    std::optional<std::string> schluessel;
    std::string meldung;
    std::optional<std::string> danach;
  } faelle[] = {
      {V::Lesen, "crm", neu, "Der Verbindungsschlüssel konnte nicht gespeichert werden.", alt},
      {V::Schreiben, "crm#1", neu, "Der Verbindungsschlüssel konnte nicht gespeichert werden.", alt},
      {V::Schreiben, "crm", neu, "Der Verbindungsschlüssel konnte nicht gespeichert werden.", alt},
      {V::Loeschen, "crm#b1", neu, "Ein alter Schlüsselteil konnte nicht entfernt werden.", neu},
      {V::Lesen, "crm", std::nullopt, "Der Verbindungsschlüssel konnte nicht entfernt werden.", alt},
      {V::Loeschen, "crm", std::nullopt, "Der Verbindungsschlüssel konnte nicht entfernt werden.", alt},
      {V::Loeschen, "crm#b1", std::nullopt, "Ein Schlüsselteil konnte nicht entfernt werden.", std::nullopt},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.konto);
    ASSERT_TRUE(ab::schluessel_setzen(dir_, "crm", std::nullopt));
    ASSERT_TRUE(ab::schluessel_setzen(dir_, "crm", alt));
    ASSERT_EQ(eintraege()["crm"], "#pavon-anbindung-v1:3:b");
    bund_->stoerung_setzen([&](V v, std::string_view, std::string_view konto) -> std::optional<sb::Fehler> {
      if (v == f.vorgang && konto == praefix_ + f.konto) return sb::Fehler{"Geheimdienst sagt nein"};
      return std::nullopt;
    });
    auto r = ab::schluessel_setzen(dir_, "crm", f.schluessel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), f.meldung);
    bund_->stoerung_setzen(nullptr);
    auto gelesen = ab::schluessel_lesen(dir_, "crm");
    ASSERT_TRUE(gelesen) << gelesen.error();
    EXPECT_EQ(*gelesen, f.danach);
  }
  ASSERT_TRUE(ab::schluessel_setzen(dir_, "crm", std::nullopt));
  EXPECT_TRUE(eintraege().empty());
  bund_->stoerung_setzen([&](V v, std::string_view, std::string_view konto) -> std::optional<sb::Fehler> {
    if (v == V::Lesen && konto == praefix_ + "crm") return sb::Fehler{"gesperrt"};
    return std::nullopt;
  });
  EXPECT_EQ(ab::schluessel_lesen(dir_, "crm").error(), "Der Verbindungsschlüssel konnte nicht gelesen werden.");
}

// The older form of a key, as earlier versions stored it: "#pavon-anbindung-v1:N" and pieces "K#0" … (ASCII keys).
void alt_ablegen(sb::Schluesselbund& bund, const std::string& praefix, const std::string& schluessel) {
  std::size_t n = 0;
  for (std::size_t ab = 0; ab < schluessel.size(); ab += 900, ++n) {
    ASSERT_TRUE(
        bund.schreiben("Vexo-Pavon-Anbindungen", praefix + "crm#" + std::to_string(n), schluessel.substr(ab, 900)));
  }
  ASSERT_TRUE(bund.schreiben("Vexo-Pavon-Anbindungen", praefix + "crm", "#pavon-anbindung-v1:" + std::to_string(n)));
}

// A store that stops at any keychain call, as a crash would stop it, leaves the old key or the whole new one; the
// next store then leaves nothing but its own entries. Earlier versions overwrote the old pieces in place, so a key
// stopped half-way read back as a mixture of both, without any error.
TEST_F(Tresor, JederHaltLaesstDenAltenOderDenGanzenNeuenSchluessel) {
  const std::string alt(2'000, 'o');
  const struct {
    std::string name;
    std::function<void()> ablegen;
  } anfaenge[] = {
      {"ältere Form mit Rest",
       [&] {
         alt_ablegen(*bund_, praefix_, alt);
         roh("crm#7", "Rest");  // an older version's store stopped before it deleted the longer key's pieces
       }},
      {"Generation b", [&] { ASSERT_TRUE(ab::schluessel_setzen(dir_, "crm", alt)); }},
      {"Generation a",
       [&] {
         ASSERT_TRUE(ab::schluessel_setzen(dir_, "crm", std::string(1'500, 'z')));
         ASSERT_TRUE(ab::schluessel_setzen(dir_, "crm", alt));
       }},
  };
  int faelle = 0;
  for (const auto& anfang : anfaenge) {
    for (const std::string& neu : {std::string(1'000, 'n'), std::string("n"), std::string(4'000, 'n')}) {
      for (int halt = 0;; ++halt) {
        SCOPED_TRACE(anfang.name + ", neu " + std::to_string(neu.size()) + " Zeichen, Halt " + std::to_string(halt));
        bund_ = std::make_shared<sb::Speicherschluesselbund>();
        ab::schluesselbund_setzen(bund_);
        anfang.ablegen();
        int aufrufe = 0;
        bund_->stoerung_setzen([&](auto, std::string_view, std::string_view) -> std::optional<sb::Fehler> {
          if (aufrufe++ >= halt) return sb::Fehler{"Absturz"};
          return std::nullopt;
        });
        const bool fertig = ab::schluessel_setzen(dir_, "crm", neu).has_value();
        bund_->stoerung_setzen(nullptr);
        auto gelesen = ab::schluessel_lesen(dir_, "crm");
        ASSERT_TRUE(gelesen) << gelesen.error();
        const std::string schluessel = gelesen->value_or("<keiner>");
        EXPECT_TRUE(schluessel == neu || (!fertig && schluessel == alt))
            << schluessel.size() << " Zeichen, " << std::ranges::count(schluessel, 'o') << " davon alt";
        ASSERT_TRUE(ab::schluessel_setzen(dir_, "crm", std::string("danach")));
        EXPECT_EQ(eintraege().size(), 2u) << "Reste bleiben liegen";
        ++faelle;
        if (fertig) break;
      }
    }
  }
  EXPECT_GT(faelle, 50);
}

TEST_F(Tresor, EinLesenDasEinSpeichernUeberholtLiestDenNeuenSchluessel) {
  const std::string neu(1'000, 'n');
  ASSERT_TRUE(ab::schluessel_setzen(dir_, "crm", std::string(2'000, 'o')));
  bool einmal = false;
  bund_->stoerung_setzen([&](auto v, std::string_view, std::string_view konto) -> std::optional<sb::Fehler> {
    if (v == sb::Speicherschluesselbund::Vorgang::Lesen && konto == praefix_ + "crm#b1" &&
        !std::exchange(einmal, true)) {
      EXPECT_TRUE(ab::schluessel_setzen(dir_, "crm", neu));
    }
    return std::nullopt;
  });
  auto gelesen = ab::schluessel_lesen(dir_, "crm");
  ASSERT_TRUE(gelesen) << gelesen.error();
  EXPECT_EQ(gelesen->value_or(""), neu);
  EXPECT_TRUE(einmal);
}

}  // namespace

namespace {

// The same vault against the real Secret Service of a throw-away session (CTest: korbel_app_schluesselbund).
TEST(TresorSecretService, SchluesselInTeilenUeberDenSchluesselbund) {
  if (!std::getenv("KORBEL_SCHLUESSELBUND_TEST")) {
    GTEST_SKIP() << "läuft nur unter src/auth/mit_schluesselbund.sh (CTest: korbel_app_schluesselbund)";
  }
  const auto dir = std::filesystem::temp_directory_path() / ("tresor-secret-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ab::schluesselbund_setzen(sb::secret_service());
  std::string lang;
  for (int i = 0; i < 32'000; ++i) lang += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(ab::schluessel_setzen(dir, "crm", lang));
  EXPECT_EQ(ab::schluessel_lesen(dir, "crm")->value_or(""), lang);
  ASSERT_TRUE(ab::schluessel_setzen(dir, "crm", std::string("kurz")));
  EXPECT_EQ(ab::schluessel_lesen(dir, "crm")->value_or(""), "kurz");
  for (const auto* teil : {"crm#1", "crm#b1", "crm#b35"}) {
    auto eintrag = ab::tresor(dir, teil);
    ASSERT_TRUE(eintrag);
    EXPECT_FALSE(*sb::secret_service()->lesen(eintrag->dienst, eintrag->konto)) << "old pieces are gone: " << teil;
  }
  ASSERT_TRUE(ab::schluessel_setzen(dir, "crm", std::nullopt));
  EXPECT_FALSE(*ab::schluessel_lesen(dir, "crm"));
  ab::schluesselbund_setzen(nullptr);
  std::filesystem::remove_all(dir);
}

// Killed at random points while it stores keys, on a real keychain: the key then reads as the old one or the
// whole new one, never a mixture, never an error.
std::string absturz_schluessel(int i) {
  const std::size_t laengen[] = {2'000, 10, 4'000};  // three, one and five pieces
  return std::string(laengen[i % 3], static_cast<char>('a' + i % 26));
}

TEST(TresorAbsturzSecretService, Kind) {
  const char* dir = std::getenv("KORBEL_ABSTURZ_DIR");
  if (dir == nullptr) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  ab::schluesselbund_setzen(sb::secret_service());
  (void)ab::schluessel_lesen(dir, "crm");  // connected to the keychain before the kills may come
  korbel_testing::absturz::bereit_melden("KORBEL_ABSTURZ_FD");
  for (int i = std::atoi(std::getenv("KORBEL_ABSTURZ_ERSTE"));; ++i) {
    ASSERT_TRUE(ab::schluessel_setzen(dir, "crm", absturz_schluessel(i)));
  }
}

TEST(TresorAbsturzSecretService, AltOderNeuNieGemischt) {
  if (!std::getenv("KORBEL_SCHLUESSELBUND_TEST")) {
    GTEST_SKIP() << "läuft nur unter src/auth/mit_schluesselbund.sh (CTest: korbel_app_schluesselbund)";
  }
  const auto dir = std::filesystem::temp_directory_path() / ("tresor-absturz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto bund = sb::secret_service();
  ab::schluesselbund_setzen(bund);
  const auto haupt = ab::tresor(dir, "");
  ASSERT_TRUE(haupt);
  alt_ablegen(*bund, haupt->konto, std::string(2'000, '*'));
  std::string zuletzt(2'000, '*');
  // Kills within about three stores.
  ASSERT_TRUE(ab::schluessel_setzen(dir, "spanne", absturz_schluessel(0)));
  const auto spanne = korbel_testing::absturz::spanne_us(
      [&] { ASSERT_TRUE(ab::schluessel_setzen(dir, "spanne", absturz_schluessel(1))); });
  ASSERT_TRUE(ab::schluessel_setzen(dir, "spanne", std::nullopt));
  // Each round starts this test program anew and connects to the keychain: a dozen rounds here, every stopping
  // point in the test of stopped stores above.
  std::mt19937 zufall(20260418);
  constexpr int runden = 12;
  int getoetet = 0;
  int fehler = 0;
  for (int runde = 0; runde < runden; ++runde) {
    const int erste = runde * 3;
    if (korbel_testing::absturz::starten_und_toeten(
            "TresorAbsturzSecretService.Kind",
            {"KORBEL_ABSTURZ_DIR=" + dir.string(), "KORBEL_ABSTURZ_ERSTE=" + std::to_string(erste)},
            "KORBEL_ABSTURZ_FD", zufall, spanne)) {
      ++getoetet;
    }
    auto gelesen = ab::schluessel_lesen(dir, "crm");
    if (!gelesen || !*gelesen) {
      ADD_FAILURE() << "Runde " << runde << ": " << (gelesen ? "kein Schlüssel" : gelesen.error());
      ++fehler;
      continue;
    }
    bool bekannt = **gelesen == zuletzt;
    for (int i = erste; !bekannt && i < erste + 1'000; ++i) bekannt = **gelesen == absturz_schluessel(i);
    if (!bekannt) {
      ADD_FAILURE() << "Runde " << runde << ": gemischter Schlüssel von " << (*gelesen)->size() << " Zeichen";
      ++fehler;
    }
    zuletzt = **gelesen;
  }
  EXPECT_EQ(fehler, 0);
  EXPECT_GT(getoetet, runden / 2);
  // One more store leaves only its own entries: the main entry and its five pieces.
  ASSERT_TRUE(ab::schluessel_setzen(dir, "crm", std::string(4'000, '!')));
  int da = 0;
  for (int i = 0; i < 64; ++i) {
    for (const std::string g : {"crm#", "crm#b"}) {
      auto eintrag = ab::tresor(dir, g + std::to_string(i));
      ASSERT_TRUE(eintrag);
      if (*bund->lesen(eintrag->dienst, eintrag->konto)) ++da;
    }
  }
  EXPECT_EQ(da, 5);
  ASSERT_TRUE(ab::schluessel_setzen(dir, "crm", std::nullopt));
  ab::schluesselbund_setzen(nullptr);
  std::filesystem::remove_all(dir);
  std::cout << runden << " Abstürze beim Speichern, " << getoetet << " davon mitten im Lauf, Spanne " << spanne / 1'000
            << " ms\n";
}

}  // namespace
