#include "app/sicht/einstellungen.hpp"

#include <gtest/gtest.h>

#include "app/sicht/leser.hpp"
#include "app/sicht/pim_testhilfe.hpp"

namespace korbel_app::sicht {
namespace {

using namespace pim_testhilfe;
using Karte = std::map<std::string, std::string>;

TEST(Einstellungen, LeererSpeicherGibtDieVorgaben) {
  auto l = leser();
  EXPECT_EQ(l.klick_liest(), true);
  EXPECT_EQ(l.telefon_waehlt(), false);
  EXPECT_EQ(l.meldungen_an(), true);
  EXPECT_EQ(l.meldungen_fuer("x@y.de"), true);
  EXPECT_EQ(l.ki_automatisch(), true);
  EXPECT_EQ(wert(l.ki_umfang("ich@firma.de")), std::optional<KiUmfang>());
  EXPECT_EQ(l.ki_umfang_wirksam("ich@firma.de"), KiUmfang(KiUmfang::Voll));
  EXPECT_EQ(l.ki_laenge(), KiLaenge(KiLaenge::Mittel));
  EXPECT_EQ(l.ki_gesperrt(), std::vector<std::string>());
  EXPECT_EQ(l.favoriten_reihe(), std::vector<std::string>());
  EXPECT_EQ(l.kalender_farben(), Karte());
  EXPECT_EQ(l.rueckmeldung_ziel(), "");
}

TEST(Einstellungen, SchalterLesenGenau) {
  auto l = leser();
  auto& s = l.store();
  ASSERT_TRUE(s.set_meta("klick_liest", "0 "));
  EXPECT_EQ(l.klick_liest(), true);
  ASSERT_TRUE(s.set_meta("telefon_waehlt", "true"));
  EXPECT_EQ(l.telefon_waehlt(), false);
  ASSERT_TRUE(l.klick_liest_setzen(false));
  ASSERT_TRUE(l.telefon_waehlt_setzen(true));
  EXPECT_EQ(wert(s.meta("klick_liest")), std::optional<std::string>("0"));
  EXPECT_EQ(l.klick_liest(), false);
  EXPECT_EQ(l.telefon_waehlt(), true);

  ASSERT_TRUE(l.meldungen_setzen(false));
  ASSERT_TRUE(l.meldungen_fuer_setzen("ich@firma.de", true));
  ASSERT_TRUE(s.ensure_account("b@firma.de", "B", "b@firma.de", "ews"));
  ASSERT_TRUE(l.meldungen_fuer_setzen("b@firma.de", false));
  EXPECT_EQ(l.meldungen_fuer("ich@firma.de"), false);
  const auto liste = l.meldungen_postfaecher();
  ASSERT_TRUE(liste);
  EXPECT_EQ(*liste, (std::vector<dto::MeldungKontoDto>{{"b@firma.de", "B", false}, {"ich@firma.de", "Ich", true}}));
}

TEST(Einstellungen, AssistentenUmfangUndLaenge) {
  auto l = leser();
  auto& s = l.store();
  ASSERT_TRUE(s.ensure_account("a", "A", "a", "ews"));
  ASSERT_TRUE(s.set_konto_wert("a", "ki_umfang", "  VOLL "));
  EXPECT_EQ(wert(l.ki_umfang("a")), std::optional<KiUmfang>(KiUmfang::Voll));
  ASSERT_TRUE(s.set_konto_wert("a", "ki_umfang", "irgendwas"));
  EXPECT_EQ(wert(l.ki_umfang("a")), std::optional<KiUmfang>(KiUmfang::Knopf));
  ASSERT_TRUE(l.ki_umfang_setzen("a", std::nullopt));
  EXPECT_EQ(wert(s.konto_wert("a", "ki_umfang")), std::optional<std::string>(""));
  EXPECT_EQ(wert(l.ki_umfang("a")), std::optional<KiUmfang>());
  ASSERT_TRUE(l.ki_automatisch_setzen(false));
  EXPECT_EQ(l.ki_umfang_wirksam("a"), KiUmfang(KiUmfang::Knopf));
  ASSERT_TRUE(s.set_meta("ki_automatisch", "ja"));
  EXPECT_EQ(l.ki_umfang_wirksam("a"), KiUmfang(KiUmfang::Voll));
  ASSERT_TRUE(l.ki_umfang_setzen("a", KiUmfang::Aus));
  EXPECT_EQ(l.ki_umfang_wirksam("a"), KiUmfang(KiUmfang::Aus));

  ASSERT_TRUE(s.set_meta("ki_laenge", "Kurz"));
  EXPECT_EQ(l.ki_laenge(), KiLaenge(KiLaenge::Mittel));
  ASSERT_TRUE(l.ki_laenge_setzen(KiLaenge::Lang));
  EXPECT_EQ(l.ki_laenge(), KiLaenge(KiLaenge::Lang));
}

TEST(Einstellungen, SperrlisteUndFavoriten) {
  auto l = leser();
  const std::vector<std::string> eintraege{"  NEWS@Händler.DE ", "   ", "@spam.de", "@spam.de"};
  ASSERT_TRUE(l.ki_gesperrt_setzen(eintraege));
  EXPECT_EQ(wert(l.store().meta("ki_gesperrt")), std::optional<std::string>("news@händler.de\n@spam.de\n@spam.de"));
  ASSERT_TRUE(l.store().set_meta("ki_gesperrt", " A@B.de \r\n\r\n x "));
  EXPECT_EQ(l.ki_gesperrt(), (std::vector<std::string>{"A@B.de", "x"}));

  std::vector<std::string> reihe(201, "f");
  reihe[0] = std::string(401, 'x');
  EXPECT_EQ(fehlertext(l.favoriten_reihe_setzen(reihe)), "Mehr als 200 Favoriten sind keine Favoriten mehr.");
  reihe.pop_back();
  EXPECT_EQ(fehlertext(l.favoriten_reihe_setzen(reihe)), "Eine Ordnerkennung ist zu lang.");
  reihe[0] = std::string(400, 'x');
  ASSERT_TRUE(l.favoriten_reihe_setzen(reihe));
  EXPECT_EQ(l.favoriten_reihe(), reihe);
  const std::vector<std::string> klein{" a", "", "a"};
  ASSERT_TRUE(l.favoriten_reihe_setzen(klein));
  EXPECT_EQ(wert(l.store().meta("favoriten_reihe")), std::optional<std::string>(R"([" a","","a"])"));
  ASSERT_TRUE(l.store().set_meta("favoriten_reihe", "kaputt"));
  EXPECT_EQ(l.favoriten_reihe(), std::vector<std::string>());
}

TEST(Einstellungen, KalenderFarben) {
  auto l = leser();
  ASSERT_TRUE(l.kalender_farbe_setzen(" x ", " #AABBCC "));
  EXPECT_EQ(l.kalender_farben(), (Karte{{"x", "#aabbcc"}}));
  EXPECT_EQ(fehlertext(l.kalender_farbe_setzen("x", "#abc")), "„#abc“ ist keine Farbe der Form #rrggbb.");
  EXPECT_EQ(fehlertext(l.kalender_farbe_setzen("  ", "kaputt")), "Kein Kalender genannt.");
  ASSERT_TRUE(l.kalender_farbe_setzen("y", "#000000"));
  ASSERT_TRUE(l.kalender_farbe_setzen("x", "  "));
  EXPECT_EQ(l.kalender_farben(), (Karte{{"y", "#000000"}}));
  ASSERT_TRUE(l.kalender_farbe_setzen("y", std::nullopt));
  EXPECT_EQ(wert(l.store().meta("kalender_farben")), std::optional<std::string>("{}"));

  // Text that is no object reads as empty; the next change writes only the new entry.
  ASSERT_TRUE(l.store().set_meta("kalender_farben", "[1]"));
  EXPECT_EQ(l.kalender_farben(), Karte());
  ASSERT_TRUE(l.kalender_farbe_setzen("z", "#123456"));
  EXPECT_EQ(wert(l.store().meta("kalender_farben")), std::optional<std::string>(R"({"z":"#123456"})"));

  // One unreadable entry does not hide the others.
  ASSERT_TRUE(l.store().set_meta("kalender_farben", R"({"a":"#111111","b":7,"c":"rot","d":"#222222"})"));
  EXPECT_EQ(l.kalender_farben(), (Karte{{"a", "#111111"}, {"d", "#222222"}}));
}

TEST(Einstellungen, KategorieFarben) {
  auto l = leser();
  auto m = nachricht("M1", "a@b.de", "x");
  m.kategorien = {"Rot", "a", " Blau "};
  ASSERT_TRUE(l.store().upsert_message(m));
  ASSERT_TRUE(l.store().set_meta("kategorien_nachgetragen", "1"));  // the store counted them on upsert

  auto liste = l.kategorie_farben();
  ASSERT_TRUE(liste);
  EXPECT_EQ(*liste, (std::vector<dto::KategorieDto>{
                        {"Blau", "#d9975f", false}, {"Rot", "#6fbf73", false}, {"a", "#5fc2b8", false}}));

  EXPECT_EQ(fehlertext(l.kategorie_farbe_setzen("  ", "#111111")), "Ablage: Eine Kategorie braucht einen Namen.");
  EXPECT_EQ(fehlertext(l.kategorie_farbe_setzen("Rot", "rot")), "„rot“ ist keine Farbe der Form #rrggbb.");
  ASSERT_TRUE(l.kategorie_farbe_setzen(" Rot ", " #ABCDEF "));
  ASSERT_TRUE(l.kategorie_farbe_setzen("Neu", "#010203"));
  liste = l.kategorie_farben();
  ASSERT_TRUE(liste);
  EXPECT_EQ(
      *liste,
      (std::vector<dto::KategorieDto>{
          {"Blau", "#d9975f", false}, {"Neu", "#010203", true}, {"Rot", "#abcdef", true}, {"a", "#5fc2b8", false}}));

  // Forgetting trims the name too; a forgotten name still in use returns to its palette colour.
  ASSERT_TRUE(l.kategorie_vergessen(" Rot"));
  ASSERT_TRUE(l.kategorie_vergessen("Neu"));
  ASSERT_TRUE(l.kategorie_vergessen("fehlt"));
  liste = l.kategorie_farben();
  ASSERT_TRUE(liste);
  EXPECT_EQ(liste->size(), 3u);
  EXPECT_EQ((*liste)[1], (dto::KategorieDto{"Rot", "#6fbf73", false}));

  ASSERT_TRUE(l.store().set_meta("kategorie_farben", R"({"Rot":"#111111","Gelb":false," Blau ":"#222222"})"));
  EXPECT_EQ(l.farbwahl(), (Karte{{"Blau", "#222222"}, {"Rot", "#111111"}}));
}

TEST(Einstellungen, FarbwertUndRueckmeldeziel) {
  EXPECT_TRUE(ist_farbwert("#0aF9c1"));
  for (const auto* falsch : {"#abc", "0aF9c1a", "#0aF9cg", " #0aF9c1", "#0aF9c1 ", ""}) {
    EXPECT_FALSE(ist_farbwert(falsch)) << falsch;
  }
  EXPECT_EQ(KiUmfang::aus_text(" Aus "), KiUmfang(KiUmfang::Aus));
  EXPECT_EQ(KiUmfang::aus_text(""), KiUmfang(KiUmfang::Knopf));

  auto l = leser();
  ASSERT_TRUE(l.rueckmeldung_ziel_setzen("  https://fehler.example/  "));
  EXPECT_EQ(l.rueckmeldung_ziel(), "https://fehler.example/");
  ASSERT_TRUE(l.rueckmeldung_ziel_setzen("  "));
  EXPECT_EQ(wert(l.store().meta("rueckmeldung_ziel")), std::optional<std::string>(""));
}

}  // namespace
}  // namespace korbel_app::sicht
