#include "dokument/xml.hpp"

#include <gtest/gtest.h>

namespace korbel_dokument::xml {
namespace {

// The pieces of a part as short text: <name a=v>, </name>, "text"; or the error's text.
std::string stuecke(std::string_view teil, std::uint64_t tiefe = 100) {
  Leser l(teil, tiefe);
  std::string aus;
  for (;;) {
    auto s = l.weiter();
    if (!s) return aus + "FEHLER " + s.error().text();
    if (!*s) return aus;
    if (auto* a = std::get_if<Anfang>(&**s)) {
      aus += "<" + a->element.name;
      for (const auto& [n, w] : a->element.attribute) aus += " " + n + "=" + w;
      aus += ">";
    } else if (auto* e = std::get_if<Ende>(&**s)) {
      aus += "</" + e->name + ">";
    } else {
      aus += "\"" + std::string(std::get<Text>(**s).text) + "\"";
    }
  }
}

TEST(Xml, OrtsnamenUndLeereElemente) {
  EXPECT_EQ(stuecke(R"(<?xml version="1.0"?><!-- k --><w:p xmlns:w="u"><w:pPr w:val="1" val="2"/>a<?pi x?></w:p>)"),
            R"(<p w=u><pPr val=1 val=2></pPr>"a"</p>)");
  EXPECT_EQ(ortsname("w:p"), "p");
  EXPECT_EQ(ortsname("a:b:c"), "b:c");
  Element e{"x", {{"val", "1"}, {"val", "2"}}};
  EXPECT_EQ(e.attr("val"), "1");
  EXPECT_FALSE(e.attr("w"));
}

TEST(Xml, NurDieFuenfVordefiniertenEntitaeten) {
  EXPECT_EQ(stuecke("<a>x&lt;y&gt;&quot;&apos;&amp;&#65;&#x42;</a>"), "<a>\"x<y>\"'&AB\"</a>");
  EXPECT_EQ(stuecke("<a>vor&nbsp;nach</a>"), "<a>\"vornach\"</a>");
  EXPECT_EQ(stuecke("<a v=\"&foo;1\">x&#0;y<!-- &nbsp; --><![CDATA[&bar;]]></a>"), "<a v=1>\"xy\"\"&bar;\"</a>");
  // Literal tabs and line breaks in attributes become blanks; a character reference stays what it names.
  EXPECT_EQ(stuecke("<a b=\"1\t2\r\n3&#9;\">\r\nz\rq<![CDATA[<c>]]></a>"), "<a b=1 2 3\t>\"\nz\nq\"\"<c>\"</a>");
}

TEST(Xml, JedeDokumenttypDeklarationLehntDenTeilAb) {
  const std::string dokumenttyp = "FEHLER " + Fehler::dokumenttyp().text();
  // The billion laughs and an external entity: refused before any declaration is read.
  std::string lacher = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"ha\">";
  for (int i = 1; i < 10; ++i) {
    lacher += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) lacher += "&l" + std::to_string(i - 1) + ";";
    lacher += "\">";
  }
  lacher += "]><l>&l9;</l>";
  EXPECT_EQ(stuecke(lacher), dokumenttyp);
  EXPECT_EQ(stuecke(R"(<!DOCTYPE x [<!ENTITY e SYSTEM "file:///etc/passwd">]><x>&e;</x>)"), dokumenttyp);
  EXPECT_EQ(stuecke("<a><b/></a><!DOCTYPE a>"), dokumenttyp);
  const std::string utf16 =
      std::string("\xFF\xFE", 2) + std::string("<\0!\0D\0O\0C\0T\0Y\0P\0E\0 \0a\0>\0<\0a\0/\0>\0", 32);
  EXPECT_EQ(stuecke(utf16), dokumenttyp);
}

TEST(Xml, VerschachtelungBis100) {
  auto tief = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<e>";
    s += "<leer/>";
    for (int i = 0; i < n; ++i) s += "</e>";
    return s;
  };
  EXPECT_EQ(stuecke(tief(100)).find("FEHLER"), std::string::npos);
  std::string erwartet;
  for (int i = 0; i < 100; ++i) erwartet += "<e>";
  EXPECT_EQ(stuecke(tief(101)), erwartet + "FEHLER " + Fehler::zu_gross("die Verschachtelung im Dokument").text());
}

TEST(Xml, TextknotenUeberZehnMegabyte) {
  // The parser refuses a text node above 10 MB; such a node comes as its first 9,000,000 decoded bytes, never cut
  // inside a reference or a character. Shorter runs, and runs that decode to less, stay whole. (Sizes are compared,
  // so that a failure does not print megabytes.)
  auto texte = [](const std::string& teil) {
    Leser l(teil, 100);
    std::vector<std::string> aus;
    for (;;) {
      auto s = l.weiter();
      if (!s) return std::vector<std::string>{"FEHLER " + s.error().text()};
      if (!*s) return aus;
      if (auto* t = std::get_if<Text>(&**s)) aus.emplace_back(t->text);
    }
  };
  const std::string lang(11'000'000, 'x');
  auto t = texte("<r><a>" + lang + "</a><b>z</b></r>");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].size(), 9'000'000u);
  EXPECT_EQ(t[0].find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(t[1], "z");
  t = texte("<a><![CDATA[" + lang + "]]></a>");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].size(), 9'000'000u);
  // A quoted ">" in a start tag does not end the tag; "&lt;" counts one byte, "€" is not split.
  t = texte("<a v=\">\">" + std::string(8'999'998, 'x') + "&lt;€" + std::string(2'000'000, 'y') + "</a>");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].size(), 8'999'999u);
  EXPECT_TRUE(t[0].ends_with("x<"));
  std::string verweise;
  for (int i = 0; i < 2'500'000; ++i) verweise += "&#65;";
  t = texte("<a>" + verweise + "</a>");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].size(), 2'500'000u);
}

TEST(Xml, FehlerhaftesMarkupIstUnlesbar) {
  for (std::string_view kaputt : {"<a><b></a>", "<a x=\"1\" x=\"2\"/>", "<a", "<a>\xFF\xFE</a>", "<a x=1/>"}) {
    auto s = stuecke(kaputt);
    EXPECT_NE(s.find("FEHLER Das Dokument ist nicht lesbar: "), std::string::npos) << kaputt << " → " << s;
  }
}

}  // namespace
}  // namespace korbel_dokument::xml
