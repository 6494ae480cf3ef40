#include <gtest/gtest.h>

#include "shell/mitarbeiter/kontext/initiative.hpp"
#include "shell/mitarbeiter/testhilfe.hpp"

namespace korbel::mitarbeiter {
namespace {

using namespace testhilfe;
namespace ini = kontext::initiative;
constexpr int64_t kTag = 86'400'000;

class Initiative : public MitChat {
 protected:
  // A fact with its own user message; answers the memory id.
  int64_t fakt(const std::string& schluessel, const std::string& aussage) {
    const auto m = ok(s().nachricht("nutzer", aussage, 10));
    kontext::ThemenAnalyse a;
    a.themen.push_back(kontext::ThemenVorschlag{"Projekt", 0.9});
    a.fakten.push_back(kontext::FaktVorschlag{"Projekt", schluessel, aussage, aussage, 0, 0.9, "neu"});
    ok(s().analyse_speichern(m, 1, ok(s().gedaechtnis_revision()), a, {}, "testmodell"));
    return zahl(s(), "SELECT max(id) FROM gedaechtnis_erinnerungen");
  }
  // An open chat work item asking `text`.
  int64_t chat(const std::string& text) {
    ok(s().auftrag("chat", Json{{"text", text}}, 10));
    return zahl(s(), "SELECT max(id) FROM arbeit");
  }
  // The stored answer of a new chat item.
  std::string antwort(const std::string& frage, const std::string& antwort, std::vector<int64_t> benutzt,
                      int64_t jetzt = 100 * kTag) {
    const auto id = chat(frage);
    auto r = ini::antwort_speichern(s(), id, antwort, benutzt, jetzt);
    EXPECT_TRUE(r && *r) << (r ? "false" : r.error());
    return text(s(), ("SELECT text FROM nachrichten WHERE arbeit=" + std::to_string(id)).c_str());
  }
  void widerspruch(int64_t erinnerung) {
    ASSERT_TRUE(s().verbindung().ausfuehren(
        "INSERT INTO gedaechtnis_konflikte(erinnerung,alt,neu,grund,zeit) SELECT ?1,aktuell,aktuell,'x',1 FROM "
        "gedaechtnis_erinnerungen WHERE id=?1",
        erinnerung));
  }
  // A further version of the memory that contests its current one.
  void gegenversion(int64_t erinnerung, const std::string& aussage) {
    const auto v = ok(s().version_einfuegen(erinnerung, aussage, 1, "Budget 50.000", "test"));
    ASSERT_TRUE(s().verbindung().ausfuehren(
        "INSERT INTO gedaechtnis_konflikte(erinnerung,alt,neu,grund,zeit) SELECT ?1,aktuell,?2,'x',1 FROM "
        "gedaechtnis_erinnerungen WHERE id=?1",
        erinnerung, v));
  }
  static bool hat_vorschlag(const std::string& text) { return text.find("```vorschlaege\n") != std::string::npos; }
};

TEST_F(Initiative, DeclinesQuestionsAndPendingApprovalsKeepProposalsOut) {
  const auto e = fakt("projekt/budget", "Budget 50.000");
  widerspruch(e);
  struct Fall {
    const char* frage;
    const char* antwort;
    bool vorschlag;
  };
  // A declined proposal is not recorded, so only the rule under test decides each case.
  const std::vector<Fall> faelle = {
      {"nein", "Gut.", false},
      {"  NEIN  ", "Gut.", false},
      {"Bitte später", "Gut.", false},
      {"Nicht jetzt", "Gut.", false},
      {"keine Vorschläge bitte", "Gut.", false},
      {"Antworte mit einer Frage", "Soll ich?", false},
      {"Nein danke, aber zeig mir das Budget", "Das Budget steht.", true},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(hat_vorschlag(antwort(f.frage, f.antwort, {e})), f.vorschlag) << f.frage;
  }
  // A pending approval keeps proposals out too.
  gegenversion(e, "Budget 70.000");
  ok(s().vorschau(1, "mail.senden", Json::object(), 10));
  EXPECT_FALSE(hat_vorschlag(antwort("Wie steht es?", "Es steht.", {e})));
}

TEST_F(Initiative, OfferedOncePerFingerprintAlsoAfterARestart) {
  const auto e = fakt("projekt/budget", "Budget 50.000");
  widerspruch(e);
  const auto erste = antwort("Budget?", "", {e});
  EXPECT_EQ(erste,
            "Erledigt; siehe Aktionsprotokoll.\n\nZu Erinnerung " + std::to_string(e) +
                " liegen widersprüchliche Angaben vor. Soll ich die Belege vergleichen und dir die offene Entscheidung "
                "erklären?\n\n```vorschlaege\n[\"Vergleiche die Belege zu Erinnerung " +
                std::to_string(e) + ". Lass die gültige Angabe noch offen.\",\"Den Widerspruch zu Erinnerung " +
                std::to_string(e) + " später klären.\"]\n```");
  EXPECT_FALSE(hat_vorschlag(antwort("Budget?", "Steht.", {e})));
  // A new store handle on the same file (the program restarted) still knows the fingerprint.
  s_.reset();
  s_.emplace(oeffnen(dir_));
  EXPECT_FALSE(hat_vorschlag(antwort("Budget?", "Steht.", {e})));
  // A further version changes what the proposal is about: it is offered again.
  gegenversion(e, "Budget 60.000");
  EXPECT_TRUE(hat_vorschlag(antwort("Budget?", "Steht.", {e})));
}

TEST_F(Initiative, ConflictFirstThenExpiryThenTopicCare) {
  const auto a = fakt("projekt/budget", "Budget 50.000");
  const auto b = fakt("projekt/termin", "Termin im Mai");
  widerspruch(a);
  kontext::pflege::PflegeEinstellung abgelaufen;
  abgelaufen.gueltigBis = 1000;
  ok(s().pflege_befehl(ok(s().gedaechtnis_revision()), kontext::pflege::Einstellen{b, abgelaufen}, dir_.pfad()));
  EXPECT_NE(antwort("x", "Antwort.", {a, b}).find("widersprüchliche"), std::string::npos);
  EXPECT_NE(antwort("x", "Antwort.", {a, b}).find("Die Gültigkeit von Erinnerung"), std::string::npos);
  // Two memories: no topic care; three: once, and not within a day of the last proposal.
  EXPECT_FALSE(hat_vorschlag(antwort("x", "Antwort.", {a, b})));
  const auto c = fakt("projekt/ort", "Ort Berlin");
  EXPECT_FALSE(hat_vorschlag(antwort("x", "Antwort.", {c}, 100 * kTag + kTag - 1)));
  EXPECT_NE(antwort("x", "Antwort.", {c}, 101 * kTag).find("mehrere Erinnerungen"), std::string::npos);
  EXPECT_FALSE(hat_vorschlag(antwort("x", "Antwort.", {c}, 200 * kTag)));
  // Without used memories nothing about memories is offered.
  EXPECT_TRUE(ini::kandidaten(ok(s().fakten()), {}).empty());
}

TEST_F(Initiative, StoredOnceAndNeverForAFinishedItem) {
  const auto id = chat("Hallo");
  EXPECT_EQ(ini::antwort_speichern(s(), id, "Hallo zurück.", {}, 5), true);
  EXPECT_EQ(ini::antwort_speichern(s(), id, "Nochmal.", {}, 6), true);
  EXPECT_EQ(zahl(s(), ("SELECT count(*) FROM nachrichten WHERE arbeit=" + std::to_string(id)).c_str()), 1);
  const auto weg = chat("Abbruch");
  ok(s().status(weg, "abgebrochen"));
  EXPECT_EQ(ini::antwort_speichern(s(), weg, "Zu spät.", {}, 7), false);
  EXPECT_EQ(zahl(s(), ("SELECT count(*) FROM nachrichten WHERE arbeit=" + std::to_string(weg)).c_str()), 0);
}

}  // namespace
}  // namespace korbel::mitarbeiter
