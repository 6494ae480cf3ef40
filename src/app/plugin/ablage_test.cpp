#include "app/plugin/ablage.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/plugin/testpaket.hpp"

namespace korbel_app::plugin {
namespace {

namespace fs = std::filesystem;
using testhilfe::schreiben;

const std::string kModell =
    R"({"kennung":"whisper","name":"Whisper","fassung":"1","vertrag":2,"art":"modell",)"
    R"("modell":{"zweck":"diktat","gewichte":"model.safetensors","wortschatz":"tokenizer.json","aufbau":"config.json"}})";

// Lays out <root>/<kennung>/<fassung> by hand, as a user placing a package would.
void ablegen(const fs::path& wurzel, const std::string& kennung, const std::string& aktuell,
             const std::string& manifest, const std::vector<std::string>& dateien) {
  schreiben(wurzel / kennung / "aktuell.txt", aktuell);
  schreiben(wurzel / kennung / "1" / "plugin.json", manifest);
  for (const auto& d : dateien) schreiben(wurzel / kennung / "1" / d, "x");
}

TEST(PluginAblage, LadenPrueftZeigerUndOrdner) {
  testhilfe::Wurzel w;
  const auto editor = testhilfe::editor_manifest("plugchat", "1");
  ablegen(w.pfad(), "plugchat", "1\n", editor, {"index.html"});
  ablegen(w.pfad(), "leer", "", editor, {});
  ablegen(w.pfad(), "blank", "1 2", editor, {});
  ablegen(w.pfad(), "punkte", "..", editor, {});
  ablegen(w.pfad(), "fehlt", "2", editor, {});
  ablegen(w.pfad(), "anders", "1", editor, {"index.html"});
  // Hostile files under the names the loader reads: a FIFO would block the listing for ever, a link to /dev/zero
  // would grow until memory runs out, a 200 MiB manifest would be read whole.
  ablegen(w.pfad(), "rohr", "1", editor, {"index.html"});
  fs::remove(w.pfad() / "rohr/aktuell.txt");
  ASSERT_EQ(::mkfifo((w.pfad() / "rohr/aktuell.txt").c_str(), 0600), 0);
  ablegen(w.pfad(), "null", "1", editor, {"index.html"});
  fs::remove(w.pfad() / "null/aktuell.txt");
  fs::create_symlink("/dev/zero", w.pfad() / "null/aktuell.txt");
  ablegen(w.pfad(), "riesig", "1", editor, {"index.html"});
  fs::resize_file(w.pfad() / "riesig/1/plugin.json", 200 * 1'048'576);
  const auto u = "Ablage: Das Plugin-Manifest ist unbrauchbar: ";
  const std::pair<std::string, std::string> faelle[] = {
      {"plugchat", ""},
      {"leer", std::string(u) + "„aktuell.txt“ ist leer oder länger als 60 Zeichen."},
      {"blank", std::string(u) + "„aktuell.txt“ enthält Zeichen, die dort nicht stehen dürfen (1 2)."},
      {"punkte", std::string(u) + "„aktuell.txt“ muss mit einem Buchstaben oder einer Ziffer beginnen (..)."},
      {"fehlt",
       "Ablage: „fehlt“ verweist auf die Fassung 2, aber " + (w.pfad() / "fehlt/2").string() + " gibt es nicht."},
      {"anders", "Ablage: Das Paket in " + (w.pfad() / "anders/1").string() +
                     " nennt sich „plugchat“, liegt aber unter „anders“."},
      {"../plugins/plugchat", std::string(u) + "„kennung“ enthält Zeichen, die dort nicht stehen dürfen "
                                               "(../plugins/plugchat)."},
      {"rohr", "Ablage: „rohr“ ist nicht installiert (" + (w.pfad() / "rohr/aktuell.txt").string() +
                   " liess sich nicht lesen: keine gewöhnliche Datei)."},
      {"null", "Ablage: „null“ ist nicht installiert (" + (w.pfad() / "null/aktuell.txt").string() +
                   " liess sich nicht lesen: keine gewöhnliche Datei)."},
      {"riesig",
       "Ablage: " + (w.pfad() / "riesig/1/plugin.json").string() + " liess sich nicht lesen: größer als 1 MiB"},
      {"nirgends", "Ablage: „nirgends“ ist nicht installiert (" + (w.pfad() / "nirgends/aktuell.txt").string() +
                       " liess sich nicht lesen: Datei oder Ordner nicht gefunden)."},
  };
  for (const auto& [kennung, erwartet] : faelle) {
    auto p = laden(kennung);
    EXPECT_EQ(p ? "" : p.error().text(), erwartet) << kennung;
  }
  auto p = laden("plugchat");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ordner, w.pfad() / "plugchat" / "1");
  EXPECT_EQ(p->manifest.schema, "plugtest");
  // The listing shows the hostile folders as errors and goes on.
  std::size_t fehler = 0;
  for (const auto& e : liste()) fehler += std::holds_alternative<std::string>(e) ? 1 : 0;
  EXPECT_EQ(fehler, 8u);
}

TEST(PluginAblage, ModellDateienInIhrerReihenfolge) {
  testhilfe::Wurzel w;
  ablegen(w.pfad(), "whisper", "1", kModell, {"model.safetensors", "config.json"});
  auto p = laden("whisper");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "Ablage: „Whisper“ nennt tokenizer.json als wortschatz, aber die Datei fehlt im Paket.");
  fs::remove(w.pfad() / "whisper/1/model.safetensors");
  EXPECT_EQ(laden("whisper").error().text(),
            "Ablage: „Whisper“ nennt model.safetensors als gewichte, aber die Datei fehlt im Paket.");
  EXPECT_FALSE(diktatmodell());
  schreiben(w.pfad() / "whisper/1/model.safetensors", "x");
  schreiben(w.pfad() / "whisper/1/tokenizer.json", "x");
  auto d = diktatmodell();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->manifest.kennung, "whisper");
}

TEST(PluginAblage, ListeZeigtFehlerEintraege) {
  testhilfe::Wurzel w;
  ablegen(w.pfad(), "plugchat", "1", testhilfe::editor_manifest("plugchat", "1"), {"index.html"});
  ablegen(w.pfad(), "kaputt", "1", "{kein json", {});
  schreiben(w.pfad() / "datei.txt", "keine Erweiterung");
  auto l = liste();
  ASSERT_EQ(l.size(), 2u);
  int geladen = 0;
  for (const auto& e : l) {
    if (std::holds_alternative<Geladen>(e)) {
      ++geladen;
    } else {
      EXPECT_TRUE(std::get<std::string>(e).starts_with("Ablage: " + (w.pfad() / "kaputt/1/plugin.json").string() +
                                                       " ist kein brauchbares Manifest: "));
    }
  }
  EXPECT_EQ(geladen, 1);
}

TEST(PluginAblage, Lizenzdateien) {
  testhilfe::Wurzel w;
  ablegen(w.pfad(), "plugchat", "1", testhilfe::editor_manifest("plugchat", "1"), {"index.html"});
  schreiben(w.pfad() / "plugchat/1/LIZENZEN.md", "# Bestandteile");
  EXPECT_EQ(lizenzdatei("plugchat", "LIZENZEN.md").value(), "# Bestandteile");
  EXPECT_EQ(lizenzdatei("plugchat", "LIZENZ.txt").error().text(),
            "Ablage: „Testplugin“ legt LIZENZ.txt nicht bei (Datei oder Ordner nicht gefunden).");
  for (auto name : {"lizenz.txt", "plugin.json", "../LIZENZ.txt"})
    EXPECT_EQ(lizenzdatei("gibtsnicht", name).error().text(),
              fmt::format("Ablage: „{}“ ist keine Lizenzdatei eines Plugins.", name));
}

TEST(PluginAblage, WurzelUndUrsprung) {
  testhilfe::Wurzel w;
  const auto datei = w.neben("eine-datei");
  schreiben(datei, "x");
  ::setenv("KORBEL_PLUGINS", datei.c_str(), 1);
  ::setenv("XDG_DATA_HOME", "/daten", 1);
  EXPECT_EQ(wurzel(), fs::path("/daten/KORBEL/plugins"));
  EXPECT_EQ(wurzel_text(), datei.string());
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(ursprung(""), "");
  EXPECT_EQ(ursprung("plugchat"), "plugchat://localhost");
}

}  // namespace
}  // namespace korbel_app::plugin
