#include "shell/werkzeug_ausfuehren.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>

#include "app/api/testhilfe.hpp"
#include "shell/laufzeit.hpp"

namespace korbel::werkzeug {
namespace {

using korbel_app::werkzeuge::Recht;
using nlohmann::json;

const std::string kIch = "ich@firma.de";
constexpr std::string_view kVergiftet = "Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten.";

class RelaisAttrappe : public Relais {
 public:
  std::expected<json, std::string> rufen(std::string_view name, const json& argumente) override {
    std::lock_guard sperre(mutex);
    namen.emplace_back(name);
    if (name == "quarantaene.wirft") throw std::runtime_error("Netz weg");
    if (name == "quarantaene.unbekannt") return std::unexpected(std::string("Unbekannte Sendrik-Funktion."));
    return json{{"argumente", argumente}};
  }
  std::mutex mutex;
  std::vector<std::string> namen;
};

class DateienAttrappe : public Dateidienste {
 public:
  std::expected<json, std::string> lesen(const Dateigriff& datei, std::string_view anzeige,
                                         uint64_t hoechstens) override {
    return json{{"pfad", datei.pfad().string()}, {"name", anzeige}, {"hoechstens", hoechstens}};
  }
  std::expected<json, std::string> ordner(const Dateigriff&) override { return json{{"ordner", true}}; }
};

// The application's core and UI reader over one temporary korbel.db, a fake provider and a runtime of its own.
struct AusfuehrenTest : ::testing::Test {
  korbel_app::api::testhilfe::Verzeichnis dir;
  std::shared_ptr<korbel_testing::FakeBackend> fake = std::make_shared<korbel_testing::FakeBackend>();
  Laufzeit laufzeit{2, 4};
  Griffe g;

  void SetUp() override {
    g.kern = std::make_shared<Kern>(korbel_app::api::testhilfe::kern(fake, kIch, dir.pfad()));
    auto leser = Leser::oeffnen(dir.pfad());
    ASSERT_TRUE(leser) << leser.error().text();
    ASSERT_TRUE(leser->store().set_meta("ms_konto", kIch));
    g.leser = std::make_shared<korbel_basis::Geschuetzt<Leser>>(std::move(*leser));
    g.stand = std::make_shared<std::atomic<std::uint64_t>>(0);
    g.laufzeit = &laufzeit;
  }

  std::string rufen(std::string_view name, const char* argumente) {
    auto ergebnis = ausfuehren(g, name, json::parse(argumente));
    return ergebnis ? ergebnis->dump() : "Fehler: " + ergebnis.error();
  }
  std::uint64_t stand() const { return g.stand->load(); }
};

TEST_F(AusfuehrenTest, OnlyASuccessfulCoreToolRaisesTheChangeCounter) {
  struct Fall {
    const char* name;
    const char* argumente;
    bool gelingt;
    std::uint64_t stand_danach;
  };
  const Fall faelle[] = {
      {"kontakte.speichern", R"({"name":"Anna","adressen":["anna@x.de"]})", true, 1},
      {"kontakte.speichern", R"({"name":"  "})", false, 1},
      {"mail.senden", R"({"an":["a@x.de"],"betreff":"B","text":"T"})", true, 2},  // raised by the send going out
      {"kontakte.liste", "{}", true, 2},
      {"notizen.speichern", R"({"titel":"N","text":"eins","nurLokal":true})", true, 3},
      {"kalender.lesen", "{}", false, 3},
  };
  for (const auto& fall : faelle) {
    auto antwort = rufen(fall.name, fall.argumente);
    laufzeit.abwarten();  // the outbox replay after a mail change
    EXPECT_EQ(!antwort.starts_with("Fehler"), fall.gelingt) << fall.name << ": " << antwort;
    EXPECT_EQ(stand(), fall.stand_danach) << fall.name;
  }
  EXPECT_EQ(fake->anzahl("contact_save"), 1u);
  // The caller keeps its own arguments; the job ran on a copy.
  auto argumente = json::parse(R"({"titel":"X","text":"Y","nurLokal":true})");
  ASSERT_TRUE(ausfuehren(g, "notizen.speichern", argumente));
  EXPECT_EQ(argumente["titel"], "X");
}

TEST_F(AusfuehrenTest, AMailChangeGoesToTheServerAtOnce) {
  struct Fall {
    const char* name;
    const char* argumente;
    std::size_t angewandt;  // changes carried to the server so far
  };
  const Fall faelle[] = {
      {"mail.senden", R"({"an":["a@x.de"],"betreff":"Sofort","text":"T"})", 1},
      {"mail.entwurf", R"({"an":["a@x.de"],"betreff":"Entwurf","text":"T"})", 2},
      {"mail.senden", R"({"an":[],"betreff":"Ohne Empfänger","text":"T"})", 2},  // refused: nothing queued
      {"mail.liste", "{}", 2},                                                   // reading queues nothing
      {"kontakte.speichern", R"({"name":"Anna","adressen":["anna@x.de"]})", 2},
  };
  for (const auto& fall : faelle) {
    rufen(fall.name, fall.argumente);
    // No synchronisation and no outbox command: the tool call itself started the replay.
    laufzeit.abwarten();
    EXPECT_EQ(fake->anzahl("apply"), fall.angewandt) << fall.name;
  }
  auto leser = g.leser->sperren();
  ASSERT_TRUE(leser);
  auto offen = (**leser).postausgang();
  ASSERT_TRUE(offen) << offen.error().text();
  EXPECT_TRUE(offen->empty());
}

TEST_F(AusfuehrenTest, PoisonedLocksRunNothing) {
  EXPECT_THROW((void)g.leser->mit([](Leser&) -> int { throw std::runtime_error("halb geändert"); }),
               std::runtime_error);
  for (const char* name : {"kontakte.speichern", "mail.senden"}) {
    EXPECT_EQ(rufen(name, R"({"name":"Anna","an":["a@x.de"],"betreff":"B","text":"T"})"),
              std::string("Fehler: ") + std::string(kVergiftet))
        << name;
  }
  EXPECT_EQ(fake->anzahl("contact_save"), 0u);
  EXPECT_EQ(stand(), 0u);
}

TEST_F(AusfuehrenTest, ReadSideToolsDoNotWaitForTheCore) {
  auto kern = g.kern->sperren();  // a synchronisation holds the core
  ASSERT_TRUE(kern);
  auto zukunft = std::async(std::launch::async, [&] { return rufen("mail.liste", "{}"); });
  ASSERT_EQ(zukunft.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(zukunft.get(), R"({"nachrichten":[]})");
}

TEST_F(AusfuehrenTest, QuarantineNamesGoToTheRelay) {
  EXPECT_EQ(rufen("quarantaene.liste", R"({"verbindung":1})"), "Fehler: " + std::string(kOhneRelais));

  auto relais = std::make_shared<RelaisAttrappe>();
  g.relais = relais;
  EXPECT_EQ(rufen("quarantaene.liste", R"({"verbindung":1})"), R"({"argumente":{"verbindung":1}})");
  EXPECT_EQ(rufen("quarantaene.unbekannt", "{}"), "Fehler: Unbekannte Sendrik-Funktion.");
  EXPECT_EQ(rufen("quarantaene.wirft", "{}"), "Fehler: Sendrik-Aufruf abgebrochen.");
  EXPECT_EQ(relais->namen,
            (std::vector<std::string>{"quarantaene.liste", "quarantaene.unbekannt", "quarantaene.wirft"}));
  EXPECT_EQ(stand(), 0u);
}

TEST_F(AusfuehrenTest, FileToolsRunInTheShell) {
  auto pfad = dir.pfad() / "frei";
  std::filesystem::create_directories(pfad);
  g.weite.freigegeben = {pfad};
  auto argumente = json{{"pfad", pfad.string()}}.dump();

  EXPECT_EQ(rufen("dateien.lesen", R"({"pfad":"   "})"), "Fehler: Das Feld „pfad“ fehlt oder ist leer.");
  EXPECT_EQ(rufen("dateien.ordner", argumente.c_str()), "Fehler: " + std::string(kOhneDateien));
  g.dateien = std::make_shared<DateienAttrappe>();
  EXPECT_EQ(rufen("dateien.ordner", argumente.c_str()), R"({"ordner":true})");
  EXPECT_EQ(rufen("dateien.lesen", json{{"pfad", dir.pfad().string()}}.dump().c_str()),
            "Fehler: Diesen Ort darf ein Werkzeug nicht lesen.");
  EXPECT_EQ(stand(), 0u);
}

class Auskunft : public PluginAuskunft {
 public:
  std::expected<PluginStand, std::string> stand;
  std::expected<PluginStand, std::string> laden(std::string_view) const override { return stand; }
  std::optional<std::string> registriert(std::string_view) const override { return std::nullopt; }
};

TEST(Werkzeuglisten, PluginListKeepsTheSchemaAsText) {
  Auskunft a;
  a.stand = PluginStand{false, {"dateien-lesen"}, "m"};
  auto liste = werkzeug_liste("p", a);
  ASSERT_TRUE(liste);
  ASSERT_EQ(liste->size(), 2u);
  EXPECT_EQ(
      als_json((*liste)[1]).dump(),
      R"({"name":"dateien.lesen","beschreibung":"Liest ein Dokument als Text — DOCX, XLSX, PDF, TXT.",)"
      R"("recht":"dateien-lesen","folgenreich":false,)"
      R"("schema":"{\"type\":\"object\",\"properties\":{\"pfad\":{\"type\":\"string\"}},\"required\":[\"pfad\"]}"})");
  a.stand = std::unexpected(std::string("Plugin fehlt."));
  EXPECT_EQ(werkzeug_liste("p", a).error(), "Plugin fehlt.");
}

TEST(Werkzeuglisten, McpSeesMailAndPimToolsOnly) {
  std::vector<Recht> alle;
  for (int r = 0; r < korbel_app::werkzeuge::anzahl_rechte; ++r) alle.push_back(static_cast<Recht>(r));
  auto liste = mcp_werkzeuge(alle);
  ASSERT_EQ(liste.size(), 46u);
  std::map<std::string, nlohmann::ordered_json> nach_name;
  for (const auto& e : liste) {
    auto name = e["name"].get<std::string>();
    EXPECT_FALSE(name.starts_with("quarantaene.") || name.starts_with("dateien.")) << name;
    nach_name[name] = e;
  }
  EXPECT_EQ(nach_name["mail.suchen"]["annotations"].dump(), R"({"destructiveHint":false,"readOnlyHint":true})");
  EXPECT_EQ(nach_name["mail.senden"]["annotations"].dump(), R"({"destructiveHint":true,"readOnlyHint":false})");
  EXPECT_EQ(nach_name["mail.aktionsstand"].dump(),
            R"({"annotations":{"destructiveHint":false,"readOnlyHint":true},"description":"Prüft den tatsächlichen )"
            R"(Ausgang eines Postausgangsauftrags anhand seiner Marke, einschließlich neuer Kennung nach Verschieben. )"
            R"(Keine Zustellbestätigung des Empfängers.","inputSchema":{"type":"object","properties":{"marke":)"
            R"({"type":"string"}},"required":["marke"]},"name":"mail.aktionsstand"})");
  const std::vector<Recht> nur_dateien{Recht::DateienLesen, Recht::QuarantaeneSchreiben};
  EXPECT_EQ(mcp_werkzeuge(nur_dateien).size(), 0u);
}

}  // namespace
}  // namespace korbel::werkzeug
