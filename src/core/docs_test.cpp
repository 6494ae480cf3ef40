#include "core/docs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace d = korbel_core::docs;

// One HTML body and the text expected from it.
struct Fall {
  std::string name;
  std::string html;
  std::string text;
};

TEST(Docs, TextAusHtml) {
  const std::vector<Fall> faelle = {
      {"leer", "", ""},
      {"ohne Tags", "  a \n\t b&nbsp;&amp;&lt;&gt;&quot;&#39;  ", "a b &<>\"'"},
      {"Absaetze", "<p>eins</p><p>zwei</p>", "eins zwei"},
      {"Tabellenzellen", "<table><tr><td>a</td><td>b</td></tr></table>", "a b"},
      {"Bloecke trennen Woerter",
       "<h1>Glückwunsch!</h1><a href=x>Gewinn abholen</a><form><button>Senden</button></form>",
       "Glückwunsch! Gewinn abholen Senden"},
      {"Listenpunkte", "<ul><li>Kantine</li><LI>IT</LI></ul>", "Kantine IT"},
      {"Inline bleibt verbunden", "Ge<b>winn</b><span>spiel</span>", "Gewinnspiel"},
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

TEST(Docs, KlartextFuerDenVersand) {
  const std::vector<Fall> faelle = {
      {"leer", "", ""},
      {"Zeilen des Editors", "<div>Hallo Anna,</div><div><br></div><div>anbei die Zahlen.</div><div>Viele Grüße</div>",
       "Hallo Anna,\n\nanbei die Zahlen.\nViele Grüße"},
      {"Absaetze und br", "<p>eins<br>zwei</p><p>drei</p>", "eins\nzwei\n\ndrei"},
      {"Zitat mit Kopf",
       "<div>Danke!</div><div><br></div><div data-zarn-zitat=\"\"><div>Am 1. März schrieb Ben &lt;b@x.de&gt;:</div>"
       "<blockquote style=\"x\"><div>Erste Zeile</div><div><br></div><div>Zweite</div>"
       "<blockquote>Alt</blockquote></blockquote></div>",
       "Danke!\n\nAm 1. März schrieb Ben <b@x.de>:\n> Erste Zeile\n>\n> Zweite\n> > Alt"},
      {"Liste und Tabelle", "<ul><li>Kantine</li><li> IT </li></ul><table><tr><td>a</td><td>b</td></tr></table>",
       "- Kantine\n- IT\n\na b"},
      {"Leerraum und Entitaeten", "  viel \n  Platz&nbsp;&amp;&#228;&#x20AC;&uuml;&unbekannt; ",
       "viel Platz &ä€ü&unbekannt;"},
      {"pre behaelt Zeilen", "<pre>a  b\nc</pre>d", "a  b\nc\nd"},
      {"style, script und head fallen weg",
       "<html><head><title>T</title></head><style>p{}</style><script>x</script><body>Text</body></html>", "Text"},
      {"ueberzaehlige Leerzeilen", "<p>a</p><p></p><p></p><div><br></div><div><br></div><p>b</p>", "a\n\nb"},
  };
  for (const auto& f : faelle) EXPECT_EQ(d::klartext_aus_html(f.html), f.text) << f.name;
  EXPECT_EQ(d::klartext_aus_html(std::string(100000, '<')).size(), 100000u);
}
