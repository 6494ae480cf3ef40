#include "shell/befehle/assistent.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include <thread>

#include "app/api.hpp"
#include "app/sicht/pim_testhilfe.hpp"
#include "basis/json/schreiber.hpp"
#include "shell/befehle/assistent_warteschlange.hpp"
#include "shell/laufzeit.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"
#include "testing/fake_llm.hpp"

namespace korbel {
namespace {

using korbel_app::sicht::pim_testhilfe::nachricht;
using korbel_testing::FakeLlm;
using nlohmann::json;

constexpr const char* kBewertung = R"({"priority":"hoch","needs_reply":true,"bullets":["Frist Freitag"]})";

std::string fehler(std::string_view text) { return korbel_basis::json::zitiert(text); }

class AssistentTest : public ::testing::Test {
 protected:
  AssistentTest() {
    zustand->leser = geteilt<Leser>(korbel_app::sicht::pim_testhilfe::leser());
    zustand->leser_hintergrund = zustand->leser;
  }
  ~AssistentTest() override { laufzeit.abwarten(); }

  void modell_an() {
    auto griff = korbel_app::api::modell_anbieter({fake.basis_url(), "probe-modell", false}, std::nullopt);
    **zustand->modell->sperren() = griff;
    **zustand->modell_gesetzt->sperren() = true;
  }
  void speichern(const korbel_core::model::Message& m) {
    ASSERT_TRUE((*zustand->leser->sperren())->store().upsert_message(m));
  }
  Antwort rufen(std::string befehl, std::string argumente = "{}") {
    testhilfe::Empfang e;
    verteiler.aufrufen(Aufruf{"main", std::move(befehl), std::move(argumente)}, e.antworten());
    return e.warten();
  }
  /// Booked rows as "konto/anlass/ein/aus/aufrufe".
  std::vector<std::string> buchungen() {
    auto v = (*zustand->leser->sperren())->verbrauch(0);
    std::vector<std::string> aus;
    for (const auto& z : v->zeilen) {
      aus.push_back(fmt::format("{}/{}/{}/{}/{}", z.konto, z.anlass, z.eingabeToken, z.ausgabeToken, z.aufrufe));
    }
    return aus;
  }
  std::uint32_t max_tokens(std::size_t i) {
    return json::parse(fake.aufrufe().at(i).rumpf).at("max_tokens").get<std::uint32_t>();
  }

  FakeLlm fake;
  std::unique_ptr<AppState> zustand = testhilfe::zustand();
  Laufzeit laufzeit{2, 4};
  Verteiler verteiler{zustand.get(), laufzeit};
};

TEST_F(AssistentTest, JobCommandsAnswerBookAndRestoreTheCounter) {
  modell_an();
  speichern(nachricht("M1", "kunde@x.de", "Bitte bis Freitag das Angebot schicken.\n\n> alter Text von früher"));
  struct Fall {
    const char* befehl;
    std::string argumente;
    const char* antwort;
    std::string erwartet;
    const char* anlass;
    std::uint32_t grenze;
  } faelle[] = {
      {"assist_task", R"({"id":"M1","task":{"art":"tasks"}})",
       R"({"tasks":[{"title":"Angebot schicken","due":"Freitag"}]})",
       R"({"kind":"tasks","tasks":[{"title":"Angebot schicken","due":"Freitag"}]})", "aufgaben", 6000},
      {"assist_task", R"({"id":"M1","task":{"art":"reply","choice":"Zusage","details":"","length":"lang"}})",
       R"({"subject":"Re: Angebot","text":"Gern."})", R"({"kind":"reply","subject":"Re: Angebot","text":"Gern."})",
       "antwort", 12000},
      {"schreibhilfe", R"({"hilfe":{"art":"kuerzen"},"text":"Wir liefern am Montag.","betreff":null})",
       R"({"text":"Lieferung Montag."})", R"({"kind":"text","text":"Lieferung Montag."})", "kuerzen", 8000},
      {"schreibwunsch", R"({"anweisung":"Brief zur Reparatur","vorlage":null})", R"({"text":"Bitte am 12. kommen."})",
       R"({"text":"Bitte am 12. kommen.","ungedeckteZahlen":["12"]})", "auftrag", 16000},
  };
  for (std::size_t i = 0; i < std::size(faelle); ++i) {
    const auto& f = faelle[i];
    fake.planen(FakeLlm::einfach(f.antwort, 100 + i, 10));
    auto a = rufen(f.befehl, f.argumente);
    EXPECT_TRUE(a.ok) << f.befehl << ": " << a.json;
    EXPECT_EQ(a.json, f.erwartet) << f.befehl;
    EXPECT_EQ(max_tokens(i), f.grenze) << f.befehl;
    EXPECT_EQ(zustand->vordergrund->load(), 0u);
  }
  auto b = buchungen();
  for (const char* anlass : {"aufgaben/100/10/1", "antwort/101/10/1", "kuerzen/102/10/1", "auftrag/103/10/1"}) {
    EXPECT_NE(std::find(b.begin(), b.end(), std::string("ich@firma.de/") + anlass), b.end()) << anlass;
  }
  // The contact task reads only the sender's own words: quoted history gone, no thread.
  fake.planen(FakeLlm::einfach(R"({"kontakt":{}})"));
  rufen("assist_task", R"({"id":"M1","task":{"art":"contact"}})");
  const auto rumpf = fake.aufrufe().back().rumpf;
  EXPECT_EQ(rumpf.find("alter Text von früher"), std::string::npos);
  EXPECT_NE(rumpf.find("Bitte bis Freitag"), std::string::npos);
}

TEST_F(AssistentTest, JobRefusalsAndWhatTheyBook) {
  speichern(nachricht("M1", "kunde@x.de", "Text"));
  // Without a model nothing is asked and the counter is back.
  for (auto [befehl, argumente] : std::initializer_list<std::pair<const char*, const char*>>{
           {"assist_task", R"({"id":"M1","task":{"art":"tasks"}})"},
           {"schreibhilfe", R"({"hilfe":{"art":"kuerzen"},"text":"x"})"},
           {"schreibwunsch", R"({"anweisung":"x"})"},
           {"assist", R"({"id":"M1","erzwingen":true})"}}) {
    EXPECT_EQ(rufen(befehl, argumente).json, fehler("Es ist kein Modell eingerichtet.")) << befehl;
  }
  EXPECT_EQ(zustand->vordergrund->load(), 0u);
  EXPECT_TRUE(fake.aufrufe().empty());

  modell_an();
  const std::string form = "Assistent: Antwort passt nicht zur erwarteten Form: ";
  const std::string lang(20'001, 'x');
  struct Fall {
    const char* befehl;
    std::string argumente;
    std::string erwartet;
  } faelle[] = {
      {"schreibhilfe", R"({"hilfe":{"art":"kuerzen"},"text":" \n\t "})",
       form +
           "„kuerzen“ braucht einen Text: im Verfassen-Fenster steht nichts, woran der Schreibhelfer arbeiten könnte"},
      {"schreibwunsch", R"({"anweisung":"  ","vorlage":")" + lang + "\"}",
       form + "Der Auftrag ist leer: Ohne einen Satz, was entstehen soll, hat der Assistent nichts zu tun"},
      {"schreibwunsch", R"({"anweisung":"kürzen","vorlage":")" + lang + "\"}",
       form + "Das Dokument ist zu lang für den Assistenten (20001 Zeichen, höchstens 20000). Markiere den Abschnitt, "
              "um den es geht."},
      {"assist_task", R"({"id":"fehlt","task":{"art":"tasks"}})", "Nachricht fehlt nicht gefunden"},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(rufen(f.befehl, f.argumente).json, fehler(f.erwartet)) << f.argumente.substr(0, 60);
  EXPECT_TRUE(fake.aufrufe().empty());

  // An endpoint error books nothing; an answer that fails its check books its usage.
  fake.planen(FakeLlm::fehler(500, R"({"error":"kaputt"})"));
  auto a = rufen("assist_task", R"({"id":"M1","task":{"art":"tasks"}})");
  EXPECT_EQ(a.json.rfind("\"Assistent: Modell meldet einen Fehler (500)", 0), 0u) << a.json;
  fake.planen(FakeLlm::einfach(R"({"falsch":1})", 40, 2));
  a = rufen("assist_task", R"({"id":"M1","task":{"art":"tasks"}})");
  EXPECT_EQ(a.json.rfind(fehler(form).substr(0, fehler(form).size() - 1), 0), 0u) << a.json;
  EXPECT_EQ(buchungen(), std::vector<std::string>{"ich@firma.de/aufgaben/40/2/1"});
  EXPECT_EQ(zustand->vordergrund->load(), 0u);

  // The writing help says in German which member the answer lacks, without repeating the model's answer.
  fake.planen(FakeLlm::einfach(R"({"antwort":"ok"})"));
  EXPECT_EQ(rufen("schreibhilfe", R"({"hilfe":{"art":"kuerzen"},"text":"Ein Text."})").json,
            fehler(form + "Das Feld „text“ fehlt in der Antwort"));
}

TEST_F(AssistentTest, TheCounterStandsWhileTheModelWorksAndTheQueueWaits) {
  modell_an();
  speichern(nachricht("M1", "kunde@x.de", "Text"));
  auto langsam = FakeLlm::einfach(R"({"text":"Kurz."})");
  langsam.kopf_verzoegerung = std::chrono::milliseconds(800);
  fake.planen(langsam);
  testhilfe::Empfang e;
  verteiler.aufrufen(Aufruf{"main", "schreibhilfe", R"({"hilfe":{"art":"kuerzen"},"text":"Ein Text."})"},
                     e.antworten());
  while (fake.aufrufe().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(zustand->vordergrund->load(), 1u);
  // The queue starts nothing meanwhile.
  EXPECT_EQ(warteschlange_durchgang(AssistGriffe::aus(*zustand)), std::chrono::seconds(0));
  EXPECT_EQ(fake.aufrufe().size(), 1u);
  EXPECT_TRUE(e.warten().ok);
  EXPECT_EQ(zustand->vordergrund->load(), 0u);
}

TEST_F(AssistentTest, AssessmentByScopeStoreAndPreCheck) {
  modell_an();
  speichern(nachricht("M1", "kunde@x.de", "Bitte bis Freitag das Angebot schicken."));
  speichern(nachricht("M2", "Chef@Gesperrt.de", "Bitte bis Freitag das Angebot schicken."));
  auto leser = [&] { return zustand->leser->sperren(); };

  // Scope "aus" passes over even when forced; "knopf" passes over unless forced.
  ASSERT_TRUE((*leser())->ki_umfang_setzen("ich@firma.de", korbel_app::sicht::KiUmfang::Aus));
  auto a = json::parse(rufen("assist", R"({"id":"M1","erzwingen":true})").json);
  EXPECT_EQ(a["uebergangen"], "Für dieses Postfach ist der Assistent abgeschaltet");
  ASSERT_TRUE((*leser())->ki_umfang_setzen("ich@firma.de", korbel_app::sicht::KiUmfang::Knopf));
  a = json::parse(rufen("assist", R"({"id":"M1","erzwingen":null})").json);
  EXPECT_EQ(a["uebergangen"], "Für dieses Postfach rechnet der Assistent nur auf Klick");
  EXPECT_TRUE(fake.aufrufe().empty());
  EXPECT_EQ(*(*leser())->assist_gemerkt(std::nullopt, "M1", "einschaetzung/2"), std::nullopt);

  // Forced: the model assesses, the result is stored and booked; the next request comes from the store.
  fake.planen(FakeLlm::einfach(kBewertung, 50, 5));
  auto r = rufen("assist", R"({"id":"M1","erzwingen":true})");
  EXPECT_EQ(r.json, R"({"priority":"Hoch","bullets":["Frist Freitag"],"needsReply":true,"model":"probe-modell",)"
                    R"("uebergangen":null,"ausAblage":false})");
  r = rufen("assist", R"({"id":"M1"})");
  EXPECT_EQ(json::parse(r.json)["ausAblage"], true);
  EXPECT_EQ(fake.aufrufe().size(), 1u);
  EXPECT_EQ(buchungen(), std::vector<std::string>{"ich@firma.de/einschaetzung/50/5/1"});
  EXPECT_EQ(rufen("assist_vorhanden", R"({"folder":"INBOX"})").json, R"(["M1"])");

  // Scope "voll" with the sender on the pass-over list: the pre-check's reason, stored as "vorpruefung".
  ASSERT_TRUE((*leser())->ki_umfang_setzen("ich@firma.de", korbel_app::sicht::KiUmfang::Voll));
  ASSERT_TRUE(rufen("ki_gesperrt_setzen", R"({"liste":["  @GESPERRT.de "]})").ok);
  a = json::parse(rufen("assist", R"({"id":"M2"})").json);
  EXPECT_TRUE(a["uebergangen"].is_string());
  EXPECT_TRUE((*(*leser())->assist_gemerkt(std::nullopt, "M2", "einschaetzung/2")).has_value());
  EXPECT_EQ(rufen("assist_vorhanden", R"({"folder":"INBOX"})").json, R"(["M1"])");

  // A model error stores nothing and keeps the remembered assessment.
  fake.planen(FakeLlm::fehler(500, "{}"));
  r = rufen("assist", R"({"id":"M1","erzwingen":true})");
  EXPECT_EQ(r.json.rfind("\"Assistent: ", 0), 0u) << r.json;
  EXPECT_EQ(json::parse(rufen("assist", R"({"id":"M1"})").json)["priority"], "Hoch");
  EXPECT_EQ(zustand->vordergrund->load(), 0u);
}

TEST_F(AssistentTest, PreferenceCommands) {
  EXPECT_EQ(rufen("ki_laenge").json, R"("mittel")");
  EXPECT_EQ(rufen("has_model").json, "false");
  for (const char* falsch : {" kurz", "Lang", "sehr lang"}) {
    EXPECT_EQ(rufen("ki_laenge_setzen", json{{"laenge", falsch}}.dump()).json,
              fehler(std::string("Unbekannte Länge: ") + falsch));
  }
  EXPECT_EQ(rufen("ki_laenge").json, R"("mittel")");
  EXPECT_TRUE(rufen("ki_laenge_setzen", R"({"laenge":"lang"})").ok);
  EXPECT_EQ(rufen("ki_laenge").json, R"("lang")");

  struct Fall {
    const char* umfang;
    const char* antwort;  // empty: accepted
    const char* umfaenge;
  } faelle[] = {
      {R"(" voll ")", "", R"([{"konto":"ich@firma.de","wirksam":"voll","eigen":true}])"},
      {R"("Voll")", "Unbekannter Umfang: Voll", R"([{"konto":"ich@firma.de","wirksam":"voll","eigen":true}])"},
      {R"("aus")", "", R"([{"konto":"ich@firma.de","wirksam":"aus","eigen":true}])"},
      {"null", "", R"([{"konto":"ich@firma.de","wirksam":"voll","eigen":false}])"},
      {R"("knopf")", "", R"([{"konto":"ich@firma.de","wirksam":"knopf","eigen":true}])"},
      {R"("   ")", "", R"([{"konto":"ich@firma.de","wirksam":"voll","eigen":false}])"},
  };
  for (const auto& f : faelle) {
    auto a = rufen("ki_umfang_setzen", std::string(R"({"konto":"ich@firma.de","umfang":)") + f.umfang + "}");
    EXPECT_EQ(a.json, *f.antwort ? fehler(f.antwort) : "null") << f.umfang;
    EXPECT_EQ(rufen("ki_umfaenge").json, f.umfaenge) << f.umfang;
  }
  ASSERT_TRUE(rufen("ki_automatisch_setzen", R"({"an":false})").ok);
  EXPECT_EQ(rufen("ki_umfaenge").json, R"([{"konto":"ich@firma.de","wirksam":"knopf","eigen":false}])");
}

TEST_F(AssistentTest, APoisonedReaderAnswersTheRestartTextButTheModelIsCheckedFirst) {
  testhilfe::vergiften(*zustand->leser);
  const std::string vergiftet = "Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten.";
  struct Fall {
    const char* befehl;
    const char* argumente;
    std::string text;
  } faelle[] = {
      {"ki_laenge", "{}", vergiftet},
      {"ki_laenge_setzen", R"({"laenge":"quer"})", "Unbekannte Länge: quer"},  // checked before any lock
      {"ki_umfaenge", "{}", vergiftet},
      {"ki_umfang_setzen", R"({"konto":"a","umfang":"ganz"})", "Unbekannter Umfang: ganz"},
      {"verbrauch", R"({"abMs":0})", vergiftet},
      {"assist_vorhanden", R"({"folder":"INBOX"})", vergiftet},
      {"assist", R"({"id":"M1"})", vergiftet},
      {"assist_task", R"({"id":"M1","task":{"art":"tasks"}})", "Es ist kein Modell eingerichtet."},
  };
  for (const auto& f : faelle) EXPECT_EQ(rufen(f.befehl, f.argumente).json, fehler(f.text)) << f.befehl;
  modell_an();
  EXPECT_EQ(rufen("schreibwunsch", R"({"anweisung":"x"})").json, fehler(vergiftet));
  EXPECT_EQ(zustand->vordergrund->load(), 0u);
  // The queue treats it as an empty batch.
  EXPECT_EQ(warteschlange_durchgang(AssistGriffe::aus(*zustand)), warteschlange_ruhe);
}

TEST_F(AssistentTest, UsageByPeriod) {
  {
    auto l = zustand->leser->sperren();
    ASSERT_TRUE((*l)->verbrauch_buchen("b@x.de", "kuerzen", "m", 5, 5, 1000));
    ASSERT_TRUE((*l)->verbrauch_buchen("a@x.de", "termin", "m", 7, 3, 2000));
    ASSERT_TRUE((*l)->verbrauch_buchen("a@x.de", "aufgaben", "m", 1, 9, 3000));
  }
  // Equal sums: by account, then occasion.
  EXPECT_EQ(rufen("verbrauch", R"({"abMs":0})").json,
            R"({"eingabeToken":13,"ausgabeToken":17,"aufrufe":3,"zeilen":[)"
            R"({"konto":"a@x.de","anlass":"aufgaben","eingabeToken":1,"ausgabeToken":9,"aufrufe":1},)"
            R"({"konto":"a@x.de","anlass":"termin","eingabeToken":7,"ausgabeToken":3,"aufrufe":1},)"
            R"({"konto":"b@x.de","anlass":"kuerzen","eingabeToken":5,"ausgabeToken":5,"aufrufe":1}]})");
  EXPECT_EQ(rufen("verbrauch", R"({"abMs":99999999999999})").json,
            R"({"eingabeToken":0,"ausgabeToken":0,"aufrufe":0,"zeilen":[]})");
  // Zero reported tokens book nothing.
  verbrauch_buchen(zustand->leser, "a@x.de", "kontext", "m", 0, 0);
  EXPECT_EQ(buchungen().size(), 3u);
}

// ---- the background queue, with the sleeps recorded instead of slept ----

TEST_F(AssistentTest, QueueTiming) {
  std::vector<long> schlaf;
  int runden = 0;
  auto laufen = [&](int n) {
    schlaf.clear();
    runden = n;
    warteschlange_laufen(
        AssistGriffe::aus(*zustand), [&](std::chrono::seconds s) { schlaf.push_back(s.count()); },
        [&] { return runden-- > 0; });
  };
  // No model: only the 300-second pauses, the reader is not even asked (a poisoned one would not matter).
  laufen(2);
  EXPECT_EQ(schlaf, (std::vector<long>{300, 300}));

  modell_an();
  {
    auto l = zustand->leser->sperren();
    korbel_core::model::Folder f;
    f.id = korbel_core::ids::FolderId("INBOX");
    f.role = korbel_core::model::FolderRole::inbox;
    ASSERT_TRUE((*l)->store().set_folders("ich@firma.de", std::vector<korbel_core::model::Folder>{f}));
  }
  // Nothing to do: clean-up and the long rest.
  laufen(1);
  EXPECT_EQ(schlaf, (std::vector<long>{300, 1800}));

  for (int i = 0; i < 4; ++i) {
    auto m = nachricht("Q" + std::to_string(i), "kunde@x.de", "Bitte bis Freitag das Angebot schicken.", "ich@firma.de",
                       "INBOX", 1000 + i);
    m.is_read = i != 0;
    speichern(m);
  }
  for (int i = 0; i < 3; ++i) fake.planen(FakeLlm::einfach(kBewertung));
  // One pass takes three, unread first; the fourth waits for the next pass.
  laufen(1);
  EXPECT_EQ(schlaf, (std::vector<long>{300}));
  EXPECT_EQ(fake.aufrufe().size(), 3u);
  EXPECT_EQ(rufen("assist_vorhanden", R"({"folder":"INBOX"})").json.find("Q0") != std::string::npos, true);

  // A failing assessment ends the pass; the same message is first again next time.
  fake.planen(FakeLlm::fehler(500, "{}"));
  laufen(1);
  EXPECT_EQ(fake.aufrufe().size(), 4u);
  laufen(1);
  EXPECT_EQ(fake.aufrufe().size(), 5u);
  EXPECT_NE(fake.aufrufe().back().rumpf.find("Betreff Q1"), std::string::npos);
  EXPECT_NE(fake.aufrufe().at(3).rumpf.find("Betreff Q1"), std::string::npos);

  // A foreground call stops the queue before its batch.
  zustand->vordergrund->store(1);
  laufen(1);
  EXPECT_EQ(fake.aufrufe().size(), 5u);
  zustand->vordergrund->store(0);
}

}  // namespace
}  // namespace korbel
