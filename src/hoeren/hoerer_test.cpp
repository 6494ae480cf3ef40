#include "hoeren/hoerer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "hoeren/probemodell.hpp"
#include "hoeren/testhilfe.hpp"
#include "hoeren/wav.hpp"

namespace korbel_hoeren {
namespace {

namespace fs = std::filesystem;
using probe::sagt;

std::vector<float> rauschen(std::size_t anzahl) {
  std::vector<float> s(anzahl);
  std::uint32_t z = 12345;
  for (auto& x : s) {
    z = z * 1664525u + 1013904223u;
    x = float(z >> 8) / float(1u << 24) - 0.5f;
  }
  return s;
}

std::string lesen(const fs::path& p) {
  std::ifstream ein(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(ein), {}};
}
void schreiben(const fs::path& p, const std::string& inhalt) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << inhalt;
}

class HoererTest : public ::testing::Test {
 protected:
  probe::Dateien modell(const probe::Modell& m, const std::string& name = "m") {
    return probe::schreiben(dir_.pfad() / name, m);
  }
  static std::expected<Hoerer, HoerFehler> laden(const probe::Dateien& d) {
    return Hoerer::laden(d.gewichte, d.wortschatz, d.aufbau);
  }
  // The text of a transcription, or its error text.
  static std::string diktat(const probe::Dateien& d, std::span<const float> samples) {
    auto h = laden(d);
    if (!h) return "Laden: " + h.error().text();
    auto t = h->umschreiben(samples);
    return t ? *t : t.error().text();
  }

  test::Testverzeichnis dir_;
};

probe::Modell skript(std::vector<std::vector<std::pair<std::uint32_t, float>>> drehbuch) {
  probe::Modell m;
  m.drehbuch = std::move(drehbuch);
  return m;
}

TEST_F(HoererTest, LoadsGeneratedModelsOfEveryKind) {
  const struct {
    const char* fall;
    probe::Modell m;
  } faelle[] = {
      {"F32", {}},
      {"F16",
       [] {
         probe::Modell m;
         m.zahltyp = "F16";
         return m;
       }()},
      {"BF16",
       [] {
         probe::Modell m;
         m.zahltyp = "BF16";
         return m;
       }()},
      {"ohne model.-Präfix",
       [] {
         probe::Modell m;
         m.praefix = false;
         return m;
       }()},
      {"128 Bänder",
       [] {
         probe::Modell m;
         m.baender = 128;
         return m;
       }()},
      {"ohne <|translate|>",
       [] {
         probe::Modell m;
         m.mit_translate = false;
         return m;
       }()},
      {"unterdrückte Token jenseits des Vokabulars",
       [] {
         probe::Modell m;
         m.unterdrueckt = {1, 99999};
         return m;
       }()},
  };
  const auto samples = rauschen(8000);
  for (const auto& f : faelle) {
    const auto d = modell(f.m, f.fall);
    auto h = laden(d);
    ASSERT_TRUE(h.has_value()) << f.fall << ": " << h.error().text();
    auto t = h->umschreiben(samples);
    EXPECT_TRUE(t.has_value()) << f.fall << ": " << t.error().text();
  }
}

TEST_F(HoererTest, RefusesUnusableModelsWithTheirTexts) {
  const auto gut = modell({}, "gut");
  const std::string unbrauchbar = "Das Diktatmodell ist unbrauchbar: ";
  auto abgewandelt = [&](const char* name, auto&& aendern) {
    const auto d = modell({}, name);
    aendern(d);
    return d;
  };
  auto aufbau_mit = [&](const char* name, const char* schluessel, nlohmann::json wert) {
    return abgewandelt(name, [&](const probe::Dateien& d) {
      auto j = nlohmann::json::parse(lesen(d.aufbau));
      if (wert.is_null()) {
        j.erase(schluessel);
      } else {
        j[schluessel] = wert;
      }
      schreiben(d.aufbau, j.dump());
    });
  };
  const struct {
    const char* fall;
    probe::Dateien d;
    std::string text;
  } faelle[] = {
      {"Gewichte fehlen",
       {dir_.pfad() / "fehlt", gut.wortschatz, gut.aufbau},
       "Es ist kein Diktatmodell eingespielt. Unter Einstellungen → Erweiterungen lässt sich eines nachinstallieren."},
      {"Wortschatz ist ein Ordner",
       {gut.gewichte, dir_.pfad(), gut.aufbau},
       "Es ist kein Diktatmodell eingespielt. Unter Einstellungen → Erweiterungen lässt sich eines nachinstallieren."},
      {"Aufbau kein JSON", abgewandelt("a", [](const auto& d) { schreiben(d.aufbau, "{"); }),
       unbrauchbar + "config.json ist unlesbar: EOF while parsing an object at line 1 column 1"},
      {"Aufbau ohne d_model", aufbau_mit("b", "d_model", nullptr),
       unbrauchbar + "config.json ist unlesbar: missing field `d_model` at line 1 column 350"},
      {"Wortschatz kaputt", abgewandelt("c", [](const auto& d) { schreiben(d.wortschatz, R"({"model": 1})"); }),
       unbrauchbar + "tokenizer.json: invalid type: integer `1`, expected struct BPE at line 1 column 11"},
      {"Gewichte abgeschnitten", abgewandelt("d", [](const auto& d) { fs::resize_file(d.gewichte, 4); }),
       unbrauchbar + "model.safetensors: die Datei ist kürzer als ihr Kopf"},
      {"eine Schicht zu viel", aufbau_mit("e", "encoder_layers", 3),
       unbrauchbar + "Das Netz liess sich nicht aufbauen: das Gewicht "
                     "„model.encoder.layers.2.self_attn_layer_norm.weight“ fehlt"},
      {"vier Milliarden Schichten", aufbau_mit("l", "decoder_layers", 4000000000u),
       unbrauchbar + "Das Netz liess sich nicht aufbauen: das Gewicht "
                     "„model.decoder.layers.2.self_attn_layer_norm.weight“ fehlt"},
      {"Bänder passen nicht", aufbau_mit("f", "num_mel_bins", 128),
       unbrauchbar + "Das Netz liess sich nicht aufbauen: das Gewicht „model.encoder.conv1.weight“ hat die Form [16, "
                     "80, 3] statt [16, 128, 3]"},
      {"Köpfe passen nicht", aufbau_mit("g", "encoder_attention_heads", 3),
       unbrauchbar + "Das Netz liess sich nicht aufbauen: d_model 16 lässt sich nicht auf 3 und 2 Köpfe verteilen"},
      {"zu lange Fenster", aufbau_mit("h", "max_source_positions", 1501),
       unbrauchbar + "Das Netz liess sich nicht aufbauen: max_source_positions ist 1501, möglich sind 1 bis 1500"},
      {"ohne <|de|>",
       modell(
           [] {
             probe::Modell m;
             m.mit_de = false;
             return m;
           }(),
           "i"),
       unbrauchbar + "Im Wortschatz fehlt <|de|>."},
      {"64 Bänder",
       modell(
           [] {
             probe::Modell m;
             m.baender = 64;
             return m;
           }(),
           "j"),
       unbrauchbar + "Das Modell verlangt 64 Mel-Bänder; mitgeliefert sind 80 und 128."},
      {"Sondertoken außerhalb des Netzes",
       abgewandelt("k",
                   [](const auto& d) {
                     auto j = nlohmann::json::parse(lesen(d.wortschatz));
                     for (auto& t : j["added_tokens"]) {
                       if (t["content"] == "<|de|>") t["id"] = 300;
                     }
                     schreiben(d.wortschatz, j.dump());
                   }),
       unbrauchbar + "<|de|> hat die Nummer 300, das Netz kennt nur 269 Token."},
  };
  for (const auto& f : faelle) {
    auto h = laden(f.d);
    ASSERT_FALSE(h.has_value()) << f.fall;
    EXPECT_EQ(h.error().text(), f.text) << f.fall;
  }
}

TEST_F(HoererTest, TranscribesWhatTheDecoderEmits) {
  const auto d = modell(skript(sagt({probe::hallo, probe::welt, probe::punkt})));
  EXPECT_EQ(diktat(d, rauschen(16000)), "hallo welt.");
  EXPECT_EQ(diktat(d, {}), "Die Aufnahme ist leer.");
}

TEST_F(HoererTest, CutsTheRecordingIntoWindowsOfThirtySecondsAndJoinsTheirTexts) {
  auto m = skript(sagt({probe::hallo}));
  m.quellpositionen = 1500;
  m.encoder_schichten = 1;
  const auto d = modell(m);
  auto h = laden(d);
  ASSERT_TRUE(h.has_value()) << h.error().text();
  const struct {
    std::size_t samples;
    const char* text;
  } faelle[] = {
      {1, "hallo"},
      {100, "hallo"},
      {30 * 16000, "hallo"},
      {31 * 16000, "hallo hallo"},
      {60 * 16000, "hallo hallo"},
      {60 * 16000 + 160, "hallo hallo hallo"},
  };
  for (const auto& f : faelle) {
    auto t = h->umschreiben(std::vector<float>(f.samples, 0.01f));
    ASSERT_TRUE(t.has_value()) << f.samples << ": " << t.error().text();
    EXPECT_EQ(*t, f.text) << f.samples;
  }
}

TEST_F(HoererTest, WindowsOfWhiteSpaceAddNothing) {
  auto m = skript(sagt({probe::leerzeichen, probe::leerzeichen}));
  m.quellpositionen = 10;  // windows of 20 frames = 0.2 s
  EXPECT_EQ(diktat(modell(m), rauschen(16000)), "");
}

TEST_F(HoererTest, DecodesAtMostHalfThePositionsAndNeverBeyondThem) {
  const std::vector<std::uint32_t> satz = {probe::hallo, probe::welt,  probe::ja,   probe::nein,
                                           probe::punkt, probe::hallo, probe::welt, probe::ja};
  const struct {
    std::uint32_t positionen;
    const char* text;
  } faelle[] = {
      {1, ""}, {3, ""}, {4, "hallo"}, {5, "hallo welt"}, {6, "hallo welt ja"}, {12, "hallo welt ja nein. hallo"},
  };
  for (const auto& f : faelle) {
    auto m = skript(sagt(satz));
    m.zielpositionen = f.positionen;
    EXPECT_EQ(diktat(modell(m, std::to_string(f.positionen)), rauschen(1600)), f.text) << f.positionen;
  }
}

TEST_F(HoererTest, SuppressedTokensAndTimeStampsAreNeverChosen) {
  using Schritt = std::vector<std::pair<std::uint32_t, float>>;
  const struct {
    const char* fall;
    Schritt schritt;
    std::vector<std::uint32_t> unterdrueckt;
    const char* text;
  } faelle[] = {
      {"frei", {{probe::hallo, 1.0f}, {probe::welt, 0.5f}}, {}, "hallo"},
      {"laut Aufbau", {{probe::hallo, 1.0f}, {probe::welt, 0.5f}}, {probe::hallo}, "welt"},
      {"<|translate|>", {{probe::translate, 1.0f}, {probe::ja, 0.5f}}, {}, "ja"},
      {"Zeitmarke", {{probe::zeitmarke, 1.0f}, {probe::nein, 0.5f}}, {}, "nein"},
  };
  int n = 0;
  for (const auto& f : faelle) {
    auto m = skript({f.schritt, {{probe::endoftext, 1.0f}}});
    m.unterdrueckt = f.unterdrueckt;
    EXPECT_EQ(diktat(modell(m, std::to_string(n++)), rauschen(1600)), f.text) << f.fall;
  }
}

TEST_F(HoererTest, TheHigherIdWinsATie) {
  auto m = skript({{{probe::ja, 1.0f}, {probe::hallo, 1.0f}},
                   {{probe::welt, 1.0f}, {probe::hallo, 1.0f}},
                   {{probe::endoftext, 1.0f}}});
  EXPECT_EQ(diktat(modell(m), rauschen(1600)), "ja welt");
}

TEST_F(HoererTest, StopsARepeatingLoop) {
  const struct {
    const char* fall;
    std::vector<std::uint32_t> tokens;
    const char* text;
  } faelle[] = {
      {"ein Wort ohne Ende", std::vector<std::uint32_t>(40, probe::ja), "ja"},
      {"zwei Wörter ohne Ende",
       [] {
         std::vector<std::uint32_t> t;
         for (int i = 0; i < 20; ++i) t.insert(t.end(), {probe::hallo, probe::welt});
         return t;
       }(),
       "hallo welt"},
      {"dreimal ja", {probe::ja, probe::ja, probe::ja}, "ja ja ja"},
  };
  int n = 0;
  for (const auto& f : faelle) {
    auto m = skript(sagt(f.tokens));
    m.breite = 32;
    m.zielpositionen = 100;
    EXPECT_EQ(diktat(modell(m, std::to_string(n++)), rauschen(1600)), f.text) << f.fall;
  }
}

TEST_F(HoererTest, ATokenTheTokenizerLacksFailsTheText) {
  auto m = skript(sagt({probe::hallo, probe::translate}));
  m.mit_translate = false;
  EXPECT_EQ(diktat(modell(m), rauschen(1600)),
            "Beim Rechnen ist etwas schiefgegangen: Der Text liess sich nicht bilden: das Token 264 steht nicht im "
            "Wortschatz");
}

TEST_F(HoererTest, ARecordingOfOneDataByteIsEmpty) {
  const std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm', 't',
                                         ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0x3e, 0,   0,   0,   0x7d,
                                         0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  1,    0,   0,   0,   0x55};
  auto samples = pcm_aus_wav(wav);
  ASSERT_TRUE(samples.has_value()) << samples.error().text();
  EXPECT_EQ(diktat(modell({}), *samples), "Die Aufnahme ist leer.");
}

TEST_F(HoererTest, OneModelServesSeveralThreadsAlike) {
  auto h = laden(modell({}));
  ASSERT_TRUE(h.has_value());
  const auto samples = rauschen(24000);
  const auto einzeln = h->umschreiben(samples);
  ASSERT_TRUE(einzeln.has_value()) << einzeln.error().text();
  std::vector<std::expected<std::string, HoerFehler>> ergebnisse(3);
  {
    std::vector<std::jthread> faeden;
    for (auto& e : ergebnisse) faeden.emplace_back([&] { e = h->umschreiben(samples); });
  }
  for (const auto& e : ergebnisse) EXPECT_EQ(e, einzeln);
}

TEST_F(HoererTest, TheCacheKeepsOneModelUntilAFileChanges) {
  const auto d = modell({});
  auto geteilt = [&] { return Hoerer::geteilt(d.gewichte, d.wortschatz, d.aufbau); };
  auto erst = geteilt();
  ASSERT_TRUE(erst.has_value()) << erst.error().text();
  auto wieder = geteilt();
  ASSERT_TRUE(wieder.has_value());
  EXPECT_EQ(erst->get(), wieder->get());

  fs::last_write_time(d.wortschatz, fs::last_write_time(d.wortschatz) + std::chrono::seconds(1));
  auto neu = geteilt();
  ASSERT_TRUE(neu.has_value());
  EXPECT_NE(neu->get(), erst->get());
  EXPECT_TRUE((*erst)->umschreiben(rauschen(1600)).has_value());  // an old holder keeps its model

  Hoerer::ablage_leeren();
  auto danach = geteilt();
  ASSERT_TRUE(danach.has_value());
  EXPECT_NE(danach->get(), neu->get());

  const auto anderes = modell({}, "anderes");
  auto zweites = Hoerer::geteilt(anderes.gewichte, anderes.wortschatz, anderes.aufbau);
  ASSERT_TRUE(zweites.has_value());
  EXPECT_NE(zweites->get(), danach->get());

  fs::remove(d.aufbau);
  EXPECT_EQ(geteilt().error(), HoerFehler::kein_modell());
  Hoerer::ablage_leeren();
}

}  // namespace
}  // namespace korbel_hoeren
