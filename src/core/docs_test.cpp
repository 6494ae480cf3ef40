#include "core/docs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace d = korbel_core::docs;

TEST(Docs, TextAusHtml) {
  struct Fall {
    std::string name;
    std::string html;
    std::string text;
  };
  const std::vector<Fall> faelle = {
      {"leer", "", ""},
      {"ohne Tags", "  a \n\t b&nbsp;&amp;&lt;&gt;&quot;&#39;  ", "a b &<>\"'"},
      {"Absaetze", "<p>eins</p><p>zwei</p>", "eins zwei"},
      {"Tabellenzellen", "<table><tr><td>a</td><td>b</td></tr></table>", "ab"},
      {"br und div", "a<br>b<BR/>c<div>d</DIV>e", "a b c d e"},
      {"Namen mit p", "a<pre>b</pre>c<param>d", "a b c d"},
      {"style und script", "a<style>p{x:1}<b>no</b></style>b<script>var x='<p>';</script>c", "abc"},
      {"Endtags gross", "a<STYLE>x</STYLE>b<Script type=x>y</SCRIPT>c", "abc"},
      {"script braucht Schraegstrich", "a<script>x<script>y</script>b", "ab"},
      {"stray <", "a < b", "a < b"},
      {"Attribut mit >", "<a title=\"x>y\">z</a>", "y\">z"},
      {"Kommentar bis zum ersten >", "a<!-- c -->b", "ab"},
      {"Kommentar mit >", "a<!-- x > y -->b", "a y -->b"},
      {"amp vor nbsp", "&amp;nbsp;", "&nbsp;"},
      {"amp vor lt", "&amp;lt;", "<"},
      {"andere Entitaeten bleiben", "&auml;&#228;", "&auml;&#228;"},
      {"Unicode-Leerraum",
       "a\xC2\xA0\xE3\x80\x80"
       "b",
       "a b"},
      {"unterminiertes Tag", "abc<div class=\"x", "abc<div class=\"x"},
      {"unterminiertes Tag beim Ueberspringen", "a<style>x<b", "a"},
      {"offenes script verschluckt den Rest", "a<script>b<p>c", "a"},
      {"ungueltiges UTF-8 bleibt", "<p>\xFF\xC3</p>", "\xFF\xC3"},
      {"leeres Tag", "a<>b", "ab"},
      {"Schraegstriche vor Namen", "a<///p>b", "a b"},
  };
  for (const auto& f : faelle) EXPECT_EQ(d::text_aus_html(f.html), f.text) << f.name;
}

TEST(Docs, FeindseligeEingaben) {
  const std::string offen = "<" + std::string(1 << 20, 'a');
  EXPECT_EQ(d::text_aus_html(offen), offen);
  std::string viele;
  for (int i = 0; i < 100000; ++i) viele += "<p><";
  EXPECT_EQ(d::text_aus_html(viele + "x"), "<x");
  EXPECT_EQ(d::text_aus_html(std::string(1000, '<')), std::string(1000, '<'));
  EXPECT_EQ(d::text_aus_html(std::string(1000, '>')), std::string(1000, '>'));
}

TEST(Docs, DocKey) {
  using korbel_core::ids::AccountId;
  using korbel_core::ids::ItemId;
  EXPECT_EQ(d::doc_key(AccountId("konto"), ItemId("AAMk/1 2")), "konto/AAMk/1 2");
  EXPECT_EQ(d::doc_key(AccountId(""), ItemId("")), "/");
}
