#include <gtest/gtest.h>

#include <set>

#include "shell/mitarbeiter/werkzeuge/werkzeuge.hpp"

namespace korbel::mitarbeiter::katalog {
namespace {

const Json* eintrag(const Json& liste, std::string_view name) {
  for (const auto& e : liste)
    if (e["name"] == name) return &e;
  return nullptr;
}

TEST(AgentKatalog, AdmitsOnlyMailAndPimToolsAndAdaptsTheirSchemas) {
  const Json gedaechtnis =
      Json::array({Json{{"name", "gedaechtnis.suchen"}, {"beschreibung", "x"}, {"schema", Json::object()}}});
  const Json liste = katalog(gedaechtnis);
  ASSERT_EQ(liste.size(), 46u + 9u + 1u);
  EXPECT_EQ(liste.back()["name"], "gedaechtnis.suchen");
  std::set<std::string> namen;
  for (const auto& e : liste) namen.insert(e["name"].get<std::string>());
  EXPECT_EQ(namen.size(), liste.size());
  for (const char* fern : {"quarantaene.liste", "dateien.lesen", "dateien.ordner"})
    EXPECT_FALSE(namen.contains(fern)) << fern;

  // Keys in byte order, compact: the model sees the same text every time.
  const auto* anhang = eintrag(liste, "mail.anhang_speichern");
  ASSERT_NE(anhang, nullptr);
  EXPECT_TRUE(anhang->dump().starts_with(R"({"beschreibung":"Speichert einen Mailanhang)"));
  EXPECT_EQ((*anhang)["schema"], (*eintrag(liste, "mail.anhang_lesen"))["schema"]);
  EXPECT_EQ((*anhang)["schema"]["required"], Json::array({"kennung", "anhang"}));
  EXPECT_TRUE((*anhang)["schema"]["properties"].contains("ordner"));

  const std::string konto = "Postfachadresse; bei Ereignissen immer deren Konto verwenden";
  for (const char* name : {"zeit.umrechnen", "mail.suchen", "mail.postausgang", "kalender.anlegen"})
    EXPECT_EQ((*eintrag(liste, name))["schema"]["properties"]["konto"]["description"], konto) << name;
  const auto& suchen = (*eintrag(liste, "mail.suchen"))["schema"]["properties"];
  EXPECT_GT(suchen.size(), 1u);
  const auto& aufgabe = (*eintrag(liste, "aufgaben.speichern"))["schema"]["properties"];
  EXPECT_FALSE(aufgabe.contains("text"));
  EXPECT_EQ(aufgabe["quelle"]["description"],
            "Kennung der Mail, aus der die Aufgabe stammt; bei Hintergrund-Mailereignissen erforderlich");
  EXPECT_EQ((*eintrag(liste, "mitarbeiter.einstellen"))["schema"]["additionalProperties"], false);
  EXPECT_FALSE((*eintrag(liste, "gedaechtnis.merken"))["schema"].contains("additionalProperties"));
}

TEST(AgentKatalog, ArgumentsAreCheckedAgainstTheSchemaTheModelSaw) {
  const Json liste = katalog();
  struct Fall {
    const char* werkzeug;
    const char* argumente;
    const char* fehler;  // nullptr: accepted
  };
  const Fall faelle[] = {
      {"mitarbeiter.einstellen", R"({"tageslimit":50})", nullptr},
      {"mitarbeiter.einstellen", R"({"tageslimit":5000})",
       "Ungültige Argumente: „tageslimit“ darf höchstens 2000 sein."},
      {"mitarbeiter.einstellen", R"({"tageslimit":9})", "Ungültige Argumente: „tageslimit“ muss mindestens 10 sein."},
      {"mitarbeiter.einstellen", R"({"tageslimit":"viel"})",
       "Ungültige Argumente: „tageslimit“ muss vom Typ integer sein."},
      {"mitarbeiter.einstellen", R"({"aktiv":true,"freigaben":"aus"})",
       "Ungültige Argumente: „freigaben“ ist nicht vorgesehen."},
      {"gedaechtnis.vergessen", R"({"id":"7"})", "Ungültige Argumente: „id“ muss vom Typ integer sein."},
      {"gedaechtnis.vergessen", R"({"text":"weg"})", "Ungültige Argumente: „id“ fehlt."},
      {"gedaechtnis.vergessen", R"({"id":7,"text":null})", nullptr},
      {"mail.anhang_speichern", R"({"kennung":"m1","anhang":null})", "Ungültige Argumente: „anhang“ fehlt."},
      {"mail.senden", R"({"an":["a@x.de"],"blindkopie":"b@x.de","betreff":"B","text":"T"})",
       "Ungültige Argumente: „blindkopie“ muss vom Typ array sein."},
      {"mail.senden", R"({"an":["a@x.de",3],"betreff":"B","text":"T"})",
       "Ungültige Argumente: „an[1]“ muss vom Typ string sein."},
      {"mail.senden", R"({"an":["a@x.de"],"betreff":"B","text":"T","konto":"ich@firma.de"})", nullptr},
      {"mail.liste", R"([1,2])", "Die Argumente müssen ein JSON-Objekt sein."},
  };
  for (const auto& f : faelle) {
    const Json* schema = schema_von(liste, f.werkzeug);
    ASSERT_NE(schema, nullptr) << f.werkzeug;
    auto fehler = argumente_pruefen(*schema, Json::parse(f.argumente));
    if (f.fehler)
      EXPECT_EQ(fehler.value_or("angenommen"), f.fehler) << f.werkzeug << " " << f.argumente;
    else
      EXPECT_EQ(fehler, std::nullopt) << f.werkzeug << " " << f.argumente;
  }
  EXPECT_EQ(schema_von(liste, "mail.unbekannt"), nullptr);
}

TEST(AgentKatalog, WhatWaitsForTheUsersApproval) {
  struct Fall {
    const char* werkzeug;
    const char* argumente;
    bool freigabe;
  };
  const Fall faelle[] = {
      {"mail.senden", R"({"an":["a@x.de"]})", true},
      {"mail.entwurf", R"({"an":["a@x.de"]})", false},
      {"mail.anhang_speichern", R"({"kennung":"m1","anhang":"a1"})", true},
      {"mail.anhang_lesen", R"({"kennung":"m1","anhang":"a1"})", false},
      {"mail.verschieben", "{}", true},
      {"kontakte.entfernen", "{}", true},
      {"aufgaben.speichern", R"({"titel":"x"})", false},
      {"kalender.anlegen", R"({"titel":"x"})", false},
      {"kalender.anlegen", R"({"teilnehmer":null})", false},
      {"kalender.anlegen", R"({"teilnehmer":"  "})", false},
      {"kalender.anlegen", R"({"teilnehmer":[]})", false},
      {"kalender.anlegen", R"({"teilnehmer":"b@x.de"})", true},
      {"kalender.anlegen", R"({"teilnehmer":["b@x.de"]})", true},
      {"kalender.anlegen", R"({"teilnehmer":{"a":1}})", true},
      {"kalender.speichern", "{}", true},
      {"quarantaene.freigeben", "{}", false},  // never reaches the agent at all
  };
  for (const auto& f : faelle)
    EXPECT_EQ(freigabe_noetig(f.werkzeug, Json::parse(f.argumente)), f.freigabe) << f.werkzeug << " " << f.argumente;
}

}  // namespace
}  // namespace korbel::mitarbeiter::katalog
