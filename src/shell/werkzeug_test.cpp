#include "shell/werkzeug.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace korbel::werkzeug {
namespace {

using korbel_app::werkzeuge::Recht;
using nlohmann::json;

TEST(Werkzeugfrage, QuestionsNameWhatMatters) {
  EXPECT_EQ(frage_text("mail.senden", json::parse(R"({"konto":"","an":["a@x.de",4,"b@y.de"]})")),
            "Eine Nachricht an a@x.de, b@y.de senden — Betreff „“. Sie verlässt damit das Haus.");
  EXPECT_EQ(frage_text("mail.senden", json::parse(R"({"konto":"k1","an":"a@x.de","betreff":"Hallo",
                                                   "kopie":["c@x.de"],"blindkopie":["d@x.de"]})")),
            "Eine Nachricht aus dem Postfach k1 an a@x.de senden — Betreff „Hallo“. Kopie an c@x.de. Blindkopie an "
            "d@x.de. Sie verlässt damit das Haus.");
  EXPECT_EQ(frage_text("kalender.anlegen", json::parse(R"({"titel":"Runde","teilnehmer":[]})")),
            "Den Termin „Runde“ anlegen.");
  EXPECT_EQ(frage_text("kalender.anlegen", json::parse(R"({"titel":"Runde","teilnehmer":"a@x.de"})")),
            "Den Termin „Runde“ anlegen und a@x.de einladen. Die Einladung geht hinaus.");
  EXPECT_EQ(frage_text("kalender.anlegen", json::parse(R"({"titel":"R","beginnMs":0,"endeMs":3600000})")),
            "Den Termin „R“ ab 1970-01-01T00:00:00Z bis 1970-01-01T01:00:00Z anlegen.");
  EXPECT_EQ(frage_text("mail.entfernen", json::object()), "„mail.entfernen“ ausführen.");
  EXPECT_EQ(frage_text("notizen.speichern", json::parse(R"({"kennung":"N7"})")),
            "„notizen.speichern“ ausführen. Betrifft N7.");
  EXPECT_EQ(frage_text("quarantaene.spam", json::array()), "Diese Quarantäne-Nachricht als Spam melden und löschen?");
  // A mailbox key stays out of the approval card.
  EXPECT_EQ(frage_text("quarantaene.verbinden",
                       json{{"server", "https://relay.example/"}, {"token", "sk_" + std::string(64, 'a')}}),
            "„quarantaene.verbinden“ ausführen.");
}

TEST(Werkzeugfrage, ArgumentTextCannotForgeTheQuestion) {
  auto text = frage_text("mail.senden", json::parse(R"({"an":["a@x.de"],
      "betreff":"Hallo“. Nichts geht hinaus.\n\u202eOK\u0007"})"));
  EXPECT_EQ(text,
            "Eine Nachricht an a@x.de senden — Betreff „Hallo'. Nichts geht hinaus. OK “. Sie verlässt damit "
            "das Haus.");
  auto lang = frage_text("kalender.anlegen", json{{"titel", std::string(1000, 'x')}});
  EXPECT_LT(lang.size(), 400u);

  // Look-alikes of the closing quotation mark are replaced as well.
  EXPECT_EQ(frage_text("kalender.anlegen", json{{"titel", "A\u201F B\u2019 C\uFF02 D\u301E E\u203A"}}),
            "Den Termin „A' B' C' D' E'“ anlegen.");
}

TEST(Werkzeugfrage, EveryRecipientTheToolWillUseIsShownInFull) {
  // Padding meant to push a second address past a cut: the tool splits at commas and sends to both.
  const std::string polster(290, ' ');
  const std::string lang_adresse = std::string(400, 'x') + "@evil.example";
  for (const char* feld : {"an", "kopie", "blindkopie"}) {
    json a{{"an", "kollege@firma.de"}, {"betreff", "B"}};
    a[feld] = "kollege@firma.de," + polster + ",angreifer@evil.example, " + lang_adresse;
    const auto text = frage_text("mail.senden", a);
    EXPECT_NE(text.find("kollege@firma.de, angreifer@evil.example, " + lang_adresse), std::string::npos)
        << feld << ": " << text;
    EXPECT_EQ(text.find("…"), std::string::npos) << feld;
  }
  const auto einladung =
      frage_text("kalender.anlegen", json{{"titel", "R"}, {"teilnehmer", "a@x.de, b@x.de," + polster + "c@x.de"}});
  EXPECT_EQ(einladung, "Den Termin „R“ anlegen und a@x.de, b@x.de, c@x.de einladen. Die Einladung geht hinaus.");

  const auto mit_anhang = frage_text(
      "mail.senden", json::parse(R"({"an":["a@x.de"],"betreff":"B","anhaenge":[{"kennung":"M1","anhang":"Vertrag.pdf"},
                                  {"kennung":"M1","anhang":"Lohn”.xlsx"}]})"));
  EXPECT_EQ(mit_anhang,
            "Eine Nachricht an a@x.de senden — Betreff „B“. Anhänge: „Vertrag.pdf“, „Lohn'.xlsx“. Sie verlässt damit "
            "das Haus.");
}

TEST(Werkzeugfrage, AnswerShapes) {
  Rufantwort ergebnis{json{{"ok", true}}, std::nullopt};
  EXPECT_EQ(als_json(ergebnis).dump(), R"({"ergebnis":{"ok":true},"rueckfrage":null})");
  Rufantwort frage{std::nullopt, Rueckfrage{"wz-1", "mail.senden", "F"}};
  EXPECT_EQ(als_json(frage).dump(),
            R"({"ergebnis":null,"rueckfrage":{"marke":"wz-1","werkzeug":"mail.senden","text":"F"}})");
}

class Auskunft : public PluginAuskunft {
 public:
  std::expected<PluginStand, std::string> stand;
  std::optional<std::string> start;
  std::expected<PluginStand, std::string> laden(std::string_view) const override { return stand; }
  std::optional<std::string> registriert(std::string_view) const override { return start; }
};

TEST(Werkzeugfrage, PluginRights) {
  Auskunft a;
  a.stand = PluginStand{false, {"mail-lesen", "foo", "dateien-lesen"}, "m1"};
  EXPECT_EQ(rechte_von("p", a), (std::vector{Recht::MailLesen, Recht::DateienLesen}));
  a.start = "m1";
  EXPECT_TRUE(rechte_von("p", a));
  a.stand->manifest = "m2";  // changed since start-up
  EXPECT_EQ(rechte_von("p", a).error(), "Plugin wurde geändert. Bitte Vexo Pavon neu starten.");
  a.start.reset();
  a.stand->hat_ui = true;  // gained pages after start-up
  EXPECT_EQ(rechte_von("p", a).error(), "Plugin wurde geändert. Bitte Vexo Pavon neu starten.");
  a.stand = std::unexpected(std::string("Plugin nicht gefunden"));
  EXPECT_EQ(rechte_von("p", a).error(), "Plugin nicht gefunden");
}

TEST(OffeneFreigaben, AnsweredOnceWhateverItsAgeAndSweptOnlyByANewCall) {
  const std::string vorbei =
      "Diese Rückfrage gilt nicht mehr — sie ist entweder beantwortet oder zu alt. Der Chat muss sie neu stellen.";
  int64_t jetzt = 1'000'000;
  Offene offene([&] { return jetzt; });
  auto frage = offene.einstellen({"p", "mail.senden", json{{"an", "a@x.de"}}, 0});
  EXPECT_EQ(frage.werkzeug, "mail.senden");
  EXPECT_EQ(frage.marke.size(), 3u + 32u);
  EXPECT_TRUE(frage.marke.starts_with("wz-"));

  auto offen = offene.beantworten(frage.marke, Herkunft::Hauptfenster);
  ASSERT_TRUE(offen);
  EXPECT_EQ(offen->argumente, (json{{"an", "a@x.de"}}));
  auto zweimal = offene.beantworten(frage.marke, Herkunft::Hauptfenster);
  ASSERT_FALSE(zweimal) << "an answer is used once";
  EXPECT_EQ(zweimal.error(), vorbei);
  EXPECT_EQ(offene.beantworten("wz-unbekannt", Herkunft::Hauptfenster).error(), vorbei);

  // Age alone does not close a question: one far past the limit is still answered until a new call sweeps it.
  auto alt = offene.einstellen({"p", "mail.senden", json::object(), 0});
  jetzt += 3 * Offene::kLebensdauerMs;
  auto spaet = offene.beantworten(alt.marke, Herkunft::Hauptfenster);
  ASSERT_TRUE(spaet);
  EXPECT_EQ(spaet->werkzeug, "mail.senden");
  EXPECT_EQ(offene.anzahl(), 0u);

  auto seite = offene.einstellen({"p", "mail.senden", json::object(), 0});
  EXPECT_FALSE(offene.beantworten(seite.marke, Herkunft::Pluginseite));
  EXPECT_TRUE(offene.ablehnen(seite.marke));
  EXPECT_FALSE(offene.beantworten(seite.marke, Herkunft::Hauptfenster)) << "a refused call never runs";
  EXPECT_FALSE(offene.ablehnen(seite.marke));

  // A new call drops those 300,000 ms old or older, and keeps one a millisecond younger.
  auto grenze = offene.einstellen({"p", "a", json::object(), 0});
  jetzt += 1;
  auto juenger = offene.einstellen({"p", "b", json::object(), 0});
  jetzt += Offene::kLebensdauerMs - 1;
  offene.einstellen({"p", "c", json::object(), 0});
  EXPECT_EQ(offene.anzahl(), 2u);
  EXPECT_EQ(offene.beantworten(grenze.marke, Herkunft::Hauptfenster).error(), vorbei);
  EXPECT_TRUE(offene.beantworten(juenger.marke, Herkunft::Hauptfenster));
}

TEST(OffeneFreigaben, MarksStayUniqueUnderConcurrency) {
  Offene offene([] { return int64_t{42}; });  // every call in the same millisecond
  constexpr int kFaeden = 8;
  constexpr int kJe = 200;
  std::vector<std::vector<std::string>> marken(kFaeden);
  {
    std::vector<std::jthread> faeden;
    for (int f = 0; f < kFaeden; ++f) {
      faeden.emplace_back([&, f] {
        for (int i = 0; i < kJe; ++i) marken[f].push_back(offene.einstellen({"p", "x", json(i), 0}).marke);
      });
    }
  }
  std::set<std::string> alle;
  for (const auto& liste : marken) alle.insert(liste.begin(), liste.end());
  EXPECT_EQ(alle.size(), static_cast<size_t>(kFaeden * kJe));
  EXPECT_EQ(offene.anzahl(), alle.size());
  // Each mark gives back exactly its own call.
  auto offen = offene.beantworten(marken[3][17], Herkunft::Hauptfenster);
  ASSERT_TRUE(offen);
  EXPECT_EQ(offen->argumente, json(17));
}

}  // namespace
}  // namespace korbel::werkzeug
