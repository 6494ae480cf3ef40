#include "app/bearbeitung.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

namespace korbel_app::bearbeitung {
namespace {

constexpr std::uint64_t MiB = 1'048'576;

std::string weg(const std::string& schluessel, std::string_view satz) {
  return "Ablage: Zu diesem Editor-Fenster liegt keine Sitzung mehr vor (" + schluessel + "). " + std::string(satz) +
         " Schliesse das Fenster und öffne die Datei neu.";
}
constexpr std::string_view ohne_grund = "Vielleicht wurde sie schon angehängt oder verworfen.";
constexpr std::string_view zu_alt =
    "Es stand länger als 12 Stunden offen, und so lange wird eine Bearbeitung nicht aufgehoben.";
constexpr std::string_view verdraengt =
    "Es waren zu viele Editor-Fenster gleichzeitig offen — zusammen mehr als 400 MB, und dann weicht das älteste. "
    "Mit weniger offenen Fenstern passiert das nicht.";

std::string oeffnen(Bearbeitungen& b, std::int64_t zeit, std::size_t groesse = 10, std::string name = "a.docx") {
  auto k = b.beginnen(std::move(name), "x", std::nullopt, std::nullopt, std::string(groesse, 'd'), zeit);
  EXPECT_TRUE(k) << k.error().text();
  return k.value_or("");
}

TEST(Bearbeitung, KeysAre128RandomBits) {
  std::set<std::string> gesehen;
  for (int i = 0; i < 200; ++i) {
    auto k = schluessel_bilden();
    ASSERT_TRUE(k);
    EXPECT_TRUE(std::regex_match(*k, std::regex("[0-9a-f]{32}"))) << *k;
    gesehen.insert(*k);
  }
  EXPECT_EQ(gesehen.size(), 200u);
  // Same name and time still give two sessions.
  Bearbeitungen b;
  EXPECT_NE(oeffnen(b, 5), oeffnen(b, 5));
}

TEST(Bearbeitung, DocumentSizeLimitsAndEmptyDocuments) {
  Bearbeitungen b;
  EXPECT_TRUE(b.beginnen("genau.docx", "x", std::nullopt, std::nullopt, std::string(dokument_hoechstens, 'a'), 1));
  auto gross = b.beginnen("gross.docx", "x", std::nullopt, std::nullopt, std::string(dokument_hoechstens + 1, 'a'), 1);
  ASSERT_FALSE(gross);
  EXPECT_EQ(gross.error().text(),
            "Ablage: „gross.docx“ ist 60 MB gross — der eingebaute Editor nimmt bis 60 MB.                  Öffne "
            "die Datei im Standardprogramm.");
  auto leer = b.beginnen("leer.docx", "x", std::nullopt, std::nullopt, "", 1);
  ASSERT_FALSE(leer);
  EXPECT_EQ(leer.error().text(), "Ablage: „leer.docx“ ist leer — da gibt es nichts zu bearbeiten.");
}

TEST(Bearbeitung, StateSourceAndResultsTravelThroughASession) {
  Bearbeitungen b;
  auto k = *b.beginnen("Bericht.docx", art_fuer("Bericht.docx"), "m1", "k@x", "QUELLE", 1000);
  EXPECT_EQ(
      stand_json(*b.stand(k)),
      R"({"schluessel":")" + k +
          R"(","name":"Bericht.docx","art":"application/vnd.openxmlformats-officedocument.wordprocessingml.document",)"
          R"("gespeichert":false,"groesse":6,"nachricht":"m1","konto":"k@x"})");
  EXPECT_EQ(b.ergebnis(k).error().text(),
            "Ablage: „Bericht.docx“ wurde im Editor noch nicht gespeichert — erst dort speichern, dann ablegen.");
  const auto annehmen = [](const std::string& name, const std::string& art, std::string&& daten) {
    return Ergebnis<std::string>(name + "|" + art + "|" + std::move(daten));
  };
  EXPECT_EQ(b.abschliessen(k, annehmen).error().text(),
            "Ablage: „Bericht.docx“ wurde im Editor noch nicht gespeichert — erst speichern, dann anhängen.");
  ASSERT_TRUE(b.ergebnis_ablegen(k, "ERSTE"));
  ASSERT_TRUE(b.ergebnis_ablegen(k, "ZWEITE!"));
  auto leer = b.ergebnis_ablegen(k, "");
  EXPECT_EQ(leer.error().text(),
            "Ablage: Der Editor hat für „Bericht.docx“ eine leere Datei abgeliefert — das wird nicht angehängt.");
  auto s = *b.stand(k);
  EXPECT_TRUE(s.gespeichert);
  EXPECT_EQ(s.groesse, 7u);
  EXPECT_EQ(b.quelle(k)->daten, "QUELLE");
  EXPECT_EQ(b.ergebnis(k)->second, "ZWEITE!");
  // A take-over that refuses leaves the session and its result as they were.
  auto abgelehnt = b.abschliessen(k, [](const std::string&, const std::string&, std::string&&) {
    return Ergebnis<std::string>(std::unexpected(korbel_app::api::ApiError::ablage("kein Platz")));
  });
  EXPECT_EQ(abgelehnt.error().text(), "Ablage: kein Platz");
  EXPECT_EQ(b.ergebnis(k)->second, "ZWEITE!");
  EXPECT_EQ(*b.abschliessen(k, annehmen),
            "Bericht.docx|application/vnd.openxmlformats-officedocument.wordprocessingml.document|ZWEITE!");
  EXPECT_EQ(b.stand(k).error().text(), weg(k, ohne_grund));

  auto v = oeffnen(b, 1000);
  b.verwerfen(v);
  b.verwerfen("nie-vergeben");
  for (const auto& key : {v, std::string("nie-vergeben")}) {
    EXPECT_EQ(b.quelle(key).error().text(), weg(key, ohne_grund));
    EXPECT_EQ(b.ergebnis_ablegen(key, "x").error().text(), weg(key, ohne_grund));
  }
}

TEST(Bearbeitung, SessionsOfTwelveHoursGoAtTheNextOpening) {
  Bearbeitungen b;
  const std::int64_t t0 = 1'700'000'000'000;
  auto zukunft = oeffnen(b, t0 + hoechstalter_ms * 10);  // the clock was set back since: negative age, stays
  auto alt = oeffnen(b, t0);
  auto fast = oeffnen(b, t0 + 1);
  EXPECT_TRUE(b.stand(alt));  // still there until the next opening
  oeffnen(b, t0 + hoechstalter_ms);
  EXPECT_EQ(b.stand(alt).error().text(), weg(alt, zu_alt));
  EXPECT_TRUE(b.stand(fast));
  EXPECT_TRUE(b.stand(zukunft));
}

TEST(Bearbeitung, TheSixtyFifthSessionEvictsTheOldest) {
  Bearbeitungen b;
  std::vector<std::string> k;
  for (int i = 0; i < 64; ++i) k.push_back(oeffnen(b, 1000 + i));
  oeffnen(b, 2000);
  EXPECT_EQ(b.stand(k[0]).error().text(), weg(k[0], verdraengt));
  for (int i = 1; i < 64; ++i) EXPECT_TRUE(b.stand(k[i])) << i;
}

TEST(Bearbeitung, DepartureRecordsKeepTheNewestSixtyFour) {
  Bearbeitungen b;
  const auto H = hoechstalter_ms;
  auto erster = oeffnen(b, 0);
  std::vector<std::string> k;
  for (int i = 0; i < 64; ++i) k.push_back(oeffnen(b, H + i));  // the first of them retires `erster`
  EXPECT_EQ(b.warum_fort(erster), Fortgrund::veraltet);
  oeffnen(b, 2 * H + 63);  // 64 more records: the one of `erster` is dropped
  EXPECT_EQ(b.stand(erster).error().text(), weg(erster, ohne_grund));
  for (const auto& key : k) EXPECT_EQ(b.stand(key).error().text(), weg(key, zu_alt));
}

TEST(Bearbeitung, TheTotalEvictsOldestAndCountsResultsAtOnce) {
  Bearbeitungen b;
  std::vector<std::string> k;
  for (int i = 0; i < 6; ++i) k.push_back(oeffnen(b, 100 + i, 60 * MiB));
  k.push_back(oeffnen(b, 200, 20 * MiB));  // 380 MiB in all
  // A result that would lift the total above 400 MiB is refused; the earlier result stays.
  ASSERT_TRUE(b.ergebnis_ablegen(k[6], "klein"));
  auto voll = b.ergebnis_ablegen(k[6], std::string(21 * MiB, 'e'));
  ASSERT_FALSE(voll);
  EXPECT_EQ(voll.error().text(),
            "Ablage: Die gespeicherte Fassung von „a.docx“ passt nicht mehr in die Ablage — alle Editor-Fenster "
            "zusammen halten höchstens 400 MB. Schließe andere Editor-Fenster und speichere noch einmal.");
  EXPECT_EQ(b.ergebnis(k[6])->second, "klein");
  auto riesig = b.ergebnis_ablegen(k[6], std::string(dokument_hoechstens + 1, 'e'));
  EXPECT_EQ(riesig.error().text(),
            "Ablage: Die gespeicherte Fassung von „a.docx“ ist 60 MB gross — der eingebaute Editor nimmt bis 60 MB "
            "zurück.");
  ASSERT_TRUE(b.ergebnis_ablegen(k[6], std::string(20 * MiB - 5, 'e')));  // exactly 400 MiB
  auto neu = oeffnen(b, 300, 30 * MiB);
  EXPECT_EQ(b.stand(k[0]).error().text(), weg(k[0], verdraengt));
  EXPECT_TRUE(b.stand(k[1]));
  EXPECT_TRUE(b.stand(neu));
}

TEST(Bearbeitung, MediaTypesByExtension) {
  const std::pair<std::string_view, std::string_view> faelle[] = {
      {"x.PDF", "application/pdf"},
      {"Bericht.DOCX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"t.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"f.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"a.odt", "application/vnd.oasis.opendocument.text"},
      {"a.ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"a.odp", "application/vnd.oasis.opendocument.presentation"},
      {"Angebot", "application/octet-stream"},
      {"a.doc", "application/octet-stream"},
      {"a.", "application/octet-stream"},
  };
  for (const auto& [name, art] : faelle) EXPECT_EQ(art_fuer(name), art) << name;
}

struct Vergiftbar : Bearbeitungen {
  void vergiften() {
    try {
      auto z = sitzungen_.sperren();
      throw std::runtime_error("x");
    } catch (const std::runtime_error&) {}
  }
};

TEST(Bearbeitung, APoisonedRegistryRefusesAndDiscardingStaysQuiet) {
  Vergiftbar b;
  auto k = oeffnen(b, 1);
  b.vergiften();
  const std::string text =
      "Ablage: Die Ablage der Editor-Sitzungen ist nicht mehr lesbar — bitte das Editor-Fenster neu öffnen.";
  EXPECT_EQ(b.stand(k).error().text(), text);
  EXPECT_EQ(b.quelle(k).error().text(), text);
  EXPECT_EQ(b.ergebnis_ablegen(k, "x").error().text(), text);
  EXPECT_EQ(b.beginnen("b.docx", "x", std::nullopt, std::nullopt, "d", 2).error().text(), text);
  b.verwerfen(k);
}

TEST(Bearbeitung, EditorAndCommandsWorkAtOnce) {
  auto b = Bearbeitungen::neu();
  std::vector<std::string> schluessel;
  // The sessions under test are the youngest, so the openings meanwhile evict only each other.
  for (int i = 0; i < 8; ++i) schluessel.push_back(oeffnen(*b, 1'000'000 + i));
  std::thread editor([&] {
    for (int r = 0; r < 200; ++r) {
      for (auto& k : schluessel) EXPECT_TRUE(b->ergebnis_ablegen(k, "fassung" + std::to_string(r)));
    }
  });
  std::thread befehle([&] {
    for (int r = 0; r < 200; ++r) {
      for (auto& k : schluessel) {
        EXPECT_EQ(b->quelle(k)->daten, std::string(10, 'd'));
        EXPECT_TRUE(b->stand(k));
      }
      oeffnen(*b, 100 + r);
    }
  });
  editor.join();
  befehle.join();
  for (auto& k : schluessel) EXPECT_EQ(b->ergebnis(k)->second, "fassung199");
}

}  // namespace
}  // namespace korbel_app::bearbeitung
