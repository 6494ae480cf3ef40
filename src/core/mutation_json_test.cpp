#include "core/mutation_json.hpp"

#include <gtest/gtest.h>

namespace korbel_core::backend {
namespace {

using M = Mutation;

TEST(MutationJson, JedeVarianteHinUndZurueck) {
  const std::vector<std::pair<Mutation, std::string>> faelle = {
      {{M::MarkRead{ids::ItemId("A1"), true}}, R"({"MarkRead":{"id":"A1","read":true}})"},
      {{M::Flag{ids::ItemId("A1"), false}}, R"({"Flag":{"id":"A1","flagged":false}})"},
      {{M::MarkAnswered{ids::ItemId("A1"), model::Antwort::allen_geantwortet}},
       R"({"MarkAnswered":{"id":"A1","antwort":"allen_geantwortet"}})"},
      {{M::SetCategories{ids::ItemId("A1"), {"Büro", "\"x\""}}},
       R"({"SetCategories":{"id":"A1","kategorien":["Büro","\"x\""]}})"},
      {{M::SetCategories{ids::ItemId("A1"), {}}}, R"({"SetCategories":{"id":"A1","kategorien":[]}})"},
      {{M::Move{ids::ItemId("A1"), ids::FolderId("F9")}}, R"({"Move":{"id":"A1","to":"F9"}})"},
      {{M::Move{ids::ItemId("A1"), ids::FolderId("F9"), "<a@b>"}},
       R"({"Move":{"id":"A1","to":"F9","internet_id":"<a@b>"}})"},
      {{M::Delete{ids::ItemId("A1")}}, R"({"Delete":{"id":"A1"}})"},
      {{M::SaveDraft{"t-1", ""}}, R"({"SaveDraft":{"client_token":"t-1","raw_mime":""}})"},
      {{M::Send{"t-2", std::string("A\r\n\xff\0", 5)}}, R"({"Send":{"client_token":"t-2","raw_mime":"QQ0K/wA="}})"},
  };
  for (const auto& [m, text] : faelle) {
    EXPECT_EQ(mutation_json(m), text);
    auto zurueck = mutation_aus_json(text);
    ASSERT_TRUE(zurueck.has_value()) << zurueck.error().text();
    EXPECT_EQ(*zurueck, m) << text;
  }
}

TEST(MutationJson, LesenNimmtArrayformUndUeberzaehligeFelder) {
  EXPECT_EQ(mutation_aus_json(R"( {"MarkRead":{"read":true,"id":"A1","extra":42}} )").value(),
            (Mutation{M::MarkRead{ids::ItemId("A1"), true}}));
  EXPECT_EQ(mutation_aus_json(R"({"Move":["A1","F2"]})").value(),
            (Mutation{M::Move{ids::ItemId("A1"), ids::FolderId("F2")}}));
  EXPECT_EQ(mutation_aus_json(R"({"MarkAnswered":{"id":"A1","antwort":{"keine":null}}})").value(),
            (Mutation{M::MarkAnswered{ids::ItemId("A1"), model::Antwort::keine}}));
}

// Rows queued by earlier versions hold the MIME text as an array of byte values.
TEST(MutationJson, LiestMimeAuchAlsBytearray) {
  EXPECT_EQ(mutation_aus_json(R"({"Send":{"client_token":"t-2","raw_mime":[65,13,10,255,0]}})").value(),
            (Mutation{M::Send{"t-2", std::string("A\r\n\xff\0", 5)}}));
  EXPECT_EQ(mutation_aus_json(R"({"SaveDraft":{"client_token":"t-1","raw_mime":[]}})").value(),
            (Mutation{M::SaveDraft{"t-1", ""}}));
  // Every byte value survives both forms.
  std::string alle;
  for (int b = 0; b < 256; ++b) alle += static_cast<char>(b);
  const Mutation m{M::Send{"t", alle}};
  EXPECT_EQ(mutation_aus_json(mutation_json(m)).value(), m);
  std::string alt = R"({"Send":{"client_token":"t","raw_mime":[)";
  for (int b = 0; b < 256; ++b) alt += (b == 0 ? "" : ",") + std::to_string(b);
  EXPECT_EQ(mutation_aus_json(alt + "]}}").value(), m);
}

TEST(MutationJson, FehlerTexte) {
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {R"({"Flag":{"id":"A1"}})", "missing field `flagged` at line 1 column 19"},
      {R"({"Move":["A1"]})",
       "invalid length 1, expected struct variant Mutation::Move with 3 elements at line 1 column 14"},
      {R"({"Delete":[]})",
       "invalid length 0, expected struct variant Mutation::Delete with 1 element at line 1 column 12"},
      {R"({"Delete":["A1","x"]})", "trailing characters at line 1 column 17"},
      {R"("Delete")", "invalid type: string \"Delete\", expected struct variant Mutation::Delete at line 1 column 8"},
      {R"("Remove")",
       "unknown variant `Remove`, expected one of `MarkRead`, `Flag`, `MarkAnswered`, `SetCategories`, `Move`, "
       "`Delete`, `SaveDraft`, `Send` at line 1 column 8"},
      {R"({"Remove":{"id":"A1"}})",
       "unknown variant `Remove`, expected one of `MarkRead`, `Flag`, `MarkAnswered`, `SetCategories`, `Move`, "
       "`Delete`, `SaveDraft`, `Send` at line 1 column 9"},
      {R"({"Delete":{"id":"A1"},"Delete":{"id":"A2"}})", "expected value at line 1 column 21"},
      {R"({"Delete":"A1"})",
       "invalid type: string \"A1\", expected struct variant Mutation::Delete at line 1 column 14"},
      {R"({"Send":{"client_token":"t","raw_mime":[1,256]}})",
       "invalid value: integer `256`, expected u8 at line 1 column 45"},
      {R"({"Send":{"client_token":"t","raw_mime":"abc"}})",
       "invalid value: string \"abc\", expected bytes in Base64 at line 1 column 44"},
      {R"({"Send":{"client_token":"t","raw_mime":{}}})", "invalid type: map, expected a sequence at line 1 column 39"},
      {R"({"MarkRead":{"id":"A1","read":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 31"},
      {R"({"MarkAnswered":{"id":"A1","antwort":"allen"}})",
       "unknown variant `allen`, expected one of `keine`, `geantwortet`, `allen_geantwortet`, `weitergeleitet` at "
       "line 1 column 44"},
      {R"({"SetCategories":{"id":"A1","kategorien":[1]}})",
       "invalid type: integer `1`, expected a string at line 1 column 43"},
      {"42", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"Delete":{"id":"A1"}} x)", "trailing characters at line 1 column 24"},
      {R"({"Delete":{"id":"A1"})", "EOF while parsing an object at line 1 column 21"},
  };
  for (const auto& [text, erwartet] : faelle) {
    auto r = mutation_aus_json(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().text(), erwartet) << text;
  }
}

}  // namespace
}  // namespace korbel_core::backend
