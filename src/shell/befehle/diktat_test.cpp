#include "shell/befehle/diktat.hpp"

#include <gtest/gtest.h>

#include "app/plugin/datei.hpp"
#include "app/plugin/einspielen.hpp"
#include "app/plugin/testpaket.hpp"
#include "basis/json/schreiber.hpp"
#include "basis/sha256.hpp"
#include "hoeren/probemodell.hpp"
#include "hoeren/wav.hpp"
#include "shell/laufzeit.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"

namespace korbel {
namespace {

namespace fs = std::filesystem;
namespace probe = korbel_hoeren::probe;
namespace pl = korbel_app::plugin;
namespace pt = korbel_app::plugin::testhilfe;

std::string fehler(std::string_view text) { return korbel_basis::json::zitiert(text); }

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

std::string lesen(const fs::path& p) {
  auto t = pl::datei::lesen(p, pl::datei::kPaketdatei);
  return t ? *t : std::string();
}

class DiktatTest : public ::testing::Test {
 protected:
  ~DiktatTest() override { laufzeit.abwarten(); }
  Antwort rufen(std::string befehl, std::string argumente = "{}") {
    testhilfe::Empfang e;
    verteiler.aufrufen(Aufruf{"main", std::move(befehl), std::move(argumente)}, e.antworten());
    return e.warten();
  }
  /// A hand-laid plug-in folder: plugin.json in version folder 1.0, named by aktuell.txt.
  fs::path paket(const std::string& kennung, const std::string& manifest) {
    pt::schreiben(wurzel.pfad() / kennung / "aktuell.txt", "1.0\n");
    pt::schreiben(wurzel.pfad() / kennung / "1.0" / "plugin.json", manifest);
    return wurzel.pfad() / kennung / "1.0";
  }
  /// A signed model package with small random weights, installed as any plug-in is; answers its folder.
  fs::path modell_einspielen(const std::string& kennung, const probe::Modell& m) {
    const auto bau = wurzel.neben("bau-" + kennung);
    const auto d = probe::schreiben(bau, m);
    pt::Paket p;
    p.herausgeber = &herausgeber;
    p.dateien = {{"model.safetensors", lesen(d.gewichte)},
                 {"tokenizer.json", lesen(d.wortschatz)},
                 {"config.json", lesen(d.aufbau)}};
    p.manifest = R"({"kennung":")" + kennung +
                 R"(","name":"Whisper Probe","fassung":"1.0","vertrag":2,"art":"modell",)"
                 R"("modell":{"zweck":"diktat","gewichte":"model.safetensors","wortschatz":"tokenizer.json",)"
                 R"("aufbau":"config.json","sprache":"de"},"pruefsumme":"PRUEFSUMME"})";
    auto e = pl::einspielen(p.schreiben(wurzel.neben(kennung + ".zip")));
    EXPECT_TRUE(e) << e.error().text();
    return wurzel.pfad() / kennung / "1.0";
  }

  pt::Wurzel wurzel;
  pt::Herausgeber herausgeber;
  std::unique_ptr<AppState> zustand = testhilfe::zustand();
  Laufzeit laufzeit{2, 4};
  Verteiler verteiler{zustand.get(), laufzeit};
};

const std::string kein_modell =
    "Es ist kein Diktatmodell eingespielt. Unter Einstellungen → Erweiterungen lässt sich eines nachinstallieren.";

probe::Modell hallo_welt() {
  probe::Modell m;
  m.drehbuch = probe::sagt({probe::hallo, probe::welt});
  return m;
}

TEST_F(DiktatTest, WithoutAPackageNothingIsOffered) {
  // Other plug-ins do not count: an editor, a model for another purpose, a broken pointer, and a dictation model
  // whose files are missing.
  paket("aaa-editor", R"({"kennung":"aaa-editor","name":"Editor","fassung":"1.0","vertrag":2,"art":"editor",)"
                      R"("schema":"aaa","einstieg":"index.html"})");
  paket("bbb-andere", R"({"kennung":"bbb-andere","name":"Andere","fassung":"1.0","vertrag":2,"art":"modell",)"
                      R"("modell":{"zweck":"uebersetzen","gewichte":"a","wortschatz":"b","aufbau":"c"}})");
  pt::schreiben(wurzel.pfad() / "ccc" / "aktuell.txt", "../..");
  paket("whisper", R"({"kennung":"whisper","name":"Whisper Probe","fassung":"1.0","vertrag":2,"art":"modell",)"
                   R"("modell":{"zweck":"diktat","gewichte":"model.safetensors","wortschatz":"tokenizer.json",)"
                   R"("aufbau":"config.json"}})");
  EXPECT_EQ(rufen("diktat_lage").json, R"({"hier":false,"name":""})");
  EXPECT_EQ(rufen("diktat_hier", als_json(wav(100))).json, fehler(kein_modell));
}

TEST_F(DiktatTest, RecordingIsCheckedBeforeTheModelAndTheModelTranscribes) {
  modell_einspielen("whisper", hallo_welt());
  EXPECT_EQ(rufen("diktat_lage").json, R"({"hier":true,"name":"Whisper Probe"})");

  struct Fall {
    std::vector<std::uint8_t> aufnahme;
    std::string text;
  } faelle[] = {
      {wav(100, 44100), "Die Aufnahme ist unbrauchbar: sie hat 44100 Hz statt 16000 Hz"},
      {wav(100, 16000, 2), "Die Aufnahme ist unbrauchbar: sie hat 2 Kanäle statt einem"},
      {{'R', 'I', 'F', 'F'}, "Die Aufnahme ist unbrauchbar: das ist keine WAV-Datei"},
  };
  for (const auto& f : faelle) EXPECT_EQ(rufen("diktat_hier", als_json(f.aufnahme)).json, fehler(f.text)) << f.text;

  auto a = rufen("diktat_hier", als_json(wav(1600)));
  EXPECT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"("hallo welt")");
  EXPECT_EQ(rufen("diktat_hier", als_json(wav(1600))).json, R"("hallo welt")");
}

TEST_F(DiktatTest, TheModelPackageIsVerifiedLikeAnyPlugin) {
  const auto ordner = modell_einspielen("whisper", hallo_welt());
  ASSERT_EQ(rufen("diktat_hier", als_json(wav(1600))).json, R"("hallo welt")");

  // Weights changed after the installation: refused, although the same model was verified before.
  const auto gewichte = lesen(ordner / "model.safetensors");
  auto anders = gewichte;
  anders[anders.size() - 1] ^= 0x01;
  pt::schreiben(ordner / "model.safetensors", anders);
  EXPECT_EQ(rufen("diktat_hier", als_json(wav(1600))).json,
            fehler("Ablage: model.safetensors stimmt nicht mit der Prüfliste überein — das Paket ist beschädigt."));
  pt::schreiben(ordner / "model.safetensors", gewichte);
  EXPECT_EQ(rufen("diktat_hier", als_json(wav(1600))).json, R"("hallo welt")");

  // A model file the check list does not name is not used, however the list came to be.
  std::string liste;
  for (const auto* name : {"model.safetensors", "config.json"})
    liste += korbel_basis::sha256::hex(lesen(ordner / name)) + "  " + name + "\n";
  pt::schreiben(ordner / pl::kPrueflisteName, liste);
  auto manifest = lesen(ordner / "plugin.json");
  const auto stelle = manifest.find("sha256:") + 7;
  manifest.replace(stelle, 64, korbel_basis::sha256::hex(liste));
  pt::schreiben(ordner / "plugin.json", manifest);
  EXPECT_EQ(rufen("diktat_lage").json, R"({"hier":true,"name":"Whisper Probe"})");
  EXPECT_EQ(rufen("diktat_hier", als_json(wav(1600))).json,
            fehler("Ablage: tokenizer.json steht nicht in der Prüfliste — ungeprüfte Dateien liefert Vexo Pavon "
                   "nicht aus."));

  // A list that is not the one the manifest names.
  pt::schreiben(ordner / pl::kPrueflisteName, liste + "\n");
  EXPECT_TRUE(rufen("diktat_hier", als_json(wav(1600)))
                  .json.starts_with("\"Ablage: Die Prüfliste von „Whisper Probe“ passt nicht zum Manifest"));
}

TEST_F(DiktatTest, BoundedInSizeAndOneAtATime) {
  modell_einspielen("whisper", hallo_welt());
  std::vector<std::uint8_t> gross(korbel_hoeren::hoechste_wav_bytes + 1, 0);
  EXPECT_EQ(diktat_umschreiben(gross, wurzel.pfad()).error(),
            "Die Aufnahme ist unbrauchbar: sie dauert länger als 10 Minuten");
  {
    auto laufend = Diktatplatz::nehmen();
    ASSERT_TRUE(laufend);
    EXPECT_FALSE(Diktatplatz::nehmen());
    EXPECT_EQ(diktat_umschreiben(wav(100), wurzel.pfad()).error(), diktat_besetzt);
  }
  // Released: the next one runs.
  EXPECT_EQ(diktat_umschreiben(wav(1600), wurzel.pfad()), "hallo welt");
}

}  // namespace
}  // namespace korbel
