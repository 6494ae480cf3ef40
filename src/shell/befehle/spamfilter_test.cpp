// The spam question's command and the quarantine tools of the tool layer against the fake relay.
#include "shell/befehle/spamfilter.hpp"

#include "plattform/http.hpp"
#include "plattform/schluesselbund.hpp"
#include "shell/befehle/mail_testhilfe.hpp"
#include "shell/sendrik.hpp"
#include "testing/fake_sendrik.hpp"

namespace korbel::mailtest {
namespace {

using J = nlohmann::json;

class SpamfilterTest : public MailTest {
 protected:
  SpamfilterTest() {
    korbel_app::sendrik::Umgebung u;
    u.http = korbel_plattform::http::curl_client({.ca_datei = relay.ca_datei()});
    u.schluesselbund = std::make_shared<korbel_plattform::schluesselbund::Speicherschluesselbund>();
    sendrik_relais_setzen(std::make_shared<korbel_app::sendrik::Relais>(std::move(u)));
  }
  ~SpamfilterTest() override { sendrik_relais_setzen(nullptr); }

  std::expected<J, std::string> werkzeug_rufen(std::string_view name, J argumente = J::object()) {
    return werkzeug::ausfuehren(werkzeug::griffe(*zustand), name, argumente);
  }
  std::string feedback(std::string argumente) { return json("smtp_mail_feedback", std::move(argumente)); }

  korbel_testing::FakeSendrik relay;
};

TEST_F(SpamfilterTest, ReportsTheStoredMessageOfTheAccountAndLeavesItInPlace) {
  auto m = nachricht("werbung", "INBOX", 1'765'703'700'000);
  m.from = km::Address{"Gewinnspiel", "werbung@spam.example"};
  m.subject = "Sie haben gewonnen";
  ablegen(m);

  struct Fall {
    std::string argumente, antwort;
  };
  for (const auto& f : std::vector<Fall>{
           {R"({"id":"werbung","action":"report-spam"})",
            fehler("Bitte unter Einstellungen → Spamfilter mit Sendrik verbinden.")},
           {R"({"id":"werbung","action":"loeschen"})", fehler("Unbekannte Aktion.")},
           {R"({"id":"werbung","konto":"team@firma.de","action":"report-spam"})", fehler("Nachricht nicht gefunden.")},
           {R"({"id":"fehlt","action":"report-spam"})", fehler("Nachricht nicht gefunden.")},
       }) {
    EXPECT_EQ(feedback(f.argumente), f.antwort) << f.argumente;
  }
  EXPECT_TRUE(relay.anfragen().empty());

  const auto verbunden =
      werkzeug_rufen("quarantaene.verbinden", {{"server", relay.basis()}, {"token", relay.schluessel_ausgeben()}});
  ASSERT_TRUE(verbunden.has_value()) << verbunden.error();
  EXPECT_EQ(feedback(R"({"id":"werbung","action":"report-spam"})"), R"({"state":"done"})");
  EXPECT_EQ(feedback(R"({"id":"werbung","konto":"ich@firma.de","action":"report-spam"})"),
            R"({"state":"already-done"})");
  const auto gesendet = relay.rueckmeldungen().front();
  EXPECT_EQ(gesendet.first, "report-spam");
  EXPECT_EQ(gesendet.second, J({{"mailbox", "ich@firma.de"},
                                {"received_at", "2025-12-14T09:15:00+00:00"},
                                {"sender", "werbung@spam.example"},
                                {"subject", "Sie haben gewonnen"}}));
  EXPECT_EQ(J::parse(json("message", R"({"id":"werbung"})")).at("folder"), "INBOX");
}

TEST_F(SpamfilterTest, WithoutMailboxNothingReachesTheRelay) {
  ASSERT_TRUE(store().meta_loeschen("ms_konto"));
  ablegen(nachricht("werbung"));
  EXPECT_EQ(feedback(R"({"id":"werbung","action":"report-spam"})"), fehler("Kein Postfach verbunden."));
  EXPECT_TRUE(relay.anfragen().empty());
}

TEST_F(SpamfilterTest, QuarantineToolsReachTheRelayThroughTheToolLayer) {
  const auto liste =
      werkzeug_rufen("quarantaene.verbinden", {{"server", relay.basis()}, {"token", relay.schluessel_ausgeben()}});
  ASSERT_TRUE(liste.has_value()) << liste.error();
  EXPECT_EQ(liste->at("data").size(), 3u);
  const auto frei = werkzeug_rufen("quarantaene.freigeben", {{"id", 2}, {"verbindung", liste->at("verbindung")}});
  ASSERT_TRUE(frei.has_value()) << frei.error();
  EXPECT_EQ(relay.gehalten(), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(werkzeug_rufen("quarantaene.trennen"), J({{"getrennt", true}}));
  EXPECT_EQ(werkzeug_rufen("quarantaene.liste").error(),
            "Bitte unter Einstellungen → Spamfilter mit Sendrik verbinden.");
}

}  // namespace
}  // namespace korbel::mailtest
