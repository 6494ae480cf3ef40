#include "search/einbettung.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "testing/fake_einbettung.hpp"

namespace korbel_search::einbettung {
namespace {

using korbel_agent::einbetten::EinbettAnbieter;
using korbel_agent::provider::LlmError;
using korbel_testing::EinbettSchritt;
using korbel_testing::FakeEinbettung;
using queue::EmbedError;

std::vector<float> mit(std::initializer_list<std::pair<std::size_t, float>> werte) {
  std::vector<float> v(demo_breite, 0.0F);
  for (const auto& [i, w] : werte) v[i] = w;
  return v;
}

TEST(EmbedText, BucketsOfWords) {
  constexpr float halb = 0.70710677F;
  struct Fall {
    std::string text;
    std::vector<float> erwartet;
  };
  const std::vector<Fall> faelle = {
      {"", mit({{0, 1.0F}})},
      {" ,.;!? — “”", mit({{0, 1.0F}})},  // no word at all
      {"Haus haus HAUS", mit({{4, 1.0F}})},
      {"a b", mit({{6, halb}, {19, halb}})},
      {"2024", mit({{47, 1.0F}})},
      {"e-mail", mit({{18, halb}, {44, halb}})},
      {"\xff"
       "a\xfe"
       "b",
       mit({{6, halb}, {19, halb}})},  // broken bytes separate words
  };
  for (const auto& f : faelle) EXPECT_EQ(embed_text(f.text), f.erwartet) << f.text;
}

TEST(EmbedText, NonAsciiWordsAreLowerCasedAsAWhole) {
  const auto ueber = embed_text("über");
  EXPECT_EQ(embed_text("ÜBER Über"), ueber);
  EXPECT_EQ(std::count(ueber.begin(), ueber.end(), 1.0F), 1);
  // Letters of other scripts and digits of other systems are word characters too.
  EXPECT_EQ(embed_text("Ωμέγα ٣"), embed_text("ωμέγα, ٣"));
  EXPECT_NE(embed_text("Ωμέγα ٣"), embed_text(""));
}

TEST(DemoEmbedder, OneVectorPerTextEvenWithoutWords) {
  DemoEmbedder demo;
  const std::vector<std::string> texte = {"Haus", "", "...", "Haus"};
  const auto r = demo.embed(texte);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 4U);
  for (std::size_t i = 0; i < texte.size(); ++i) EXPECT_EQ((*r)[i], embed_text(texte[i]));
  EXPECT_EQ((*r)[0], (*r)[3]);
  EXPECT_TRUE(demo.embed({}).value().empty());
}

TEST(Einbettfehler, PassingAndLastingErrors) {
  struct Fall {
    LlmError fehler;
    EmbedError::Art art;
  };
  const std::vector<Fall> faelle = {
      {LlmError::unerreichbar("weg"), EmbedError::Art::Unreachable},
      {LlmError::fehlermeldung(429, "x"), EmbedError::Art::Unreachable},
      {LlmError::fehlermeldung(500, "x"), EmbedError::Art::Unreachable},
      {LlmError::fehlermeldung(503, "x"), EmbedError::Art::Unreachable},
      {LlmError::fehlermeldung(400, "x"), EmbedError::Art::Failed},
      {LlmError::fehlermeldung(401, "x"), EmbedError::Art::Failed},
      {LlmError::fehlermeldung(404, "x"), EmbedError::Art::Failed},
      {LlmError::fehlermeldung(499, "x"), EmbedError::Art::Failed},
      {LlmError::unlesbar("x"), EmbedError::Art::Failed},
      {LlmError::kein_endpunkt(), EmbedError::Art::Failed},
  };
  for (const auto& f : faelle) {
    const auto e = einbettfehler(f.fehler);
    EXPECT_EQ(e.art, f.art) << f.fehler.text();
    EXPECT_EQ(e.inhalt, f.fehler.text());
  }
  EXPECT_EQ(einbettfehler(LlmError::unerreichbar("weg")).text(),
            "Modell nicht erreichbar: Modell nicht erreichbar: weg");
  EXPECT_EQ(einbettfehler(LlmError::kein_endpunkt()).text(), "Modell meldet einen Fehler: Kein Endpunkt eingerichtet");
}

class Endpunkt : public ::testing::Test {
 protected:
  std::unique_ptr<Endpunkteinbetter> einbetter() {
    return std::make_unique<Endpunkteinbetter>(
        EinbettAnbieter::mit_zeitlimit(fake.basis_url(), "m", std::nullopt, std::chrono::seconds{5}), 4);
  }
  FakeEinbettung fake{4};
  const std::vector<std::string> texte = {"eins", "zwei"};
};

TEST_F(Endpunkt, CountsUsageOfSuccessfulRequestsOnly) {
  auto e = einbetter();
  EXPECT_TRUE(e->embed({}).value().empty());
  EXPECT_TRUE(fake.aufrufe().empty());

  ASSERT_TRUE(e->embed(texte).has_value());
  EinbettSchritt fehler;
  fehler.status = 500;
  fake.planen(fehler);
  ASSERT_FALSE(e->embed(texte).has_value());
  ASSERT_TRUE(e->embed(texte).has_value());
  EXPECT_EQ(e->verbrauch(), (Endpunkteinbetter::Verbrauch{16, 2}));  // the fake counts a token per byte

  EXPECT_EQ(e->verbrauch_nehmen(), (Endpunkteinbetter::Verbrauch{16, 2}));
  EXPECT_EQ(e->verbrauch(), (Endpunkteinbetter::Verbrauch{}));
}

TEST_F(Endpunkt, StatusesReachTheQueueAsPassingOrLasting) {
  struct Fall {
    int status;
    EmbedError::Art art;
  };
  const std::vector<Fall> faelle = {{429, EmbedError::Art::Unreachable},
                                    {503, EmbedError::Art::Unreachable},
                                    {400, EmbedError::Art::Failed},
                                    {401, EmbedError::Art::Failed},
                                    {404, EmbedError::Art::Failed}};
  auto e = einbetter();
  for (const auto& f : faelle) {
    EinbettSchritt s;
    s.status = f.status;
    s.rumpf = "nein";
    fake.planen(s);
    const auto r = e->embed(texte);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (EmbedError{f.art, fmt::format("Modell meldet einen Fehler ({}): nein", f.status)}));
  }
}

TEST_F(Endpunkt, SlotUsesTheEndpointWhenSetAndTheHashEmbeddingOtherwise) {
  Einbetter slot;
  EXPECT_EQ(slot.endpunkt(), nullptr);
  EXPECT_EQ(slot.embed(texte).value(), DemoEmbedder().embed(texte).value());

  slot.setzen(einbetter());
  ASSERT_NE(slot.endpunkt(), nullptr);
  const auto r = slot.embed(texte);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[1], FakeEinbettung::vektor("zwei", 4));
  EXPECT_EQ(slot.endpunkt()->verbrauch().requests, 1U);

  // A new endpoint starts with empty counters.
  slot.setzen(einbetter());
  EXPECT_EQ(slot.endpunkt()->verbrauch(), Endpunkteinbetter::Verbrauch{});

  slot.setzen(nullptr);
  EXPECT_EQ(slot.embed(texte).value()[0].size(), demo_breite);
  EXPECT_EQ(fake.aufrufe().size(), 1U);
}

}  // namespace
}  // namespace korbel_search::einbettung
