#include "app/dto/nachricht.hpp"

#include <gtest/gtest.h>

namespace korbel_app::dto {
namespace {

TEST(Nachrichtenzeile, Vorschau) {
  struct Fall {
    std::string text;
    std::string erwartet;
  };
  const std::string wort200(200, 'w');
  // The only blank of the first 90 characters at byte 45 does not count as a cut; at byte 46 it does.
  const std::string blank45 = std::string(45, 'a') + " " + std::string(100, 'b');
  const std::string blank46 = std::string(46, 'a') + " " + std::string(100, 'b');
  const std::vector<Fall> faelle = {
      {"  Hallo\n\n  Welt  ", "Hallo Welt"},  {"", ""},
      {wort200, std::string(90, 'w') + " …"}, {blank45, blank45.substr(0, 90) + " …"},
      {blank46, std::string(46, 'a') + " …"},
  };
  for (std::size_t i = 0; i < faelle.size(); ++i) EXPECT_EQ(preview(faelle[i].text, 90), faelle[i].erwartet) << i;
  std::string umlaute;
  for (int i = 0; i < 89; ++i) umlaute += "ä";
  // 89 two-byte characters: the blank at character 90 stands at byte 178, past the middle.
  EXPECT_EQ(preview(umlaute + " xyz", 90), umlaute + " …");
}

TEST(Nachrichtenzeile, Initialen) {
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {"Müller, Hans", "MH"}, {"Vertrieb", "V"},           {"- Team", "T"}, {"-- !!", "?"},       {"straße", "S"},
      {"ßa x", "SSX"},        {"Hans Peter Müller", "HP"}, {"", "?"},       {"  élan 2go", "É2"},
  };
  for (const auto& [label, erwartet] : faelle) EXPECT_EQ(initials(label), erwartet) << label;
}

TEST(Nachrichtenzeile, ZeileAusDemSpeicher) {
  korbel_store::MessageRow z;
  z.id = "M";
  z.from_email = "a@b.de";
  z.from_name = "";
  z.antwort = korbel_core::model::Antwort::allen_geantwortet;
  auto d = to_dto(z);
  EXPECT_EQ(d.fromLabel, "");
  EXPECT_EQ(d.initials, "?");
  EXPECT_EQ(d.antwort, "allen");
  z.from_name.reset();
  EXPECT_EQ(to_dto(z).fromLabel, "a@b.de");
}

}  // namespace
}  // namespace korbel_app::dto
