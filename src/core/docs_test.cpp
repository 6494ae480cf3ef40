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

// Quotes nested deeper than any thread and many short lines in them: the marks stop at the deepest level shown, the
// text stops at its cap with the note, and both come out in time linear in the HTML.
TEST(Docs, KlartextBleibtBeiTiefenZitatenUndVielenZeilenBegrenzt) {
  const auto html = [](int ebenen, int zeilen, std::string_view danach = "") {
    std::string h;
    for (int i = 0; i < ebenen; ++i) h += "<blockquote>";
    for (int i = 0; i < zeilen; ++i) h += "x<br>";
    for (int i = 0; i < ebenen; ++i) h += "</blockquote>";
    return h + std::string(danach);
  };
  const auto marken = [](int n) {
    std::string m;
    for (int i = 0; i < n; ++i) m += "> ";
    return m;
  };
  const auto zeilen = [](std::string_view zeile, int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += std::string(zeile) + (i + 1 < n ? "\n" : "");
    return t;
  };
  const std::string tiefste = marken(d::zitat_tiefe_hoechstens);
  const std::vector<Fall> faelle = {
      {"so tief wie gezeigt", html(d::zitat_tiefe_hoechstens, 1, "y"), tiefste + "x\ny"},
      {"eine Ebene tiefer", html(d::zitat_tiefe_hoechstens + 1, 2, "y"), zeilen(tiefste + "x", 2) + "\ny"},
      {"100.000 Ebenen, 10.000 Zeilen", html(100'000, 10'000, "<p>danach</p>"),
       zeilen(tiefste + "x", 10'000) + "\n\ndanach"},
      {"viele & ohne Semikolon", std::string(1'000'000, '&'), std::string(1'000'000, '&')},
  };
  for (const auto& f : faelle) EXPECT_EQ(d::klartext_aus_html(f.html), f.text) << f.name;

  // 512 levels of a million lines would be 50 MB of text: it ends at the cap, after whole lines, with the note.
  const std::string lang = d::klartext_aus_html(html(512, 1'000'000));
  EXPECT_LE(lang.size(), d::klartext_hoechstens + d::gekuerzt_hinweis.size());
  EXPECT_GT(lang.size(), d::klartext_hoechstens - 100);
  ASSERT_TRUE(lang.ends_with("\n" + std::string(d::gekuerzt_hinweis))) << lang.substr(lang.size() - 200);
  const std::string vorletzte = lang.substr(0, lang.size() - d::gekuerzt_hinweis.size() - 1);
  EXPECT_TRUE(vorletzte.starts_with(tiefste + "x\n" + tiefste + "x\n"));
  EXPECT_EQ(vorletzte.substr(vorletzte.rfind('\n') + 1), tiefste + "x");
}
