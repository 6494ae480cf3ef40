#include "app/uebernahme.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace korbel_app::uebernahme {
namespace {

using dto::AnhangDto;

const std::vector<AnhangDto> zwei{{"a1", "bericht.pdf", 1200, "application/pdf"}, {"a2", "bild.png", 300, "image/png"}};

std::string zustaende(Uebernahmen& u, const std::string& marke) {
  std::string r;
  const auto s = *u.stand(marke);
  for (const auto& a : s.anhaenge) r += (r.empty() ? "" : " ") + a.anhang + "=" + a.zustand;
  return r;
}

std::string unbekannt(const std::string& marke) {
  return "Ablage: Zu diesem Verfassen-Fenster liegen keine übernommenen Anhänge (mehr) bereit (" + marke +
         "). Das passiert, wenn es sehr lange offen stand. Schliesse es und leite die Nachricht neu weiter — dann "
         "gehen die Anhänge wieder mit.";
}

TEST(Uebernahme, MarksAreHashTimeAndACounter) {
  const auto a = marke_bilden("m1", 1700000000000);
  const auto b = marke_bilden("m1", 1700000000000);
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::regex_match(a, std::regex("wl-[0-9a-f]{16}-1700000000000-[0-9]+")));
  EXPECT_EQ(marke_bilden("", 5).substr(0, 22), "wl-cbf29ce484222325-5-");
}

TEST(Uebernahme, ItemsGoThroughTheirStatesAndLeaveInListOrder) {
  Uebernahmen u;
  auto leer = *u.anlegen(std::nullopt, "m0", {}, false, 1000);
  auto s = *u.stand(leer);
  EXPECT_TRUE(s.anhaenge.empty());
  EXPECT_FALSE(s.laeuft);
  EXPECT_TRUE(s.sendbar);
  EXPECT_TRUE(u.abholen(leer)->empty());

  auto m = *u.anlegen("konto@x", "m1", zwei, false, 1000);
  EXPECT_TRUE(u.stand(m)->laeuft);
  EXPECT_EQ(u.auftrag(m)->konto, "konto@x");
  auto erster = *u.naechster_offener(m);
  EXPECT_EQ(erster->anhang, "a1");
  EXPECT_EQ(zustaende(u, m), "a1=holt a2=offen");
  EXPECT_EQ(
      u.abholen(m).error().text(),
      "Ablage: „bericht.pdf“ wird noch geholt — einen Moment, dann geht die Nachricht mit allen Anhängen hinaus.");
  ASSERT_TRUE(u.eingetroffen(m, "a1", "  ", "PDF"));
  EXPECT_EQ(u.stand(m)->anhaenge[0].art, "application/pdf");
  EXPECT_EQ(u.stand(m)->anhaenge[0].groesse, 3u);
  EXPECT_EQ((*u.naechster_offener(m))->anhang, "a2");
  ASSERT_TRUE(u.gescheitert(m, "a2", "Postfach: weg"));
  EXPECT_EQ(u.abholen(m).error().text(),
            "Ablage: „bild.png“ liess sich nicht holen: Postfach: weg — Vexo Pavon schickt die Weiterleitung nicht "
            "stillschweigend ohne ihn hinaus. Entweder noch einmal versuchen oder den Anhang aus der Liste nehmen.");
  EXPECT_FALSE(u.stand(m)->sendbar);
  EXPECT_EQ(u.erneut(m), 1u);
  EXPECT_EQ(u.erneut(m), 0u);
  EXPECT_EQ((*u.naechster_offener(m))->anhang, "a2");
  ASSERT_TRUE(u.eingetroffen(m, "a2", "image/webp", "WEBP"));
  EXPECT_EQ(u.stand(m)->anhaenge[1].art, "image/webp");
  EXPECT_EQ(*u.naechster_offener(m), std::nullopt);
  EXPECT_EQ(*u.abholen(m), (std::vector<mime::NeuerAnhang>{{"bericht.pdf", "application/pdf", "PDF"},
                                                           {"bild.png", "image/webp", "WEBP"}}));
  // Taking them is no removal: a failed send can try again.
  EXPECT_EQ(u.abholen(m)->size(), 2u);
  EXPECT_EQ(u.eingetroffen(m, "zz", "", "").error().text(), "Ablage: Anhang zz gehört nicht zu " + m + ".");
  u.freigeben(m);
  EXPECT_EQ(u.stand(m).error().text(), unbekannt(m));
  u.freigeben(m);
}

TEST(Uebernahme, ADiscardedItemStaysDiscarded) {
  Uebernahmen u;
  auto m = *u.anlegen(std::nullopt, "m1", zwei, false, 1000);
  (void)u.naechster_offener(m);
  ASSERT_TRUE(u.verwerfen(m, "a1"));
  ASSERT_TRUE(u.eingetroffen(m, "a1", "x", "DATEN"));
  ASSERT_TRUE(u.gescheitert(m, "a1", "kaputt"));
  EXPECT_EQ(zustaende(u, m), "a1=verworfen a2=offen");
  (void)u.naechster_offener(m);
  ASSERT_TRUE(u.eingetroffen(m, "a2", "", "B"));
  EXPECT_EQ(*u.abholen(m), (std::vector<mime::NeuerAnhang>{{"bild.png", "image/png", "B"}}));
  ASSERT_TRUE(u.verwerfen(m, "a2"));
  EXPECT_TRUE(u.abholen(m)->empty());
}

TEST(Uebernahme, AMissingListIsLookedUpOrFailsAsOneItem) {
  Uebernahmen u;
  auto m = *u.anlegen(std::nullopt, "m1", {}, true, 1000);
  auto s = *u.stand(m);
  EXPECT_TRUE(s.laeuft);
  EXPECT_EQ(s.klage,
            "Diese Nachricht trägt Anhänge, deren Liste hier noch fehlt — Vexo Pavon schlägt sie beim "
            "Anbieter nach. Sie erscheinen gleich.");
  EXPECT_EQ(u.abholen(m).error().text(),
            "Ablage: Die Anhänge dieser Nachricht werden gerade nachgeschlagen — einen "
            "Moment, dann geht sie mit allem hinaus.");
  ASSERT_TRUE(u.liste_gescheitert(m, "nicht da"));
  ASSERT_TRUE(u.liste_gescheitert(m, "wieder nicht"));
  s = *u.stand(m);
  ASSERT_EQ(s.anhaenge.size(), 1u);
  EXPECT_EQ(s.anhaenge[0], (dto::UebernahmeAnhangDto{"", "Anhangliste", 0, "", "fehler", "nicht da"}));
  EXPECT_EQ(s.klage, "");
  EXPECT_EQ(u.erneut(m), 1u);
  EXPECT_TRUE(u.stand(m)->anhaenge.empty());
  EXPECT_TRUE(u.auftrag(m)->liste_fehlt);
  ASSERT_TRUE(u.liste_nachtragen(m, {zwei[0], zwei[0], zwei[1]}));
  EXPECT_EQ(zustaende(u, m), "a1=offen a2=offen");
  ASSERT_TRUE(u.liste_nachtragen(m, zwei));
  EXPECT_EQ(zustaende(u, m), "a1=offen a2=offen");
}

TEST(Uebernahme, OldAndSurplusStoresGoWhenANewOneIsMade) {
  Uebernahmen u;
  const std::int64_t t0 = 1'000'000'000;
  auto alt = *u.anlegen(std::nullopt, "alt", {}, false, t0);
  // Twelve hours old: still there until the next store is made.
  EXPECT_TRUE(u.stand(alt));
  auto erster = *u.anlegen(std::nullopt, "m", {}, false, t0 + hoechstalter_ms - 1);
  EXPECT_TRUE(u.stand(alt));
  std::vector<std::string> marken{erster};
  for (int i = 1; i < 16; ++i) marken.push_back(*u.anlegen(std::nullopt, "m", {}, false, t0 + hoechstalter_ms + i));
  EXPECT_EQ(u.stand(alt).error().text(), unbekannt(alt));
  for (const auto& m : marken) EXPECT_TRUE(u.stand(m)) << m;
  // The 17th within twelve hours drops the oldest.
  (void)*u.aus_datei("brief.docx", "application/x", "DOCX", t0 + hoechstalter_ms + 20);
  EXPECT_FALSE(u.stand(marken[0]));
  for (std::size_t i = 1; i < marken.size(); ++i) EXPECT_TRUE(u.stand(marken[i]));
}

TEST(Uebernahme, AnEditedFileIsReadyAtOnceAndSizesAreCapped) {
  Uebernahmen u;
  auto m = *u.aus_datei("brief.docx", "application/docx", "DOCX", 5);
  EXPECT_TRUE(m.starts_with("wl-"));
  EXPECT_EQ(
      u.stand(m)->anhaenge,
      (std::vector<dto::UebernahmeAnhangDto>{{"bearbeitung", "brief.docx", 4, "application/docx", "bereit", ""}}));
  EXPECT_TRUE(u.stand(m)->sendbar);
  EXPECT_EQ(u.aus_datei("gross.bin", "", std::string(vorrat_hoechstens + 1, 'x'), 6).error().text(),
            "Ablage: Der Anhang ist mit 151 MB zu groß — zusammen nimmt eine Weiterleitung höchstens 150 MB mit.");

  auto w = *u.anlegen(std::nullopt, "m1", zwei, false, 7);
  (void)u.naechster_offener(w);
  ASSERT_TRUE(u.eingetroffen(w, "a1", "", std::string(vorrat_hoechstens - 10, 'x')));
  (void)u.naechster_offener(w);
  ASSERT_TRUE(u.eingetroffen(w, "a2", "", std::string(11, 'y')));
  auto s = *u.stand(w);
  EXPECT_EQ(s.anhaenge[1].zustand, "fehler");
  EXPECT_EQ(s.anhaenge[1].groesse, 300u);
  EXPECT_EQ(s.anhaenge[1].klage,
            "Der Anhang ist mit 1 MB zu groß — zusammen nimmt eine Weiterleitung höchstens 150 MB mit.");
}

// A refusal names the cap that refused: one message's, or that of all open compose windows together. The refused
// document stays with the caller.
TEST(Uebernahme, ARefusalNamesTheCapThatRefused) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  Uebernahmen u(Grenzen{.vorrat = 3 * MiB, .alle = 5 * MiB});
  auto w = *u.anlegen(std::nullopt, "m1", zwei, false, 1);
  (void)u.naechster_offener(w);
  ASSERT_TRUE(u.eingetroffen(w, "a1", "", std::string(3 * MiB, 'x')));

  std::string dokument(2 * MiB + 1, 'd');
  const std::string alle_voll =
      "Ablage: Für den Anhang mit 3 MB ist gerade kein Platz — die offenen Verfassen-Fenster halten zusammen schon 3 "
      "MB an Anhängen bereit, mehr als 5 MB werden es nicht. Sende oder schließe eines davon und versuche es dann "
      "noch einmal.";
  EXPECT_EQ(u.aus_datei("brief.docx", "x", std::move(dokument), 2).error().text(), alle_voll);
  EXPECT_EQ(dokument.size(), 2 * MiB + 1);
  std::string zu_gross(3 * MiB + 1, 'g');
  EXPECT_EQ(u.aus_datei("gross.docx", "x", std::move(zu_gross), 2).error().text(),
            "Ablage: Der Anhang ist mit 4 MB zu groß — zusammen nimmt eine Weiterleitung höchstens 3 MB mit.");

  // A forwarded attachment meets the same cap of all windows.
  auto w2 = *u.anlegen(std::nullopt, "m2", zwei, false, 3);
  (void)u.naechster_offener(w2);
  ASSERT_TRUE(u.eingetroffen(w2, "a1", "", std::string(2 * MiB + 1, 'y')));
  EXPECT_EQ("Ablage: " + u.stand(w2)->anhaenge[0].klage, alle_voll);

  u.freigeben(w);
  auto m = u.aus_datei("brief.docx", "x", std::move(dokument), 4);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(u.abholen(*m)->at(0).daten.size(), 2 * MiB + 1);
}

TEST(Uebernahme, TwoWorkersNeverFetchOneItemTwiceAndAPoisonedRegistryRefuses) {
  Uebernahmen u;
  std::vector<AnhangDto> viele;
  for (int i = 0; i < 200; ++i) viele.push_back({"a" + std::to_string(i), "n", 1, "x"});
  auto m = *u.anlegen(std::nullopt, "m", viele, false, 1);
  std::vector<std::string> geholt[2];
  {
    std::jthread a([&] {
      while (auto o = *u.naechster_offener(m)) {
        geholt[0].push_back(o->anhang);
        (void)u.eingetroffen(m, o->anhang, "", "d");
      }
    });
    std::jthread b([&] {
      while (auto o = *u.naechster_offener(m)) {
        geholt[1].push_back(o->anhang);
        (void)u.eingetroffen(m, o->anhang, "", "d");
      }
    });
  }
  std::set<std::string> alle(geholt[0].begin(), geholt[0].end());
  alle.insert(geholt[1].begin(), geholt[1].end());
  EXPECT_EQ(alle.size(), 200u);
  EXPECT_EQ(geholt[0].size() + geholt[1].size(), 200u);
  EXPECT_EQ(u.abholen(m)->size(), 200u);
}

// A holder that failed leaves the lock poisoned: every operation refuses, releasing stays quiet.
class Vergiftbar : public Uebernahmen {
 public:
  void vergiften() {
    try {
      auto z = karte_.sperren();
      throw std::runtime_error("Abbruch");
    } catch (const std::runtime_error&) {}
  }
};

TEST(Uebernahme, APoisonedRegistryRefusesEverything) {
  Vergiftbar u;
  auto m = *u.anlegen(std::nullopt, "m", zwei, false, 1);
  u.vergiften();
  const std::string text =
      "Ablage: Der Vorrat der übernommenen Anhänge ist nicht mehr lesbar — bitte das Verfassen-Fenster neu öffnen.";
  EXPECT_EQ(u.stand(m).error().text(), text);
  EXPECT_EQ(u.abholen(m).error().text(), text);
  EXPECT_EQ(u.anlegen(std::nullopt, "m", {}, false, 2).error().text(), text);
  EXPECT_EQ(u.aus_datei("a", "b", "c", 2).error().text(), text);
  u.freigeben(m);
}

}  // namespace
}  // namespace korbel_app::uebernahme
