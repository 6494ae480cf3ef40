#include "core/zitat.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace z = korbel_core::zitat;

namespace {

struct ZitatFall {
  std::string name;
  std::string text;
  std::optional<std::string> anker;  // the quote starts at the first occurrence of this text
};

}  // namespace

TEST(Zitat, ErkenntZitatbeginn) {
  const std::string x187(187, 'x');
  const std::string x138(138, 'x');
  const std::string y200(200, 'y');
  const std::vector<ZitatFall> faelle = {
      {"ohne Marken", "Hallo,\nwie geht es dir?\nBis bald", std::nullopt},
      {"leer", "", std::nullopt},
      {"deutsche Zuschreibung", "Danke!\n\nAm 03.03.2025 um 10:15 schrieb Max Muster <max@example.com>:\n> alt",
       "Am 03"},
      {"englische Zuschreibung", "Thanks\n\nOn 3 Mar 2025, Jane Roe <jane@example.com> wrote:\n> old", "On 3"},
      {"Name mit 'on ' nach dem Datum", "Thanks\n\nOn 3 Mar 2025, Jon Doe <jon@example.com> wrote:\nold", std::nullopt},
      {"Zuschreibung in Grossbuchstaben", "Neu\nAM 1.1. SCHRIEB X:\nalt", "AM 1"},
      {"'am ' ohne Ziffer", "Wie am Montag beschrieben: siehe unten", std::nullopt},
      {"beschrieben mit Datum", "Wie am 3. Mai beschrieben: siehe unten", "am 3"},
      {"Doppelpunkt am Fensterende", "Am 1.1. schrieb " + x138 + ":", "Am 1"},
      {"Doppelpunkt hinter dem Fenster", "Am 1.1. schrieb " + x138 + "x:", std::nullopt},
      {"Trennzeile deutsch", "Gruß\n\n-----Ursprüngliche Nachricht-----\nVon: A\nGesendet: B", "\n\n-----"},
      {"Trennzeile am Anfang", "-----Ursprüngliche Nachricht-----\nalt", "-----"},
      {"Trennzeile weitergeleitet", "Hallo\n---------- Forwarded message ---------\nFrom: x", "\n-----"},
      {"Weitergeleitete Nachricht", "Siehe unten\n-------- Weitergeleitete Nachricht --------\nalt", "\n----"},
      {"Original Message ohne Striche", "See the Original Message below", std::nullopt},
      {"Striche am Rand des 12-Byte-Fensters", "--xxxxxxxxxxurspr", "urspr"},
      {"Striche ausserhalb des Fensters", "--xxxxxxxxxxxurspr", std::nullopt},
      {"ein Strich genuegt nicht", "-urspr", std::nullopt},
      {"Kopfblock mitten in der Zeile", "Bitte lesen. Von: Max Gesendet: Montag", "Von:"},
      {"Kopfblock englisch", "fyi From: Max Date: Monday", "From:"},
      {"Kopfblock am Fensterende", "Text Von:" + x187 + "Gesendet:", "Von:"},
      {"Kopfblock hinter dem Fenster", "Text Von:" + x187 + "xGesendet:", std::nullopt},
      {"zweites Von: mit Gesendet", "a von: b" + y200 + "\nc Von: d Gesendet: e", "Von: d"},
      {"Von: allein mitten in der Zeile", "Das kam von: Max", std::nullopt},
      {"Kopfzeile am Zeilenanfang", "Hallo\n  From: Max\n", "From:"},
      {"Zitatzeile am Anfang", "> zitiert\nAntwort", ">"},
      {"Zitatzeile als Entitaet", "neu\n&gt; alt", "&gt;"},
      {"Entitaet in Grossbuchstaben zaehlt nicht", "neu\n&GT; alt", std::nullopt},
      {"kleinste Position gewinnt", "neu\n> alt\nVon: x Gesendet: y", ">"},
  };
  for (const auto& f : faelle) {
    const auto pos = z::zitat_ab(f.text);
    if (!f.anker) {
      EXPECT_EQ(pos, std::nullopt) << f.name;
      continue;
    }
    const std::size_t erwartet = f.text.find(*f.anker);
    ASSERT_NE(erwartet, std::string::npos) << f.name;
    EXPECT_EQ(pos, erwartet) << f.name;
  }
}

TEST(Zitat, OhneZitat) {
  struct Fall {
    std::string text;
    std::string erwartet;
  };
  const std::vector<Fall> faelle = {
      {"Nur neuer Text  ", "Nur neuer Text  "},
      {"Danke!\n\nAm 03.03.2025 um 10:15 schrieb Max <m@x.de>:\n> alt", "Danke!"},
      {"Gruß\n\n-----Ursprüngliche Nachricht-----\nalt", "Gruß"},
      {"> zitiert\nAntwort", "> zitiert\nAntwort"},  // quote at position 0: keep everything
      {" \n> zitiert", " \n> zitiert"},              // only white space before the quote
      {"", ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(z::ohne_zitat(f.text), f.erwartet) << f.text;

  const std::string text = "neu\n> alt";
  const std::string_view teil = z::ohne_zitat(text);
  EXPECT_EQ(teil.data(), text.data());  // a view, not a copy
}

TEST(Zitat, Finde) {
  EXPECT_EQ(z::finde("Hallo VON: x", "von:", 0), 6u);
  EXPECT_EQ(z::finde("von: von:", "von:", 1), 5u);
  EXPECT_EQ(z::finde("abc", "", 0), std::nullopt);
  EXPECT_EQ(z::finde("ab", "abc", 0), std::nullopt);
  EXPECT_EQ(z::finde("abc", "c", 3), std::nullopt);
  EXPECT_EQ(z::finde("ÄB", "äb", 0), std::nullopt);  // only ASCII letters fold
}

TEST(Zitat, TextZumEinbetten) {
  struct Fall {
    std::string name;
    std::string betreff;
    std::optional<std::string> text;
    std::size_t max;
    std::string erwartet;
  };
  const std::string koerper = "Hallo\n\nVon: A\nGesendet: B\nalt";
  const std::vector<Fall> faelle = {
      {"Weiterleitung behaelt alles", "  WG: Info ", koerper, 2000, "WG: Info\n" + koerper},
      {"Weitergeleitet ohne Doppelpunkt", "Weitergeleitet Info", koerper, 2000, "Weitergeleitet Info\n" + koerper},
      {"Fwd", "fwd: x", koerper, 2000, "fwd: x\n" + koerper},
      {"Antwort verliert das Zitat", "Re: Info", koerper, 2000, "Re: Info\nHallo"},
      {"ohne Text", " Betreff ", std::nullopt, 2000, "Betreff"},
      {"leerer Betreff", "", "  Text \n", 2000, "\nText"},
      {"leerer Text", "Betreff", " \n ", 2000, "Betreff"},
      {"nur Zitat bleibt ganz", "Re: x", "> a\n> b", 2000, "Re: x\n> a\n> b"},
      {"auf Zeichen gekuerzt", "Grüße", "äöü", 7, "Grüße\nä"},
      {"Grenze null", "abc", "def", 0, ""},
  };
  for (const auto& f : faelle) {
    const auto text = f.text ? std::optional<std::string_view>(*f.text) : std::nullopt;
    EXPECT_EQ(z::text_zum_einbetten(f.betreff, text, f.max), f.erwartet) << f.name;
  }
}

TEST(Zitat, FeindseligeEingaben) {
  // Invalid UTF-8 around every window edge, huge repetitions of markers: no crash, no read out of bounds.
  std::string muell;
  for (int i = 0; i < 2000; ++i) muell += "\xF0\x9F\x98-\xE2\x82 von:\xC3--urspr am 1 schrieb\xFF";
  EXPECT_TRUE(z::zitat_ab(muell).has_value());
  (void)z::ohne_zitat(muell);
  const std::string eingebettet = z::text_zum_einbetten("\xFF\xFE", muell, 17);
  EXPECT_LE(eingebettet.size(), muell.size());

  std::string viele_von;
  for (int i = 0; i < 20000; ++i) viele_von += "von:";
  EXPECT_EQ(z::zitat_ab(viele_von), 0u);

  for (std::string_view kurz : {"v", "-", "\xE2", "\xE2\x82", "--", "am ", "wrote", ">", "&gt"}) {
    (void)z::zitat_ab(kurz);
    (void)z::ohne_zitat(kurz);
    (void)z::text_zum_einbetten(kurz, kurz, 3);
  }
  // A window start that falls inside a multi-byte character moves forward, never into the character.
  const std::string fenster = "ä-----------urspr";  // 2 + 11 hyphens: the 12-byte window starts inside "ä"
  EXPECT_EQ(z::zitat_ab(fenster), 2u);
}
