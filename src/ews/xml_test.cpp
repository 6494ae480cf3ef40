#include "ews/xml.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "basis/unicode.hpp"
#include "ews/ews_test_umgebung.hpp"

namespace {

using korbel_ews::xml::Grenzen;
using korbel_ews::xml::Knoten;
using korbel_ews::xml::lesen;
using Attr = std::vector<korbel_ews::xml::Attribut>;

Attr attribute(const Knoten& k) { return Attr(k.attribute().begin(), k.attribute().end()); }

std::string verschachtelt(int tiefe, std::string_view innen = "") {
  std::string s;
  for (int i = 0; i < tiefe; ++i) s += "<e" + std::to_string(i) + ">";
  s += innen;
  for (int i = tiefe - 1; i >= 0; --i) s += "</e" + std::to_string(i) + ">";
  return s;
}

TEST(XmlLesen, RefusesOnlyTextsWithoutElementsAndTooDeepNesting) {
  EXPECT_EQ(lesen("").error(), "kein Element im Dokument");
  EXPECT_EQ(lesen("<?xml version=\"1.0\"?><!-- nur ein Kommentar -->").error(), "kein Element im Dokument");
  EXPECT_EQ(lesen("nur Text & mehr").error(), "kein Element im Dokument");

  EXPECT_TRUE(lesen(verschachtelt(128)).has_value());
  EXPECT_TRUE(lesen(verschachtelt(128, "<t:leer/>")).has_value());
  EXPECT_EQ(lesen(verschachtelt(128, "<t:zuviel>")).error(), "tiefer als 128 Ebenen verschachtelt (bei <zuviel>)");
  // Without closing tags, garbage of any depth is refused instead of exhausting the stack.
  std::string tief;
  for (int i = 0; i < 100'000; ++i) tief += "<a>";
  EXPECT_EQ(lesen(tief).error(), "tiefer als 128 Ebenen verschachtelt (bei <a>)");
}

TEST(XmlLesen, ClosingTagsCloseTheInnermostWhateverTheirName) {
  auto a = lesen("<a><b></c></a>");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->name(), "a");
  ASSERT_EQ(a->kinder().size(), 1u);
  EXPECT_EQ(a->kinder()[0].name(), "b");
  EXPECT_TRUE(a->kinder()[0].kinder().empty());
}

TEST(XmlLesen, TruncatedAndUnterminatedInputReadsAsFarAsItGoes) {
  struct Fall {
    std::string eingabe;
    std::string wurzel;
    std::string text;  // text of the root's first child, or of the root when it has none
  };
  const std::vector<Fall> faelle = {
      {"<a><b>Text", "a", "Text"},
      {"<a>x<!-- nie zu", "a", "x"},
      {"<a>x<![CDATA[roh", "a", "xroh"},
      {"<a>x<?pi", "a", "x"},
      {"<a>x<!DOCTYPE", "a", "x"},
      {"<a>x</a", "a", "x"},
      {"<a b=\"offen", "a", ""},
      {"<a", "a", ""},
      {"<a/><b>zweite Wurzel</b>", "a", ""},
      {"<a></a><b/>", "a", ""},
      {"</stray><a>t</a>", "a", "t"},
      {"<", "", ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.eingabe);
    auto k = lesen(f.eingabe);
    ASSERT_TRUE(k.has_value()) << k.error();
    EXPECT_EQ(k->name(), f.wurzel);
    const Knoten& traeger = k->kinder().empty() ? *k : k->kinder()[0];
    EXPECT_EQ(traeger.text(), f.text);
  }
  EXPECT_EQ(*lesen("<a b=\"offen").value().attr("b"), "offen");
}

TEST(XmlLesen, DropsPrefixesAndNamespaceDeclarations) {
  auto k = lesen(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<m:GetItemResponseMessage xmlns=\"urn:x\" xmlnsX=\"weg\" xmln=\"bleibt\" ResponseClass=\"Success\">"
      "<t:ItemId Id=\"AAk=\" ChangeKey=\"CQA&amp;\"/></m:GetItemResponseMessage></s:Body></s:Envelope>");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->name(), "Envelope");
  EXPECT_TRUE(k->attribute().empty());
  const Knoten* meldung = k->erster("GetItemResponseMessage");
  ASSERT_NE(meldung, nullptr);
  EXPECT_EQ(attribute(*meldung), (Attr{{"xmln", "bleibt"}, {"ResponseClass", "Success"}}));
  const Knoten* id = meldung->kind("ItemId");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(attribute(*id), (Attr{{"Id", "AAk="}, {"ChangeKey", "CQA&"}}));
  EXPECT_EQ(lesen("<a:b:c/>")->name(), "c");
}

TEST(XmlLesen, AttributeSyntaxAsWrittenBySloppyServers) {
  auto k = lesen("<a leer c='1' d = \"2\" e=f t:x=\"p\" =\"ohne Namen\">");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(attribute(*k), (Attr{{"leer", ""}, {"c", "1"}, {"d", "2"}, {"e", ""}, {"f", ""}, {"t:x", "p"}}));
  EXPECT_EQ(*k->attr("t:x"), "p");
  EXPECT_EQ(k->attr("x"), nullptr);
  // A slash anywhere in the tag makes it self-closing.
  auto s = lesen("<r><a href=x/y><b/></r>");
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->kinder().size(), 2u);
  EXPECT_EQ(s->kinder()[1].name(), "b");
}

TEST(XmlLesen, TextCollectsAllDirectCharacterDataUntrimmed) {
  auto k = lesen("<a>\n  <b>eins</b>\n  zwei<![CDATA[<c>&amp;]]>\n</a>");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->text(), "\n  \n  zwei<c>&amp;\n");
  EXPECT_EQ(*k->text_von("b"), "eins");
  EXPECT_EQ(k->text_von("c"), nullptr);
}

TEST(XmlLesen, EntityAndCharacterReferences) {
  struct Fall {
    std::string roh;
    std::string erwartet;
  };
  const std::vector<Fall> faelle = {
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&#65;&#x41;&#X41;&#+65;&#x+41;", "AAAAA"},
      {"&#x20AC;&#128512;", "€😀"},
      {"&nbsp;", "&nbsp;"},
      {"a & b", "a & b"},
      {"&", "&"},
      {"&amp", "&amp"},
      {"&;", "&;"},
      {"&#;&#x;&#+;", "&#;&#x;&#+;"},
      {"&abcdefghijk;", "&abcdefghijk;"},    // 11 characters: looked at, unknown
      {"&abcdefghijkl;", "&abcdefghijkl;"},  // 12 characters: too long
      {"&#xD800;&#x110000;&#4294967296;&#-1;&#1a;", "&#xD800;&#x110000;&#4294967296;&#-1;&#1a;"},
      {"&&lt;", "&<"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.roh);
    std::string ziel = "vorher|";
    korbel_ews::xml::entschluesseln_in(f.roh, ziel);
    EXPECT_EQ(ziel, "vorher|" + f.erwartet);
    auto k = lesen("<a x=\"" + f.roh + "\">" + f.roh + "</a>");
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->text(), f.erwartet);
    EXPECT_EQ(*k->attr("x"), f.erwartet);
  }
}

TEST(XmlLesen, AccessorsWalkInDocumentOrder) {
  auto k = lesen("<w><x id=\"1\"><x id=\"2\"/></x><y/><x id=\"3\"><z><x id=\"4\"/></z></x></w>");
  ASSERT_TRUE(k.has_value());
  ASSERT_EQ(k->alle("x").size(), 2u);
  EXPECT_EQ(*k->alle("x")[1]->attr("id"), "3");
  EXPECT_EQ(*k->kind("x")->attr("id"), "1");
  EXPECT_EQ(k->kind("z"), nullptr);
  EXPECT_EQ(k->erster("w"), &*k);
  EXPECT_EQ(*k->erster("x")->attr("id"), "1");
  EXPECT_EQ(k->erster("fehlt"), nullptr);
  std::vector<const Knoten*> liste;
  k->suche_in("x", liste);
  std::string ids;
  for (const Knoten* x : liste) ids += *x->attr("id");
  EXPECT_EQ(ids, "1234");
}

// The tree as text: name, attributes, text in brackets, then the children in braces.
std::string abbild(const Knoten& k) {
  std::string s(k.name());
  for (const auto& [n, w] : k.attribute()) fmt::format_to(std::back_inserter(s), " {}={}", n, w);
  fmt::format_to(std::back_inserter(s), "[{}]", k.text());
  if (!k.kinder().empty()) {
    s += "{";
    for (const Knoten& kind : k.kinder()) s += abbild(kind) + ";";
    s += "}";
  }
  return s;
}

TEST(XmlLesen, EveryElementKeepsItsOwnChildrenAttributesAndText) {
  auto k = lesen(
      "<r a=\"1\">vor<x b=\"2\" c=\"3\">in x<y/>nach y</x>mitte<z d=\"4\"/><x><![CDATA[<roh>]]><w><v e=\"5\"/>"
      "</w></x></q>ende</r><danach f=\"6\"/>");
  ASSERT_TRUE(k.has_value()) << k.error();
  EXPECT_EQ(abbild(*k), "r a=1[vormitte]{x b=2 c=3[in xnach y]{y[];};z d=4[];x[<roh>]{w[]{v e=5[];};};}");
}

// Texts that stand in the answer as they are and texts that had to be decoded or joined from several runs (around
// children, next to CDATA, up to the end of an unfinished text) side by side in one document.
TEST(XmlLesen, PlainDecodedAndJoinedTextsSideBySide) {
  struct Fall {
    std::string eingabe;
    std::string abbild;
  };
  const std::vector<Fall> faelle = {
      {"<a x=\"1\" y=\"&amp;\" z='a&lt;b' w=\"\">eins&amp;<b v=\"&#65;\">zwei</b>drei<c>vier</c></a>",
       "a x=1 y=& z=a<b w=[eins&drei]{b v=A[zwei];c[vier];}"},
      {"<a>1<b>2<c>3&lt;</c>4</b>5</a>", "a[15]{b[24]{c[3<];};}"},
      {"<a><![CDATA[x]]><![CDATA[]]>y&gt;<b><![CDATA[&amp;]]></b><c><![CDATA[]]></c></a>", "a[xy>]{b[&amp;];c[];}"},
      {"<a>&lt;<b>x</b></a>", "a[<]{b[x];}"},
      {"<a>x<b>y&amp;<c/>z", "a[x]{b[y&z]{c[];};}"},
      {"<a>t</a>&amp;<b>x</b>", "a[t]"},
      {"<p:a p:q=\"&quot;\" r=\"s\">&#x20AC;</p:a>", "a p:q=\" r=s[€]"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.eingabe);
    auto k = lesen(f.eingabe);
    ASSERT_TRUE(k.has_value()) << k.error();
    EXPECT_EQ(abbild(*k), f.abbild);
    // Handed over instead of copied.
    auto uebergeben = lesen(std::string(f.eingabe));
    ASSERT_TRUE(uebergeben.has_value()) << uebergeben.error();
    EXPECT_EQ(abbild(*uebergeben), f.abbild);
  }
  // A child without text has an empty text, which is not the same as no child.
  auto k = lesen("<a><b/></a>");
  ASSERT_TRUE(k.has_value());
  ASSERT_NE(k->text_von("b"), nullptr);
  EXPECT_TRUE(k->text_von("b")->empty());
  // An empty tree answers like an element without anything.
  const korbel_ews::xml::Baum leer;
  EXPECT_EQ(abbild(leer), "[]");
  EXPECT_EQ(leer.attr("x"), nullptr);
  EXPECT_EQ(leer.text_von("x"), nullptr);
  EXPECT_EQ(leer.erster("x"), nullptr);
}

TEST(XmlLesen, RefusesMoreElementsOrAttributesThanTheCaps) {
  std::string tausend_eins = "<a>";
  for (int i = 0; i < 1000; ++i) tausend_eins += "<b/>";
  tausend_eins += "</a>";
  struct Fall {
    std::string text;
    Grenzen grenzen;
    std::string fehler;  // empty: it reads
  };
  const std::vector<Fall> faelle = {
      {"<a><b/><c>t</c></a>", {.elemente = 3, .attribute = 0}, ""},
      {"<a><b/><c>t</c></a>", {.elemente = 2, .attribute = 0}, "mehr als 2 Elemente"},
      {"<a x='1'><b y='2' z='3'/></a>", {.elemente = 2, .attribute = 3}, ""},
      {"<a x='1'><b y='2' z='3'/></a>", {.elemente = 2, .attribute = 2}, "mehr als 2 Attribute"},
      // Namespace declarations are dropped and cost nothing; elements after the root are dropped too.
      {"<a xmlns='u' xmlns:t='v' b='1'/><c d='2'/><e/>", {.elemente = 1, .attribute = 1}, ""},
      {tausend_eins, {.elemente = 1001, .attribute = 0}, ""},
      {tausend_eins, {.elemente = 1000, .attribute = 0}, "mehr als 1.000 Elemente"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text.substr(0, 60));
    auto k = lesen(f.text, f.grenzen);
    if (f.fehler.empty()) {
      EXPECT_TRUE(k.has_value()) << k.error();
    } else {
      ASSERT_FALSE(k.has_value());
      EXPECT_EQ(k.error(), f.fehler);
    }
  }
}

TEST(XmlLesen, APartKeepsItsDocumentAfterTheRootIsGone) {
  korbel_ews::xml::Baum teil;
  {
    auto k = lesen("<a><b><c x=\"1\">tief</c></b></a>");
    ASSERT_TRUE(k.has_value());
    teil = k->teil(*k->kind("b"));
  }
  EXPECT_EQ(abbild(teil), "b[]{c x=1[tief];}");
  // Also with texts and values that were decoded or joined, which live in another part of the document.
  {
    auto k = lesen("<a><b y=\"&lt;\">vor<c x=\"&amp;\">t&amp;</c>nach</b></a>");
    ASSERT_TRUE(k.has_value());
    teil = k->teil(*k->kind("b"));
  }
  EXPECT_EQ(abbild(teil), "b y=<[vornach]{c x=&[t&];}");
}

// Answers far larger in elements than in bytes, served by the fake server through the real transport: refused with
// the reader's reason before a tree is built, the fault text of a refused 500 taken from the body's first words.
TEST(XmlAntworten, HostileAnswersThroughTheTransport) {
  using korbel_testing::Stoerung;
  namespace kb = korbel_core::backend;
  const auto umschlag = [](std::string_view innen) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/"
           "envelope/\"><s:Body>" +
           std::string(innen) + "</s:Body></s:Envelope>";
  };
  std::string geschwister;
  for (int i = 0; i < 1'000'000; ++i) geschwister += "<t:X/>";
  std::string attribute = "<m:SyncFolderItemsResponseMessage";
  for (int i = 0; i < 1'000'001; ++i) attribute += " a=\"\"";
  attribute += "/>";
  // Bodies without runs of white space, so that their words joined by blanks are the bodies themselves.
  const std::string fehler500 = umschlag("<s:Fault><faultstring>F</faultstring></s:Fault>" + geschwister);
  std::string woerter;
  for (int i = 0; i < 2'000'000; ++i) woerter += "a ";
  const auto ausgezogen = [](std::string_view rumpf) {
    return "Abgleich (SyncFolderItems): Der Server meldet einen internen Fehler, schickt aber keinen SOAP-Fehler "
           "mit. Er antwortete: " +
           std::string(korbel_basis::unicode::erste_skalare(rumpf, 200)) + " …";
  };

  struct Fall {
    std::string name;
    Stoerung antwort;
    korbel_core::error::Error erwartet;
  };
  const std::vector<Fall> faelle = {
      {"eine Million Geschwister in Umschlag und Rumpf", Stoerung::roh_antwort(200, umschlag(geschwister)),
       korbel_core::error::Error::protocol(
           "Abgleich (SyncFolderItems): unlesbare Antwort (mehr als 1.000.000 Elemente)")},
      {"eine Million und ein Attribut", Stoerung::roh_antwort(200, umschlag(attribute)),
       korbel_core::error::Error::protocol(
           "Abgleich (SyncFolderItems): unlesbare Antwort (mehr als 1.000.000 Attribute)")},
      {"Fehler 500 voller Elemente", Stoerung::roh_antwort(500, fehler500),
       korbel_core::error::Error::server(500, ausgezogen(fehler500))},
      {"Fehler 500 aus Millionen Woertern", Stoerung::roh_antwort(500, woerter),
       korbel_core::error::Error::server(500, ausgezogen(woerter))},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    korbel_ews::backend::test::Umgebung u;
    // Every answer: one too large to read is asked for again with fewer changes.
    u.server.einspeisen("SyncFolderItems", f.antwort, 1'000);
    auto r = u.backend->sync(korbel_core::ids::CollectionId(u.ordner("inbox")), kb::SyncOptions{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), f.erwartet) << r.error().text();
  }
}

TEST(XmlLesen, ArbitraryBytesNeverCrash) {
  const std::string_view bausteine[] = {"<",     ">",    "/",    "!",        "?",  "--",  "<![CDATA[", "]]>", "&",
                                        ";",     "#x",   "&#",   "\"",       "'",  "=",   " ",         ":",   "a",
                                        "xmlns", "\xFF", "\xC3", "\xE2\x82", "</", "<a>", "&amp;",     "\0"};
  std::mt19937 zufall(42);
  std::uniform_int_distribution<std::size_t> wahl(0, std::size(bausteine) - 1);
  std::uniform_int_distribution<int> laenge(0, 200);
  for (int runde = 0; runde < 3000; ++runde) {
    std::string s;
    for (int i = laenge(zufall); i > 0; --i) s += bausteine[wahl(zufall)];
    auto k = lesen(s);
    if (k) {
      std::vector<const Knoten*> liste;
      k->suche_in("a", liste);
    }
  }
}

TEST(XmlGeschuetzt, EscapesTheFiveAndLeavesOutWhatXmlForbids) {
  struct Fall {
    std::string eingabe;
    std::string erwartet;
  };
  const std::vector<Fall> faelle = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"Grüße € 😀 \x7F", "Grüße € 😀 \x7F"},
      {"Tab\tLF\nCR\r", "Tab\tLF\nCR\r"},
      {std::string("a\0b\x01\x08\x0B\x0C\x1F"
                   "c",
                   9),
       "abc"},
      {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},  // U+FFFE, U+FFFF
      {"kaputt\xFF|\xC3", "kaputt\xEF\xBF\xBD|\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate is ill-formed
      {"", ""},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(korbel_ews::xml::geschuetzt(f.eingabe), f.erwartet);
  }
}

TEST(XmlGeschuetzt, EscapedTextReadsBackUnchanged) {
  const std::string werte[] = {"<t:ItemId Id=\"x\"/> & 'mehr'", "&amp;&lt;", "Zeile\nzwei", "]]>", "ä&#65;"};
  for (const auto& w : werte) {
    const std::string g = korbel_ews::xml::geschuetzt(w);
    auto k = lesen("<a b=\"" + g + "\" c='" + g + "'>" + g + "</a>");
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->text(), w);
    EXPECT_EQ(*k->attr("b"), w);
    EXPECT_EQ(*k->attr("c"), w);
  }
}

}  // namespace
