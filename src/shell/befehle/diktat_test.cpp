#include "shell/befehle/diktat.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "basis/json/schreiber.hpp"
#include "hoeren/probemodell.hpp"
#include "hoeren/wav.hpp"
#include "shell/laufzeit.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"

namespace korbel {
namespace {

namespace fs = std::filesystem;
namespace probe = korbel_hoeren::probe;

std::string fehler(std::string_view text) { return korbel_basis::json::zitiert(text); }

void schreiben(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

/// A 16 kHz mono 16-bit WAV of `n` samples of a quiet tone.
std::vector<std::uint8_t> wav(std::uint32_t n, std::uint32_t rate = 16000, std::uint16_t kanaele = 1) {
  std::vector<std::uint8_t> b;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF");
  u32(36 + 2 * n);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(kanaele);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  tag("data");
  u32(2 * n);
  for (std::uint32_t i = 0; i < n; ++i) u16(static_cast<std::uint16_t>((i % 50) * 20));
  return b;
}

std::string als_json(const std::vector<std::uint8_t>& b) {
  std::string s = R"({"aufnahme":[)";
  for (std::size_t i = 0; i < b.size(); ++i) s += (i ? "," : "") + std::to_string(b[i]);
  return s + "]}";
}

class DiktatTest : public ::testing::Test {
 protected:
  DiktatTest() {
    fs::create_directories(wurzel);
    ::setenv("KORBEL_PLUGINS", wurzel.c_str(), 1);
  }
  ~DiktatTest() override {
    laufzeit.abwarten();
    ::unsetenv("KORBEL_PLUGINS");
    fs::remove_all(wurzel);
  }
  Antwort rufen(std::string befehl, std::string argumente = "{}") {
    testhilfe::Empfang e;
    verteiler.aufrufen(Aufruf{"main", std::move(befehl), std::move(argumente)}, e.antworten());
    return e.warten();
  }
  /// A model package: plugin.json in version folder 1.0, named by aktuell.txt.
  fs::path paket(const std::string& kennung, const std::string& manifest) {
    schreiben(wurzel / kennung / "aktuell.txt", "1.0\n");
    schreiben(wurzel / kennung / "1.0" / "plugin.json", manifest);
    return wurzel / kennung / "1.0";
  }

  fs::path wurzel = fs::temp_directory_path() / ("korbel-diktat-" + std::to_string(::getpid()));
  std::unique_ptr<AppState> zustand = testhilfe::zustand();
  Laufzeit laufzeit{2, 4};
  Verteiler verteiler{zustand.get(), laufzeit};
};

constexpr const char* kManifest =
    R"({"name":"Whisper Probe","art":"modell","modell":{"zweck":"diktat","gewichte":"model.safetensors",)"
    R"("wortschatz":"tokenizer.json","aufbau":"config.json","sprache":"de"}})";

TEST_F(DiktatTest, WithoutAPackageNothingIsOffered) {
  // Other plug-ins do not count: an editor, a model for another purpose, a broken pointer.
  paket("aaa-editor", R"({"name":"Editor","art":"editor"})");
  paket("bbb-andere", R"({"name":"Andere","art":"modell","modell":{"zweck":"uebersetzen"}})");
  schreiben(wurzel / "ccc" / "aktuell.txt", "../..");
  EXPECT_EQ(rufen("diktat_lage").json, R"({"hier":false,"name":""})");
  const std::string kein =
      "Es ist kein Diktatmodell eingespielt. Unter Einstellungen → Erweiterungen lässt sich eines nachinstallieren.";
  EXPECT_EQ(rufen("diktat_hier", als_json(wav(100))).json, fehler(kein));
}

TEST_F(DiktatTest, RecordingIsCheckedBeforeTheModelAndTheModelTranscribes) {
  auto ordner = paket("whisper", kManifest);
  EXPECT_EQ(rufen("diktat_lage").json, R"({"hier":true,"name":"Whisper Probe"})");

  // The model files are still missing: a bad recording reports the recording.
  struct Fall {
    std::vector<std::uint8_t> aufnahme;
    std::string text;
  } faelle[] = {
      {wav(100, 44100), "Die Aufnahme ist unbrauchbar: sie hat 44100 Hz statt 16000 Hz"},
      {wav(100, 16000, 2), "Die Aufnahme ist unbrauchbar: sie hat 2 Kanäle statt einem"},
      {{'R', 'I', 'F', 'F'}, "Die Aufnahme ist unbrauchbar: das ist keine WAV-Datei"},
      {wav(100),
       "Es ist kein Diktatmodell eingespielt. Unter Einstellungen → Erweiterungen lässt sich eines "
       "nachinstallieren."},
  };
  for (const auto& f : faelle) EXPECT_EQ(rufen("diktat_hier", als_json(f.aufnahme)).json, fehler(f.text)) << f.text;

  probe::Modell m;
  m.drehbuch = probe::sagt({probe::hallo, probe::welt});
  auto d = probe::schreiben(ordner, m);
  ASSERT_TRUE(fs::exists(ordner / "model.safetensors")) << d.gewichte;
  auto a = rufen("diktat_hier", als_json(wav(1600)));
  EXPECT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"("hallo welt")");
}

TEST_F(DiktatTest, BoundedInSizeAndOneAtATime) {
  paket("whisper", kManifest);
  std::vector<std::uint8_t> gross(korbel_hoeren::hoechste_wav_bytes + 1, 0);
  EXPECT_EQ(diktat_umschreiben(gross, wurzel).error(),
            "Die Aufnahme ist unbrauchbar: sie dauert länger als 10 Minuten");
  {
    auto laufend = Diktatplatz::nehmen();
    ASSERT_TRUE(laufend);
    EXPECT_FALSE(Diktatplatz::nehmen());
    EXPECT_EQ(diktat_umschreiben(wav(100), wurzel).error(), diktat_besetzt);
  }
  // Released: the next one runs (and finds the model files missing).
  EXPECT_NE(diktat_umschreiben(wav(100), wurzel).error(), diktat_besetzt);
}

}  // namespace
}  // namespace korbel
