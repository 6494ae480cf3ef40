// The agent's company-system tools over a real connections file.
#include <gtest/gtest.h>

#include "app/anbindungen.hpp"
#include "app/api/testhilfe.hpp"
#include "shell/mitarbeiter/werkzeuge/werkzeuge.hpp"

namespace korbel::mitarbeiter::anbindungen {
namespace {

namespace ab = korbel_app::anbindungen;

ab::Werkzeug werkzeug(std::string kennung, ab::Wirkung wirkung, bool aktiv = true) {
  ab::Werkzeug w;
  w.kennung = std::move(kennung);
  w.beschreibung = "Kundendaten";
  w.aktiv = aktiv;
  w.wirkung = wirkung;
  w.methode = wirkung == ab::Wirkung::Lesen ? "GET" : "POST";
  w.pfad = "/kunden";
  return w;
}

ab::Verbindung verbindung(std::string kennung, std::string name, bool aktiv) {
  ab::Verbindung v;
  v.kennung = std::move(kennung);
  v.name = std::move(name);
  v.art = ab::Art::Crm;
  v.basisUrl = "https://crm.example.org/api";
  v.aktiv = aktiv;
  v.werkzeuge = {werkzeug("suchen", ab::Wirkung::Lesen), werkzeug("anlegen", ab::Wirkung::Schreiben),
                 werkzeug("alt", ab::Wirkung::Lesen, false)};
  return v;
}

struct AgentAnbindungen : ::testing::Test {
  korbel_app::api::testhilfe::Verzeichnis dir;
  void SetUp() override { quelle_setzen(datei_quelle()); }
  void TearDown() override { quelle_setzen(nullptr); }
};

TEST_F(AgentAnbindungen, WithoutAFileThereIsNothingButTheHint) {
  const auto r = liste(dir.pfad());
  ASSERT_EQ(r.art, Werkzeugergebnis::Art::Wert) << r.text;
  EXPECT_EQ(r.wert["verbindungen"], Json::array());
  EXPECT_EQ(r.wert["hinweis"],
            "Ohne eingerichtete Anbindung sind RAG/CRM-Daten nicht verfügbar. Einrichtung unter Einstellungen → "
            "Anbindungen.");
  EXPECT_EQ(katalog(dir.pfad()), Json::array());
}

TEST_F(AgentAnbindungen, OnlyActiveToolsOfActiveConnectionsAnswer) {
  ab::Konfiguration k;
  k.verbindungen = {verbindung("crm", "Kundenakte", true), verbindung("alt", "Altsystem", false)};
  ASSERT_TRUE(k.speichern(dir.pfad())) << k.speichern(dir.pfad()).error();

  const auto r = liste(dir.pfad());
  ASSERT_EQ(r.art, Werkzeugergebnis::Art::Wert) << r.text;
  EXPECT_EQ(
      r.wert["verbindungen"],
      Json::parse(
          R"([{"aktiv":true,"art":"crm","name":"Kundenakte","werkzeuge":["anbindung.crm.suchen","anbindung.crm.anlegen"]},
                            {"aktiv":false,"art":"crm","name":"Altsystem","werkzeuge":[]}])"));
  const Json liste_ = katalog(dir.pfad());
  ASSERT_EQ(liste_.size(), 2u);
  EXPECT_EQ(liste_[0]["beschreibung"], "Kundenakte · Liest Daten aus dem eingerichteten System. Kundendaten");
  EXPECT_EQ(liste_[1]["beschreibung"],
            "Kundenakte · Ändert das externe System; konkrete Freigabe erforderlich. Kundendaten");

  struct Fall {
    const char* name;
    bool lesend;
    bool bereit;
  };
  for (const Fall& f : {Fall{"anbindung.crm.suchen", true, true}, Fall{"anbindung.crm.anlegen", false, true},
                        Fall{"anbindung.crm.alt", false, false}, Fall{"anbindung.alt.suchen", false, false},
                        Fall{"anbindung.crm.fehlt", false, false}}) {
    EXPECT_EQ(lesend(dir.pfad(), f.name), f.lesend) << f.name;
    auto p = vorbereiten(dir.pfad(), f.name, Json::object());
    EXPECT_EQ(p.has_value(), f.bereit) << f.name;
    if (p) {
      EXPECT_EQ((*p)["_pavonAnbindungStand"], k.verbindungen[0].stand()) << f.name;
    } else {
      EXPECT_EQ(p.error(), kNichtEingerichtet) << f.name;
    }
  }
  // Switched off after the model saw it: nothing is prepared any more.
  k.verbindungen[0].aktiv = false;
  ASSERT_TRUE(k.speichern(dir.pfad()));
  EXPECT_FALSE(lesend(dir.pfad(), "anbindung.crm.suchen"));
  EXPECT_EQ(vorbereiten(dir.pfad(), "anbindung.crm.suchen", Json::object()).error(), kNichtEingerichtet);
}

}  // namespace
}  // namespace korbel::mitarbeiter::anbindungen
