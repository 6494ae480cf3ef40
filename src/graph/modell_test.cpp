// The mail mapping of Graph objects: messages, folders, addresses and roles.
#include <gtest/gtest.h>

#include "core/zeit.hpp"
#include "graph/modell.hpp"

namespace korbel_graph::modell {
namespace {

namespace km = korbel_core::model;

TEST(GraphModell, NachrichtMitFehlendenUndSchiefenFeldern) {
  const json roh{{"id", "M1"},
                 {"subject", "Hallo"},
                 {"bodyPreview", "Vorschau"},
                 {"receivedDateTime", "2025-05-01T10:00:00Z"},
                 {"isRead", true},
                 {"flag", {{"flagStatus", "complete"}}},
                 {"from", {{"emailAddress", {{"name", ""}}}}},
                 {"toRecipients",
                  {{{"emailAddress", {{"address", "a@x.de"}, {"name", "A"}}}}, {{"emailAddress", json::object()}}}},
                 {"categories", {"Rot", 5, "Blau"}},
                 {"singleValueExtendedProperties",
                  {{{"id", "integer 0X1081"}, {"value", "103"}}, {{"id", "Integer 0x1081"}, {"value", "102"}}}}};
  const auto m = message_aus_json(roh, "ich@x.de");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->thread, "M1");
  EXPECT_EQ(m->from, km::Address{});
  ASSERT_EQ(m->an.size(), 1u);
  EXPECT_EQ(m->an[0].name, "A");
  EXPECT_EQ(m->body_text, "Vorschau");
  EXPECT_EQ(m->body_html, std::nullopt);
  EXPECT_FALSE(m->is_flagged);
  EXPECT_EQ(m->antwort, km::Antwort::allen_geantwortet);
  EXPECT_EQ(m->kategorien, (std::vector<std::string>{"Rot", "Blau"}));
  EXPECT_EQ(m->received_at, *korbel_core::zeit::zeit_aus_iso("2025-05-01T10:00:00Z"));
  EXPECT_FALSE(message_aus_json(json{{"id", 7}}, "ich@x.de"));

  struct Fall {
    json body;
    std::optional<std::string> text, html;
  };
  for (const auto& f : std::vector<Fall>{
           {{{"contentType", "HTML"}, {"content", "<b>x</b>"}}, "Vorschau", "<b>x</b>"},
           {{{"contentType", "text/html"}, {"content", "<b>x</b>"}}, "<b>x</b>", std::nullopt},
           {{{"contentType", "text"}, {"content", "roh"}}, "roh", std::nullopt},
           {{{"contentType", "text"}, {"content", 3}}, "Vorschau", std::nullopt},
       }) {
    json j = roh;
    j["body"] = f.body;
    const auto n = message_aus_json(j, "ich@x.de");
    EXPECT_EQ(n->body_text, f.text) << f.body;
    EXPECT_EQ(n->body_html, f.html) << f.body;
  }
  json html_ohne = roh;
  html_ohne.erase("bodyPreview");
  html_ohne["body"] = {{"contentType", "html"}, {"content", "<p/>"}};
  EXPECT_EQ(message_aus_json(html_ohne, "x")->body_text, std::nullopt);
  json vier = roh;
  vier["singleValueExtendedProperties"] = {{{"id", "Integer 0x1081"}, {"value", "102 "}}};
  EXPECT_EQ(message_aus_json(vier, "x")->antwort, km::Antwort::keine);
}

TEST(GraphModell, BesprechungsnachrichtTraegtDenTermin) {
  json j{{"id", "M2"},
         {"@odata.type", "#microsoft.graph.eventMessageRequest"},
         {"meetingMessageType", "meetingRequest"},
         {"event",
          {{"start", {{"dateTime", "2025-05-01T10:00:00"}, {"timeZone", "UTC"}}},
           {"end", {{"dateTime", "kaputt"}}},
           {"isOrganizer", true},
           {"location", {{"displayName", ""}}}}}};
  auto m = message_aus_json(j, "x");
  ASSERT_TRUE(m && m->anlass);
  const auto& t = std::get<km::AnlassTermin>(*m->anlass);
  EXPECT_EQ(t.ende, std::nullopt);
  EXPECT_EQ(t.einladung, km::Einladungsart::anfrage);
  EXPECT_EQ(t.zusage, km::Zusage::organisator);
  EXPECT_EQ(t.ort, "");
  j["event"]["start"]["dateTime"] = "kaputt";
  EXPECT_FALSE(message_aus_json(j, "x")->anlass);
}

TEST(GraphModell, OrdnerRollen) {
  struct Fall {
    std::optional<std::string> bekannt;
    std::string name;
    km::FolderRole rolle;
  };
  for (const auto& f : std::vector<Fall>{{"inbox", "x", km::FolderRole::inbox},
                                         {"outbox", "Posteingang", km::FolderRole::other},
                                         {std::nullopt, "Gelöschte Elemente", km::FolderRole::trash},
                                         {std::nullopt, "ENTWÜRFE", km::FolderRole::drafts},
                                         {std::nullopt, "Junk-E-Mail", km::FolderRole::junk},
                                         {"Inbox", "Posteingang", km::FolderRole::other},
                                         {std::nullopt, "Ablage", km::FolderRole::other}}) {
    EXPECT_EQ(rolle_aus(f.bekannt, f.name), f.rolle) << f.name;
  }
  const auto o = folder_aus_json(
      json{{"id", "F"}, {"displayName", "Archiv"}, {"totalItemCount", -3}, {"unreadItemCount", 4}}, "x");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->role, km::FolderRole::archive);
  EXPECT_EQ(o->total, 0u);
  EXPECT_EQ(o->unread, 4u);
  EXPECT_EQ(o->parent, std::nullopt);
}

}  // namespace
}  // namespace korbel_graph::modell
