#include "shell/erinnerungen.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "shell/befehle/pim_testhilfe.hpp"

namespace korbel {
namespace {

using pim_testhilfe::fehler;
using pim_testhilfe::ich;
namespace ke = korbel_app::erinnerungen;
namespace km = korbel_core::model;
namespace ki = korbel_core::ids;

constexpr const char* du = "du@firma.de";
constexpr std::int64_t minute = 60'000;
// 10 June 2026, 10:00 UTC.
constexpr std::int64_t zehn = 1'781'085'600'000;

// A notification service that remembers what it showed and can refuse.
class Melder : public korbel_plattform::Benachrichtiger {
 public:
  bool zeigen(const korbel_plattform::Benachrichtigung& b) override {
    {
      std::lock_guard g(m);
      if (!bereit) return false;
      gezeigt.push_back(b.titel + "|" + b.text);
    }
    if (beim_zeigen) std::exchange(beim_zeigen, nullptr)();
    return true;
  }
  std::vector<std::string> liste() {
    std::lock_guard g(m);
    return gezeigt;
  }
  std::mutex m;
  bool bereit = true;
  std::vector<std::string> gezeigt;
  // What the user does while a notification is on its way (once).
  std::function<void()> beim_zeigen;
};

class Erinnerungen : public pim_testhilfe::PimTest {
 protected:
  Erinnerungen() {
    EXPECT_TRUE(store().ensure_account(du, "Du", du, "ews"));
    umfeld = {zustand->kern, zustand->hinweis, melder, date::locate_zone("UTC")};
  }
  void termin(std::string id, std::string konto, std::int64_t beginn, std::string titel = "Planung") {
    km::CalendarEvent t;
    t.id = ki::ItemId(std::move(id));
    t.account = ki::AccountId(std::move(konto));
    t.titel = std::move(titel);
    t.beginn_ms = beginn;
    t.ende_ms = beginn + 60 * minute;
    ASSERT_TRUE(store().termin_merken(t));
  }
  std::optional<std::string> hinweis() { return **zustand->hinweis->sperren(); }
  std::optional<std::string> gespeichert(const char* konto) {
    return *store().konto_wert(konto, ke::schluessel_einstellungen);
  }

  std::shared_ptr<Melder> melder = std::make_shared<Melder>();
  erinnerungen::Umfeld umfeld;
  erinnerungen::Gezeigt gezeigt;
};

TEST_F(Erinnerungen, ErsterDurchgangStelltNurDasAktuelleKontoAufFuenfzehnMinuten) {
  termin("t1", ich, zehn, "Planung");
  termin("t2", du, zehn, "Fremd");
  erinnerungen::zyklus(umfeld, gezeigt, zehn - 10 * minute);
  EXPECT_EQ(melder->liste(), (std::vector<std::string>{"Kalendererinnerung|Planung · ich@firma.de"}));
  EXPECT_EQ(gespeichert(du), R"({"minuten":-1,"quittungen":{}})");
  EXPECT_TRUE(gespeichert(ich)->starts_with(R"({"minuten":15,"quittungen":{"[\"ich@firma.de\",\"t1\",)"));
  // Later cycles show nothing more while the reminder stays due.
  for (int i = 1; i <= 3; ++i) erinnerungen::zyklus(umfeld, gezeigt, zehn - 10 * minute + i * 15'000);
  EXPECT_EQ(melder->liste().size(), 1u);
  EXPECT_EQ(hinweis(), std::nullopt);
}

TEST_F(Erinnerungen, BesetzterKernVerschiebtUndVergifteterWirdGemeldet) {
  termin("t1", ich, zehn);
  {
    auto belegt = zustand->kern->sperren();
    std::thread([&] { erinnerungen::zyklus(umfeld, gezeigt, zehn - 10 * minute); }).join();
    EXPECT_TRUE(melder->liste().empty());
  }
  erinnerungen::zyklus(umfeld, gezeigt, zehn - 10 * minute + 15'000);
  EXPECT_EQ(melder->liste().size(), 1u);

  testhilfe::vergiften(*zustand->kern);
  erinnerungen::zyklus(umfeld, gezeigt, zehn);
  EXPECT_EQ(hinweis(), "Kalendererinnerungen: Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten.");
}

TEST_F(Erinnerungen, EinKaputtesKontoHaeltDieAnderenNichtAuf) {
  // "du" sorts before "ich": its broken value comes first in the pass.
  ASSERT_TRUE(store().set_konto_wert(du, ke::schluessel_einstellungen, "{kaputt"));
  termin("t1", ich, zehn);
  erinnerungen::zyklus(umfeld, gezeigt, zehn - 10 * minute);
  EXPECT_EQ(melder->liste().size(), 1u);
  auto h = hinweis();
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->starts_with("Kalendererinnerungen: Kalendererinnerungen nicht lesbar: ")) << *h;
  auto a = rufen("erinnerungen");
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.json.starts_with("\"Kalendererinnerungen nicht lesbar: ")) << a.json;
  EXPECT_FALSE(rufen("erinnerung_einstellen", R"({"konto":"du@firma.de","minuten":5})").ok);
}

TEST_F(Erinnerungen, GezeigtWirdEinmalAuchWennDasVermerkenScheitert) {
  termin("t1", ich, zehn);
  erinnerungen::zyklus(umfeld, gezeigt, zehn - 20 * minute);  // not yet due; stores the lead time
  ASSERT_TRUE(store().verbindung().skript(
      "CREATE TRIGGER sperre BEFORE UPDATE ON account_settings BEGIN SELECT RAISE(FAIL, 'gesperrt'); END;"));
  for (int i = 0; i < 4; ++i) erinnerungen::zyklus(umfeld, gezeigt, zehn - 10 * minute + i * 15'000);
  EXPECT_EQ(melder->liste().size(), 1u);
  ASSERT_TRUE(hinweis());
  EXPECT_TRUE(hinweis()->starts_with("Kalendererinnerungen: Datenbankfehler: ")) << *hinweis();
}

TEST_F(Erinnerungen, NichtGezeigteWerdenBeimNaechstenMalVersucht) {
  termin("t1", ich, zehn);
  melder->bereit = false;
  erinnerungen::zyklus(umfeld, gezeigt, zehn - 10 * minute);
  EXPECT_TRUE(melder->liste().empty());
  melder->bereit = true;
  erinnerungen::zyklus(umfeld, gezeigt, zehn - 10 * minute + 15'000);
  EXPECT_EQ(melder->liste().size(), 1u);
}

TEST_F(Erinnerungen, GeschlummertWirdNachFuenfMinutenWiederGezeigt) {
  termin("t1", ich, zehn);
  const std::int64_t jetzt = zehn - 10 * minute;
  erinnerungen::zyklus(umfeld, gezeigt, jetzt);
  ASSERT_EQ(melder->liste().size(), 1u);
  auto speicher = ke::Speicher::lesen(store(), ich, false);
  ASSERT_TRUE(speicher);
  ASSERT_TRUE(speicher->quittieren(ke::schluessel(ich, "t1", zehn), 5u, jetzt));
  ASSERT_TRUE(speicher->speichern(store(), ich));
  erinnerungen::zyklus(umfeld, gezeigt, jetzt + 5 * minute - 1);
  EXPECT_EQ(melder->liste().size(), 1u);
  erinnerungen::zyklus(umfeld, gezeigt, jetzt + 5 * minute);
  EXPECT_EQ(melder->liste().size(), 2u);
  erinnerungen::zyklus(umfeld, gezeigt, jetzt + 5 * minute + 15'000);
  EXPECT_EQ(melder->liste().size(), 2u);
}

// The user snoozes while the notification is being shown (the core is free meanwhile). Even when the core is busy
// for the whole snooze, the reminder is notified again in the first cycle after it.
TEST_F(Erinnerungen, WaehrendDerMeldungGeschlummertKommtWieder) {
  termin("t1", ich, zehn);
  const std::int64_t jetzt = zehn - 10 * minute;
  bool geschlummert = false;
  melder->beim_zeigen = [&] {
    auto speicher = ke::Speicher::lesen(store(), ich, false);
    geschlummert = speicher && speicher->quittieren(ke::schluessel(ich, "t1", zehn), 5u, jetzt + 1'000) &&
                   speicher->speichern(store(), ich);
  };
  erinnerungen::zyklus(umfeld, gezeigt, jetzt);
  ASSERT_TRUE(geschlummert);
  ASSERT_EQ(melder->liste().size(), 1u);
  erinnerungen::zyklus(umfeld, gezeigt, jetzt + 1'000 + 5 * minute);
  EXPECT_EQ(melder->liste().size(), 2u);
}

TEST_F(Erinnerungen, SchlummernUndSchliessen) {
  termin("t1", ich, zehn);
  const std::int64_t jetzt = ke::jetzt_ms();
  // An event due now by the wall clock, for the commands that read it.
  termin("jetzt", ich, jetzt + 5 * minute);
  auto liste = nlohmann::json::parse(rufen("erinnerungen").json);
  ASSERT_EQ(liste.size(), 1u) << liste;
  const std::string schluessel = liste[0]["schluessel"];
  EXPECT_EQ(liste[0]["gemeldet"], false);

  auto quittieren = [&](std::string mehr) {
    nlohmann::json args{{"konto", ich}, {"schluessel", schluessel}};
    if (!mehr.empty()) args["schlummerMinuten"] = std::stoi(mehr);
    return rufen("erinnerung_quittieren", args.dump());
  };
  EXPECT_EQ(quittieren("0").json, fehler("Schlummerzeit muss zwischen 1 und 1440 Minuten liegen."));
  EXPECT_EQ(quittieren("5").json, "null");
  EXPECT_EQ(rufen("erinnerungen").json, "[]");
  EXPECT_EQ(quittieren("").json, "null");
  EXPECT_EQ(rufen("erinnerungen").json, "[]");
  EXPECT_EQ(rufen("erinnerung_quittieren", R"({"konto":"ich@firma.de","schluessel":"[\"x\"]"})").json,
            fehler("Diese Erinnerung ist nicht mehr verfügbar."));
}

TEST_F(Erinnerungen, VorlaufLesenUndEinstellen) {
  struct Fall {
    std::string befehl, argumente, antwort;
  };
  const Fall faelle[] = {
      {"erinnerung_vorlauf", "{}", "15"},
      {"erinnerung_vorlauf", R"({"konto":"du@firma.de"})", "-1"},
      {"erinnerung_vorlauf", R"({"konto":"fremd@firma.de"})", fehler("Postfach nicht verbunden.")},
      {"erinnerung_einstellen", R"({"konto":"du@firma.de","minuten":1441})",
       fehler("Der Vorlauf muss zwischen 0 und 1440 Minuten liegen (-1 schaltet aus).")},
      {"erinnerung_einstellen", R"({"konto":"du@firma.de","minuten":30})", "null"},
      {"erinnerung_vorlauf", R"({"konto":"du@firma.de"})", "30"},
      {"erinnerung_einstellen", R"({"minuten":-1})", "null"},
      {"erinnerung_vorlauf", "{}", "-1"},
  };
  EXPECT_EQ(rufen("erinnerung_vorlauf").json, "15");
  EXPECT_EQ(gespeichert(ich), std::nullopt);  // reading stores nothing
  for (const auto& f : faelle) EXPECT_EQ(rufen(f.befehl, f.argumente).json, f.antwort) << f.befehl << f.argumente;

  ASSERT_TRUE(store().set_meta("ms_konto", ""));
  EXPECT_EQ(rufen("erinnerung_vorlauf").json, fehler("Kein Postfach verbunden."));
  EXPECT_FALSE(rufen("erinnerung_quittieren", R"({"schluessel":"k"})").ok);
}

std::string protokoll() {
  std::ifstream ein(std::getenv("KORBEL_MELDUNG_PROTOKOLL"));
  std::stringstream s;
  s << ein.rdbuf();
  return s.str();
}

// Runs only inside mit_meldungsdienst.sh (a private bus with a stand-in notification service).
TEST_F(Erinnerungen, MeldungsdienstZeigtTitelUndText) {
  if (std::getenv("KORBEL_MELDUNG_PROTOKOLL") == nullptr) GTEST_SKIP() << "nur mit dem Ersatz-Meldungsdienst";
  umfeld.melder = korbel_plattform::desktop_benachrichtiger();
  termin("t1", ich, zehn, "Jahresgespräch");
  erinnerungen::zyklus(umfeld, gezeigt, zehn - 10 * minute);
  std::string log;
  for (int i = 0; i < 100 && log.find("Notify") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = protokoll();
  }
  EXPECT_NE(log.find("\"Kalendererinnerung\" \"Jahresgespräch · ich@firma.de\""), std::string::npos) << log;
}

}  // namespace
}  // namespace korbel
