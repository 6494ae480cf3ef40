// The key vault in the in-memory keychain: entry names, pieces, reading back and every failure message.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/anbindungen.hpp"
#include "basis/sha256.hpp"
#include "plattform/schluesselbund.hpp"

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
  for (const auto& f : faelle) {
    ASSERT_TRUE(ab::schluessel_setzen(dir_, "crm", f.schluessel));
    auto e = eintraege();
    EXPECT_EQ(e["crm"], "#pavon-anbindung-v1:" + std::to_string(f.teile));
    EXPECT_EQ(e.size(), f.teile + 1) << "alte Teile bleiben liegen";
    std::string zusammen;
    for (std::size_t i = 0; i < f.teile; ++i) zusammen += e["crm#" + std::to_string(i)];
    EXPECT_EQ(zusammen, f.schluessel);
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

  using V = sb::Speicherschluesselbund::Vorgang;
  const struct {
    V vorgang;
    std::string konto;
    std::optional<std::string> schluessel;
    std::string meldung;
  } faelle[] = {
      {V::Schreiben, "crm#0", "neu", "Der Verbindungsschlüssel konnte nicht gespeichert werden."},
      {V::Schreiben, "crm", "neu", "Der Verbindungsschlüssel konnte nicht gespeichert werden."},
      {V::Loeschen, "crm#5", "neu", "Ein alter Schlüsselteil konnte nicht entfernt werden."},
      {V::Loeschen, "crm#5", std::nullopt, "Ein Schlüsselteil konnte nicht entfernt werden."},
      {V::Loeschen, "crm", std::nullopt, "Der Verbindungsschlüssel konnte nicht entfernt werden."},
  };
  for (const auto& f : faelle) {
    bund_->stoerung_setzen([&](V v, std::string_view, std::string_view konto) -> std::optional<sb::Fehler> {
      if (v == f.vorgang && konto == praefix_ + f.konto) return sb::Fehler{"Geheimdienst sagt nein"};
      return std::nullopt;
    });
    auto r = ab::schluessel_setzen(dir_, "crm", f.schluessel);
    ASSERT_FALSE(r) << f.konto;
    EXPECT_EQ(r.error(), f.meldung);
  }
  bund_->stoerung_setzen([&](V v, std::string_view, std::string_view konto) -> std::optional<sb::Fehler> {
    if (v == V::Lesen && konto == praefix_ + "crm") return sb::Fehler{"gesperrt"};
    return std::nullopt;
  });
  EXPECT_EQ(ab::schluessel_lesen(dir_, "crm").error(), "Der Verbindungsschlüssel konnte nicht gelesen werden.");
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
  auto eintrag = ab::tresor(dir, "crm#1");
  ASSERT_TRUE(eintrag);
  EXPECT_FALSE(*sb::secret_service()->lesen(eintrag->dienst, eintrag->konto)) << "old pieces are gone";
  ASSERT_TRUE(ab::schluessel_setzen(dir, "crm", std::nullopt));
  EXPECT_FALSE(*ab::schluessel_lesen(dir, "crm"));
  ab::schluesselbund_setzen(nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
