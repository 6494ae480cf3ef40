#include "app/mime.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/mime_gmime_test.hpp"

namespace korbel_app::mime {
namespace {

using testhilfe::mit_gmime_lesen;
using testhilfe::zeilenfehler;

const std::string kToken = "zarn-1700000000000-42-7";
const std::string kDatum = "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n";

std::string bauen(std::vector<std::string> an, std::string betreff, std::string text, std::optional<std::string> html,
                  std::vector<NeuerAnhang> anhaenge = {}, std::vector<std::string> cc = {},
                  std::vector<std::string> bcc = {}) {
  const std::optional<std::string_view> h = html ? std::optional<std::string_view>(*html) : std::nullopt;
  return nachricht("ich@firma.de", an, cc, bcc, betreff, text, anhaenge, h, 1700000000000, kToken);
}

TEST(Mime, GoldeneBytes) {
  struct Fall {
    const char* name;
    std::string mime;
    std::string erwartet;
  };
  const std::string kopf_an_b = "From: ich@firma.de\r\nTo: b@x.de\r\nSubject: Hallo\r\n" + kDatum + "Message-ID: <" +
                                kToken + "@korbel>\r\nMIME-Version: 1.0\r\n";
  const std::vector<Fall> faelle = {
      {"nur Text", bauen({"b@x.de"}, "Hallo", "Zeile 1\nZeile 2", std::nullopt),
       kopf_an_b + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                   "Zeile 1\r\nZeile 2\r\n"},
      {"Text und HTML", bauen({"b@x.de"}, "Hallo", "Hi\n", std::string("<p>Hi</p>")),
       kopf_an_b + "Content-Type: multipart/alternative; boundary=\"grenze-" + kToken + "-alt\"\r\n\r\n--grenze-" +
           kToken +
           "-alt\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nHi\r\n\r\n"
           "--grenze-" +
           kToken +
           "-alt\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n<p>Hi</p>\r\n"
           "--grenze-" +
           kToken + "-alt--\r\n"},
      {"Entwurf ohne Empfaenger, Umlaute, Kopie, Anhang",
       bauen({}, "Grüße", "", std::nullopt, {{"a\"b.txt", "text/plain", "ABC"}}, {"c@x.de", "d@x.de"}, {"e@x.de"}),
       "From: ich@firma.de\r\nTo: \r\nCc: c@x.de, d@x.de\r\nBcc: e@x.de\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n" +
           kDatum + "Message-ID: <" + kToken +
           "@korbel>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"grenze-" + kToken +
           "-misch\"\r\n\r\n--grenze-" + kToken +
           "-misch\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\r\n"
           "--grenze-" +
           kToken +
           "-misch\r\nContent-Type: text/plain; name=\"a_b.txt\"\r\nContent-Disposition: attachment; "
           "filename=\"a_b.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--grenze-" +
           kToken + "-misch--\r\n"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(f.mime, f.erwartet) << f.name;
    EXPECT_EQ(zeilenfehler(f.mime), "") << f.name;
    EXPECT_TRUE(mit_gmime_lesen(f.mime).lesbar) << f.name;
  }
}

TEST(Mime, GMimeLiestAllesZurueck) {
  std::string png = "\x89PNG\r\n\x1a\n";
  png += std::string(300, '\x01');
  const std::string gif = "GIF89a-bild";
  const std::string html = "<p>Hallo <img src=\"data:image/png;base64," + b64(png) +
                           "\"> und <img src='data:image/gif;base64," + b64(gif) +
                           "'> <img src=\"https://x/y.png\"></p>";
  std::string pdf(100000, '\0');
  for (std::size_t i = 0; i < pdf.size(); ++i) pdf[i] = static_cast<char>(i * 7);
  const auto mime = bauen({"b@x.de", "c@y.org"}, "Angebot für Müller & Söhne — Stand März", "Hallo\nWelt", html,
                          {{"Preisliste März.pdf", "application/pdf", pdf}, {"leer.txt", "text/plain", ""}}, {"k@x.de"},
                          {"geheim@z.de"});
  EXPECT_EQ(zeilenfehler(mime), "");
  const auto g = mit_gmime_lesen(mime);
  ASSERT_TRUE(g.lesbar);
  EXPECT_EQ(g.von, "ich@firma.de");
  EXPECT_EQ(g.an, (std::vector<std::string>{"b@x.de", "c@y.org"}));
  EXPECT_EQ(g.cc, std::vector<std::string>{"k@x.de"});
  EXPECT_EQ(g.bcc, std::vector<std::string>{"geheim@z.de"});
  EXPECT_EQ(g.betreff, "Angebot für Müller & Söhne — Stand März");
  EXPECT_EQ(g.message_id, kToken + "@korbel");
  ASSERT_EQ(g.teile.size(), 6u);
  EXPECT_EQ(g.teile[0].art, "text/plain");
  EXPECT_EQ(g.teile[0].daten, "Hallo\nWelt");  // the last CRLF belongs to the boundary
  EXPECT_EQ(g.teile[1].art, "text/html");
  EXPECT_NE(g.teile[1].daten.find("src=\"cid:bild1-" + kToken + "@korbel\""), std::string::npos);
  EXPECT_NE(g.teile[1].daten.find("src='cid:bild2-" + kToken + "@korbel'"), std::string::npos);
  EXPECT_NE(g.teile[1].daten.find("src=\"https://x/y.png\""), std::string::npos);
  EXPECT_EQ(g.teile[2].art, "image/png");
  EXPECT_EQ(g.teile[2].cid, "bild1-" + kToken + "@korbel");
  EXPECT_EQ(g.teile[2].dateiname, "bild1.png");
  EXPECT_EQ(g.teile[2].daten, png);
  EXPECT_EQ(g.teile[3].dateiname, "bild2.gif");
  EXPECT_EQ(g.teile[3].daten, gif);
  EXPECT_EQ(g.teile[4].art, "application/pdf");
  EXPECT_EQ(g.teile[4].dateiname, "Preisliste März.pdf");
  EXPECT_EQ(g.teile[4].daten, pdf);
  EXPECT_EQ(g.teile[5].dateiname, "leer.txt");
  EXPECT_EQ(g.teile[5].daten, "");
}

TEST(Mime, LangeZeilenUndKoepfeBleibenInDenGrenzen) {
  // A 70-character name repeated gives a file name and a subject far beyond one line; umlauts at every position
  // of an encoded word's cut; a body line of 5000 characters and a lone CR; many recipients.
  std::string lang;
  for (int i = 0; i < 12; ++i) lang += "Übersicht über die Zahlen ä ";
  std::string ascii_lauf(950, 'x');
  std::vector<std::string> an;
  for (int i = 0; i < 60; ++i) an.push_back("empfaenger" + std::to_string(i) + "@beispiel.de");
  const std::string text = std::string(5000, 'a') + "\nmit\reinzelnem CR\n=Gleich am Anfang ";
  const std::string html = "<p>" + std::string(3000, 'h') + "</p>";
  const auto mime = bauen(an, lang + ascii_lauf, text, html, {{lang + ".txt", "text/plain", "x"}});
  EXPECT_EQ(zeilenfehler(mime), "");
  const auto g = mit_gmime_lesen(mime);
  ASSERT_TRUE(g.lesbar);
  EXPECT_EQ(g.an, an);
  EXPECT_EQ(g.betreff, lang + ascii_lauf);
  ASSERT_EQ(g.teile.size(), 3u);
  EXPECT_EQ(g.teile[0].daten, std::string(5000, 'a') + "\nmit\reinzelnem CR\n=Gleich am Anfang ");
  EXPECT_EQ(g.teile[1].daten, html);
  EXPECT_EQ(g.teile[2].dateiname, lang + ".txt");
  EXPECT_NE(mime.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos);
  // Every encoded word is at most 75 characters and decodes to whole characters on its own.
  std::size_t pos = 0;
  while ((pos = mime.find("=?UTF-8?B?", pos)) != std::string::npos) {
    const auto ende = mime.find("?=", pos + 10);
    ASSERT_NE(ende, std::string::npos);
    EXPECT_LE(ende + 2 - pos, 75u);
    EXPECT_TRUE(b64_dekodieren(mime.substr(pos + 10, ende - pos - 10)));
    pos = ende;
  }
  // The outbox view reads the folded headers and the quoted-printable body back.
  EXPECT_EQ(kopf_feld(mime, "subject"), lang + ascii_lauf);
  std::string alle_an;
  for (const auto& a : an) alle_an += (alle_an.empty() ? "" : ", ") + a;
  EXPECT_EQ(kopf_feld(mime, "To"), alle_an);
  EXPECT_EQ(rumpf_text(mime).substr(0, 5), "aaaaa");
}

TEST(Mime, KopfzeileDateinameUndArt) {
  EXPECT_EQ(kopfzeile("Hallo"), "Hallo");
  EXPECT_EQ(kopfzeile("Grüße"), "=?UTF-8?B?R3LDvMOfZQ==?=");
  EXPECT_EQ(kopfzeile("a\r\nb\tc\x7f"), "a  b c ");
  EXPECT_EQ(kopfzeile("a\xc2\x85z"), "a z");
  EXPECT_EQ(dateiname("a\"b\\c"), "a_b_c");
  EXPECT_EQ(mime_art("image/png"), "image/png");
  for (const char* schlecht : {"png", "image/p\"ng", "bild/ä", "text/plain\r\nX: y"}) {
    EXPECT_EQ(mime_art(schlecht), "application/octet-stream") << schlecht;
  }
}

TEST(Mime, BilderAusbetten) {
  const std::string bild = "data:image/png;base64," + b64("PNGDATEN");
  struct Fall {
    std::string html;
    std::size_t bilder;
    std::string erwartet;
  };
  const std::vector<Fall> faelle = {
      {"<img src=\"" + bild + "\">", 1, "<img src=\"cid:bild1-T@korbel\">"},
      {"<img src='" + bild + "'>", 1, "<img src='cid:bild1-T@korbel'>"},
      {"<img src=\"data:image/png;base64,@@@\">", 0, "<img src=\"data:image/png;base64,@@@\">"},
      {"<img src=\"data:text/plain;base64,QUJD\">", 0, "<img src=\"data:text/plain;base64,QUJD\">"},
      {"<img src=data:image/png;base64,QUJD>", 0, "<img src=data:image/png;base64,QUJD>"},
      {"<img src=\"offen", 0, "<img src=\"offen"},
      {"<img src=\"data:image/png;base64,QU\n JD\">", 1, "<img src=\"cid:bild1-T@korbel\">"},
  };
  for (const auto& f : faelle) {
    auto [html, bilder] = bilder_ausbetten(f.html, "T");
    EXPECT_EQ(html, f.erwartet) << f.html;
    EXPECT_EQ(bilder.size(), f.bilder) << f.html;
  }
  auto [html, bilder] = bilder_ausbetten("<img src=\"data:image/bmp;base64,QUJD\">", "T");
  ASSERT_EQ(bilder.size(), 1u);
  EXPECT_EQ(bilder[0], (Eingebettet{"bild1-T@korbel", "bild1.img", "image/bmp", "ABC"}));
}

TEST(Mime, Base64) {
  EXPECT_EQ(b64_zeilen(std::string(57, 'x')).size(), 78u);
  EXPECT_EQ(b64_zeilen(std::string(58, 'x')), b64(std::string(57, 'x')) + "\r\n" + "eA==\r\n");
  EXPECT_EQ(b64_zeilen(""), "");
  for (const char* gut : {"QQ", "QQ==", "QR=="}) EXPECT_EQ(b64_dekodieren(gut), "A") << gut;
  EXPECT_EQ(b64_dekodieren(""), "");
  for (const char* schlecht : {"QQ=", "Q", "QQ===", "=", "==", "QQ Q", "Q=Q=", "QQ\n", "QUJD*UJD", "QUJDQU\x80"}) {
    EXPECT_FALSE(b64_dekodieren(schlecht)) << schlecht;
  }
  // Every byte value at every place of a group of three, with and without padding.
  std::string alle;
  for (int i = 0; i < 256 * 3; ++i) alle.push_back(static_cast<char>((i * 7 + i / 256) % 256));
  for (std::size_t laenge = 0; laenge <= alle.size(); laenge += laenge < 8 ? 1 : 97) {
    const auto text = b64(alle.substr(0, laenge));
    EXPECT_EQ(b64_dekodieren(text), alle.substr(0, laenge)) << laenge;
    EXPECT_EQ(b64_dekodieren(text.substr(0, text.find('='))), alle.substr(0, laenge)) << laenge;
  }
}

TEST(Mime, LeserFuerDenPostausgang) {
  const auto mime = bauen({"b@x.de"}, "Grüße", std::string(2500, 'z') + "\n\n  ", std::string("<p>x</p>"));
  EXPECT_EQ(kopf_feld(mime, "subject"), "Grüße");
  EXPECT_EQ(kopf_feld(mime, "TO"), "b@x.de");
  EXPECT_EQ(kopf_feld(mime, "Cc"), std::nullopt);
  EXPECT_EQ(kopf_feld("Subject: a\r\n\r\nX-Spaet: b\r\n", "X-Spaet"), std::nullopt);
  EXPECT_EQ(kopf_feld("Subject: \xff\r\n\r\n", "Subject"), std::nullopt);
  EXPECT_EQ(rumpf_text(mime), std::string(2000, 'z'));
  EXPECT_EQ(rumpf_text("Content-Type: text/html\r\n\r\n<p>"), "");
  EXPECT_EQ(rumpf_text("Subject: x\r\n\r\nZeile\r\nzwei  \r\n"), "Zeile\nzwei");
  EXPECT_EQ(lesbar("  =?UTF-8?B?w6Q=?= "), "ä");
  EXPECT_EQ(lesbar("=?UTF-8?B?/w==?="), "=?UTF-8?B?/w==?=");
}

// Multiparts nested as deep as the input allows: the reader looks 32 levels down and no further, so 100,000 levels
// (6.4 MB) neither overflow the stack nor scan the text once per level.
TEST(Mime, VerschachtelteTeileHabenEineGrenze) {
  const auto verschachtelt = [](int ebenen) {
    // No boundary is the beginning of another ("g1x", "g10x").
    const auto grenze = [](int i) { return "g" + std::to_string(i) + "x"; };
    std::string mime;
    for (int i = 0; i < ebenen; ++i) {
      mime += "Content-Type: multipart/mixed; boundary=" + grenze(i) + "\r\n\r\n--" + grenze(i) + "\r\n";
    }
    mime += "Content-Type: text/plain\r\n\r\nunten";
    for (int i = ebenen - 1; i >= 0; --i) mime += "\r\n--" + grenze(i) + "--";
    return mime;
  };
  EXPECT_EQ(rumpf_text(verschachtelt(3)), "unten");
  EXPECT_EQ(rumpf_text(verschachtelt(32)), "unten");
  EXPECT_EQ(rumpf_text(verschachtelt(33)), "");
  const auto tief = verschachtelt(100'000);
  EXPECT_GT(tief.size(), 6'000'000u);
  EXPECT_EQ(rumpf_text(tief), "");
  EXPECT_FALSE(reintext_teil(tief));
}

// Python's email package, a second independent reader: the subject and, per leaf part, its media type, file name
// and length of the decoded content (none for text), one per line ("betreff\t…", "teil\tart\tname\tlaenge").
std::vector<std::string> mit_python_lesen(const std::string& mime) {
  const auto datei = std::filesystem::temp_directory_path() /
                     ("korbel-mime-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                      std::to_string(std::hash<std::string>{}(mime)) + ".eml");
  std::ofstream(datei, std::ios::binary) << mime;
  const std::string skript =
      "import sys, email, email.policy\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
      "print('betreff\\t' + str(m['subject']))\n"
      "for t in m.walk():\n"
      "    if t.is_multipart(): continue\n"
      "    n = '' if t.get_content_maintype() == 'text' else len(t.get_payload(decode=True) or b'')\n"
      "    print('teil\\t%s\\t%s\\t%s' % (t.get_content_type(), t.get_filename() or '', n))\n";
  const auto skriptdatei = datei.string() + ".py";
  std::ofstream(skriptdatei) << skript;
  std::vector<std::string> zeilen;
  if (FILE* p = ::popen(("python3 '" + skriptdatei + "' '" + datei.string() + "'").c_str(), "r")) {
    std::string alles;
    char puffer[4096];
    while (std::size_t n = std::fread(puffer, 1, sizeof puffer, p)) alles.append(puffer, n);
    ::pclose(p);
    std::size_t pos = 0;
    for (auto lf = alles.find('\n'); lf != std::string::npos; lf = alles.find('\n', pos = lf + 1)) {
      zeilen.push_back(alles.substr(pos, lf - pos));
    }
  }
  std::filesystem::remove(datei);
  std::filesystem::remove(skriptdatei);
  return zeilen;
}

// Long subjects and file names outside ASCII, container types as attachments and a body line equal to the
// boundary: both readers see every header whole and every part where it was put.
TEST(Mime, BeideLeserLesenAllesGanz) {
  const std::string betreff = "Приглашение на совещание по итогам третьего квартала и планированию бюджета";
  const std::string datei = "Протокол заседания правления от двенадцатого ноября.pdf";
  const std::string text = "oben\n--grenze-" + kToken + "-alt\n--grenze-" + kToken + "-misch--\nunten";
  const auto mime = bauen({"b@x.de"}, betreff, text, std::string("<p>oben</p><p>--grenze-" + kToken + "-alt</p>"),
                          {{datei, "application/pdf", std::string(3000, 'p')},
                           {"Weitergeleitet.eml", "message/rfc822", "From: a@b.c\r\nSubject: alt\r\n\r\nalt\r\n"},
                           {"Seite.mhtml", "multipart/related", "MIME-Version: 1.0\r\n\r\nx"}});
  EXPECT_EQ(zeilenfehler(mime), "");

  const auto g = mit_gmime_lesen(mime);
  ASSERT_TRUE(g.lesbar);
  EXPECT_EQ(g.betreff, betreff);
  ASSERT_EQ(g.teile.size(), 5u);
  EXPECT_EQ(g.teile[0].daten, text);
  EXPECT_EQ(g.teile[2].dateiname, datei);
  EXPECT_EQ(g.teile[2].daten.size(), 3000u);
  EXPECT_EQ(g.teile[3].art, "application/octet-stream");
  EXPECT_EQ(g.teile[3].dateiname, "Weitergeleitet.eml");
  EXPECT_EQ(g.teile[4].art, "application/octet-stream");
  EXPECT_EQ(g.teile[4].dateiname, "Seite.mhtml");

  const std::vector<std::string> erwartet = {
      "betreff\t" + betreff,
      "teil\ttext/plain\t\t",
      "teil\ttext/html\t\t",
      "teil\tapplication/pdf\t" + datei + "\t3000",
      "teil\tapplication/octet-stream\tWeitergeleitet.eml\t34",
      "teil\tapplication/octet-stream\tSeite.mhtml\t22",
  };
  EXPECT_EQ(mit_python_lesen(mime), erwartet);
}

// A reply threads under the original: In-Reply-To names its id, References continues its chain. What the
// original's sender wrote there is outside input: only well-formed ids go on, the line stays bounded, nothing
// can start a header of its own.
TEST(Mime, AntwortFaedeltSichEin) {
  std::string lange_kette;
  std::vector<std::string> lang_erwartet = {"k0@x"};
  for (int i = 0; i < 50; ++i) lange_kette += "<k" + std::to_string(i) + "@x> ";
  for (int i = 31; i < 50; ++i) lang_erwartet.push_back("k" + std::to_string(i) + "@x");
  lang_erwartet.push_back("o@x");
  struct Fall {
    const char* name;
    std::string id;
    std::string verweise;
    std::vector<std::string> antwort_auf;  // as GMime reads them, without <>
    std::vector<std::string> kette;
  };
  const std::vector<Fall> faelle = {
      {"erste Antwort", "<o@x>", "", {"o@x"}, {"o@x"}},
      {"Kette geht weiter", "<o@x>", "<a@x> <b@x>", {"o@x"}, {"a@x", "b@x", "o@x"}},
      {"gefaltete Kette, eigene Id schon darin", "<o@x>", "<a@x>\r\n <o@x>", {"o@x"}, {"a@x", "o@x"}},
      {"Unrat zwischen den Ids",
       "<o@x>",
       "<a@x> Müll <b ä@x> <c@x>\r\nBcc: fremd@x.de <" + std::string(300, 'z') + ">",
       {"o@x"},
       {"a@x", "c@x", "o@x"}},
      {"lange Kette: Wurzel und die letzten", "<o@x>", lange_kette, {"o@x"}, lang_erwartet},
      {"ohne Id", "", "<a@x>", {}, {}},
      {"Id ohne Klammern", "o@x", "<a@x>", {}, {}},
      {"Id mit Zeilenumbruch", "<o\r\nBcc: fremd@x.de>", "", {}, {}},
  };
  for (const auto& f : faelle) {
    const std::vector<std::string> an = {"b@x.de"};
    const auto mime = nachricht("ich@firma.de", an, {}, {}, "AW: Hallo", "Danke", {}, std::nullopt, 1700000000000,
                                kToken, Bezug{f.id, f.verweise});
    EXPECT_EQ(zeilenfehler(mime), "") << f.name;
    const auto kopf = mime.substr(0, mime.find("\r\n\r\n"));
    EXPECT_EQ(kopf.find("Bcc"), std::string::npos) << f.name;
    const auto g = mit_gmime_lesen(mime);
    ASSERT_TRUE(g.lesbar) << f.name;
    EXPECT_EQ(g.message_id, kToken + "@korbel") << f.name;
    EXPECT_EQ(g.antwort_auf, f.antwort_auf) << f.name;
    EXPECT_EQ(g.verweise, f.kette) << f.name;
    EXPECT_EQ(kopf.find("In-Reply-To") != std::string::npos, !f.kette.empty()) << f.name;
  }
}

}  // namespace
}  // namespace korbel_app::mime
