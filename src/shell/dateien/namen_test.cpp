#include "shell/dateien/namen.hpp"

#include <gtest/gtest.h>

namespace korbel {
namespace {

TEST(Dateinamen, CleaningFollowsTheFixedSteps) {
  const std::pair<std::string, std::string> faelle[] = {
      {"rechnung.pdf", "rechnung.pdf"},
      {"a:b/c?.pdf", "a_b_c_.pdf"},
      {"rech\u202Efdp.exe", "rech_fdp.exe"},
      {"bild\u2066\u200E.png", "bild__.png"},
      {"tab\there\x7F", "tab_here_"},
      {"  ...bericht.docx..  ", "bericht.docx"},
      {"....", "Anhang"},
      {"   ", "Anhang"},
      {"", "Anhang"},
      {". a", " a"},
      {"a .", "a "},
      {"NUL", "_NUL"},
      {"com7.log", "_com7.log"},
      {"Lpt9", "_Lpt9"},
      {"CON.txt", "_CON.txt"},
      {"lpt1.tar.gz", "_lpt1.tar.gz"},
      {"con .txt", "_con .txt"},
      {"com0.txt", "com0.txt"},
      {"console.txt", "console.txt"},
      {"nul-bericht.txt", "nul-bericht.txt"},
      {"Straße 🚀 ünd Ω.pdf", "Straße 🚀 ünd Ω.pdf"},
  };
  for (const auto& [ein, aus] : faelle) EXPECT_EQ(anhang_name_saeubern(ein), aus) << ein;
}

// Characters that cannot be seen go before the extension is judged: a name that hides a dangerous kind behind them is
// refused under the kind it has once they are gone.
TEST(Dateinamen, InvisibleCharactersGoBeforeTheExtensionIsJudged) {
  struct Fall {
    std::string name;
    std::string sauber;
    std::optional<std::string_view> endung;
  };
  const Fall faelle[] = {
      {"x.desktop\u200B", "x.desktop", "desktop"},
      {"x.desktop\uFEFF", "x.desktop", "desktop"},
      {"x.desk\u00ADtop", "x.desktop", "desktop"},
      {"x.e\u2060xe", "x.exe", "exe"},
      {"x.sh\u200D", "x.sh", "sh"},
      {"x.exe\uFE0F", "x.exe", "exe"},
      {"x.exe\U000E0041", "x.exe", "exe"},
      {"x.desktop\u200B ", "x.desktop", "desktop"},
      {"x.desktop\u200B.", "x.desktop", "desktop"},
      {"\u200B\u200C", "Anhang", std::nullopt},
      {"Bericht\u200B 2026.pdf", "Bericht 2026.pdf", std::nullopt},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const std::string sauber = anhang_name_saeubern(f.name);
    EXPECT_EQ(sauber, f.sauber);
    EXPECT_EQ(gefaehrliche_endung(sauber), f.endung);
    const auto abgelegt = ablagename(f.name, "Anhang");
    EXPECT_EQ(abgelegt.has_value(), !f.endung.has_value()) << (abgelegt ? *abgelegt : abgelegt.error());
  }
}

TEST(Dateinamen, LongNamesAreCutAtACharacterBoundaryKeepingTheExtension) {
  std::string lang;
  for (int i = 0; i < 200; ++i) lang += "ä";  // 400 bytes
  const auto mit = anhang_name_saeubern(lang + ".pdf");
  EXPECT_LE(mit.size(), laengste_dateiname);
  EXPECT_TRUE(mit.ends_with("ä.pdf")) << mit;
  EXPECT_EQ(mit.size(), 254u);  // 125 two-byte letters and ".pdf": the 126th would split a letter
  const auto ohne = anhang_name_saeubern(lang);
  EXPECT_EQ(ohne.size(), 254u);
  EXPECT_EQ(anhang_name_saeubern(std::string(255, 'x')).size(), 255u);
}

TEST(Dateinamen, DangerousExtensionsIncludeWhatStartsProgramsOnLinux) {
  const std::pair<std::string, std::optional<std::string_view>> faelle[] = {
      {"Rechnung.PDF.EXE", "exe"},
      {"skript.Js", "js"},
      {"archiv.exe.zip", std::nullopt},
      {"ohne", std::nullopt},
      {"punkt.", std::nullopt},
      {"start.desktop", "desktop"},
      {"install.sh", "sh"},
      {"Tool.AppImage", "appimage"},
      {"setup.run", "run"},
      {"a.ps1xml", "ps1xml"},
      {"x.shb", "shb"},
      {"brief.pdf", std::nullopt},
  };
  for (const auto& [name, endung] : faelle) EXPECT_EQ(gefaehrliche_endung(name), endung) << name;
}

TEST(Dateinamen, SettlingTakesTheWishOrTheFallbackAndRefusesDangerousKinds) {
  EXPECT_EQ(ablagename("   ", "Brief.pdf"), "Brief.pdf");
  EXPECT_EQ(ablagename("", "a/b.pdf"), "a_b.pdf");
  EXPECT_EQ(ablagename(" Neu.txt ", "Brief.pdf"), "Neu.txt");
  EXPECT_EQ(ablagename("neu.EXE", "Brief.pdf").error(),
            "„neu.EXE“ traegt die Endung exe — solche Dateien legt Vexo Pavon nicht an.");
  EXPECT_EQ(ablagename("", "programm.exe ").error(),
            "„programm.exe“ traegt die Endung exe — solche Dateien legt Vexo Pavon nicht an.");
  EXPECT_EQ(ablagename("..", "x").value(), "Anhang");
}

}  // namespace
}  // namespace korbel
