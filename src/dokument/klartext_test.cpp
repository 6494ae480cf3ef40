#include "dokument/klartext.hpp"

#include <gtest/gtest.h>

namespace korbel_dokument::klartext {
namespace {

using namespace std::string_literals;

TEST(Klartext, KodierungenUndReinigung) {
  struct Fall {
    std::string bytes;
    std::string text;
    std::string kodierung;
    std::vector<Warnart> warnungen;
  };
  for (const auto& f : std::vector<Fall>{
           {"", "", "UTF-8", {}},
           {"Gr\xC3\xBC\xC3\x9F"
            "e",
            "Grüße",
            "UTF-8",
            {}},
           {"\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
            "e",
            "Grüße",
            "UTF-8",
            {}},
           {"\xEF\xBB\xBF"
            "a\xFF"
            "b",
            "a\uFFFDb",
            "UTF-8",
            {}},
           {"Gr\xFC\xDF"
            "e",
            "Grüße",
            "Windows-1252",
            {}},
           {"\x80\x81\x9F", "€\uFFFDŸ", "Windows-1252", {}},
           {"\xFF\xFE"
            "A\0"s,
            "A",
            "UTF-16",
            {}},
           {"\xFE\xFF\0A\xD8\x3D\xDE\x00\xDC\x00!"s, "A😀\uFFFD", "UTF-16", {}},
           {"\xFF\xFE"
            "A\0B"s,
            "A",
            "UTF-16",
            {}},
           {"a\r\nb\rc\td\fe\x7F", "a\nbc\tde", "UTF-8", {Warnart::unlesbar}},
       }) {
    auto k = lesen(f.bytes, Grenzen{});
    ASSERT_TRUE(k) << f.text;
    EXPECT_EQ(k->text, f.text);
    EXPECT_EQ(k->kodierung, f.kodierung) << f.text;
    std::vector<Warnart> arten;
    for (const auto& w : k->warnungen) arten.push_back(w.art);
    EXPECT_EQ(arten, f.warnungen) << f.text;
  }
}

TEST(Klartext, NullBytesInDenErsten8KiB) {
  const auto fehler = Fehler::kein_office("sie enthält Null-Bytes und ist damit keine Textdatei");
  EXPECT_EQ(lesen("A\0B\0"s, {}).error(), fehler);  // UTF-16 without byte order mark
  std::string spaet(8'191, 'a');
  EXPECT_EQ(lesen(spaet + '\0', {}).error(), fehler);
  auto k = lesen(spaet + "a" + '\0', {});
  ASSERT_TRUE(k);
  EXPECT_EQ(k->warnungen, std::vector<Warnung>{Warnung::neu(Warnart::unlesbar, 1)});
}

TEST(Klartext, GrenzenAufDasByte) {
  Grenzen g;
  std::string datei(g.datei, 'a');
  EXPECT_TRUE(lesen(datei, {}));
  datei.push_back('a');
  EXPECT_EQ(lesen(std::move(datei), {}).error(), Fehler::zu_gross("die Datei selbst — 64 MB, erlaubt sind 64 MB"));
  // Text stops before the first character that would pass 8 MiB, never inside a character.
  std::string text(g.text - 1, 'a');
  auto k = lesen(text + "ü\f", g);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->text.size(), g.text - 1);
  EXPECT_EQ(k->warnungen, std::vector<Warnung>{Warnung::neu(Warnart::abgeschnitten, 1)});
  k = lesen(text + "b", g);
  EXPECT_EQ(k->text.size(), g.text);
  EXPECT_TRUE(k->warnungen.empty());
  k = lesen("\f" + text + "bc", g);
  std::vector<Warnart> arten;
  for (const auto& w : k->warnungen) arten.push_back(w.art);
  EXPECT_EQ(arten, (std::vector<Warnart>{Warnart::abgeschnitten, Warnart::unlesbar}));
}

}  // namespace
}  // namespace korbel_dokument::klartext
