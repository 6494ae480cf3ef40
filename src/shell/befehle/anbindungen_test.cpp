// The integration commands through the dispatcher: window check, revisions, keys in the keychain with the
// connection switched off while they change, removal, discovery and the probe of a reading tool.
#include "shell/befehle/anbindungen.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/anbindungen.hpp"
#include "app/anbindungen/transport.hpp"
#include "basis/json/schreiber.hpp"
#include "basis/uhr.hpp"
#include "plattform/schluesselbund.hpp"
#include "shell/laufzeit.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"
#include "testing/fake_firmensystem.hpp"

namespace korbel {
namespace {

namespace fs = std::filesystem;
namespace ab = korbel_app::anbindungen;
namespace sb = korbel_plattform::schluesselbund;
using nlohmann::json;

std::string fehler(std::string_view text) { return korbel_basis::json::zitiert(text); }

class AnbindungenBefehle : public ::testing::Test {
 protected:
  AnbindungenBefehle() {
    fs::create_directories(dir);
    zustand->verzeichnis = dir;
    ab::schluesselbund_setzen(bund);
    ab::transport::client_einstellungen_setzen({fake.ca_datei()});
  }
  ~AnbindungenBefehle() override {
    laufzeit.abwarten();
    ab::schluesselbund_setzen(nullptr);
    ab::transport::client_einstellungen_setzen({});
    fs::remove_all(dir);
  }
  Antwort rufen(std::string befehl, json argumente = json::object(), std::string fenster = "main") {
    testhilfe::Empfang e;
    verteiler.aufrufen(Aufruf{std::move(fenster), std::move(befehl), argumente.dump()}, e.antworten());
    return e.warten();
  }
  json stand() {
    auto a = rufen("anbindungen_stand");
    EXPECT_TRUE(a.ok) << a.json;
    return json::parse(a.json)["verbindungen"];
  }
  json verbindung(bool aktiv = true) const {
    return {{"kennung", "crm"},
            {"name", "Kunden-CRM"},
            {"basisUrl", fake.url("/api")},
            {"aktiv", aktiv},
            {"schluesselHeader", "X-API-Key"},
            {"revision", 5},
            {"werkzeuge",
             {{{"kennung", "suchen"},
               {"beschreibung", "Sucht."},
               {"wirkung", "lesen"},
               {"pfad", "/suche"},
               {"parameter", {{"q", "frage"}}},
               {"schema", {{"type", "object"}, {"properties", {{"frage", {{"type", "string"}}}}}}}},
              {{"kennung", "anlegen"}, {"beschreibung", "Legt an."}, {"wirkung", "schreiben"}, {"methode", "POST"}}}}};
  }

  fs::path dir = fs::temp_directory_path() / ("korbel-anbindungen-" + std::to_string(::getpid()));
  std::shared_ptr<sb::Speicherschluesselbund> bund = std::make_shared<sb::Speicherschluesselbund>();
  korbel_testing::FakeFirmensystem fake;
  std::unique_ptr<AppState> zustand = testhilfe::zustand();
  Laufzeit laufzeit{2, 4};
  Verteiler verteiler{zustand.get(), laufzeit};
};

TEST_F(AnbindungenBefehle, NurImHauptfenster) {
  const std::pair<const char*, json> rufe[] = {
      {"anbindungen_stand", json::object()},
      {"anbindung_speichern", {{"verbindung", verbindung()}, {"schluesselLoeschen", false}}},
      {"anbindung_entfernen", {{"kennung", "crm"}}},
      {"anbindung_entdecken", {{"kennung", "crm"}}},
      {"anbindung_pruefen", {{"kennung", "crm"}, {"werkzeug", "suchen"}, {"argumente", json::object()}}},
  };
  for (const auto& [befehl, argumente] : rufe) {
    auto a = rufen(befehl, argumente, "editor-1");
    EXPECT_FALSE(a.ok) << befehl;
    EXPECT_EQ(a.json, fehler("Der Mitarbeiter ist nur im Pavon-Hauptfenster bedienbar.")) << befehl;
  }
  EXPECT_FALSE(fs::exists(dir / "anbindungen.json"));
}

TEST_F(AnbindungenBefehle, SpeichernRevisionUndSchluessel) {
  const auto vorher = static_cast<std::uint64_t>(korbel_basis::now_ms());
  auto a = rufen("anbindung_speichern",
                 {{"verbindung", verbindung()}, {"schluessel", "geheim-1"}, {"schluesselLoeschen", false}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  auto s = stand();
  ASSERT_EQ(s.size(), 1u);
  const auto revision = s[0]["verbindung"]["revision"].get<std::uint64_t>();
  EXPECT_GE(revision, vorher);
  EXPECT_TRUE(s[0]["hatSchluessel"].get<bool>());
  EXPECT_TRUE(s[0]["verbindung"]["aktiv"].get<bool>());
  EXPECT_EQ(s[0]["verbindung"].size(), 11u);
  EXPECT_EQ(s[0]["verbindung"]["werkzeuge"][0].size(), 13u);
  EXPECT_EQ(json::parse(rufen("anbindungen_stand").json).dump().find("geheim-1"), std::string::npos);
  EXPECT_EQ(ab::schluessel_lesen(dir, "crm")->value_or(""), "geheim-1");

  // Without a key change the key stays and the revision rises by one, whatever the UI sends.
  ASSERT_TRUE(rufen("anbindung_speichern", {{"verbindung", verbindung()}, {"schluesselLoeschen", false}}).ok);
  s = stand();
  EXPECT_EQ(s[0]["verbindung"]["revision"].get<std::uint64_t>(), revision + 1);
  EXPECT_TRUE(s[0]["hatSchluessel"].get<bool>());

  // The keychain refuses the new key: the connection stays switched off in the file.
  bund->stoerung_setzen(
      [](sb::Speicherschluesselbund::Vorgang v, std::string_view, std::string_view) -> std::optional<sb::Fehler> {
        if (v == sb::Speicherschluesselbund::Vorgang::Schreiben) return sb::Fehler{"nein"};
        return std::nullopt;
      });
  a = rufen("anbindung_speichern",
            {{"verbindung", verbindung()}, {"schluessel", "geheim-2"}, {"schluesselLoeschen", false}});
  EXPECT_EQ(a.json, fehler("Der Verbindungsschlüssel konnte nicht gespeichert werden."));
  s = stand();
  EXPECT_FALSE(s[0]["verbindung"]["aktiv"].get<bool>());
  bund->stoerung_setzen(nullptr);

  // Removing wins over a new key.
  ASSERT_TRUE(
      rufen("anbindung_speichern", {{"verbindung", verbindung()}, {"schluessel", "neu"}, {"schluesselLoeschen", true}})
          .ok);
  s = stand();
  EXPECT_FALSE(s[0]["hatSchluessel"].get<bool>());
  EXPECT_TRUE(s[0]["verbindung"]["aktiv"].get<bool>());

  // Another identifier is a second connection; a bad record names the argument.
  auto zweite = verbindung();
  zweite["kennung"] = "crm2";
  zweite["schluesselHeader"] = "";
  ASSERT_TRUE(rufen("anbindung_speichern", {{"verbindung", zweite}, {"schluesselLoeschen", false}}).ok);
  ASSERT_TRUE(ab::schluessel_setzen(dir, "crm2", std::string("liegt-da")));
  s = stand();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_FALSE(s[1]["hatSchluessel"].get<bool>()) << "without key header the keychain is not asked";
  auto kaputt = verbindung();
  kaputt["schluessel"] = "x";
  a = rufen("anbindung_speichern", {{"verbindung", kaputt}, {"schluesselLoeschen", false}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("Befehl „anbindung_speichern“: Die Angabe „verbindung“ passt nicht"), std::string::npos)
      << a.json;
  kaputt = verbindung();
  kaputt["basisUrl"] = "http://intern.example.com/";
  EXPECT_EQ(rufen("anbindung_speichern", {{"verbindung", kaputt}, {"schluesselLoeschen", false}}).json,
            fehler("Bitte HTTPS verwenden oder HTTP im eigenen Netz ausdrücklich erlauben."));
}

// A stored tool whose schema crashed the program at every start (a "$ref" back to the schema itself): the list shows
// that tool with the reason while its connection stays in use, its probe answers the reason, and saving it mended
// clears the mark.
TEST_F(AnbindungenBefehle, KaputtesWerkzeugWirdGezeigtUndLaesstSichReparieren) {
  // As the file reads it (numbers without sign).
  const auto gelesen = [&] { return ab::verbindung_aus_json(json::parse(verbindung(false).dump())); };
  auto crm = gelesen();
  ASSERT_TRUE(crm) << crm.error();
  crm->werkzeuge[0].schema = json::parse(R"({"type":"object","$ref":"#"})");
  auto wiki = gelesen();
  wiki->kennung = "wiki";
  ab::Konfiguration k;
  k.verbindungen = {*crm, *wiki};
  std::ofstream(dir / "anbindungen.json") << ab::huebsch(k);

  const std::string grund =
      "Das Eingabeschema verweist über $ref auf sich selbst; solche rekursiven Schemata werden nicht unterstützt.";
  auto s = stand();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_TRUE(s[0]["fehler"].is_null());
  EXPECT_EQ(s[0]["werkzeugFehler"], json({{"suchen", grund}}));
  EXPECT_TRUE(s[1]["fehler"].is_null());
  EXPECT_EQ(s[1]["werkzeugFehler"], json::object());
  EXPECT_EQ(s[0]["verbindung"]["werkzeuge"][0]["schema"], crm->werkzeuge[0].schema);
  EXPECT_EQ(
      rufen("anbindung_pruefen", {{"kennung", "crm"}, {"werkzeug", "suchen"}, {"argumente", json::object()}}).json,
      fehler(grund));
  ASSERT_TRUE(rufen("anbindung_speichern", {{"verbindung", verbindung(false)}, {"schluesselLoeschen", false}}).ok);
  s = stand();
  EXPECT_TRUE(s[0]["fehler"].is_null());
  EXPECT_EQ(s[0]["werkzeugFehler"], json::object());
  EXPECT_TRUE(s[1]["fehler"].is_null());
}

TEST_F(AnbindungenBefehle, EntfernenUndGesperrt) {
  EXPECT_EQ(rufen("anbindung_entfernen", {{"kennung", "gibtsnicht"}}).json, "null");
  EXPECT_TRUE(fs::exists(dir / "anbindungen.json"));
  EXPECT_TRUE(bund->eintraege().empty());
  ASSERT_TRUE(
      rufen("anbindung_speichern", {{"verbindung", verbindung()}, {"schluessel", "k"}, {"schluesselLoeschen", false}})
          .ok);
  ASSERT_TRUE(rufen("anbindung_entfernen", {{"kennung", "crm"}}).ok);
  EXPECT_TRUE(stand().empty());
  EXPECT_TRUE(bund->eintraege().empty());

  // A file that cannot be read is never replaced.
  fs::create_directory(dir / "anbindungen.json.x");
  fs::remove(dir / "anbindungen.json");
  fs::rename(dir / "anbindungen.json.x", dir / "anbindungen.json");
  EXPECT_EQ(rufen("anbindung_speichern", {{"verbindung", verbindung()}, {"schluesselLoeschen", false}}).json,
            fehler("Anbindungen konnten nicht gelesen werden."));
  EXPECT_TRUE(fs::is_directory(dir / "anbindungen.json"));
  fs::remove(dir / "anbindungen.json");
}

TEST_F(AnbindungenBefehle, ProbeUndEntdecken) {
  fake.behandeln([](const httplib::Request& req, httplib::Response& res) {
    res.set_content(json{{"gefunden", req.get_param_value("q")}}.dump(), "application/json");
  });
  EXPECT_EQ(
      rufen("anbindung_pruefen", {{"kennung", "crm"}, {"werkzeug", "suchen"}, {"argumente", json::object()}}).json,
      fehler("Bitte die Verbindung zuerst speichern."));
  EXPECT_EQ(rufen("anbindung_entdecken", {{"kennung", "crm"}}).json, fehler("Bitte die Verbindung zuerst speichern."));
  ASSERT_TRUE(rufen("anbindung_speichern",
                    {{"verbindung", verbindung(false)}, {"schluessel", "k-1"}, {"schluesselLoeschen", false}})
                  .ok);

  // An inactive saved connection can be probed with a reading tool.
  auto a =
      rufen("anbindung_pruefen", {{"kennung", "crm"}, {"werkzeug", "suchen"}, {"argumente", {{"frage", "Albers"}}}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(json::parse(a.json)["inhalt"], json::parse(R"({"gefunden":"Albers"})"));
  EXPECT_EQ(fake.eingang().back().kopf.find("X-API-Key")->second, "k-1");
  const auto anzahl = fake.eingang().size();

  const std::pair<json, const char*> abgelehnt[] = {
      {{{"kennung", "crm"}, {"werkzeug", "anlegen"}, {"argumente", json::object()}},
       "Die Verbindungsprobe ist ausschließlich für ausdrücklich als lesend eingerichtete Werkzeuge verfügbar."},
      {{{"kennung", "crm"}, {"werkzeug", "fehlt"}, {"argumente", json::object()}},
       "Bitte ein gespeichertes Werkzeug auswählen."},
      {{{"kennung", "crm"}, {"werkzeug", "suchen"}, {"argumente", json::array()}},
       "Werkzeugargumente müssen ein Objekt sein."},
      {{{"kennung", "crm"}, {"werkzeug", "suchen"}, {"argumente", {{"frage", 1}}}},
       "Werkzeugargumente passen nicht zum Schema (Feld /frage)."},
  };
  for (const auto& [argumente, meldung] : abgelehnt)
    EXPECT_EQ(rufen("anbindung_pruefen", argumente).json, fehler(meldung));
  EXPECT_EQ(fake.eingang().size(), anzahl) << "refused probes send nothing";
  EXPECT_EQ(rufen("anbindung_entdecken", {{"kennung", "crm"}}).json,
            fehler("Die Werkzeugerkennung ist für MCP-Verbindungen verfügbar."));
  EXPECT_EQ(stand()[0]["verbindung"]["aktiv"], false) << "the probe changes nothing in the file";
}

// Last in this file: a poisoned writing lock stays poisoned for the rest of the process.
TEST_F(AnbindungenBefehle, VergifteteSperre) {
  testhilfe::vergiften(mitarbeiter::anbindungen::SCHREIBEN);
  EXPECT_EQ(rufen("anbindung_entfernen", {{"kennung", "crm"}}).json,
            fehler("Anbindungen sind gerade nicht verfügbar."));
  EXPECT_EQ(rufen("anbindung_speichern", {{"verbindung", verbindung()}, {"schluesselLoeschen", false}}).json,
            fehler("Anbindungen sind gerade nicht verfügbar."));
  EXPECT_TRUE(rufen("anbindungen_stand").ok) << "reading takes no lock";
}

}  // namespace
}  // namespace korbel
