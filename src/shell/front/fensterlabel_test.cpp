#include "shell/front/fensterlabel.hpp"

#include "shell/front/extern.hpp"

#include <gtest/gtest.h>

#include <set>

namespace korbel::front {
namespace {

TEST(Fensterrechte, WindowsAndPagesTheCapabilityCovers) {
  const struct {
    std::string_view operation, fenster;
    bool eigene_seite, erlaubt;
  } faelle[] = {
      {"window:inner_size", "main", true, true},
      {"window:outer_position", "mail-4711-3", true, true},
      {"window:set_size", "main", true, false},
      {"window:close", "mail-4711-3", true, false},
      {"window:create", "main", true, false},
      {"webview:create_webview", "main", true, false},
      {"notification:notify", "main", true, false},
      {"notification:notify", "verfassen-mcp-1", true, false},
      {"app:version", "vorschau-1", true, false},
      {"app:version", "main2", true, false},
      {"app:version", "mail-", true, true},
      {"app:version", "notizen-9-1", true, true},
      {"updater:check", "bearbeiten-7-2", true, true},
      {"window:inner_size", "main", false, false},
      {"unbekannt", "main", true, false},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(operation_erlaubt(f.operation, f.fenster, f.eigene_seite), f.erlaubt) << f.operation << " " << f.fenster;
  }
  const auto ops = erlaubte_operationen();
  EXPECT_EQ(ops.size(), 96u);
  EXPECT_EQ(std::set(ops.begin(), ops.end()).size(), 96u);
}

TEST(Fensterrechte, PatternsAndLabels) {
  EXPECT_TRUE(muster_passt("mail-*", "mail-"));
  EXPECT_TRUE(muster_passt("*", ""));
  EXPECT_TRUE(muster_passt("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(muster_passt("a*b*c", "aXXcYYb"));
  EXPECT_FALSE(muster_passt("main", "main2"));
  EXPECT_FALSE(muster_passt("mail-*", "email-1"));
  for (std::string_view gut : {"main", "mail-4711-3", "verfassen-mcp-x1", "notizen-"})
    EXPECT_TRUE(ist_fensterlabel(gut)) << gut;
  for (std::string_view schlecht : {"", "-1", "Main", "mail", "mail-1/2", "mail-1 2", "mail-\n"}) {
    EXPECT_FALSE(ist_fensterlabel(schlecht)) << schlecht;
  }
  EXPECT_FALSE(ist_fensterlabel("mail-" + std::string(92, '1')));
}

TEST(ExterneAdressen, OnlyWebAndMailAddressesGoToTheSystem) {
  for (std::string_view gut : {"https://example.org/a?b=c", "HTTP://example.org", "mailto:a@example.org"}) {
    EXPECT_TRUE(ist_externe_adresse(gut)) << gut;
  }
  for (std::string_view schlecht : {"file:///etc/passwd", "javascript:alert(1)", "korbel://localhost/", "-x",
                                    "https://a.example/ --x", "https://a.example/\n", "", "ftp://a.example"}) {
    EXPECT_FALSE(ist_externe_adresse(schlecht)) << schlecht;
  }
  EXPECT_FALSE(ist_externe_adresse("https://" + std::string(9000, 'a')));
}

}  // namespace
}  // namespace korbel::front
