// The backend object itself: what it offers and how it names its mailbox in requests.
#include "ews/backend.hpp"

#include <gtest/gtest.h>

#include "ews/ews_test_umgebung.hpp"

namespace korbel_ews::backend::test {
namespace {

TEST(EwsBackend, FaehigkeitenOhneAnfrage) {
  Umgebung u;
  const kb::Capabilities c = u.backend->capabilities();
  EXPECT_EQ(
      c, (kb::Capabilities{true, true, true, true, true, kb::PushKind::LongPoll, true, true, true, true, true, true}));
  EXPECT_TRUE(u.server.anfragen().empty());
}

TEST(EwsBackend, PostfachWirdGeschuetztGenannt) {
  Umgebung u;
  const auto b = EwsBackend::neu(u.uebergang, "a<b>&\"c\"@example.org");
  EXPECT_EQ(b->adresse(), "a<b>&\"c\"@example.org");
  EXPECT_EQ(b->postfach_xml(),
            "<t:Mailbox><t:EmailAddress>a&lt;b&gt;&amp;&quot;c&quot;@example.org</t:EmailAddress></t:Mailbox>");
  EXPECT_EQ(b->bekannter_ordner_xml("inbox"),
            "<t:DistinguishedFolderId Id=\"inbox\"><t:Mailbox><t:EmailAddress>a&lt;b&gt;&amp;&quot;c&quot;@example.org"
            "</t:EmailAddress></t:Mailbox></t:DistinguishedFolderId>");
}

TEST(EwsBackend, WeiteresPostfachUeberDieselbeAnmeldung) {
  Umgebung u;
  u.server.postfach_anlegen("team@example.org", "Team");
  const auto team = EwsBackend::neu(u.uebergang, "team@example.org");
  const auto ordner = wert(team->folders());
  const auto eingang = std::find_if(ordner.begin(), ordner.end(),
                                    [](const auto& f) { return f.role == korbel_core::model::FolderRole::inbox; });
  ASSERT_NE(eingang, ordner.end());
  EXPECT_EQ(eingang->id.text(), u.server.ordner_id("inbox", "team@example.org"));
  EXPECT_EQ(eingang->account.text(), "team@example.org");

  u.server.postfach_sperren("team@example.org");
  auto gesperrt = team->folders();
  ASSERT_FALSE(gesperrt);
  EXPECT_EQ(gesperrt.error().text(),
            "Der Server meldet einen Fehler (200): Ordnerliste (GetFolder): Der Server verweigert den Zugriff auf "
            "team@example.org. Fehlt der Vollzugriff?");
}

}  // namespace
}  // namespace korbel_ews::backend::test
