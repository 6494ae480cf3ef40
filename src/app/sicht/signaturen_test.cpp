#include <gtest/gtest.h>

#include "agent/tasks/signaturkontakt.hpp"
#include "app/dto/pim.hpp"
#include "app/sicht/leser.hpp"
#include "app/sicht/pim_testhilfe.hpp"

namespace korbel_app::sicht {
namespace {

using namespace pim_testhilfe;

dto::SignaturDto signatur(std::string name, std::string html) {
  return {std::move(name), std::move(html), {}, false, false};
}

TEST(Signaturen, LeerUndHinUndZurueck) {
  auto l = leser();
  EXPECT_EQ(wert(l.signaturen()), std::vector<dto::SignaturDto>());
  EXPECT_EQ(wert(l.signatur_angaben()), dto::SignaturAngabenDto{});
  ASSERT_TRUE(l.signaturen_setzen({}));
  EXPECT_EQ(wert(l.store().meta("signaturen")), std::optional<std::string>("[]"));
  EXPECT_EQ(wert(l.signaturen()), std::vector<dto::SignaturDto>());

  // Names keep their blanks; the HTML is stored cleaned.
  const std::vector<dto::SignaturDto> liste{
      {" Kurz ", "<p onclick=\"x\">A<script>b</script></p>", "k@x.de", true, false}, signatur("Lang", "<b>B</b>")};
  ASSERT_TRUE(l.signaturen_setzen(liste));
  EXPECT_EQ(wert(l.store().meta("signaturen")),
            std::optional<std::string>(R"([{"name":" Kurz ","html":"<p>A</p>","konto":"k@x.de","standard":true,)"
                                       R"("standardAntwort":false},{"name":"Lang","html":"<b>B</b>","konto":null,)"
                                       R"("standard":false,"standardAntwort":false}])"));
  EXPECT_EQ(wert(l.signaturen())[0].html, "<p>A</p>");
}

// A logo from the web is saved and read back with its address, as one embedded or sent along is.
TEST(Signaturen, EinLogoAusDemNetzBleibtGespeichert) {
  auto l = leser();
  const std::string html =
      "<p>Grüße</p><img src=\"https://firma.example/logo.png\" alt=\"Logo\" height=\"40\">"
      "<img src=\"http://firma.example/alt.gif\"><img src=\"cid:logo@firma\">";
  ASSERT_TRUE(l.signaturen_setzen(std::vector{signatur("Firma", html)}));
  EXPECT_EQ(wert(l.signaturen()), std::vector{signatur("Firma", html)});
}

TEST(Signaturen, GelesenWirdJedesEintragEinzelnUndNochmalsBereinigt) {
  auto l = leser();
  ASSERT_TRUE(l.store().set_meta("signaturen", R"([{"name":"ohne html"},{"name":"A","html":"<i onmouseover=1>x</i>"},)"
                                               R"({"name":"B","html":"y","standard":"ja"},{"html":"z","name":"C"}])"));
  EXPECT_EQ(wert(l.signaturen()), (std::vector<dto::SignaturDto>{signatur("A", "<i>x</i>"), signatur("C", "z")}));
  ASSERT_TRUE(l.store().set_meta("signaturen", "[{"));
  EXPECT_EQ(wert(l.signaturen()), std::vector<dto::SignaturDto>());
}

TEST(Signaturen, NamenZuerstDannGroesse) {
  auto l = leser();
  ASSERT_TRUE(l.signaturen_setzen(std::vector{signatur("alt", "x")}));
  const std::vector<dto::SignaturDto> beides{signatur("gross", std::string(1'000'001, 'x')), signatur("  ", "")};
  EXPECT_EQ(fehlertext(l.signaturen_setzen(beides)), "Ablage: Jede Signatur braucht einen Namen.");
  EXPECT_EQ(fehlertext(l.signaturen_setzen(std::vector{signatur(" Logo ", std::string(1'000'001, 'x'))})),
            "Ablage: Die Signatur „Logo\" ist 976 KB gross — mehr als 976 KB geht nicht, denn sie haengt an jeder "
            "Mail. Meist steckt ein Bild darin, das zu gross ist.");
  EXPECT_EQ(wert(l.signaturen()), std::vector{signatur("alt", "x")});
  ASSERT_TRUE(l.signaturen_setzen(std::vector{signatur("genau", std::string(1'000'000, 'x'))}));
}

// Markup beyond what the cleaner reads is refused on saving, not stored cut short; a stored one reads cut.
TEST(Signaturen, ZuVerschachtelteWerdenNichtGespeichert) {
  auto l = leser();
  ASSERT_TRUE(l.signaturen_setzen(std::vector{signatur("alt", "x")}));
  std::string tief;
  for (int i = 0; i < 300'000; ++i) tief += "<b>";
  EXPECT_EQ(fehlertext(l.signaturen_setzen(std::vector{signatur(" Tief ", tief)})),
            "Ablage: Die Signatur „Tief\" ist zu verschachtelt — mehr als 2000 HTML-Tags, mehr als 64 gleichzeitig "
            "offene Formatierungen oder viel Text hinter sehr vielen offenen Tags verarbeitet Vexo Pavon nicht. Bitte "
            "die Signatur vereinfachen.");
  EXPECT_EQ(wert(l.signaturen()), std::vector{signatur("alt", "x")});
  ASSERT_TRUE(l.store().set_meta("signaturen", dto::pim_json(std::vector{signatur("Tief", tief)})));
  const auto gelesen = wert(l.signaturen());
  ASSERT_EQ(gelesen.size(), 1u);
  EXPECT_TRUE(gelesen[0].html.starts_with("<b><b>"));
  EXPECT_LT(gelesen[0].html.size(), 20'000u);
}

TEST(Signaturen, AngabenPruefenFarbeUndLogo) {
  auto l = leser();
  dto::SignaturAngabenDto a;
  a.name = "Anna";
  a.farbe = "#2563EB";
  a.logo = "data:image/png;base64,iVBORw0KGgo=";
  a.logoHoehe = 40;
  ASSERT_TRUE(l.signatur_angaben_setzen(a));
  EXPECT_EQ(wert(l.signatur_angaben()), a);
  EXPECT_EQ(wert(l.store().meta("signatur_angaben")), std::optional<std::string>(dto::pim_json(a)));

  struct Fall {
    std::string farbe;
    std::string logo;
    std::string fehler;
  };
  const std::string bild =
      "Ablage: Das Logo muss ein eingebettetes Bild sein (data:image/…;base64,…). Ein Verweis "
      "ins Netz wird beim Empfaenger nicht geladen.";
  const std::vector<Fall> faelle{
      {" #2563eb", "", "Ablage: „ #2563eb\" ist keine Farbe der Form #rrggbb."},
      {"#12345", "", "Ablage: „#12345\" ist keine Farbe der Form #rrggbb."},
      {"", "https://firma.de/logo.png", bild},
      {"", "data:image/png,iVBO", bild},
      {"", "data:image/;base64,iVBO", bild},
      {"", "data:image/png;base64,", bild},
      {"", "data:image/png;base64,iVB\nO", bild},
      {"", "data:image/png;base64,iV-BO", bild},
      {"", "data:image/png;base64," + std::string(300'001 - 22, 'A'),
       "Ablage: Das Logo ist 292 KB gross — mehr als 292 KB geht nicht, denn es haengt an jeder Mail."},
      {"", "data:image/png;base64," + std::string(300'000 - 22, 'A'), "ok"},
      {"", "", "ok"},
  };
  for (const auto& f : faelle) {
    dto::SignaturAngabenDto b;
    b.farbe = f.farbe;
    b.logo = f.logo;
    EXPECT_EQ(fehlertext(l.signatur_angaben_setzen(b)), f.fehler) << f.farbe << f.logo.substr(0, 30);
  }
  ASSERT_TRUE(l.store().set_meta("signatur_angaben", R"({"name":"x","logoHoehe":1.5})"));
  EXPECT_EQ(wert(l.signatur_angaben()), dto::SignaturAngabenDto{});
}

TEST(Signaturen, AbgleichImAktuellenPostfach) {
  auto l = leser();
  korbel_core::model::Contact k;
  k.id = korbel_core::ids::ItemId("K1");
  k.account = korbel_core::ids::AccountId("ich@firma.de");
  k.display_name = "Anna Berg";
  k.emails = {"anna@berg.de"};
  ASSERT_TRUE(l.store().kontakt_merken(k));
  korbel_agent::tasks::Signaturkontakt s;
  s.email = " anna@berg.de ";
  s.rolle = "Chefin";
  for (const std::optional<std::string_view> konto : {std::optional<std::string_view>(), {"   "}, {" ich@firma.de "}}) {
    const auto a = wert(l.signaturkontakt_abgleich(konto, "", s));
    ASSERT_TRUE(a.kontakt);
    EXPECT_EQ(a.kontakt->id, "K1");
    EXPECT_EQ(a.felder,
              (std::vector<dto::SignaturFeldDto>{{"rolle", "Chefin", "", dto::Feldlage::kein},
                                                 {"email", "anna@berg.de", "anna@berg.de", dto::Feldlage::vorhanden}}));
  }
  EXPECT_FALSE(wert(l.signaturkontakt_abgleich("andere@firma.de", "", s)).kontakt);
}

}  // namespace
}  // namespace korbel_app::sicht
