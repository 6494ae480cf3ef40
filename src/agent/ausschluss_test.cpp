#include <gtest/gtest.h>

#include "agent/vorpruefung.hpp"

namespace korbel_agent::vorpruefung {
namespace {

namespace km = korbel_core::model;

constexpr const char* kText = "Könnten Sie mir bitte das Angebot bis Freitag schicken?";

std::string grund(std::string_view absender, std::string_view betreff, std::string_view text,
                  std::optional<km::Einladungsart> einladung = std::nullopt, std::vector<std::string> sperre = {},
                  std::vector<std::string> eigene = {}) {
  const auto a = ausschluss(absender, betreff, text, einladung, sperre, eigene);
  return a ? a->text() : std::string("-");
}

TEST(Vorpruefung, ReihenfolgeDerRegeln) {
  struct Fall {
    const char* name;
    std::string ergebnis;
    std::string erwartet;
  };
  const std::vector<Fall> faelle{
      {"Sperrliste vor eigener Post",
       grund("ich@firma.de", "Hallo", kText, std::nullopt, {" Ich@Firma.de "}, {"ich@firma.de"}),
       "Ich@Firma.de steht auf der Sperrliste"},
      {"eigene Post vor Einladung",
       grund("Ich <ICH@firma.de>", "x", kText, km::Einladungsart::anfrage, {}, {" ich@firma.de "}),
       "Von dir selbst (ich@firma.de) — an eigener Post ist nichts einzuschätzen"},
      {"Einladung", grund("a@b.de", "x", kText, km::Einladungsart::anfrage),
       "Eine Besprechungsanfrage — die Angaben stehen im Balken darüber"},
      {"geaenderte Einladung", grund("a@b.de", "x", kText, km::Einladungsart::aktualisierung),
       "Eine geänderte Besprechung — die Angaben stehen im Balken darüber"},
      {"Zusage", grund("a@b.de", "x", kText, km::Einladungsart::antwort),
       "Die Zu- oder Absage eines Teilnehmers — mehr steht nicht darin"},
      {"Autoantwort vor Rundschreiben", grund("newsletter@shop.de", "Automatische Antwort: Urlaub", kText),
       "Automatische Antwort — „automatische antwort“ steht im Betreff"},
      {"Newsletter im Betreff", grund("a@b.de", "Unser Newsletter", kText),
       "Sieht nach Rundschreiben aus (Betreff „newsletter“)"},
      {"notify allein reicht nicht", grund("notify@b.de", "Hallo", kText), "-"},
      {"notify und gratis", grund("notify@b.de", "Gratis für Sie", kText),
       "Sieht nach Rundschreiben aus (Absender „notify“, Betreff „gratis“)"},
      {"Absender notifications", grund("notifications@b.de", "Hallo", kText),
       "Sieht nach Rundschreiben aus (Absender „notification“)"},
      {"Domaene", grund("info@mailer.shop.de", "Hallo", kText), "Sieht nach Rundschreiben aus (Domäne „mailer“)"},
      {"unsubscribe im Fliesstext",
       grund("a@b.de", "Hallo", std::string(kText) + " To unsubscribe, write us a letter."),
       "Sieht nach Rundschreiben aus („unsubscribe“ im Text, „unsubscribe“ im Text)"},
      {"Abmeldezeile", grund("a@b.de", "Hallo", std::string(kText) + "\r\nHier abmelden\n"),
       "Sieht nach Rundschreiben aus (Abmelden-Link)"},
      {"Abmeldezeile aus Fuellwoertern",
       grund("a@b.de", "Hallo", std::string(kText) + "\nE-Mail-Verteiler abbestellen"),
       "Sieht nach Rundschreiben aus (Abmelden-Link)"},
      {"Satz mit abmelden ist keine Abmeldezeile",
       grund("a@b.de", "Hallo", std::string(kText) + "\nKlicken Sie hier, wenn Sie sich abmelden möchten."), "-"},
      {"19 sichtbare Zeichen", grund("a@b.de", "Hallo", "123456789 01234"), "Zu wenig Text für eine Zusammenfassung"},
      {"20 sichtbare Zeichen", grund("a@b.de", "Hallo", "123456789 012345"), "-"},
  };
  for (const auto& f : faelle) EXPECT_EQ(f.ergebnis, f.erwartet) << f.name;
}

TEST(Vorpruefung, SperrlisteNachDomaeneUndAdresse) {
  const auto gesperrt = [](std::string absender, std::string eintrag) {
    return ausschluss(absender, "Hallo", kText, std::nullopt, std::vector{eintrag}, {}).has_value();
  };
  EXPECT_TRUE(gesperrt("a@shop.de", "@shop.de"));
  EXPECT_TRUE(gesperrt("a@news.shop.de", "shop.de"));
  EXPECT_FALSE(gesperrt("a@myshop.de", "shop.de"));
  EXPECT_FALSE(gesperrt("a@myshop.de", "@shop.de"));
  EXPECT_TRUE(gesperrt("Anna <A@Shop.DE>", "a@shop.de"));
  EXPECT_FALSE(gesperrt("b@shop.de", "a@shop.de"));
  EXPECT_FALSE(gesperrt("a@shop.de", "@"));
  EXPECT_FALSE(gesperrt("a@shop.de", "  "));
  EXPECT_FALSE(gesperrt("ohne-at", "ohne-at"));
  EXPECT_EQ(adresse("Name <>"), "name <>");
  EXPECT_EQ(adresse(" A <X@Y.de> "), "x@y.de");
}

}  // namespace
}  // namespace korbel_agent::vorpruefung
