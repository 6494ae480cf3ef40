#include "shell/befehle/assistent_modell.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "agent/einbetten.hpp"
#include "app/api.hpp"
#include "app/sicht/pim_testhilfe.hpp"
#include "auth/speicher.hpp"
#include "basis/json/schreiber.hpp"
#include "plattform/schluesselbund.hpp"
#include "shell/laufzeit.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"
#include "testing/fake_einbettung.hpp"
#include "testing/fake_llm.hpp"

namespace korbel {
namespace {

using korbel_testing::FakeLlm;
using nlohmann::json;

constexpr const char* kBewertung = R"({"priority":"mittel","needs_reply":true,"bullets":["a","b"]})";

std::string fehler(std::string_view text) { return korbel_basis::json::zitiert(text); }

class ModellTest : public ::testing::Test {
 protected:
  ModellTest() {
    zustand->leser = geteilt<Leser>(korbel_app::sicht::pim_testhilfe::leser());
    zustand->leser_hintergrund = zustand->leser;
    auto api = korbel_app::api::Api::ohne_konto(std::nullopt);
    if (!api) throw std::runtime_error(api.error().text());
    zustand->kern = std::make_shared<Kern>(std::move(*api));
    modell_schluesselbund_setzen(std::make_shared<korbel_auth::speicher::Anmeldespeicher>(bund));
  }
  ~ModellTest() override {
    laufzeit.abwarten();
    modell_schluesselbund_setzen(nullptr);
  }

  Antwort rufen(std::string befehl, std::string argumente = "{}") {
    testhilfe::Empfang e;
    verteiler.aufrufen(Aufruf{"main", std::move(befehl), std::move(argumente)}, e.antworten());
    return e.warten();
  }
  Antwort setzen(const std::string& url, const std::string& modell, json schluessel = nullptr) {
    return rufen("modell_setzen", json{{"url", url}, {"modell", modell}, {"schluessel", schluessel}}.dump());
  }
  json lesen() { return json::parse(rufen("modell_lesen").json); }
  bool flag() { return **zustand->modell_gesetzt->sperren(); }
  bool slot_voll() { return (*zustand->modell->sperren())->has_value(); }
  std::vector<std::string> buchungen() {
    auto v = (*zustand->leser->sperren())->verbrauch(0);
    std::vector<std::string> aus;
    for (const auto& z : v->zeilen) aus.push_back(z.anlass + "/" + std::to_string(z.aufrufe));
    return aus;
  }
  std::optional<std::string> kopf(const FakeLlm& f, std::size_t i, const char* name) {
    return f.aufrufe().at(i).kopf(name);
  }

  std::shared_ptr<korbel_plattform::schluesselbund::Speicherschluesselbund> bund =
      std::make_shared<korbel_plattform::schluesselbund::Speicherschluesselbund>();
  FakeLlm fake;
  std::unique_ptr<AppState> zustand = testhilfe::zustand();
  Laufzeit laufzeit{2, 4};
  Verteiler verteiler{zustand.get(), laufzeit};
};

TEST_F(ModellTest, SettingProbesStoresAndSwitchesEverythingTogether) {
  EXPECT_EQ(rufen("modell_lesen").json,
            R"({"url":"","modell":"","hatSchluessel":false,"bereit":false,"denken":false,"einbettModell":"",)"
            R"("einbettBreite":0,"einbettRueckstand":0})");
  struct Fall {
    const char* url;
    const char* modell;
    const char* text;
  } abgelehnt[] = {
      {"HTTP://host/v1", "m", "Der Endpunkt muss mit http:// oder https:// beginnen."},
      {"ftp://host", "m", "Der Endpunkt muss mit http:// oder https:// beginnen."},
      {"http://host/v1", "  ", "Es fehlt der Name des Modells — etwa „qwen3-32b“."},
  };
  for (const auto& f : abgelehnt) EXPECT_EQ(setzen(f.url, f.modell).json, fehler(f.text)) << f.url;
  EXPECT_TRUE(fake.aufrufe().empty());

  // The endpoint refuses the request without thinking mode and takes it with: stored with thinking on.
  fake.planen(FakeLlm::fehler(400, R"({"error":"thinking required"})"));
  fake.planen(FakeLlm::einfach(R"({"gruss":"hallo"})", 3, 2));
  auto a = setzen(" " + fake.basis_url() + " ", " probe-modell ", " geheim ");
  EXPECT_EQ(a.json, "null");
  auto l = lesen();
  EXPECT_EQ(l["url"], fake.basis_url());
  EXPECT_EQ(l["modell"], "probe-modell");
  EXPECT_EQ(l["denken"], true);
  EXPECT_EQ(l["bereit"], true);
  EXPECT_EQ(l["hatSchluessel"], true);
  EXPECT_TRUE(flag());
  EXPECT_TRUE(slot_voll());
  EXPECT_EQ(kopf(fake, 1, "Authorization"), std::optional<std::string>("Bearer geheim"));
  EXPECT_EQ(json::parse(fake.aufrufe().at(0).rumpf).at("max_tokens"), 4000);
  EXPECT_EQ(buchungen(), std::vector<std::string>{"modellprobe/1"});

  // A 500 is not retried and changes nothing.
  fake.planen(FakeLlm::fehler(500, R"({"error":"kaputt"})"));
  a = setzen(fake.basis_url(), "anderes");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(fake.aufrufe().size(), 3u);
  EXPECT_EQ(lesen()["modell"], "probe-modell");

  // Both refused: both texts in order.
  fake.planen(FakeLlm::fehler(400, "erst"));
  fake.planen(FakeLlm::fehler(422, "dann"));
  a = setzen(fake.basis_url(), "anderes");
  EXPECT_EQ(a.json,
            fehler("Der Endpunkt nimmt weder eine Anfrage ohne Denkmodus (Modell meldet einen Fehler (400): erst) noch "
                   "eine mit (Modell meldet einen Fehler (422): dann)."));

  // A blank address switches off; the key stays in the keychain.
  a = setzen("   ", "egal");
  EXPECT_EQ(a.json, "null");
  l = lesen();
  EXPECT_EQ(l["url"], "");
  EXPECT_EQ(l["bereit"], false);
  EXPECT_EQ(l["hatSchluessel"], true);
  EXPECT_FALSE(flag());
  EXPECT_FALSE(slot_voll());
  EXPECT_EQ(rufen("has_model").json, "false");
}

TEST_F(ModellTest, AFailedSaveChangesNothing) {
  fake.planen(FakeLlm::einfach(R"({"gruss":"hallo"})"));
  ASSERT_EQ(setzen(fake.basis_url(), "alt", "geheim").json, "null");
  auto slot_name = [&] { return (**(*zustand->modell->sperren()))->name(); };
  ASSERT_EQ(slot_name(), "alt");
  {
    auto k = zustand->kern->sperren();
    for (const char* wann : {"INSERT", "UPDATE"}) {
      ASSERT_TRUE((*k)->store().verbindung().ausfuehren(
          fmt::format("CREATE TRIGGER voll_{0} BEFORE {0} ON meta WHEN NEW.key = 'llm_url' "
                      "BEGIN SELECT RAISE(ABORT, 'Datenträger voll'); END",
                      wann)));
    }
  }
  fake.planen(FakeLlm::einfach(R"({"gruss":"hallo"})"));
  auto a = setzen(fake.basis_url(), "neu", "anderer-schluessel");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("Datenträger voll"), std::string::npos) << a.json;
  // Slot, core and flag still name the old model; the old key is back in the keychain.
  EXPECT_EQ(slot_name(), "alt");
  EXPECT_EQ((*zustand->kern->sperren())->modell()->name(), "alt");
  EXPECT_TRUE(flag());
  EXPECT_EQ(lesen()["modell"], "alt");
  EXPECT_EQ(modell_schluesselbund()->lesen("korbel:modell")->value().refresh_token, "geheim");
}

TEST_F(ModellTest, TheStoredKeyGoesOnlyToItsOwnOrigin) {
  FakeLlm anderer;
  fake.planen(FakeLlm::einfach(R"({"gruss":"hallo"})"));
  ASSERT_EQ(setzen(fake.basis_url(), "m", "geheim").json, "null");
  // Same origin, another path, no key given: the stored key is reused.
  fake.planen(FakeLlm::einfach(R"({"gruss":"hallo"})"));
  ASSERT_EQ(setzen(fake.basis_url() + "/", "m2", "  ").json, "null");
  EXPECT_EQ(kopf(fake, 1, "Authorization"), std::optional<std::string>("Bearer geheim"));
  // Another port: it is not.
  anderer.planen(FakeLlm::einfach(R"({"gruss":"hallo"})"));
  ASSERT_EQ(setzen(anderer.basis_url(), "m3").json, "null");
  auto k = kopf(anderer, 0, "Authorization");
  EXPECT_TRUE(!k || k->find("geheim") == std::string::npos) << *k;

  struct Fall {
    const char* a;
    const char* b;
    bool gleich;
  } faelle[] = {
      {"https://Host.example/v1", "https://host.example:443/anders", true},
      {"http://host.example", "https://host.example", false},
      {"https://host.example", "https://host.example.evil.net", false},
      {"https://nutzer@host.example/v1", "https://host.example", true},
      {"https://[::1]:8080/v1", "https://[::1]:8081/v1", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(herkunft(f.a) == herkunft(f.b), f.gleich) << f.a << " / " << f.b;
}

TEST_F(ModellTest, ProbeComparisonAndThinkingMode) {
  EXPECT_EQ(rufen("modell_pruefen").json, fehler("Es ist noch kein Modell eingerichtet."));
  EXPECT_EQ(rufen("modell_vergleichen").json, fehler("Es ist kein Endpunkt eingerichtet."));
  EXPECT_EQ(rufen("modell_denkmodus_setzen", R"({"denken":true})").json, fehler("Es ist kein Endpunkt eingerichtet."));

  fake.planen(FakeLlm::einfach(R"({"gruss":"hallo"})"));
  ASSERT_EQ(setzen(fake.basis_url(), "probe-modell").json, "null");
  fake.planen(FakeLlm::einfach(R"({"gruss":"hallo"})", 30, 12));
  EXPECT_EQ(rufen("modell_pruefen").json, fehler("probe-modell antwortet (42 Token)."));

  // Only thinking mode works: the first variant failed, the second measured; one booking for both.
  fake.planen(FakeLlm::fehler(400, "nein"));
  fake.planen(FakeLlm::einfach(kBewertung, 200, 20));
  auto v = json::parse(rufen("modell_vergleichen").json);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]["name"], "Ohne Denkmodus");
  EXPECT_EQ(v[0]["probe"], nullptr);
  EXPECT_EQ(v[0]["fehler"], "Modell meldet einen Fehler (400): nein");
  EXPECT_EQ(v[1]["name"], "Mit Denkmodus");
  EXPECT_EQ(v[1]["probe"], "Mittel · 2 Stichpunkte");
  EXPECT_EQ(v[1]["eingabeToken"], 200);
  EXPECT_EQ(v[1]["fehler"], nullptr);
  const auto brief = fake.aufrufe().back().rumpf;
  EXPECT_NE(brief.find("2024-118"), std::string::npos);
  auto b = buchungen();
  EXPECT_NE(std::find(b.begin(), b.end(), "vergleich/1"), b.end());

  EXPECT_EQ(rufen("modell_denkmodus_setzen", R"({"denken":true})").json, "null");
  EXPECT_EQ(lesen()["denken"], true);

  // While a synchronisation holds the core, reading answers at once.
  auto k = zustand->kern->sperren();
  EXPECT_EQ(rufen("modell_lesen").json, fehler("Der Kern gleicht gerade ab — gleich noch einmal versuchen."));
  EXPECT_EQ(rufen("modell_denkmodus_setzen", R"({"denken":false})").json,
            fehler("Gerade läuft ein Abgleich. Die Einstellungen zum Modell stehen gleich danach wieder bereit."));
}

TEST_F(ModellTest, EmbeddingModelWidthQuery) {
  EXPECT_EQ(rufen("einbett_modell_setzen", R"({"modell":"embed"})").json,
            fehler("Richte zuerst den Endpunkt beim Textmodell ein — das Einbettungsmodell spricht denselben."));
  EXPECT_EQ(rufen("einbett_modell_setzen", R"({"modell":"   "})").json, R"({"breite":0,"verworfen":0})");
}

TEST_F(ModellTest, AnEmbeddingWidthBeyondEveryModelIsRefusedAndChangesNothing) {
  korbel_testing::FakeEinbettung einbettung;
  {
    auto k = zustand->kern->sperren();
    ASSERT_TRUE(k);
    ASSERT_TRUE((*k)->modell_merken({einbettung.basis_url(), "chat", false}));
  }
  const auto breite = [&] { return (*zustand->kern->sperren())->index().vektorbreite(); };
  korbel_testing::EinbettSchritt zu_breit;
  zu_breit.breite = korbel_agent::einbetten::hoechste_breite + 1;
  einbettung.planen(zu_breit);
  EXPECT_EQ(rufen("einbett_modell_setzen", R"({"modell":"riesig"})").json,
            fehler("Der Endpunkt nimmt „riesig“ nicht als Einbettungsmodell: Antwort des Modells unlesbar: Ein Vektor "
                   "hat 16.385 Werte; mehr als 16.384 liefert kein Einbettungsmodell"));
  // Ten million zeros as the probe's one vector: refused before they are read whole.
  korbel_testing::EinbettSchritt nullen;
  std::string zahlen(2 * 10'000'000 - 1, '0');
  for (std::size_t i = 1; i < zahlen.size(); i += 2) zahlen[i] = ',';
  nullen.rumpf = R"({"data":[{"embedding":[)" + zahlen + "]}]}";
  einbettung.planen(nullen);
  EXPECT_EQ(rufen("einbett_modell_setzen", R"({"modell":"riesig"})").json,
            fehler("Der Endpunkt nimmt „riesig“ nicht als Einbettungsmodell: Antwort des Modells unlesbar: Die "
                   "Antwort ist zu groß für 1 Vektor mit je höchstens 16.384 Werten"));
  EXPECT_EQ(breite(), 64u);

  einbettung.breite_setzen(korbel_agent::einbetten::hoechste_breite);
  EXPECT_EQ(rufen("einbett_modell_setzen", R"({"modell":"breit"})").json, R"({"breite":16384,"verworfen":0})");
  EXPECT_EQ(breite(), 16'384u);
}

}  // namespace
}  // namespace korbel
