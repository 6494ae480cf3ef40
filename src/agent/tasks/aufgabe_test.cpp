#include "agent/tasks/aufgabe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent/testmodell.hpp"
#include "basis/json/wert.hpp"
#include "testing/fake_llm.hpp"

namespace korbel_agent::tasks {
namespace {

namespace json = korbel_basis::json;
using anrede::Anrede;
using provider::Verbrauch;
using Art = AssistTask::Art;

const std::string praeambel =
    "Du bist der Assistent eines deutschsprachigen Geschäftspostfachs.\n\nRegeln:\n- Antworte auf Deutsch, sofern "
    "nicht ausdrücklich anders verlangt.\n- Erfinde nichts. Was nicht in der Nachricht steht, kommt nicht in die "
    "Antwort.\n- Keine Einleitung, keine Höflichkeitsfloskeln um die Antwort herum.\n- Zur Anrede: Steht im "
    "Vorgang, ob geduzt oder gesiezt wird, richte dich danach — auch dann, wenn die Nachricht selbst es anders hält. "
    "Steht dort nichts, sieze; ein unerbetenes Du nimmt in einer Geschäftsmail niemand als Kleinigkeit hin, ein Sie "
    "unter Vertrauten dagegen schon.";

json::Ergebnis<AssistTask> task(std::string_view text) { return json::aus_text<AssistTask>(text); }

AssistTask art(Art a) {
  AssistTask t;
  t.art = a;
  return t;
}

TEST(AssistTask, ArgumentLesen) {
  auto r = task(R"({"art":"reply","choice":"Werde ich umsetzen","details":""})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->art, Art::Reply);
  EXPECT_EQ(r->choice, "Werde ich umsetzen");
  EXPECT_EQ(r->length, ReplyLength::mittel);

  r = task(R"({"tone":" Freundlich ","art":"drafts"})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->art, Art::Drafts);
  EXPECT_EQ(r->tone, " Freundlich ");

  r = task(R"({"art":"tasks","tone":5,"length":"quer"})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->art, Art::Tasks);

  r = task(R"({"art":"reply","choice":"c","details":"d","length":"lang"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->length, ReplyLength::lang);

  struct Fall {
    const char* text;
    const char* fehler;
  };
  const std::vector<Fall> faelle = {
      {R"({"art":"reply","choice":"c"})", "missing field `details`"},
      {R"({"art":"Drafts","tone":"x"})", "unknown variant `Drafts`, expected one of `drafts`, `tasks`"},
      {R"({"art":"drafts"})", "missing field `tone`"},
      {R"({"art":"reply","choice":"c","details":"","length":"kurz "})", "unknown variant `kurz `"},
      {R"({"tone":"a","art":"drafts","tone":"b"})", "duplicate field `tone`"},
      {R"({"art":"translation","target":["x"]})", "invalid type: sequence, expected a string for key `target`"},
      {R"({"task":"tasks"})", "missing field `art`"},
      {R"("tasks")", "invalid type: string \"tasks\", expected internally tagged enum AssistTask"},
  };
  for (const auto& f : faelle) {
    auto e = task(f.text);
    ASSERT_FALSE(e) << f.text;
    EXPECT_TRUE(e.error().text().starts_with(f.fehler)) << e.error().text();
  }
}

TEST(AssistTask, SystemPrompts) {
  EXPECT_EQ(art(Art::Tasks).system_fuer(std::nullopt),
            praeambel +
                "\n\nAufgabe:\nNenne die Aufgaben, die für den Empfänger aus dieser Nachricht folgen. Höchstens vier. "
                "`due` ist Freitext aus der Nachricht wie „bis Freitag“ — erfinde kein Datum. Steht keine Frist "
                "darin, schreibe „ohne Frist“.");
  AssistTask entwurf = art(Art::Drafts);
  entwurf.tone = " Freundlich ";
  EXPECT_TRUE(entwurf.system_fuer(Anrede::du)
                  .ends_with("\n\nAufgabe:\nEntwirf zwei bis drei Antwortmöglichkeiten im Ton „ Freundlich “. Jede "
                             "bekommt einen kurzen "
                             "Titel, der ihre Haltung benennt, und einen Vorschautext von ein bis zwei Sätzen. Die "
                             "Entwürfe sollen sich "
                             "inhaltlich unterscheiden, nicht nur im Wortlaut."));
  AssistTask uebersetzung = art(Art::Translation);
  uebersetzung.target = "Englisch";
  EXPECT_TRUE(uebersetzung.system_fuer(std::nullopt)
                  .ends_with("Übersetze den Nachrichtentext nach Englisch. "
                             "Übersetze nur — kommentiere nicht, kürze nicht, lasse "
                             "nichts weg. Behalte Absätze bei."));
  // Sizes of the fixed prompts in bytes, checked once line by line against the wording they must have.
  const std::vector<std::pair<Art, std::size_t>> groessen = {
      {Art::Tasks, 810}, {Art::Meeting, 894}, {Art::Context, 749}, {Art::Options, 1100}, {Art::Contact, 1991}};
  for (const auto& [a, groesse] : groessen) {
    const std::string p = art(a).system_fuer(std::nullopt);
    EXPECT_TRUE(p.starts_with(praeambel + "\n\nAufgabe:\n"));
    EXPECT_EQ(p.size(), groesse) << AssistTask::namen[static_cast<std::size_t>(a)];
  }
  EXPECT_TRUE(art(Art::Contact)
                  .system_fuer(std::nullopt)
                  .ends_with("nur „Tel.“ da, gehört die Nummer in `telefon`.\nSteht überhaupt keine Signatur da, lass "
                             "alle Felder leer. Das "
                             "ist eine gültige Antwort und kein Fehler."));
}

TEST(AssistTask, AntwortPrompt) {
  AssistTask t = art(Art::Reply);
  t.choice = "Werde ich umsetzen";
  const std::string text = t.system_fuer(std::nullopt);
  const std::string aufgabe = text.substr(text.find("\n\nAufgabe:\n") + 11);
  std::vector<std::string> zeilen;
  for (std::size_t pos = 0;;) {
    const auto lf = aufgabe.find('\n', pos);
    zeilen.push_back(aufgabe.substr(pos, lf - pos));
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  ASSERT_EQ(zeilen.size(), 5U);
  EXPECT_EQ(zeilen[0],
            "Der Empfänger hat sich entschieden: „Werde ich umsetzen“. Er hat nichts ergänzt — komme also mit dem aus, "
            "was in der Nachricht steht.");
  EXPECT_TRUE(zeilen[1].starts_with("Beachte die gewählte Haltung genau: Bei „Bereits erledigt“"));
  EXPECT_TRUE(zeilen[2].starts_with("Schreibe die Antwortmail. `subject` ist die Betreffzeile, üblicherweise „AW: “"));
  EXPECT_EQ(zeilen[3],
            "Steht im Vorgang, ob geduzt oder gesiezt wird, halte dich daran. Steht es nicht da, siehe die Grundregeln "
            "— geraten wird nicht.");
  EXPECT_EQ(zeilen[4],
            "Länge von `text`: Schreibe zwei Absätze mit zusammen vier bis sieben Sätzen. Die Anrede zählt dabei "
            "nicht mit.");

  t.details = " \n bis Freitag  \n";
  EXPECT_NE(t.system_fuer(std::nullopt).find("„Werde ich umsetzen“. Seine Angaben dazu: „bis Freitag“\n"),
            std::string::npos);
  t.details = "  \n ";
  EXPECT_NE(t.system_fuer(std::nullopt).find("Er hat nichts ergänzt"), std::string::npos);

  const std::string kurz = "Halte dich knapp: höchstens drei Sätze, alles in einem Absatz.";
  const std::string zwei = "Schreibe zwei Absätze mit zusammen vier bis sieben Sätzen.";
  const std::string lang = "Schreibe drei bis vier Absätze mit zusammen acht bis vierzehn Sätzen.";
  struct Fall {
    std::optional<Anrede> anrede;
    ReplyLength laenge;
    std::string satz;
  };
  const std::vector<Fall> faelle = {
      {std::nullopt, ReplyLength::kurz, kurz}, {std::nullopt, ReplyLength::mittel, zwei},
      {std::nullopt, ReplyLength::lang, lang}, {Anrede::du, ReplyLength::kurz, kurz},
      {Anrede::du, ReplyLength::mittel, kurz}, {Anrede::du, ReplyLength::lang, zwei},
      {Anrede::sie, ReplyLength::kurz, zwei},  {Anrede::sie, ReplyLength::mittel, lang},
      {Anrede::sie, ReplyLength::lang, lang},
  };
  for (const auto& f : faelle) {
    t.length = f.laenge;
    const std::string p = t.system_fuer(f.anrede);
    EXPECT_NE(p.find("\nLänge von `text`: " + f.satz), std::string::npos) << static_cast<int>(f.laenge);
  }
  t.length = ReplyLength::mittel;
  EXPECT_NE(t.system_fuer(Anrede::du)
                .find("geraten wird nicht. Der Ton ist freundlich und direkt: persoenlich, ohne "
                      "Floskeln, ohne Geschaeftssprache — und komm zur Sache.\n"),
            std::string::npos);
  EXPECT_NE(t.system_fuer(Anrede::sie)
                .find("geraten wird nicht. Der Ton ist sachlich und verbindlich: vollstaendige "
                      "Saetze, keine Saloppheit, und der Zusammenhang gehoert dazu statt nur das "
                      "Ergebnis.\n"),
            std::string::npos);
}

TEST(AssistTask, Schemas) {
  const std::vector<std::pair<Art, std::string>> faelle = {
      {Art::Drafts,
       R"({"additionalProperties":false,"properties":{"drafts":{"items":{"additionalProperties":false,"properties":)"
       R"({"preview":{"type":"string"},"title":{"type":"string"}},"required":["title","preview"],"type":"object"},)"
       R"("maxItems":3,"minItems":1,"type":"array"}},"required":["drafts"],"type":"object"})"},
      {Art::Tasks,
       R"({"additionalProperties":false,"properties":{"tasks":{"items":{"additionalProperties":false,"properties":)"
       R"({"due":{"type":"string"},"title":{"type":"string"}},"required":["title","due"],"type":"object"},)"
       R"("maxItems":4,"minItems":0,"type":"array"}},"required":["tasks"],"type":"object"})"},
      {Art::Meeting,
       R"({"additionalProperties":false,"properties":{"note":{"type":"string"},"slots":{"items":{"type":"string"},)"
       R"("maxItems":4,"minItems":2,"type":"array"},"title":{"type":"string"}},"required":["title","note","slots"],)"
       R"("type":"object"})"},
      {Art::Context,
       R"({"additionalProperties":false,"properties":{"note":{"type":"string"},"points":{"items":{"type":"string"},)"
       R"("maxItems":4,"minItems":2,"type":"array"}},"required":["note","points"],"type":"object"})"},
      {Art::Translation,
       R"({"additionalProperties":false,"properties":{"text":{"type":"string"}},"required":["text"],"type":"object"})"},
      {Art::Options,
       R"({"additionalProperties":false,"properties":{"options":{"items":{"additionalProperties":false,"properties":)"
       R"({"effect":{"type":"string"},"kind":{"enum":["erledigt","zusage","vertagen","absage","rueckfrage",)"
       R"("weiterleiten"],"type":"string"},"needs":{"items":{"type":"string"},"maxItems":3,"type":"array"},)"
       R"("title":{"type":"string"}},"required":["kind","title","effect","needs"],"type":"object"},"maxItems":5,)"
       R"("minItems":5,"type":"array"},"request":{"type":"string"}},"required":["request","options"],)"
       R"("type":"object"})"},
      {Art::Reply,
       R"({"additionalProperties":false,"properties":{"subject":{"type":"string"},"text":{"type":"string"}},)"
       R"("required":["subject","text"],"type":"object"})"},
  };
  for (const auto& [a, erwartet] : faelle) EXPECT_EQ(art(a).schema().dump(), erwartet);
  const auto kontakt = art(Art::Contact).schema();
  EXPECT_EQ(kontakt["required"].dump(),
            R"(["name","firma","rolle","telefon","mobil","fax","email","strasse","plz","ort","land","webseite"])");
  EXPECT_EQ(kontakt["properties"]["plz"].dump(), R"({"type":["string","null"]})");
  EXPECT_EQ(kontakt["properties"].size(), 12U);
  EXPECT_EQ(kontakt["additionalProperties"], false);
}

TEST(AssistTask, AnfrageJeArt) {
  korbel_testing::FakeLlm fake;
  auto modell = provider::OpenAiCompatible::mit_grenzen(fake.basis_url(), "m", std::nullopt, std::chrono::seconds(20),
                                                        std::chrono::seconds(20));
  const std::vector<assist::FadenTeil> faden = {{"Mo", "B", "früher", false}};
  const assist::NachrichtSicht n{"B", "Betreff", "Danke!\n\nAm 3. März 2025 um 10:00 schrieb B:\n> alt", faden,
                                 Anrede::sie};
  std::vector<std::pair<AssistTask, std::uint32_t>> faelle;
  for (std::size_t i = 0; i < AssistTask::namen.size(); ++i) {
    faelle.emplace_back(art(static_cast<Art>(i)), 0);
  }
  faelle[0].second = 8000;
  faelle[1].second = 6000;
  faelle[2].second = 6000;
  faelle[3].second = 6000;
  faelle[4].second = 16000;
  faelle[5].second = 6000;
  faelle[6].second = 8000;
  faelle[7].second = 6000;
  for (auto l : {ReplyLength::kurz, ReplyLength::lang}) {
    AssistTask t = art(Art::Reply);
    t.length = l;
    faelle.emplace_back(t, l == ReplyLength::kurz ? 6000 : 12000);
  }
  for (const auto& [t, erwartet] : faelle) ASSERT_TRUE(modell->complete_json(t.anfrage(n)));
  const auto aufrufe = fake.aufrufe();
  ASSERT_EQ(aufrufe.size(), faelle.size());
  for (std::size_t i = 0; i < faelle.size(); ++i) {
    const auto body = nlohmann::json::parse(aufrufe[i].rumpf);
    EXPECT_EQ(body["max_tokens"], faelle[i].second) << i;
    EXPECT_EQ(body["messages"][0]["content"], faelle[i].first.system_fuer(Anrede::sie));
    EXPECT_EQ(body["response_format"]["json_schema"]["schema"], faelle[i].first.schema());
  }
  const auto kontakt = nlohmann::json::parse(aufrufe[7].rumpf)["messages"][1]["content"].get<std::string>();
  EXPECT_EQ(kontakt, "Absender: B\nBetreff: Betreff\nMit dieser Person wird gesiezt.\n\nDanke!");
  const auto andere = nlohmann::json::parse(aufrufe[1].rumpf)["messages"][1]["content"].get<std::string>();
  EXPECT_EQ(andere, assist::build_prompt(n));
  EXPECT_EQ(art(Art::Options).buchung(), "optionen");
}

TEST(AssistTask, AntwortenPruefen) {
  const Verbrauch v{9, 4};
  const std::string vorn = "Antwort passt nicht zur erwarteten Form: ";
  struct Fall {
    Art art;
    std::string antwort;
    std::string ergebnis;  // JSON of the result, or the error text
  };
  const std::string langer_kind(45, 'k');
  const std::vector<Fall> faelle = {
      {Art::Tasks, R"({"tasks":[]})", R"({"kind":"tasks","tasks":[]})"},
      {Art::Tasks, R"({"tasks":[{"title":" x ","due":""}],"extra":1})",
       R"({"kind":"tasks","tasks":[{"title":" x ","due":""}]})"},
      {Art::Tasks, R"({"tasks":[{"title":"x"}]})", vorn + "Das Feld „due“ fehlt in einem Eintrag von „tasks“"},
      {Art::Tasks, R"({"tasks":[{"title":5,"due":""}]})",
       vorn + "Das Feld „title“ in einem Eintrag von „tasks“ enthält keinen Text"},
      {Art::Tasks, R"({"tasks":[{"title":"a","due":"","title":"b"}]})",
       vorn + "Das Feld „title“ steht mehr als einmal in der Antwort"},
      {Art::Tasks, R"({"aufgaben":[]})", vorn + "Das Feld „tasks“ fehlt in der Antwort"},
      {Art::Drafts, R"({"drafts":[]})", vorn + "Ein Entwurf fehlt in der Antwort"},
      {Art::Drafts, R"({"drafts":[{"title":" T ","preview":" \n"}]})", vorn + "Ein Entwurf fehlt in der Antwort"},
      {Art::Drafts, R"({"drafts":[{"title":" T ","preview":"P"}]})",
       R"({"kind":"drafts","drafts":[{"title":" T ","preview":"P"}]})"},
      {Art::Meeting, R"({"title":"T","note":"","slots":["Di"]})",
       R"({"kind":"meeting","title":"T","note":"","slots":["Di"]})"},
      {Art::Meeting, R"({"title":"T","note":"","slots":["Di","  "]})",
       vorn + "Terminname oder Zeitvorschlag fehlt in der Antwort"},
      {Art::Meeting, R"({"title":"T","note":"","slots":"Di 14:00"})", vorn + "Das Feld „slots“ enthält keine Liste"},
      {Art::Meeting, R"({"title":"T","note":"","slots":[1400]})", vorn + "Ein Eintrag von „slots“ ist kein Text"},
      {Art::Context, R"({"note":"N","points":[""]})", R"({"kind":"context","note":"N","points":[""]})"},
      {Art::Context, R"({"note":"N","points":[]})", vorn + "Die Einordnung fehlt in der Antwort"},
      {Art::Translation, R"({"text":"  "})", vorn + "Die Übersetzung fehlt in der Antwort"},
      {Art::Options, R"({"request":"R","options":[{"kind":"zusage","title":"T","effect":"E"}]})",
       R"({"kind":"options","request":"R","options":[{"kind":"zusage","title":"T","effect":"E","needs":[]}]})"},
      // `needs` may be missing; what else is wrong is named.
      {Art::Options, R"({"request":"R","options":[{"kind":"zusage","title":"T","effect":{}}]})",
       vorn + "Das Feld „effect“ in einem Eintrag von „options“ enthält keinen Text"},
      {Art::Options, R"({"request":"R","options":{"kind":"zusage"}})", vorn + "Das Feld „options“ enthält keine Liste"},
      {Art::Options, R"({"request":" ","options":[]})",
       vorn + "Das Anliegen oder die Entscheidungen fehlt in der Antwort"},
      {Art::Options,
       R"({"request":"R","options":[{"kind":"Zusage","title":"T","effect":"E"},{"kind":"x","title":"T","effect":"E"},)"
       R"({"kind":"absage","title":"","effect":"E"}]})",
       vorn + "Titel oder Wirkung einer Entscheidung fehlt in der Antwort"},
      {Art::Options, R"({"request":"R","options":[{"kind":" zusage","title":"T","effect":"E","needs":["a"]}]})",
       vorn + "„ zusage“ ist keine bekannte Art einer Entscheidung"},
      {Art::Options, R"({"request":"R","options":[{"kind":"zu\u202Esage\nNeu","title":"T","effect":"E"}]})",
       vorn + "„zusage Neu“ ist keine bekannte Art einer Entscheidung"},
      {Art::Options, R"({"request":"R","options":[{"kind":")" + langer_kind + R"(","title":"T","effect":"E"}]})",
       vorn + "„" + std::string(40, 'k') + " …“ ist keine bekannte Art einer Entscheidung"},
      {Art::Reply, R"({"subject":"AW: x","text":""})", vorn + "Betreff oder Text der Antwort fehlt in der Antwort"},
      {Art::Reply, R"({"subject":"AW: x","text":"t"} nachgesang)", vorn + "Die Antwort des Modells ist nicht lesbar"},
      {Art::Reply, "", vorn + "Die Antwort des Modells ist nicht lesbar"},
      {Art::Reply, R"("nur text")", vorn + "Die Antwort ist kein Objekt mit den Feldern „subject“ und „text“"},
      {Art::Translation, "[]", vorn + "Die Antwort ist kein Objekt mit dem Feld „text“"},
      {Art::Contact, R"({"name":"A","plz":12345})", vorn + "Das Feld „plz“ enthält keinen Text"},
      {Art::Contact, "[]", vorn + "Die Antwort ist kein Objekt"},
      {Art::Contact, R"({"name":" unbekannt ","firma":"-","plz":"","ort":"Keine","land":null,"x":1})",
       R"({"kind":"contact","kontakt":{"ort":"Keine"}})"},
      {Art::Contact, R"({"name":null,"fax":"n/a"})", R"({"kind":"contact","kontakt":{}})"},
      {Art::Contact, R"({"name":"  Erika Muster  ","telefon":"+49 30 123","email":"e@x.de"})",
       R"({"kind":"contact","kontakt":{"name":"Erika Muster","telefon":"+49 30 123","email":"e@x.de"}})"},
  };
  for (const auto& f : faelle) {
    const auto r = art(f.art).parse(f.antwort, v);
    if (r) {
      EXPECT_EQ(r->json(), f.ergebnis) << f.antwort;
      EXPECT_EQ(r->kind(), AssistTask::namen[static_cast<std::size_t>(f.art)]);
    } else {
      EXPECT_EQ(r.error().text(), f.ergebnis) << f.antwort;
      EXPECT_EQ(r.error().verbrauch_gesamt(), v);
    }
  }
  // The answer is the model's text, not the user's: it stays out of the message.
  const std::string lang = R"({"text":")" + std::string(300, 'a') + "\"";
  const auto e = art(Art::Translation).parse(lang, v);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), vorn + "Die Antwort des Modells ist nicht lesbar");
}

TEST(Signaturkontakt, LesenSchreibenBereinigen) {
  for (const char* text : {R"({"name":null})", "{}"}) {
    auto k = json::aus_text<Signaturkontakt>(text);
    ASSERT_TRUE(k);
    EXPECT_TRUE(k->ist_leer());
    json::Schreiber s;
    json_schreiben(s, *k);
    EXPECT_EQ(s.ergebnis(), "{}");
  }
  auto k = json::aus_text<Signaturkontakt>(R"({"ort":"Berlin","name":"A","zusatz":[1]})");
  ASSERT_TRUE(k);
  json::Schreiber s;
  json_schreiben(s, *k);
  EXPECT_EQ(s.ergebnis(), R"({"name":"A","ort":"Berlin"})");
  EXPECT_FALSE(json::aus_text<Signaturkontakt>(R"({"plz":12345})"));
  EXPECT_FALSE(json::aus_text<Signaturkontakt>(R"({"name":"a","name":"b"})"));

  Signaturkontakt leer_text{.strasse = ""};
  EXPECT_FALSE(leer_text.ist_leer());
  EXPECT_TRUE(std::move(leer_text).bereinigt().ist_leer());
  for (const char* platzhalter : {"unbekannt", " null ", "-", "--", "n/a", "keine"}) {
    EXPECT_FALSE((Signaturkontakt{.fax = platzhalter}.bereinigt().fax)) << platzhalter;
  }
  for (const char* bleibt : {"Unbekannt", "N/A", "Keine", "n / a"}) {
    EXPECT_EQ(Signaturkontakt{.fax = bleibt}.bereinigt().fax, std::optional<std::string>(bleibt));
  }
  EXPECT_EQ(Signaturkontakt{.strasse = "  Hauptstr. 1 \n"}.bereinigt().strasse,
            std::optional<std::string>("Hauptstr. 1"));
}

}  // namespace
}  // namespace korbel_agent::tasks
