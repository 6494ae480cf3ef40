#include "core/model.hpp"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace korbel_core::model {
namespace {

TEST(Kennungen, GleichheitOrdnungUndHash) {
  EXPECT_EQ(ids::ItemId::neu("A1"), ids::ItemId(std::string("A1")));
  EXPECT_NE(ids::ItemId("A1"), ids::ItemId("A2"));
  EXPECT_LT(ids::FolderId("a"), ids::FolderId("b"));
  EXPECT_TRUE(ids::ItemId::neu("").leer());
  EXPECT_EQ(ids::ItemId::neu("").text(), "");
  std::unordered_set<ids::AccountId> konten{ids::AccountId("x"), ids::AccountId("x"), ids::AccountId("y")};
  EXPECT_EQ(konten.size(), 2u);
  static_assert(!std::is_convertible_v<ids::ItemId, ids::FolderId>, "Kennungen vermischen sich nicht");
  static_assert(!std::is_convertible_v<std::string, ids::ItemId>, "nur ausdruecklich aus Text");
}

TEST(Anschrift, LeerHeisstNurLeerraumInDenFuenfTexten) {
  struct Fall {
    Anschrift a;
    bool leer;
  };
  const std::vector<Fall> faelle = {
      {{}, true},
      {{.ort = "   "}, true},
      {{.strasse = "\t\n", .plz = "\xc2\xa0", .land = "\xe3\x80\x80"}, true},  // NBSP, ideographic space
      {{.art = Anschriftsart::privat}, true},
      {{.land = "DE"}, false},
      {{.region = " x "}, false},
      {{.ort = "\xe2\x80"
               "A"},
       false},  // a cut-off sequence before a letter is no blank
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(f.a.ist_leer(), f.leer) << f.a.strasse << "|" << f.a.plz << "|" << f.a.ort << "|" << f.a.land;
    EXPECT_EQ(Anschrift(f.a).gefuellt().has_value(), !f.leer);
  }
  const Anschrift voll{.art = Anschriftsart::sonstige, .ort = " Köln "};
  EXPECT_EQ(Anschrift(voll).gefuellt(), voll);  // texts are not trimmed
}

TEST(Aufzaehlungen, TexteInBeideRichtungen) {
  for (auto r : {FolderRole::inbox, FolderRole::drafts, FolderRole::sent, FolderRole::trash, FolderRole::junk,
                 FolderRole::archive, FolderRole::other}) {
    EXPECT_EQ(folder_role_aus_text(folder_role_text(r)), r);
  }
  EXPECT_EQ(folder_role_text(FolderRole::junk), "junk");
  EXPECT_EQ(folder_role_aus_text("Inbox"), std::nullopt);
  EXPECT_EQ(antwort_text(Antwort::allen_geantwortet), "allen_geantwortet");
  EXPECT_EQ(einladungsart_aus_text("absage"), Einladungsart::absage);
  EXPECT_EQ(zusage_text(Zusage::organisator), "organisator");
  EXPECT_EQ(anschriftsart_aus_text("geschäftlich"), std::nullopt);
}

TEST(Termin, EndeGleichBeginnIstGueltig) {
  CalendarEvent e{.beginn_ms = 1000, .ende_ms = 1000};
  EXPECT_GE(e.ende_ms, e.beginn_ms);
  CalendarEvent kopie = e;
  kopie.teilnehmer.push_back({std::nullopt, "a@b.de"});
  EXPECT_TRUE(e.teilnehmer.empty());  // deep copy
}

}  // namespace
}  // namespace korbel_core::model
