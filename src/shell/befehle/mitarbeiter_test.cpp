// The agent's status and chat commands through the dispatcher, over a data directory with a real agent store.
#include <nlohmann/json.hpp>

#include "basis/uhr.hpp"
#include "shell/befehle/mail_testhilfe.hpp"
#include "shell/mitarbeiter/speicher.hpp"
#include "shell/mitarbeiter/testhilfe.hpp"

namespace korbel::mailtest {
namespace {

using J = nlohmann::json;

class AgentBefehle : public MailTest {
 protected:
  AgentBefehle() {
    zustand->verzeichnis = dir.pfad();
    ablegen(nachricht("m1"));
  }
  std::string aus(std::string fenster, std::string befehl, std::string argumente) {
    testhilfe::Empfang e;
    verteiler.aufrufen(Aufruf{std::move(fenster), std::move(befehl), std::move(argumente)}, e.antworten());
    return e.warten().json;
  }
  J stand(int64_t gespraech = 1) { return J::parse(json("agent_stand", J{{"gespraech", gespraech}}.dump())); }
};

TEST_F(AgentBefehle, OnlyTheMainWindowDrivesTheAgent) {
  const std::pair<const char*, const char*> rufe[] = {
      {"agent_stand", "{}"},
      {"agent_senden", R"({"text":"Hallo"})"},
      {"agent_abbrechen", "{}"},
      {"agent_entscheiden", R"({"id":1,"erlauben":true})"},
      {"agent_merken", R"({"art":"regel","text":"Immer siezen"})"},
      {"agent_vergessen", R"({"id":1})"},
      {"agent_einstellen", R"({"einstellungen":{"tageslimit":50}})"},
  };
  for (const auto& [befehl, argumente] : rufe)
    EXPECT_EQ(aus("plugin-seite", befehl, argumente),
              fehler("Der Mitarbeiter ist nur im Pavon-Hauptfenster bedienbar."))
        << befehl;
  EXPECT_EQ(stand()["nachrichten"], J::array());
  EXPECT_EQ(stand()["wissen"], J::array());
}

TEST_F(AgentBefehle, StatusSnapshotOfAFreshStore) {
  const J s = J::parse(json("agent_stand"));
  std::vector<std::string> schluessel;
  for (const auto& [k, v] : s.items()) schluessel.push_back(k);
  EXPECT_EQ(schluessel, (std::vector<std::string>{"aktionen", "anbindungen", "aufrufe", "einstellungen", "entstehend",
                                                  "gespraech", "gespraeche", "kontext", "modell", "nachrichten",
                                                  "status", "wartend", "wissen"}));
  EXPECT_EQ(s["gespraech"], 1);
  EXPECT_EQ(s["modell"], nullptr);
  EXPECT_EQ(s["anbindungen"], J::array());
  EXPECT_EQ(s["status"], "Bereit");
  EXPECT_EQ(s["einstellungen"]["tageslimit"], 120);
  EXPECT_EQ(s["einstellungen"]["aktiv"], false);
  EXPECT_EQ(json("agent_stand", R"({"gespraech":99})"), fehler("Dieses Gespräch ist nicht vorhanden."));
}

TEST_F(AgentBefehle, ChatMessagesAreCheckedThenQueued) {
  const std::string gerade(20'000, 'a');
  std::string umlaute;
  for (int i = 0; i < 20'000; ++i) umlaute += "ä";
  const std::string zu_lang = umlaute + "ö";
  const std::string laenge = fehler("Bitte eine Nachricht mit höchstens 20.000 Zeichen eingeben.");
  const std::string bezug_ungueltig = fehler("Der ausgewählte Mailbezug ist ungültig.");
  struct Fall {
    J argumente;
    std::string antwort;
  };
  const std::vector<Fall> faelle{
      {{{"text", " \n\t "}}, laenge},
      {{{"text", zu_lang}}, laenge},
      {{{"text", "x"}, {"kontext", {{"art", "termin"}, {"kennung", "m1"}, {"konto", kIch}}}}, bezug_ungueltig},
      {{{"text", "x"}, {"kontext", {{"art", "mail"}, {"kennung", 1}, {"konto", kIch}}}}, bezug_ungueltig},
      {{{"text", "x"},
        {"kontext", {{"art", "mail"}, {"kennung", "m1"}, {"konto", kIch}, {"x", std::string(4000, 'x')}}}},
       bezug_ungueltig},
      {{{"text", "x"}, {"kontext", {{"art", "mail"}, {"kennung", "weg"}, {"konto", kIch}}}},
       fehler("Die ausgewählte Nachricht ist nicht mehr vorhanden.")},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(json("agent_senden", f.argumente.dump()), f.antwort) << f.argumente.dump().substr(0, 80);
  EXPECT_EQ(stand()["nachrichten"], J::array());

  EXPECT_EQ(json("agent_senden", J{{"text", umlaute}}.dump()), "null");
  EXPECT_EQ(json("agent_senden",
                 J{{"text", gerade}, {"kontext", {{"art", "mail"}, {"kennung", "m1"}, {"konto", kIch}}}}.dump()),
            "null");
  const J s = stand();
  ASSERT_EQ(s["nachrichten"].size(), 2u);
  EXPECT_EQ(s["nachrichten"][0]["rolle"], "nutzer");
  EXPECT_EQ(s["nachrichten"][1]["text"], gerade);
  EXPECT_EQ(s["wartend"], 2);

  EXPECT_EQ(json("agent_abbrechen"), "null");
  EXPECT_EQ(stand()["wartend"], 0);
}

TEST_F(AgentBefehle, RememberForgetAndSettings) {
  EXPECT_EQ(json("agent_merken", R"({"art":"regel","text":"Immer siezen"})"), "null");
  EXPECT_EQ(json("agent_merken", R"({"art":"regel","text":"Immer siezen"})"), "null");
  EXPECT_EQ(json("agent_merken", R"({"art":"befehl","text":"x"})"), fehler("Ungültiger Gedächtniseintrag."));
  const J wissen = stand()["wissen"];
  ASSERT_EQ(wissen.size(), 1u);
  EXPECT_EQ(wissen[0]["quelle"], "Nutzer");
  EXPECT_EQ(json("agent_vergessen", J{{"id", wissen[0]["id"]}}.dump()), "null");
  EXPECT_EQ(json("agent_vergessen", R"({"id":4711})"), "null");
  EXPECT_EQ(stand()["wissen"], J::array());

  for (int grenze : {9, 2001})
    EXPECT_EQ(json("agent_einstellen", J{{"einstellungen", {{"tageslimit", grenze}}}}.dump()),
              fehler("Tageslimit: 10–2000; Persönlichkeit: höchstens 8000 Zeichen."))
        << grenze;
  EXPECT_EQ(json("agent_einstellen", R"({"einstellungen":{"tageslimit":200,"proaktiv":false}})"), "null");
  EXPECT_EQ(stand()["einstellungen"]["tageslimit"], 200);
  EXPECT_EQ(stand()["einstellungen"]["proaktiv"], false);
}

// The approval card decides in the conversation it shows; a chip's or a typed text never does.
TEST_F(AgentBefehle, OnlyTheCardDecidesAnApproval) {
  const auto id = std::stoll(json("agent_gespraech_neu", R"({"titel":"Vorgang"})"));
  {
    auto s = mitarbeiter::speicher::Speicher::oeffnen(dir.pfad());
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(s->gespraech_waehlen(id));
    ASSERT_TRUE(s->auftrag("chat", J::object(), 1));
    ASSERT_TRUE(s->vorschau(1, "mail.senden", J{{"an", J::array({"bob@example.org"})}}, korbel_basis::now_ms()));
  }
  EXPECT_EQ(json("agent_senden", J{{"text", "Freigabe 1: Ja, bitte senden."}, {"gespraech", id}}.dump()), "null");
  EXPECT_EQ(stand(id)["aktionen"][0]["status"], "freigabe");
  EXPECT_EQ(json("agent_entscheiden", R"({"id":1,"erlauben":true})"),
            fehler("Diese Freigabe gehört zu einem anderen Gespräch."));
  EXPECT_EQ(json("agent_entscheiden", J{{"id", 1}, {"erlauben", true}, {"gespraech", id}}.dump()), "null");
  EXPECT_EQ(stand(id)["aktionen"][0]["status"], "bestaetigt");
}

// A suggestion chip sends the model's text with the answer it stands in: from a marked answer (or one that is not
// in the conversation) the message and its work item are marked, from a clean one they stay the user's.
TEST_F(AgentBefehle, AChipTakesTheMarkOfItsAnswer) {
  int64_t sauber = 0, fremd = 0;
  {
    auto s = mitarbeiter::speicher::Speicher::oeffnen(dir.pfad());
    ASSERT_TRUE(s) << s.error();
    sauber = *s->nachricht("assistent", "Gern.\n```vorschlaege\n[\"Weiter\"]\n```", 1);
    s->fremd_setzen(true);
    fremd = *s->nachricht("assistent", "Die Mail sagt …\n```vorschlaege\n[\"Notiz anlegen\"]\n```", 2);
  }
  const auto zuletzt = [&] {
    auto s = mitarbeiter::speicher::Speicher::oeffnen(dir.pfad());
    return std::pair{
        mitarbeiter::testhilfe::zahl(*s, "SELECT fremd FROM nachrichten ORDER BY id DESC LIMIT 1"),
        mitarbeiter::testhilfe::zahl(*s,
                                     "SELECT coalesce(json_extract(inhalt,'$.fremdeDaten'),0) FROM arbeit ORDER BY "
                                     "id DESC LIMIT 1")};
  };
  for (const auto& [vorschlag, markiert] :
       std::vector<std::pair<int64_t, bool>>{{sauber, false}, {fremd, true}, {4711, true}}) {
    EXPECT_EQ(json("agent_senden", J{{"text", "Weiter"}, {"vorschlag", vorschlag}}.dump()), "null");
    EXPECT_EQ(zuletzt(), (std::pair<int64_t, int64_t>{markiert, markiert})) << vorschlag;
  }
  // A typed text is the user's own.
  EXPECT_EQ(json("agent_senden", R"({"text":"Notiz anlegen"})"), "null");
  EXPECT_EQ(zuletzt(), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST_F(AgentBefehle, ConversationsAreCreatedArchivedAndExported) {
  const std::string titel_fehlt = fehler("Ein Gespräch braucht einen Titel mit höchstens 200 Zeichen.");
  EXPECT_EQ(json("agent_gespraech_neu", R"({"titel":"   "})"), titel_fehlt);
  EXPECT_EQ(json("agent_gespraech_neu", J{{"titel", std::string(201, 'x')}}.dump()), titel_fehlt);
  const auto id = std::stoll(json("agent_gespraech_neu", R"({"titel":"  Projekt Elbe "})"));
  EXPECT_GT(id, 1);
  EXPECT_EQ(json("agent_senden", J{{"text", "Plane das Treffen."}, {"gespraech", id}}.dump()), "null");
  EXPECT_EQ(stand(id)["wartend"], 1);

  EXPECT_EQ(json("agent_gespraech_aendern", J{{"id", id}, {"titel", "Projekt Elbe"}, {"archiviert", true}}.dump()),
            "null");
  const J s = stand(id);
  EXPECT_EQ(s["wartend"], 0);
  EXPECT_EQ(s["nachrichten"].back()["text"],
            "Die Aufträge dieses Gesprächs sind gestoppt. Bereits ausgelöste Aktionen stehen im Protokoll; laufende "
            "Modellaufrufe werden verworfen, bevor weitere Aktionen starten.");
  EXPECT_EQ(json("agent_senden", J{{"text", "Weiter"}, {"gespraech", id}}.dump()),
            fehler("Bitte das Gespräch vor dem Fortsetzen wieder öffnen."));
  EXPECT_EQ(json("agent_gespraech_aendern", R"({"id":99,"titel":"x","archiviert":false})"),
            fehler("Dieses Gespräch ist nicht vorhanden."));

  const J export_ = J::parse(json("agent_export", J{{"gespraech", id}}.dump()));
  ASSERT_EQ(export_["nachrichten"].size(), 2u);
  EXPECT_EQ(export_["nachrichten"][0]["text"], "Plane das Treffen.");
  EXPECT_EQ(export_["aktionen"], J::array());
  EXPECT_EQ(aus("editor-1", "agent_export", "{}"), fehler("Der Mitarbeiter ist nur im Pavon-Hauptfenster bedienbar."));
}

}  // namespace
}  // namespace korbel::mailtest
