#include "shell/befehle/plugins.hpp"
#include "shell/befehle/schriften.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/plugin/datei.hpp"
#include "app/plugin/testpaket.hpp"
#include "basis/json/schreiber.hpp"
#include "shell/dienste/https_attrappe.hpp"
#include "shell/editor/zustand.hpp"
#include "shell/laufzeit.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"
#include "shell/werkzeug.hpp"

namespace korbel {
namespace {

namespace fs = std::filesystem;
namespace pt = korbel_app::plugin::testhilfe;
using json = nlohmann::ordered_json;

constexpr const char* kNicht = "Nicht eingespielt; was vorher installiert war, bleibt in Gebrauch. Grund: ";
// With nothing installed before there is nothing that stays in use.
constexpr const char* kNichtErstes = "Nicht eingespielt. Grund: ";

class PluginBefehle : public ::testing::Test {
 protected:
  ~PluginBefehle() override {
    laufzeit.abwarten();
    ::unsetenv("KORBEL_TEST_CA");
  }
  Antwort rufen(std::string befehl, json argumente = json::object()) {
    testhilfe::Empfang e;
    verteiler.aufrufen(Aufruf{"main", std::move(befehl), argumente.dump()}, e.antworten());
    return e.warten();
  }
  // Starts an installation and waits until it has ended; answers the final state.
  json einspielen_bis_ende(const std::string& quelle) {
    auto a = rufen("plugin_einspielen", {{"quelle", quelle}});
    EXPECT_TRUE(a.ok) << a.json;
    for (int i = 0; i < 3000; ++i) {
      auto s = json::parse(rufen("plugin_hol_stand").json);
      if (!s["laeuft"].get<bool>()) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "Einspielen endet nicht";
    return {};
  }
  pt::Paket paket(const std::string& fassung = "1.0") {
    pt::Paket p;
    p.manifest = pt::editor_manifest("plugtest", fassung);
    p.herausgeber = &herausgeber;
    return p;
  }

  pt::Wurzel w;
  pt::Herausgeber herausgeber;
  std::unique_ptr<AppState> zustand = testhilfe::zustand();
  Laufzeit laufzeit{2, 4};
  Verteiler verteiler{zustand.get(), laufzeit};
};

TEST_F(PluginBefehle, EinspielenAusDateiMitStand) {
  EXPECT_EQ(rufen("plugin_hol_stand").json,
            R"({"laeuft":false,"phase":"","geholt":0,"gesamt":0,"text":"","klage":"","fassung":"","neustart":false,)"
            R"("herausgeber":"","neuVertraut":false})");
  auto leer = rufen("plugin_einspielen", {{"quelle", " \t "}});
  EXPECT_FALSE(leer.ok);
  EXPECT_EQ(leer.json, korbel_basis::json::zitiert("Ohne Adresse oder Pfad gibt es nichts einzuspielen."));
  const auto archiv = paket().schreiben(w.neben("paket.zip"));
  auto s = einspielen_bis_ende("  " + archiv.string() + " ");
  EXPECT_EQ(s["phase"], "fertig");
  EXPECT_EQ(s["text"], "„Testplugin“ 1.0 eingespielt — 5 Dateien geprüft.");
  EXPECT_EQ(s["fassung"], "1.0");
  EXPECT_EQ(s["neustart"], true);
  EXPECT_EQ(s["geholt"], 0);
  EXPECT_EQ(s["neuVertraut"], true);
  EXPECT_EQ(s["herausgeber"], korbel_app::plugin::fingerabdruck(herausgeber.schluessel()));

  s = einspielen_bis_ende("HTTPS://127.0.0.1/paket.zip");
  EXPECT_EQ(s["phase"], "fehler");
  EXPECT_EQ(s["klage"], std::string(kNicht) +
                            "HTTPS://127.0.0.1/paket.zip liess sich nicht öffnen: No such file or "
                            "directory");
  EXPECT_EQ(s["fassung"], "");

  // A poisoned state refuses both commands.
  testhilfe::vergiften(*zustand->plugin_hol_stand);
  EXPECT_EQ(rufen("plugin_hol_stand").json,
            korbel_basis::json::zitiert("Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten."));
}

TEST_F(PluginBefehle, EinspielenUeberHttpsUndNachschub) {
  korbel::testhilfe::HttpsAttrappe server;
  ::setenv("KORBEL_TEST_CA", server.ca_datei().c_str(), 1);
  auto p = paket();
  p.manifest = pt::editor_manifest("plugtest", "1.0", "\"nachschub\":\"" + server.url("/nachschub.json") + "\"");
  server.setzen("/paket.zip", {.rumpf = korbel_app::plugin::datei::lesen(p.schreiben(w.neben("p.zip"))).value(),
                               .art = "application/zip"});
  auto s = einspielen_bis_ende(server.url("/paket.zip"));
  ASSERT_EQ(s["phase"], "fertig") << s.dump();
  EXPECT_GT(s["geholt"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(s["geholt"], s["gesamt"]);

  s = einspielen_bis_ende(server.url("/fehlt.zip"));
  EXPECT_EQ(s["klage"], kNicht + server.url("/fehlt.zip") + " antwortete mit 404 Not Found — dort liegt kein Paket.");
  s = einspielen_bis_ende("http://127.0.0.1:1/paket.zip");
  EXPECT_TRUE(
      s["klage"].get<std::string>().starts_with(kNicht + std::string("Ein Plugin wird nur über `https` geholt.")));

  server.setzen("/nachschub.json", {.rumpf = R"({"kennung":"plugtest","fassung":"1.0","paket":"https://x/p.zip"})"});
  EXPECT_EQ(rufen("plugin_nachschub", {{"kennung", "plugtest"}}).json,
            R"({"da":false,"fassung":"1.0","paket":"","hinweise":""})");
  server.setzen("/nachschub.json",
                {.rumpf = R"({"kennung":"plugtest","fassung":"1.1","paket":"https://x/p.zip","hinweise":"Neu"})"});
  EXPECT_EQ(rufen("plugin_nachschub", {{"kennung", "plugtest"}}).json,
            R"({"da":true,"fassung":"1.1","paket":"https://x/p.zip","hinweise":"Neu"})");
}

TEST_F(PluginBefehle, ListePruefenLizenzEntfernen) {
  auto p = paket();
  p.dateien.emplace_back("LIZENZEN.md", "# Teile");
  ASSERT_EQ(einspielen_bis_ende(p.schreiben(w.neben("paket.zip")).string())["phase"], "fertig");
  pt::schreiben(w.pfad() / "kaputt" / "aktuell.txt", "");
  auto liste = json::parse(rufen("plugin_liste").json);
  ASSERT_EQ(liste.size(), 2u);
  const auto& gut = liste[0]["kennung"] == "plugtest" ? liste[0] : liste[1];
  const auto& schlecht = liste[0]["kennung"] == "plugtest" ? liste[1] : liste[0];
  EXPECT_EQ(gut["name"], "Testplugin");
  EXPECT_EQ(gut["ui"], nullptr);
  EXPECT_EQ(gut["laeuft"], false);
  EXPECT_EQ(gut["ursprung"], "plugtest://localhost");  // no ui block: its origin is shown
  EXPECT_EQ(gut["lizenzdateien"], json::array({"LIZENZEN.md"}));
  EXPECT_EQ(gut["ordner"], (w.pfad() / "plugtest" / "1.0").string());
  EXPECT_EQ(schlecht["name"], "Unbrauchbares Paket");
  EXPECT_EQ(schlecht["klage"],
            "Das Plugin-Manifest ist unbrauchbar: „aktuell.txt“ ist leer oder länger als 60 Zeichen.");
  std::vector<std::string> schluessel;
  for (auto& [k, v] : schlecht.items()) schluessel.push_back(k);
  EXPECT_EQ(schluessel,
            (std::vector<std::string>{"ui", "kennung", "name", "fassung", "lizenz", "quelltext", "endungen", "ordner",
                                      "laeuft", "klage", "lizenzdateien", "nachschub", "ursprung", "rechte"}));

  EXPECT_EQ(rufen("plugin_lizenzdatei", {{"kennung", "plugtest"}, {"datei", "LIZENZEN.md"}}).json, "\"# Teile\"");
  EXPECT_EQ(rufen("plugin_pruefen", {{"kennung", "plugtest"}}).json,
            korbel_basis::json::zitiert("„Testplugin“ 1.0: 2 Dateien geprüft, keine Abweichung."));
  pt::schreiben(w.pfad() / "plugtest/1.0/index.html", "<html>verändert</html>");
  EXPECT_EQ(
      rufen("plugin_pruefen", {{"kennung", "plugtest"}}).json,
      korbel_basis::json::zitiert("index.html stimmt nicht mit der Prüfliste überein — das Paket ist beschädigt."));
  EXPECT_EQ(rufen("plugin_nachschub", {{"kennung", "plugtest"}}).json,
            R"({"da":false,"fassung":"","paket":"","hinweise":""})");

  fs::create_directories(w.pfad() / "plugtest/.neu-2.0");
  auto weg = json::parse(rufen("plugin_entfernen", {{"kennung", "plugtest"}}).json);
  EXPECT_EQ(weg["kennung"], "plugtest");
  EXPECT_EQ(weg["fassungen"], json::array({".neu-2.0", "1.0"}));
  EXPECT_GT(weg["bytes"].get<std::uint64_t>(), 0u);
  EXPECT_FALSE(fs::exists(w.pfad() / "plugtest"));
  EXPECT_EQ(rufen("plugin_entfernen", {{"kennung", "plugtest"}}).json,
            korbel_basis::json::zitiert("„plugtest“ ist nicht installiert."));
  EXPECT_EQ(rufen("plugin_entfernen", {{"kennung", "../plugins"}}).json,
            korbel_basis::json::zitiert("Das Plugin-Manifest ist unbrauchbar: „kennung“ enthält Zeichen, die "
                                        "dort nicht stehen dürfen (../plugins)."));
}

// A package that is refused leaves no folder behind, so the list shows no unusable entry for it. On a first install
// the refusal does not speak of something installed before.
TEST_F(PluginBefehle, AbgewiesenesPaketHinterlaesstNichts) {
  auto p = paket();
  p.getauscht["index.html"] = "<html>anders</html>";
  const auto kaputt = p.schreiben(w.neben("paket.zip")).string();
  auto s = einspielen_bis_ende(kaputt);
  EXPECT_EQ(s["klage"], std::string(kNichtErstes) +
                            "index.html stimmt nicht mit der Prüfliste überein — das Paket ist "
                            "beschädigt.");
  EXPECT_EQ(rufen("plugin_liste").json, "[]");
  EXPECT_TRUE(fs::is_empty(w.pfad()));
  EXPECT_EQ(einspielen_bis_ende(w.neben("fehlt.zip").string())["klage"].get<std::string>().rfind(kNichtErstes, 0), 0u);

  // Once a plug-in is in use, a refused update leaves it so, and says that.
  ASSERT_EQ(einspielen_bis_ende(paket().schreiben(w.neben("gut.zip")).string())["phase"], "fertig");
  auto neu = paket("2.0");
  neu.getauscht["index.html"] = "<html>anders</html>";
  EXPECT_EQ(einspielen_bis_ende(neu.schreiben(w.neben("neu.zip")).string())["klage"],
            std::string(kNicht) + "index.html stimmt nicht mit der Prüfliste überein — das Paket ist beschädigt.");
}

// An installation that breaks down with a fault still ends: the state no longer says it runs, and the next one
// is accepted.
TEST_F(PluginBefehle, EinFehlerImEinspielenBeendetEs) {
  if (auto z = zustand->plugin_hol_stand->sperren()) (*z)->laeuft = true;
  einspielen_ueberwacht(zustand->plugin_hol_stand, [] { throw std::runtime_error("filesystem error: cannot copy"); });
  auto s = json::parse(rufen("plugin_hol_stand").json);
  EXPECT_EQ(s["laeuft"], false);
  EXPECT_EQ(s["phase"], "fehler");
  // The exception's words (a library's, often English) stay out of the user's sentence.
  EXPECT_EQ(s["klage"], "Das Einspielen brach unerwartet ab. Bitte noch einmal einspielen.");
  einspielen_ueberwacht(zustand->plugin_hol_stand, [] { throw 7; });
  EXPECT_EQ(json::parse(rufen("plugin_hol_stand").json)["klage"],
            "Das Einspielen brach unerwartet ab. Bitte noch einmal einspielen.");
  EXPECT_EQ(einspielen_bis_ende(paket().schreiben(w.neben("paket.zip")).string())["phase"], "fertig");
}

// A job that breaks down answers its command's own text, not the dispatcher's general one. (A body that asks
// for an argument its row does not declare breaks down inside its job.)
TEST(PluginJobs, AbgerisseneJobsSagenIhrenEigenenText) {
  Laufzeit laufzeit{1, 1};
  const Befehl ohne{};
  const struct {
    Rumpf rumpf;
    std::string text;
  } faelle[] = {
      {&befehle::plugin_lizenzdatei, "Das Lesen ist abgerissen."},
      {&befehle::plugin_pruefen, "Die Prüfung ist abgerissen."},
      {&befehle::plugin_nachschub, "Die Abfrage ist abgerissen."},
      {&befehle::plugin_entfernen, "Das Entfernen brach ab: Befehl fragt nach einer Angabe, die er nicht erklärt"},
      {&befehle::schriften_bauen, "Das Einlesen der Schriften ist abgerissen."},
  };
  for (const auto& f : faelle) {
    Ruf ruf(ohne, {}, nullptr, nullptr, "main", laufzeit);
    EXPECT_EQ(f.rumpf(ruf), std::unexpected(f.text));
  }
}

TEST_F(PluginBefehle, TheEditorRunsInTheVersionLoadedAtStart) {
  auto editor = [&](const std::string& fassung) {
    pt::Paket p;
    p.manifest =
        R"({"kennung":"euro-office","name":"Euro-Office","fassung":")" + fassung +
        R"(","vertrag":2,"schema":"editor","einstieg":"index.html","endungen":["docx"],"pruefsumme":"PRUEFSUMME"})";
    p.herausgeber = &herausgeber;
    return p.schreiben(w.neben("editor-" + fassung + ".zip")).string();
  };
  auto laeuft = [&] {
    auto liste = json::parse(rufen("plugin_liste").json);
    EXPECT_EQ(liste.size(), 1u);
    return liste.at(0)["laeuft"].get<bool>();
  };
  ASSERT_EQ(einspielen_bis_ende(editor("1.0"))["phase"], "fertig");
  zustand->editor_paket = std::make_shared<const EditorPaket>(editor::paket_suchen());
  EXPECT_TRUE(laeuft());
  auto e = json::parse(rufen("plugin_editor").json);
  EXPECT_EQ(e["da"], true);
  EXPECT_EQ(e["fassung"], "1.0");
  EXPECT_EQ(e["einstieg"], "editor://localhost/index.html");

  // A newer version installed while the program runs: the editor in use stays 1.0 until the next start.
  ASSERT_EQ(einspielen_bis_ende(editor("1.1"))["phase"], "fertig");
  EXPECT_FALSE(laeuft());
  EXPECT_EQ(json::parse(rufen("plugin_editor").json)["fassung"], "1.0");
  zustand->editor_paket = std::make_shared<const EditorPaket>(editor::paket_suchen());
  EXPECT_TRUE(laeuft());
}

}  // namespace
}  // namespace korbel

namespace korbel {
namespace {

class PluginWerkzeugBefehle : public PluginBefehle {
 protected:
  Antwort rufen_aus(std::string fenster, std::string befehl, nlohmann::ordered_json argumente) {
    testhilfe::Empfang e;
    verteiler.aufrufen(Aufruf{std::move(fenster), std::move(befehl), argumente.dump()}, e.antworten());
    return e.warten();
  }
};

TEST_F(PluginWerkzeugBefehle, RechteRufenUndZustimmung) {
  auto p = paket();
  p.manifest = pt::editor_manifest("plugtest", "1.0", R"("rechte":["mail-lesen","mail-schreiben"])");
  ASSERT_EQ(einspielen_bis_ende(p.schreiben(w.neben("paket.zip")).string())["phase"], "fertig");

  EXPECT_EQ(
      rufen("werkzeug_rechte", {{"plugin", "plugtest"}}).json,
      R"([["mail-lesen","Deine Nachrichten lesen — Betreff, Text, Absender, Anhänge und Ordner."],)"
      R"(["mail-schreiben","Nachrichten verfassen, senden, verschieben und löschen. Senden geht nach aussen."]])");
  auto liste = nlohmann::json::parse(rufen("werkzeug_liste", {{"plugin", "plugtest"}}).json);
  ASSERT_FALSE(liste.empty());
  for (const auto& t : liste) EXPECT_TRUE(t["recht"] == "mail-lesen" || t["recht"] == "mail-schreiben") << t.dump();
  EXPECT_FALSE(rufen("werkzeug_rechte", {{"plugin", "../x"}}).ok);

  const nlohmann::ordered_json senden = {
      {"plugin", "plugtest"}, {"werkzeug", "mail.senden"}, {"argumente", {{"an", {"a@b.de"}}, {"betreff", "Hallo"}}}};
  auto fremd = rufen_aus("bearbeiten-1", "werkzeug_rufen", senden);
  EXPECT_FALSE(fremd.ok);
  EXPECT_EQ(fremd.json,
            korbel_basis::json::zitiert("Plugin-Werkzeuge lassen sich nur aus dem Hauptfenster von Vexo Pavon rufen."));
  auto ohne_recht =
      rufen_aus("main", "werkzeug_rufen",
                {{"plugin", "plugtest"}, {"werkzeug", "kalender.anlegen"}, {"argumente", json::object()}});
  EXPECT_FALSE(ohne_recht.ok);

  std::vector<std::string> marken;
  for (int i = 0; i < 2; ++i) {
    auto a = nlohmann::json::parse(rufen_aus("main", "werkzeug_rufen", senden).json);
    EXPECT_EQ(a["ergebnis"], nullptr);
    EXPECT_EQ(a["rueckfrage"]["werkzeug"], "mail.senden");
    EXPECT_TRUE(a["rueckfrage"]["text"].get<std::string>().starts_with("Eine Nachricht"));
    marken.push_back(a["rueckfrage"]["marke"]);
    EXPECT_EQ(marken.back().size(), 3u + 32u);
  }
  EXPECT_NE(marken[0], marken[1]);
  // Consent only from the main window; a refusal runs nothing; a mark is answered once.
  EXPECT_EQ(rufen_aus("bearbeiten-1", "werkzeug_freigeben", {{"marke", marken[0]}, {"ja", true}}).json,
            korbel_basis::json::zitiert("Freigaben sind nur im Hauptfenster von Vexo Pavon möglich."));
  EXPECT_EQ(rufen_aus("main", "werkzeug_freigeben", {{"marke", marken[1]}, {"ja", false}}).json,
            R"({"ergebnis":{"abgelehnt":true,"werkzeug":"mail.senden"},"rueckfrage":null})");
  const std::string vorbei = korbel_basis::json::zitiert(
      "Diese Rückfrage gilt nicht mehr — sie ist entweder beantwortet oder zu alt. Der Chat muss sie neu stellen.");
  EXPECT_EQ(rufen_aus("main", "werkzeug_freigeben", {{"marke", marken[1]}, {"ja", true}}).json, vorbei);

  // A refusal given after the age limit is still the user's refusal, not an expiry.
  int64_t jetzt = 1'000'000;
  zustand->offene = std::make_shared<werkzeug::Offene>([&] { return jetzt; });
  const std::string alt =
      nlohmann::json::parse(rufen_aus("main", "werkzeug_rufen", senden).json)["rueckfrage"]["marke"];
  jetzt += werkzeug::Offene::kLebensdauerMs + 1;
  EXPECT_EQ(rufen_aus("main", "werkzeug_freigeben", {{"marke", alt}, {"ja", false}}).json,
            R"({"ergebnis":{"abgelehnt":true,"werkzeug":"mail.senden"},"rueckfrage":null})");
  EXPECT_EQ(rufen_aus("main", "werkzeug_freigeben", {{"marke", alt}, {"ja", false}}).json, vorbei);
}

}  // namespace
}  // namespace korbel
