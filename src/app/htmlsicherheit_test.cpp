#include "app/htmlsicherheit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korbel_app::htmlsicherheit {
namespace {

struct Fall {
  const char* name;
  std::string ein;
  std::string aus;
};

void pruefen(const std::vector<Fall>& faelle) {
  for (const auto& f : faelle) EXPECT_EQ(bereinigen(f.ein), f.aus) << f.name;
}

TEST(Htmlsicherheit, BehaeltWasEineSignaturBraucht) {
  pruefen({
      {"Text und Formatierung", "<p>Mit <b>besten</b> <i>Gr&uuml;&szlig;en</i><br>Anna</p>",
       "<p>Mit <b>besten</b> <i>Grüßen</i><br>Anna</p>"},
      {"Tabelle mit Zellattributen",
       "<table border=\"0\" cellpadding=\"2\"><tr><td colspan=\"2\" valign=\"top\" headers=\"h\">x</td></tr></table>",
       "<table border=\"0\" cellpadding=\"2\"><tbody><tr><td colspan=\"2\" valign=\"top\" headers=\"h\">x</td></tr>"
       "</tbody></table>"},
      {"Links ins Netz, an Adressen und Nummern",
       "<a href=\"https://firma.de/\">a</a><a href=\"mailto:a@b.de\">b</a><a href=\"tel:+49301234\">c</a>",
       "<a href=\"https://firma.de/\">a</a><a href=\"mailto:a@b.de\">b</a><a href=\"tel:+49301234\">c</a>"},
      {"Logo eingebettet, auch in Grossbuchstaben (Wert bleibt wie geschrieben)",
       "<img src=\"DATA:IMAGE/PNG;BASE64,iVBO\" alt=\"Logo\"><img src=\"cid:logo@firma\">",
       "<img src=\"DATA:IMAGE/PNG;BASE64,iVBO\" alt=\"Logo\"><img src=\"cid:logo@firma\">"},
      // A logo from the web stays: a signature is the user's own, and the views that show it load nothing unasked.
      {"Bild aus dem Netz", "<img src=\"https://firma.example/logo.png\"><img src=\"HTTP://firma.example/l.gif\">",
       "<img src=\"https://firma.example/logo.png\"><img src=\"HTTP://firma.example/l.gif\">"},
      {"Zitatmarke bleibt, andere data-Attribute gehen",
       "<div data-zarn-zitat=\"1\" data-x=\"y\" class=\"c\" id=\"i\">z</div>", "<div data-zarn-zitat=\"1\">z</div>"},
      {"Stil: nur erlaubte Eigenschaften", "<span style=\"color: red; position: absolute; FONT-SIZE:12px\">x</span>",
       "<span style=\"color: red; font-size: 12px\">x</span>"},
      {"font mit Farbe und Schrift", "<font color=\"#333\" face=\"Arial\" size=\"2\">x</font>",
       "<font color=\"#333\" face=\"Arial\" size=\"2\">x</font>"},
      {"Zeichen werden maskiert", "<p title='a\"b&lt;'>1 &lt; 2 &amp;&nbsp;3</p>",
       "<p title=\"a&quot;b&lt;\">1 &lt; 2 &amp;&nbsp;3</p>"},
      {"Zeilenumbruch am Anfang von pre bleibt", "<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
      {"Kaputtes Markup wird wohlgeformt", "<b><i>x</b>y", "<b><i>x</i></b><i>y</i>"},
      {"Unbekannte Elemente gehen, ihr Text bleibt", "<section><article>Text</article></section>", "Text"},
      {"Kommentare gehen", "a<!-- geheim -->b", "ab"},
  });
}

TEST(Htmlsicherheit, Angriffe) {
  pruefen({
      {"script mit Inhalt", "<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
      {"style mit Inhalt", "<style>body{display:none}</style>x", "x"},
      {"Ereignisattribute", "<img src=\"cid:x\" onerror=\"alert(1)\"><p onclick=\"x()\" onmouseover=y>t</p>",
       "<img src=\"cid:x\"><p>t</p>"},
      {"javascript: im Link", "<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
      {"javascript: gemischt geschrieben", "<a href=\"JaVaScRiPt:alert(1)\">x</a>", "<a>x</a>"},
      {"javascript: mit Tab, Umbruch und Steuerzeichen", "<a href=\"java\tscr\nipt:alert(1)\">x</a>", "<a>x</a>"},
      {"javascript: mit Entitaeten", "<a href=\"&#106;ava&#x09;script&colon;alert(1)\">x</a>", "<a>x</a>"},
      {"javascript: hinter Leer- und Steuerzeichen", "<a href=\" \x01javascript:alert(1)\">x</a>", "<a>x</a>"},
      {"vbscript", "<a href=\"vbscript:msgbox(1)\">x</a>", "<a>x</a>"},
      {"data:text/html im Link", "<a href=\"data:text/html;base64,PHNjcmlwdD4=\">x</a>", "<a>x</a>"},
      {"data:text/html mit Tab im Schema", "<a href=\"da&#9;ta:text/html,<script>alert(1)</script>\">x</a>",
       "<a>x</a>"},
      {"data:text/html als Bild", "<img src=\"data:text/html;base64,PHNjcmlwdD4=\">", "<img>"},
      {"SVG als data-Bild", "<img src=\"data:image/svg+xml;base64,PHN2Zz4=\">", "<img>"},
      {"Bild nicht Base64", "<img src=\"data:image/png,abc\">", "<img>"},
      {"Bild mit Leerzeichen davor", "<img src=\" data:image/png;base64,iVBO\">", "<img>"},
      {"Bild mit anderem Schema", "<img src=\"ftp://x.example/l.png\"><img src=\"mailto:a@b.de\">", "<img><img>"},
      {"Bild relativ", "<img src=\"logo.png\"><img src=\"//x.example/l.png\">", "<img><img>"},
      {"relativer Verweis", "<a href=\"/pfad\">x</a><a href=\"//evil.example/\">y</a>", "<a>x</a><a>y</a>"},
      {"ftp", "<a href=\"ftp://x.example/\">x</a>", "<a>x</a>"},
      {"cite gefiltert", "<blockquote cite=\"javascript:alert(1)\">z</blockquote>", "<blockquote>z</blockquote>"},
      {"cite erlaubt", "<blockquote cite=\"https://q.example/\">z</blockquote>",
       "<blockquote cite=\"https://q.example/\">z</blockquote>"},
      {"SVG mit Skript", "<svg><script>alert(1)</script><a xlink:href=\"javascript:alert(1)\">k</a></svg>", "k"},
      {"SVG-Ereignis", "<svg onload=\"alert(1)\"><circle r=\"1\"></circle></svg>x", "x"},
      {"MathML-Trick", "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>", "<table></table>"},
      {"Ausbruch aus SVG-style", "<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">", "<p></p>"},
      {"CSS url(", "<p style=\"background: url(https://t.example/x)\">x</p>", "<p>x</p>"},
      {"CSS url( mit Entitaet", "<p style=\"background: &#117;rl(x)\">x</p>", "<p>x</p>"},
      {"CSS expression(", "<p style=\"width: expression(alert(1))\">x</p>", "<p>x</p>"},
      {"CSS-Escape", "<p style=\"color: \\72 ed\">x</p>", "<p>x</p>"},
      {"CSS-Kommentar", "<p style=\"color: red/**/\">x</p>", "<p>x</p>"},
      {"CSS at-Regel", "<p style=\"@import 'x'\">x</p>", "<p>x</p>"},
      {"Stil ohne erlaubte Eigenschaft", "<p style=\"position: fixed\">x</p>", "<p>x</p>"},
      // A line break ends a CSS string: what follows the next semicolon is a declaration of its own.
      {"CSS-Zeichenkette endet am Zeilenumbruch", "<p style=\"color: 'x\n; position: fixed; top: 0\">x</p>",
       "<p>x</p>"},
      {"CSS-Zeichenkette mit CR, danach erlaubt", "<p style='color: \"x\r; position: fixed; font-size: 9px'>x</p>",
       "<p style=\"font-size: 9px\">x</p>"},
      {"CSS-Zeichenkette mit Seitenvorschub", "<p style=\"font-family: 'a\f; position: fixed\">x</p>", "<p>x</p>"},
      {"Bild ueber image-set hinter Zeilenumbruch",
       "<p style='color: \"x\n; background-image: image-set(\"https://t.example/p.png\" 1x)'>x</p>", "<p>x</p>"},
      {"Anfuehrungszeichen ohne Umbruch bleiben", "<p style=\"font-family: 'Segoe UI', Arial; color: red\">x</p>",
       "<p style=\"font-family: 'Segoe UI', Arial; color: red\">x</p>"},
      {"base", "<base href=\"https://evil.example/\"><a href=\"https://a.example/\">x</a>",
       "<a href=\"https://a.example/\">x</a>"},
      {"form", "<form action=\"https://evil.example/\"><input name=\"p\"><button>Los</button></form>", "Los"},
      {"meta refresh", "<meta http-equiv=\"refresh\" content=\"0;url=https://evil.example/\">x", "x"},
      {"iframe", "<iframe src=\"https://evil.example/\"></iframe>x", "x"},
      {"iframe-Inhalt bleibt Text", "<iframe><img src=x onerror=alert(1)></iframe>",
       "&lt;img src=x onerror=alert(1)&gt;"},
      {"noscript-Inhalt", "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
       "<p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p>"},
      {"textarea", "<textarea></textarea><script>alert(1)</script></textarea>", ""},
      {"object und embed", "<object data=\"x.swf\"></object><embed src=\"x.swf\">", ""},
      {"target und rel bleiben weg", "<a href=\"https://a.example/\" target=\"_blank\" rel=\"opener\">x</a>",
       "<a href=\"https://a.example/\">x</a>"},
  });
}

TEST(Htmlsicherheit, TiefVerschachteltOhneStapelueberlauf) {
  std::string html;
  for (std::size_t i = 0; i < kHoechstTags; ++i) html += "<div>";
  html += "x";
  const auto aus = bereinigen(html);
  EXPECT_NE(aus.find("x"), std::string::npos);
  EXPECT_TRUE(aus.starts_with("<div><div>"));
}

std::size_t anzahl(std::string_view text, std::string_view teil) {
  std::size_t n = 0;
  for (auto pos = text.find(teil); pos != std::string_view::npos; pos = text.find(teil, pos + teil.size())) ++n;
  return n;
}

std::string mal(std::string_view teil, std::size_t n) {
  std::string s;
  s.reserve(teil.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += teil;
  return s;
}

// Markup whose parse would overflow the stack (gumbo frees its tree recursively), take time growing with the square
// of the nesting, or copy formatting elements without end: the cleaner reads it only up to its limits, says that it
// cut, and keeps what came before.
TEST(Htmlsicherheit, FeindlicheVerschachtelungWirdGekuerzt) {
  // Blocks, and as many distinct formatting elements of 8 KB as may be open, copied anew after each closed block.
  const auto bloecke = (kHoechstTags - kHoechstFormatierung) / 2;
  std::string klone = mal("<div>", bloecke);
  for (std::size_t i = 0; i < kHoechstFormatierung; ++i) {
    klone += "<b title=\"" + std::string(8000, 'a') + std::to_string(i) + "\">";
  }
  klone += mal("</div>x", bloecke);
  struct Fall {
    const char* name;
    std::string ein;
    const char* element;
    std::size_t elemente;  // how often the element comes out
    std::size_t zeichen;   // how many "x" come out
  };
  const Fall faelle[] = {
      {"300000 verschachtelte b", mal("<b>", 300'000), "<b>", kHoechstFormatierung, 0},
      {"199999 verschachtelte div", mal("<div>", 199'999) + "xxxxx", "<div>", kHoechstTags, 0},
      {"viel Text hinter vielen offenen Tags", mal("<span>", 2000) + std::string(500'000, 'x'), "<span>", 2000,
       kHoechstArbeit / 2000},
      {"plaintext macht alles zu Text", mal("<span>", 1000) + "<plaintext><a" + std::string(500'000, 'x') + ">",
       "<span>", 1000, kHoechstArbeit / 1001 - 2},
      {"Formatierungen ohne Ende neu geoeffnet", klone, "<b", 0, 0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    ASSERT_LE(f.ein.size(), 1'000'000u);
    const auto b = bereinigen_mit_befund(f.ein);
    EXPECT_TRUE(b.gekuerzt);
    EXPECT_EQ(anzahl(b.html, f.element), f.elemente);
    EXPECT_EQ(anzahl(b.html, "x"), f.zeichen);
  }
  // Within the limits nothing is cut.
  const auto ganz = bereinigen_mit_befund(mal("<b>", kHoechstFormatierung) +
                                          mal("<span>", 1999 - kHoechstFormatierung) + std::string(50'000, 'x'));
  EXPECT_FALSE(ganz.gekuerzt);
  EXPECT_EQ(anzahl(ganz.html, "x"), 50'000u);
  // Formatting elements closed again do not count as open.
  EXPECT_FALSE(bereinigen_mit_befund(mal("<b>x</b>", 999)).gekuerzt);
  EXPECT_FALSE(bereinigen_mit_befund("<p>Gr&uuml;&szlig;e</p>").gekuerzt);
}

}  // namespace
}  // namespace korbel_app::htmlsicherheit
