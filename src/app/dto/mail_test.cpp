#include "app/dto/mail.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace korbel_app::dto {
namespace {

MessageDto leere_nachricht() {
  MessageDto m;
  m.id = "M1";
  m.folder = "F1";
  m.thread = "T1";
  m.fromLabel = "a@b.de";
  m.fromEmail = "a@b.de";
  m.initials = "A";
  m.receivedAt = -1;
  return m;
}

TEST(MailDto, GoldeneBytes) {
  const std::string zeile =
      R"("id":"M1","folder":"F1","thread":"T1","fromLabel":"a@b.de","fromEmail":"a@b.de","initials":"A","an":"",)"
      R"("subject":"","preview":"","receivedAt":-1,"isRead":false,"isFlagged":false,"hasAttachments":false,)"
      R"("antwort":"","anlass":null,"kategorien":[])";
  EXPECT_EQ(dto_json(leere_nachricht()), "{" + zeile + "}");

  MessageDetailDto detail;
  static_cast<MessageDto&>(detail) = leere_nachricht();
  EXPECT_EQ(dto_json(detail), "{" + zeile +
                                  R"(,"body":[],"html":null,"anListe":[],"ccListe":[],"anhaenge":[],)"
                                  R"("hinweis":null})");
  detail.body = {"Hallo", "Welt"};
  detail.html = "<p>x</p>";
  detail.anListe = {{std::nullopt, "c@d.de"}, {"Bea", "b@d.de"}};
  detail.anhaenge = {{"A1", "x.pdf", 18446744073709551615ull, "application/pdf"}};
  detail.kategorien = {"Rot"};
  detail.antwort = "allen";
  detail.anlass = AnlassDto{"aufgabe", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false};
  detail.hinweis = "An: 2 von 3 Empfängern.";
  EXPECT_EQ(
      dto_json(detail),
      R"({"id":"M1","folder":"F1","thread":"T1","fromLabel":"a@b.de","fromEmail":"a@b.de","initials":"A","an":"",)"
      R"("subject":"","preview":"","receivedAt":-1,"isRead":false,"isFlagged":false,"hasAttachments":false,)"
      R"("antwort":"allen","anlass":{"art":"aufgabe","start":null,"ende":null,"ort":null,"einladung":null,)"
      R"("zusage":null,"beantwortbar":false},"kategorien":["Rot"],"body":["Hallo","Welt"],"html":"<p>x</p>",)"
      R"("anListe":[{"name":null,"email":"c@d.de"},{"name":"Bea","email":"b@d.de"}],"ccListe":[],)"
      R"("anhaenge":[{"id":"A1","name":"x.pdf","groesse":18446744073709551615,"art":"application/pdf"}],)"
      R"("hinweis":"An: 2 von 3 Empfängern."})");

  struct Fall {
    std::string json;
    std::string erwartet;
  };
  const std::vector<Fall> faelle = {
      {dto_json(AnlassDto{"termin", 5, 6, "Raum", "anfrage", "organisator", false}),
       R"({"art":"termin","start":5,"ende":6,"ort":"Raum","einladung":"anfrage","zusage":"organisator",)"
       R"("beantwortbar":false})"},
      {dto_json(FolderDto{"F", "Posteingang", "ich@x.de", std::nullopt, "inbox", 1, 0, 4294967295u, 2, true}),
       R"({"id":"F","name":"Posteingang","konto":"ich@x.de","parent":null,"role":"inbox","total":1,"unread":0,)"
       R"("onlineTotal":4294967295,"onlineUnread":2,"favorit":true})"},
      {dto_json(KontoDto{"ich@x.de", "Ich", 3, 9, true, "graph-geteilt"}),
       R"({"adresse":"ich@x.de","name":"Ich","ordner":3,"nachrichten":9,"verbunden":true,"protokoll":"graph-geteilt"})"},
      {dto_json(std::vector<MeldungKontoDto>{{"a@x.de", "A", false}}),
       R"([{"adresse":"a@x.de","name":"A","an":false}])"},
      {dto_json(VerlustDto{"a@x.de", 1, 2, true, false, 3}),
       R"({"konto":"a@x.de","notizen":1,"aufgaben":2,"notizenBeimAnbieter":true,"aufgabenBeimAnbieter":false,)"
       R"("ungespeichert":3})"},
      {dto_json(KategorieDto{"Grün", "#6fbf73", false}), R"({"name":"Grün","farbe":"#6fbf73","gewaehlt":false})"},
      {dto_json(PostausgangDto{"zarn-1-2-3", "", "Nachricht löschen", "", 5, std::nullopt, true, 7}),
       R"({"marke":"zarn-1-2-3","text":"","betreff":"Nachricht löschen","an":"","versuche":5,"fehler":null,)"
       R"("haengt":true,"eingereihtMs":7})"},
      {dto_json(EntwurfVermerkDto{"Re: x", "Text\n", 9}), R"({"betreff":"Re: x","text":"Text\n","wannMs":9})"},
      {dto_json(AntwortSucheDto{{{"R", "S", "Gesendet", "Re", "b@x.de", 3, "gesendet"}}, ""}),
       R"({"treffer":[{"id":"R","folder":"S","folderName":"Gesendet","subject":"Re","an":"b@x.de","receivedAt":3,)"
       R"("woher":"gesendet"}],"hinweis":""})"},
      {dto_json(SuchergebnisDto{{{"M", "k@x.de", "O", "Inbox", "S", "F", 1, true,
                                  "ein \x0e"
                                  "Wort\x0f …",
                                  "volltext", false, std::nullopt}},
                                75,
                                "unverfuegbar",
                                "",
                                0,
                                "postfach"}),
       R"({"treffer":[{"id":"M","konto":"k@x.de","ordner":"O","ordnerName":"Inbox","subject":"S","fromLabel":"F",)"
       R"("receivedAt":1,"gelesen":true,"ausschnitt":"ein \u000eWort\u000f …","quelle":"volltext","hatAnhang":false,)"
       R"("anlass":null}],"gesamt":75,"bedeutung":"unverfuegbar","klage":"","aufbauOffen":0,"bereich":"postfach"})"},
      {dto_json(UebernahmeStandDto{"w-1", {{"A", "x.pdf", 0, "application/pdf", "fehler", "weg"}}, false, false, ""}),
       R"({"marke":"w-1","anhaenge":[{"anhang":"A","name":"x.pdf","groesse":0,"art":"application/pdf",)"
       R"("zustand":"fehler","klage":"weg"}],"laeuft":false,"sendbar":false,"klage":""})"},
      {dto_json(StatusDto{"", 0, 0, 0, 0, 0, false, "Arbeitsspeicher", "unbekannt", false, "Nicht lesbar.\nDetails"}),
       R"({"account":"","messageCount":0,"embedBacklog":0,"volltextOffen":0,"indexedDocuments":0,)"
       R"("indexedVectors":0,"semanticReady":false,"storage":"Arbeitsspeicher","vectorStart":"unbekannt",)"
       R"("encrypted":false,"storageGrund":"Nicht lesbar.\nDetails"})"},
      {dto_json(StatusDto{"a@x.de", 1, 0, 0, 1, 0, false, "Platte", "neu", false, std::nullopt}),
       R"({"account":"a@x.de","messageCount":1,"embedBacklog":0,"volltextOffen":0,"indexedDocuments":1,)"
       R"("indexedVectors":0,"semanticReady":false,"storage":"Platte","vectorStart":"neu","encrypted":false,)"
       R"("storageGrund":null})"},
      {dto_json(SyncResultDto{1, 2, 3, 4, 5, 6, 7, std::nullopt}),
       R"({"upserted":1,"deleted":2,"embedded":3,"embedBacklog":4,"restored":5,"versandt":6,)"
       R"("haengtImPostausgang":7,"teilFehler":null})"},
      {dto_json(FortschrittDto{true, "Inbox", 1, 2, 3, 4, 500, std::nullopt}),
       R"({"laeuft":true,"ordner":"Inbox","ordnerFertig":1,"ordnerGesamt":2,"geholt":3,"erwartet":4,"dauerMs":500,)"
       R"("restMs":null})"},
      {dto_json(ZubehoerDto{1, 2, 3, 4, 5, {}}),
       R"({"kontakte":1,"termine":2,"aufgaben":3,"notizen":4,"adressenVerworfen":5,"klagen":[]})"},
      {dto_json(VerbrauchDto{0, 0, 0, {}}), R"({"eingabeToken":0,"ausgabeToken":0,"aufrufe":0,"zeilen":[]})"},
      {dto_json(VerbrauchDto{3, 4, 1, {{"", "desktop-agent", 3, 4, 1}}}),
       R"({"eingabeToken":3,"ausgabeToken":4,"aufrufe":1,"zeilen":[{"konto":"","anlass":"desktop-agent",)"
       R"("eingabeToken":3,"ausgabeToken":4,"aufrufe":1}]})"},
      {dto_json(AssistDto{"Hoch", {"a", "b"}, true, "m", std::nullopt, false}),
       R"({"priority":"Hoch","bullets":["a","b"],"needsReply":true,"model":"m","uebergangen":null,"ausAblage":false})"},
      {dto_json(std::vector<AnhangDto>{}), "[]"},
  };
  for (const auto& f : faelle) EXPECT_EQ(f.json, f.erwartet);
}

TEST(MailDto, WerteHabenDieselbeReihenfolge) {
  const auto f = FolderDto{"F", "N", "k", "P", "other", 0, 0, 0, 0, false};
  EXPECT_EQ(json_wert(f).dump(), dto_json(f));
  const auto m = leere_nachricht();
  EXPECT_EQ(json_wert(m).dump(), dto_json(m));
}

TEST(MailDto, LeserWeisenFehlerhaftesAb) {
  using json::aus_text;
  EXPECT_EQ(*aus_text<EntwurfVermerkDto>(R"({"betreff":"B","text":"T","wannMs":5,"neu":[1,{"x":null}]})"),
            (EntwurfVermerkDto{"B", "T", 5}));
  const std::vector<std::string> kaputt = {
      R"({"betreff":"B","text":"T"})",                               // missing
      R"({"betreff":"B","text":"T","wannMs":5,"wannMs":6})",         // duplicate
      R"({"betreff":1,"text":"T","wannMs":5})",                      // wrong type
      R"({"betreff":"B","text":"T","wannMs":5.5})",                  // fraction
      R"({"betreff":"B","text":"T","wannMs":9223372036854775808})",  // out of range
      R"({"betreff":"B","text":null,"wannMs":5})",                   // null for a text
  };
  for (const auto& t : kaputt) EXPECT_FALSE(aus_text<EntwurfVermerkDto>(t)) << t;
  EXPECT_EQ(aus_text<EntwurfVermerkDto>(R"({"betreff":"B","text":"T"})").error().meldung, "missing field `wannMs`");

  EXPECT_EQ(*aus_text<AssistDto>(R"({"priority":"Mittel","bullets":[],"needsReply":false,"model":"m"})"),
            (AssistDto{"Mittel", {}, false, "m", std::nullopt, false}));
  EXPECT_EQ(*aus_text<AssistDto>(R"({"priority":"P","bullets":["x"],"needsReply":true,"model":"m",)"
                                 R"("uebergangen":"weil","ausAblage":true,"x":1})"),
            (AssistDto{"P", {"x"}, true, "m", "weil", true}));
  EXPECT_FALSE(aus_text<AssistDto>(R"({"priority":"P","bullets":[],"needsReply":true})"));
  EXPECT_FALSE(aus_text<AssistDto>(R"({"priority":"P","bullets":[1],"needsReply":true,"model":"m"})"));
  EXPECT_FALSE(aus_text<AssistDto>(R"({"priority":"P","bullets":[],"needsReply":1,"model":"m"})"));
}

}  // namespace
}  // namespace korbel_app::dto
