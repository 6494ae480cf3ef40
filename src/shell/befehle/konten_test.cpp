#include "shell/befehle/konten.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "auth/speicher.hpp"
#include "plattform/schluesselbund.hpp"
#include "shell/konten/anmeldedienst.hpp"
#include "shell/konten/entdeckung.hpp"
#include "shell/konten/kerne.hpp"
#include "shell/konten/waechter.hpp"
#include "shell/laufzeit.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"
#include "testing/fake_ews.hpp"
#include "testing/fake_identitaet.hpp"

namespace korbel {
namespace {

using nlohmann::json;
using testhilfe::Empfang;
namespace fs = std::filesystem;

// Collects the desktop notices instead of showing them.
struct Sammler final : korbel_plattform::Benachrichtiger {
  std::mutex m;
  std::vector<korbel_plattform::Benachrichtigung> gezeigt;
  bool zeigen(const korbel_plattform::Benachrichtigung& b) override {
    std::lock_guard l(m);
    gezeigt.push_back(b);
    return true;
  }
  std::vector<korbel_plattform::Benachrichtigung> liste() {
    std::lock_guard l(m);
    return gezeigt;
  }
};

template <class F>
bool bis(F&& bedingung, std::chrono::seconds hoechstens = std::chrono::seconds(30)) {
  auto ende = std::chrono::steady_clock::now() + hoechstens;
  while (std::chrono::steady_clock::now() < ende) {
    if (bedingung()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return bedingung();
}

// Waits until `fertig` holds for as long as `stand` keeps changing: false only when it stood still for `stillstand`.
// Under load every step of a watcher may take long, but it keeps taking them.
template <class F, class G>
bool bis_es_steht(F&& fertig, G&& stand, std::chrono::seconds stillstand = std::chrono::seconds(30)) {
  auto zuletzt = stand();
  auto seit = std::chrono::steady_clock::now();
  while (!fertig()) {
    if (auto jetzt = stand(); jetzt != zuletzt) {
      zuletzt = jetzt;
      seit = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - seit >= stillstand) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

korbel_testing::FakeEws::Optionen tls_fake() {
  korbel_testing::FakeEws::Optionen o;
  o.tls = true;
  return o;
}

// An application state over a fresh data directory, an in-memory keychain and the seeded fake Exchange server
// over HTTPS, which the program trusts through KORBEL_TEST_CA.
class KontenTest : public ::testing::Test {
 protected:
  KontenTest() {
    ::setenv("KORBEL_TEST_CA", server.ca_datei().c_str(), 1);
    fs::create_directories(dir);
    zustand->verzeichnis = dir;
    // The UI's readers over the same data directory, as start-up opens them.
    auto leser = Leser::oeffnen(dir);
    if (!leser) throw std::runtime_error(leser.error().text());
    zustand->leser = geteilt<Leser>(std::move(*leser));
    zustand->leser_hintergrund = zustand->leser;
    zustand->anmeldedienst =
        std::make_shared<Anmeldedienst>(korbel_auth::flow::Registrierung::korbel({}, ""),
                                        std::make_shared<korbel_auth::speicher::Anmeldespeicher>(schluesselbund));
    wachzeiten_setzen({std::chrono::milliseconds(100), std::chrono::milliseconds(200)});
    melder_setzen(sammler);
    korbel_testing::FakeNachricht n;
    n.betreff = "Begrüßung";
    n.von = {"Eva Muster", "eva@example.org"};
    n.text = "Hallo";
    server.nachricht_ablegen(server.ordner_id("inbox"), n, false);
  }
  ~KontenTest() override {
    alle_waechter_stoppen(*zustand);
    bis([] { return laufende_waechter() == 0; });
    wachuhr_setzen({});
    laufzeit.abwarten();
    melder_setzen(nullptr);
    std::error_code egal;
    fs::remove_all(dir, egal);
  }

  Antwort rufen(std::string befehl, json argumente = json::object()) {
    Empfang e;
    verteiler.aufrufen(Aufruf{"main", std::move(befehl), argumente.dump()}, e.antworten());
    return e.warten();
  }
  json ok(std::string befehl, json argumente = json::object()) {
    auto a = rufen(befehl, std::move(argumente));
    EXPECT_TRUE(a.ok) << befehl << ": " << a.json;
    return json::parse(a.json);
  }
  json verbinden_args(std::string passwort = "geheim") {
    return {{"server", server.url()},
            {"adresse", " nutzer@example.org "},
            {"benutzer", "nutzer"},
            {"kennwort", passwort},
            {"aufbewahrungTage", 30}};
  }
  // Connects and synchronises (the run stores the greeting and raises the change counter), then waits for the
  // watcher's first catch-up of the inbox (it raises the counter too), which holds the core for a moment as every
  // synchronisation does.
  void verbinden_und_abgleichen() {
    ok("exchange_verbinden", verbinden_args());
    ok("sync_now");
    EXPECT_TRUE(bis([&] { return zustand->stand->load() >= 2; }));
  }
  // Connects, synchronises and files one new mail from Jonas Keller with the subject "Angebot <neu>"; the change
  // counter must have moved once the watcher took it in.
  void neue_post() {
    ok("exchange_verbinden", verbinden_args());
    ok("sync_now");
    auto vorher = zustand->stand->load();
    ASSERT_TRUE(bis([&] { return server.abo_anzahl() >= 1; }));
    korbel_testing::FakeNachricht n;
    n.betreff = "Angebot <neu>";
    n.von = {"Jonas Keller", "jonas@example.org"};
    n.text = "Anbei";
    // The server keeps whole seconds: the new mail must be newer than the one already seen.
    n.empfangen = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch() + std::chrono::seconds(2))
                      .count();
    server.nachricht_ablegen(server.ordner_id("inbox"), n, true);
    EXPECT_TRUE(bis([&] { return zustand->stand->load() > vorher; }));
  }
  std::optional<std::string> gespeichert(const std::string& konto) {
    auto e = zustand->anmeldedienst->speicher().lesen(konto);
    if (!e || !*e) return std::nullopt;
    return (*e)->refresh_token;
  }

  korbel_testing::FakeEws server{tls_fake()};
  fs::path dir =
      fs::temp_directory_path() / ("korbel-konten-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::shared_ptr<korbel_plattform::schluesselbund::Speicherschluesselbund> schluesselbund =
      std::make_shared<korbel_plattform::schluesselbund::Speicherschluesselbund>();
  std::shared_ptr<Sammler> sammler = std::make_shared<Sammler>();
  std::unique_ptr<AppState> zustand = testhilfe::zustand();
  Laufzeit laufzeit{2, 8};
  Verteiler verteiler{zustand.get(), laufzeit};
};

TEST_F(KontenTest, ExchangeVerbindenPrueftEingabenInDieserReihenfolge) {
  struct Fall {
    json aenderung;
    std::string text;
  };
  const std::string klartext =
      "Ohne Verschluesselung geht es nicht: Die Anmeldung wuerde im Klartext uebertragen. Bitte eine https-Adresse "
      "angeben.";
  const std::vector<Fall> faelle = {
      {{{"adresse", "  "}, {"windowsAnmeldung", true}, {"kennwort", ""}},
       "Es fehlt die E-Mail-Adresse des Postfachs — sie wird der Absender."},
      {{{"windowsAnmeldung", true}, {"kennwort", ""}}, "Windows-Anmeldung ist hier nicht verfügbar."},
      {{{"kennwort", ""}}, "Es fehlt das Kennwort."},
      {{{"server", " "}}, "Es fehlt die Serveradresse."},
      {{{"server", "http://127.0.0.1:" + std::to_string(server.port()) + "/EWS/Exchange.asmx"}}, klartext},
      {{{"kennwort", "falsch"}},
       "Der EWS-Endpunkt " + server.url() + " hat die Probe nicht bestanden: Anmeldung erforderlich: "},
      {{{"server", "https://127.0.0.1:1/EWS/Exchange.asmx"}},
       "Der EWS-Endpunkt https://127.0.0.1:1/EWS/Exchange.asmx hat die Probe nicht bestanden: Netzwerkfehler: "},
  };
  for (const auto& f : faelle) {
    auto args = verbinden_args();
    args.update(f.aenderung);
    auto a = rufen("exchange_verbinden", args);
    ASSERT_FALSE(a.ok) << f.text;
    auto fehler = json::parse(a.json);
    EXPECT_TRUE(fehler["text"].get<std::string>().starts_with(f.text)) << fehler["text"] << "\n" << f.text;
    EXPECT_TRUE(fehler["freigabe"].is_null());
  }
  // Nothing was stored and the core without account kept running.
  EXPECT_TRUE(schluesselbund->eintraege().empty());
  EXPECT_TRUE(ok("konto_aktuell").is_null());
  EXPECT_EQ(laufende_waechter(), 0);
}

TEST_F(KontenTest, ExchangeVerbindenMerktVerbindungUndGleichtAb) {
  EXPECT_EQ(ok("exchange_verbinden", verbinden_args()), "nutzer@example.org");
  EXPECT_EQ(gespeichert("nutzer@example.org"), "geheim");
  EXPECT_EQ(ok("konto_aktuell"), "nutzer@example.org");
  auto v = korbel_app::api::gemerkte_verbindung(dir);
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(
      **v,
      (korbel_app::api::Verbindung{korbel_app::api::Verbindung::Ews{"nutzer@example.org", server.url(), "nutzer"}}));
  EXPECT_TRUE(bis([] { return laufende_waechter() == 1; }));

  auto ergebnis = ok("sync_now");
  EXPECT_GE(ergebnis["upserted"].get<int>(), 1);
  EXPECT_EQ(ok("sync_fortschritt")["laeuft"], false);
  auto konten = ok("konten");
  ASSERT_EQ(konten.size(), 1u);
  EXPECT_EQ(konten[0]["adresse"], "nutzer@example.org");
  EXPECT_EQ(konten[0]["verbunden"], true);
  EXPECT_EQ(konten[0]["protokoll"], "ews");
  EXPECT_EQ(konten[0]["nachrichten"], 1);
  for (const auto& a : server.anfragen()) EXPECT_EQ(a.befund, "") << a.operation;
}

TEST_F(KontenTest, LeererBenutzerMeldetSichMitDerAdresseAn) {
  korbel_testing::FakeEws::Optionen o = tls_fake();
  o.benutzer = "nutzer@example.org";
  korbel_testing::FakeEws zweiter(o);
  ::setenv("KORBEL_TEST_CA", zweiter.ca_datei().c_str(), 1);
  auto args = verbinden_args();
  args["server"] = "127.0.0.1:" + std::to_string(zweiter.port());
  args["benutzer"] = " ";
  EXPECT_EQ(ok("exchange_verbinden", args), "nutzer@example.org");
  auto v = korbel_app::api::gemerkte_verbindung(dir);
  ASSERT_TRUE(v && *v);
  const auto& ews = std::get<korbel_app::api::Verbindung::Ews>((*v)->wert);
  // A bare host becomes the https EWS endpoint of that host.
  EXPECT_EQ(ews.server, zweiter.url());
  EXPECT_EQ(ews.benutzer, "nutzer@example.org");
}

// Connects, synchronises and files one new mail from Jonas Keller with the subject "Angebot <neu>" on the server.
TEST_F(KontenTest, NeuePostGibtGenauEineMeldung) {
  neue_post();
  ASSERT_TRUE(bis([&] { return !sammler->liste().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto gezeigt = sammler->liste();
  ASSERT_EQ(gezeigt.size(), 1u);
  EXPECT_EQ(gezeigt[0].titel, "Jonas Keller");
  EXPECT_EQ(gezeigt[0].text, "Angebot <neu>");
}

// New mail reaches the store on its own, whatever moment it is filed at: while the watcher waits for the first
// synchronisation, while its subscription is being made, while it synchronises after another change, right after
// another mail, right after the user read one, and around the server closing and the watcher reopening its stream.
// Nothing but the watcher synchronises once the mailbox is connected.
TEST_F(KontenTest, NeuePostKommtZuJedemZeitpunkt) {
  using std::chrono::milliseconds;
  korbel_testing::StromEinstellung strom;
  strom.takt = milliseconds(50);
  strom.laufzeit = milliseconds(400);  // the server closes each stream soon, so that reopening it is part of the run
  server.strom_einstellen(strom);
  const std::string eingang = server.ordner_id("inbox");
  int nummer = 0;
  const auto ablegen = [&](const std::string& wann) {
    korbel_testing::FakeNachricht n;
    n.betreff = fmt::format("Post {} ({})", ++nummer, wann);
    n.von = {"Jonas Keller", "jonas@example.org"};
    n.text = "Anbei";
    n.empfangen = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return std::pair{server.nachricht_ablegen(eingang, n, true), n.betreff};
  };
  std::optional<Leser> leser;
  const auto gespeichert = [&](const std::string& betreff) {
    if (!leser) {
      auto l = Leser::oeffnen(dir);
      if (!l) return false;
      leser.emplace(std::move(*l));
    }
    auto liste = leser->messages_von("nutzer@example.org", eingang, 200);
    return liste && std::any_of(liste->begin(), liste->end(), [&](const auto& m) { return m.subject == betreff; });
  };
  std::vector<std::string> erwartet;
  const auto pruefen = [&](const std::string& schritt) {
    for (const auto& betreff : erwartet) {
      EXPECT_TRUE(bis([&] { return gespeichert(betreff); }, std::chrono::seconds(15))) << schritt << ": " << betreff;
    }
  };

  // The watcher starts with the connection; its subscription is held back until the mail below is filed.
  server.einspeisen("Subscribe", korbel_testing::Stoerung::aufhalten());
  ok("exchange_verbinden", verbinden_args());
  ok("sync_now");
  ASSERT_TRUE(bis([&] { return !server.anfragen("Subscribe").empty(); }));
  erwartet.push_back(ablegen("vor dem Abo").second);
  server.stille_beenden();
  pruefen("vor dem Abo");

  // While the watcher synchronises after a change, and right after that change.
  const auto abgleiche = server.anfragen("SyncFolderItems").size();
  server.einspeisen("SyncFolderItems", korbel_testing::Stoerung::aufhalten());
  erwartet.push_back(ablegen("Anlass").second);
  ASSERT_TRUE(bis([&] { return server.anfragen("SyncFolderItems").size() > abgleiche; }));
  erwartet.push_back(ablegen("während des Abgleichs").second);
  server.stille_beenden();
  erwartet.push_back(ablegen("gleich danach").second);
  pruefen("nach einer Änderung");

  // Right after the user read a mail: the server reports the change, and the next mail follows at once.
  const auto [gelesen_id, gelesen_betreff] = ablegen("zum Lesen");
  erwartet.push_back(gelesen_betreff);
  pruefen("zum Lesen");
  ok("gelesen", {{"id", gelesen_id}, {"gelesen", true}});
  ASSERT_TRUE(bis([&] { return server.nachricht(gelesen_id)->gelesen; }));
  erwartet.push_back(ablegen("nach dem Lesen").second);
  pruefen("nach dem Lesen");

  // A series at uneven moments, across streams the server closes and the watcher reopens.
  for (int i = 0; i < 12; ++i) {
    erwartet.push_back(ablegen("Reihe").second);
    std::this_thread::sleep_for(milliseconds(37 * (i % 5)));
  }
  pruefen("Reihe");
  EXPECT_GE(server.anfragen("GetStreamingEvents").size(), 2u);
}

// A server (or a proxy in front of it) that ends every notification stream at once: the watcher waits before it
// listens again, longer each time up to its full pause, and catches up on the inbox once per new stream. It sends
// a few requests a minute instead of hundreds a second. Minutes pass at once on the watchers' own clock.
TEST_F(KontenTest, StromDerSofortEndetWirdNichtGehaemmert) {
  using std::chrono::milliseconds;
  korbel_testing::StromEinstellung strom;
  strom.laufzeit = milliseconds(0);
  server.strom_einstellen(strom);
  auto zeit = std::make_shared<std::atomic<std::int64_t>>(0);
  wachzeiten_setzen({milliseconds(100), milliseconds(30'000), milliseconds(2'000), milliseconds(60'000)});
  wachuhr_setzen({[zeit] { return std::chrono::steady_clock::time_point(milliseconds(zeit->load())); },
                  [zeit](std::stop_token stop, milliseconds dauer) {
                    std::this_thread::sleep_for(milliseconds(1));
                    if (stop.stop_requested()) return false;
                    zeit->fetch_add(dauer.count());
                    return true;
                  }});
  ok("exchange_verbinden", verbinden_args());
  ok("sync_now");

  const auto stroeme = [&] { return server.anfragen("GetStreamingEvents").size(); };
  const auto abgleiche = [&] { return server.anfragen("SyncFolderItems").size(); };
  const std::int64_t beginn = zeit->load();
  const std::size_t stroeme_vorher = stroeme();
  const std::size_t abgleiche_vorher = abgleiche();
  constexpr std::int64_t minuten = 10;
  // Each pass of the watcher is a few requests over TLS, which a loaded machine may slow down many times over.
  EXPECT_TRUE(
      bis_es_steht([&] { return zeit->load() - beginn >= minuten * 60'000 || stroeme() - stroeme_vorher > 300; },
                   [&] { return std::pair(zeit->load(), stroeme()); }));
  alle_waechter_stoppen(*zustand);
  ASSERT_TRUE(bis([] { return laufende_waechter() == 0; }));

  const std::size_t neue_stroeme = stroeme() - stroeme_vorher;
  const std::size_t neue_abgleiche = abgleiche() - abgleiche_vorher;
  EXPECT_GE(zeit->load() - beginn, minuten * 60'000);
  EXPECT_LE(neue_stroeme, 3u * minuten);
  EXPECT_LE(neue_abgleiche, neue_stroeme + 1);
  // Listening goes on all the same.
  EXPECT_GE(neue_stroeme, static_cast<std::size_t>(minuten));
}

// Only inside src/plattform/mit_meldungsdienst.sh: the notice reaches a notification service on the session bus,
// as plain text.
TEST_F(KontenTest, MeldungsdienstZeigtNeuePost) {
  const char* protokoll = std::getenv("KORBEL_MELDUNG_PROTOKOLL");
  if (protokoll == nullptr) GTEST_SKIP() << "nur mit dem Ersatz-Meldungsdienst";
  melder_setzen(korbel_plattform::desktop_benachrichtiger());
  neue_post();
  std::string log;
  ASSERT_TRUE(bis([&] {
    std::ifstream ein(protokoll);
    std::stringstream s;
    s << ein.rdbuf();
    log = s.str();
    return log.find("Notify") != std::string::npos;
  })) << log;
  EXPECT_NE(log.find("\"Jonas Keller\" \"Angebot &lt;neu&gt;\""), std::string::npos) << log;
}

TEST_F(KontenTest, ZweimalGestartetBleibtEinWaechter) {
  ok("exchange_verbinden", verbinden_args());
  push_ews_starten(*zustand, "nutzer@example.org", server.url(), "nutzer", "geheim");
  push_ews_starten(*zustand, "nutzer@example.org", server.url(), "nutzer", "geheim");
  EXPECT_TRUE(bis([] { return laufende_waechter() == 1; }));
  // Stopping ends the wait at once, also in the middle of a pause.
  auto beginn = std::chrono::steady_clock::now();
  alle_waechter_stoppen(*zustand);
  EXPECT_TRUE(bis([] { return laufende_waechter() == 0; }));
  EXPECT_LT(std::chrono::steady_clock::now() - beginn, std::chrono::seconds(20));
}

TEST_F(KontenTest, WaechterHaeltBeiAbgelehnterAnmeldungMitHinweis) {
  ok("exchange_verbinden", verbinden_args());
  ok("sync_now");
  ASSERT_TRUE(bis([] { return laufende_waechter() == 1; }));
  push_ews_starten(*zustand, "nutzer@example.org", server.url(), "nutzer", "falsch");
  ASSERT_TRUE(bis([] { return laufende_waechter() == 0; }));
  auto h = ok("hinweis");
  ASSERT_TRUE(h.is_string());
  EXPECT_TRUE(h.get<std::string>().starts_with("Der Wächter für nutzer@example.org hat angehalten: ")) << h;
  EXPECT_TRUE(h.get<std::string>().ends_with(" Nach dem Neu-Verbinden lauscht er wieder.")) << h;
}

TEST_F(KontenTest, TrennenUndEntfernen) {
  verbinden_und_abgleichen();
  schluesselbund->schreiben("KORBEL", "korbel:modell", "korbel/1 1\n{\"refresh_token\":\"schluessel\"}");
  EXPECT_EQ(ok("trennen_verlust"), json::array());

  // A removal while a synchronisation holds the core is refused at once and changes nothing.
  {
    auto k = zustand->kern->sperren();
    auto a = rufen("konto_entfernen", {{"adresse", "nutzer@example.org"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(json::parse(a.json), std::string(kern_beschaeftigt));
    auto t = rufen("konto_trennen");
    EXPECT_EQ(json::parse(t.json), std::string(kern_beschaeftigt));
  }
  EXPECT_EQ(ok("konto_aktuell"), "nutzer@example.org");

  // The reserved records cannot be removed as accounts.
  EXPECT_TRUE(ok("konto_entfernen", {{"adresse", "korbel:modell"}}).is_null());
  EXPECT_TRUE(gespeichert("korbel:modell"));
  EXPECT_EQ(ok("konto_aktuell"), "nutzer@example.org");

  EXPECT_TRUE(ok("konto_entfernen", {{"adresse", "nutzer@example.org"}}).is_null());
  EXPECT_FALSE(gespeichert("nutzer@example.org"));
  EXPECT_TRUE(ok("konto_aktuell").is_null());
  EXPECT_EQ(ok("konten"), json::array());
  EXPECT_TRUE(bis([] { return laufende_waechter() == 0; }));
  EXPECT_TRUE(gespeichert("korbel:modell"));
}

TEST_F(KontenTest, TrennenLoeschtAlleKontenAberNichtDieReserviertenEintraege) {
  verbinden_und_abgleichen();
  schluesselbund->schreiben("KORBEL", "korbel:modell", "korbel/1 1\n{\"refresh_token\":\"schluessel\"}");
  hinweis_setzen(zustand->hinweis, "alt");
  EXPECT_TRUE(ok("konto_trennen").is_null());
  EXPECT_FALSE(gespeichert("nutzer@example.org"));
  EXPECT_TRUE(gespeichert("korbel:modell"));
  EXPECT_TRUE(ok("konto_aktuell").is_null());
  EXPECT_TRUE(ok("hinweis").is_null());
  EXPECT_TRUE(bis([] { return laufende_waechter() == 0; }));
  // The core has no account but works on the real data directory.
  auto k = zustand->kern->sperren();
  ASSERT_TRUE(k);
  EXPECT_EQ((*k)->ablage(), std::optional<fs::path>(dir));
  EXPECT_EQ((*k)->hauptkonto(), "");
}

TEST_F(KontenTest, GeteiltesPostfachUeberDasExchangeKonto) {
  server.postfach_anlegen("team@example.org", "Team");
  server.postfach_anlegen("gesperrt@example.org", "Gesperrt");
  server.postfach_sperren("gesperrt@example.org");
  // Without a connected Exchange mailbox there is no owner.
  auto ohne = rufen("geteiltes_postfach", {{"adresse", "team@example.org"}});
  EXPECT_EQ(json::parse(ohne.json)["text"],
            "Freigegebene Postfächer gehen nur an einem verbundenen Exchange-Postfach.");

  ok("exchange_verbinden", verbinden_args());
  struct Fall {
    json args;
    std::string text;
  };
  for (const auto& f : std::vector<Fall>{
           {{{"adresse", "team"}}, "Bitte die E-Mail-Adresse des freigegebenen Postfachs angeben."},
           {{{"adresse", "team@example.org"}, {"hauptkonto", "fremd@example.org"}},
            "Freigegebene Postfächer gehen nur an einem verbundenen Exchange-Postfach."},
           {{{"adresse", "gesperrt@example.org"}},
            "Der Server hat den Zugriff auf gesperrt@example.org nicht angenommen: "},
       }) {
    auto a = rufen("geteiltes_postfach", f.args);
    ASSERT_FALSE(a.ok) << f.text;
    EXPECT_TRUE(json::parse(a.json)["text"].get<std::string>().starts_with(f.text)) << a.json;
  }
  EXPECT_EQ(ok("geteiltes_postfach", {{"adresse", "  Team@Example.org "}, {"hauptkonto", "nutzer@example.org"}}),
            "team@example.org");
  auto geteilte = korbel_app::api::geteilte_verbindungen(dir, "nutzer@example.org");
  ASSERT_TRUE(geteilte);
  ASSERT_EQ(geteilte->size(), 1u);
  EXPECT_EQ((*geteilte)[0].konto(), "team@example.org");
  // The shared mailbox got its watcher beside the main one, and is opened with the owner's password.
  EXPECT_TRUE(bis([] { return laufende_waechter() == 2; }));
  for (const auto& a : server.anfragen()) EXPECT_EQ(a.benutzer, "nutzer") << a.operation;
}

TEST_F(KontenTest, EntdeckungUebernimmtUndEntferntNachDreiVerweigerungen) {
  server.postfach_anlegen("team@example.org", "Team");
  server.alternatives_postfach("Delegate", "Team", "team@example.org");
  server.alternatives_postfach("Delegate", "Ich", "NUTZER@example.org");
  server.alternatives_postfach("Archive", "Archiv", "archiv@example.org");
  ok("exchange_verbinden", verbinden_args());
  // The preparation of the connect command already found and attached it.
  auto geteilte = korbel_app::api::geteilte_verbindungen(dir, "nutzer@example.org");
  ASSERT_TRUE(geteilte);
  ASSERT_EQ(geteilte->size(), 1u);
  EXPECT_EQ((*geteilte)[0].konto(), "team@example.org");
  alle_waechter_stoppen(*zustand);

  // Autodiscover stops naming it and the server denies it: removed at the third check, not before; an answering
  // check in between starts the count again.
  const auto g = Wachgriffe::aus(*zustand);
  server.postfach_sperren("team@example.org");
  auto pruefen = [&] {
    return freigaben_pruefen(std::stop_token{}, g, "nutzer@example.org", server.url(), "nutzer", "geheim");
  };
  server.einspeisen("Autodiscover", korbel_testing::Stoerung::http_antwort(200, "kein xml", "text/xml"), 100);
  ASSERT_TRUE(pruefen());
  ASSERT_TRUE(pruefen());
  server.postfach_sperren("team@example.org", false);
  ASSERT_TRUE(pruefen());
  server.postfach_sperren("team@example.org");
  ASSERT_TRUE(pruefen());
  ASSERT_TRUE(pruefen());
  EXPECT_EQ(korbel_app::api::geteilte_verbindungen(dir, "nutzer@example.org")->size(), 1u);
  ASSERT_TRUE(pruefen());
  EXPECT_TRUE(korbel_app::api::geteilte_verbindungen(dir, "nutzer@example.org")->empty());
  EXPECT_EQ(ok("hinweis"),
            "Der Zugriff auf team@example.org wurde entzogen — das Postfach wurde samt lokaler Kopie entfernt.");
}

// Microsoft 365 against the fake identity platform: the stand-in browser follows the sign-in, the code grant is
// redeemed, and the address becomes a Graph account. No Graph request is made by connecting.
class Microsoft365Test : public KontenTest {
 protected:
  Microsoft365Test() {
    auto registrierung = korbel_auth::flow::Registrierung::korbel({}, std::string(client_id));
    registrierung.identitaetshost = identitaet.host();
    auto dienst = std::make_shared<Anmeldedienst>(
        registrierung, std::make_shared<korbel_auth::speicher::Anmeldespeicher>(schluesselbund),
        korbel_plattform::http::curl_client({.ca_datei = identitaet.ca_datei()}));
    dienst->browserbefehl = identitaet.browserbefehl((dir / "seite.html").string());
    zustand->anmeldedienst = dienst;
    identitaet.claims(R"({"preferred_username":"nutzer@example.org"})");
  }
  static constexpr std::string_view client_id = "11112222-bbbb-3333-cccc-4444dddd5555";
  korbel_testing::FakeIdentitaet identitaet{std::string(client_id)};
};

// With a usable application id the first-run dialog may offer Microsoft 365; without one (the test state above)
// it says so before the press.
TEST_F(Microsoft365Test, IdentitaetNenntDieAnwendungsId) { EXPECT_EQ(ok("windows_identitaet")["anwendungsId"], true); }

TEST_F(Microsoft365Test, WechselZwischenExchangeUndMicrosoft365NutztJedesGeheimnisNurAlsSeineArt) {
  ok("exchange_verbinden", verbinden_args());
  EXPECT_EQ(gespeichert("nutzer@example.org"), "geheim");

  EXPECT_EQ(ok("konto_verbinden", {{"adresse", " nutzer@example.org "}, {"aufbewahrungTage", 90}}),
            "nutzer@example.org");
  auto v = korbel_app::api::gemerkte_verbindung(dir);
  ASSERT_TRUE(v && *v);
  EXPECT_TRUE(std::holds_alternative<korbel_app::api::Verbindung::Graph>((*v)->wert));
  auto token = gespeichert("nutzer@example.org");
  ASSERT_TRUE(token);
  EXPECT_NE(*token, "geheim");
  EXPECT_TRUE(identitaet.refresh_gueltig(*token));
  // Microsoft 365 has no watcher: the Exchange ones were stopped.
  EXPECT_TRUE(bis([] { return laufende_waechter() == 0; }));

  // Back to Exchange: the password replaces the refresh token, and every request signs in with the password.
  server.protokoll_leeren();
  ok("exchange_verbinden", verbinden_args());
  EXPECT_EQ(gespeichert("nutzer@example.org"), "geheim");
  v = korbel_app::api::gemerkte_verbindung(dir);
  ASSERT_TRUE(v && *v);
  EXPECT_TRUE(std::holds_alternative<korbel_app::api::Verbindung::Ews>((*v)->wert));
  ok("sync_now");
  for (const auto& a : server.anfragen()) EXPECT_EQ(a.befund, "") << a.operation;
}

TEST_F(Microsoft365Test, AbweisungenDerAnmeldung) {
  // A sign-in whose ID token names no account is refused, and nothing is stored.
  identitaet.claims("");
  auto ohne = rufen("konto_verbinden", {{"adresse", nullptr}, {"aufbewahrungTage", 0}});
  ASSERT_FALSE(ohne.ok);
  EXPECT_EQ(json::parse(ohne.json)["text"],
            "Die Anmeldung nennt kein Postfach. Bitte mit dem Arbeits- oder Schulkonto des Postfachs anmelden.");
  EXPECT_TRUE(schluesselbund->eintraege().empty());

  // Missing tenant consent: the answer carries the administrator-consent link for the address's domain.
  identitaet.claims(R"({"preferred_username":"nutzer@example.org"})");
  identitaet.zustimmung_fehlt(true);
  auto zustimmung =
      json::parse(rufen("konto_verbinden", {{"adresse", "nutzer@example.org"}, {"aufbewahrungTage", 0}}).json);
  EXPECT_NE(zustimmung["text"].get<std::string>().find("AADSTS65001"), std::string::npos) << zustimmung;
  ASSERT_TRUE(zustimmung["freigabe"].is_string()) << zustimmung;
  EXPECT_NE(zustimmung["freigabe"].get<std::string>().find("example.org"), std::string::npos);
  EXPECT_TRUE(ok("konto_aktuell").is_null());
}

TEST_F(KontenTest, AnwendungsIdWirdGeprueft) {
  struct Fall {
    std::string id, gefunden;
  };
  for (const auto& f : std::vector<Fall>{{"", "nichts"}, {" kein-guid ", "'kein-guid'"}}) {
    zustand->anmeldedienst =
        std::make_shared<Anmeldedienst>(korbel_auth::flow::Registrierung::korbel({}, f.id),
                                        std::make_shared<korbel_auth::speicher::Anmeldespeicher>(schluesselbund));
    const std::string text =
        "KORBEL_MS_CLIENT_ID ist keine Anwendungs-ID. Erwartet wird eine Kennung der Form "
        "11112222-bbbb-3333-cccc-4444dddd5555, gefunden wurde " +
        f.gefunden + ".";
    EXPECT_EQ(json::parse(rufen("konto_verbinden", {{"adresse", nullptr}, {"aufbewahrungTage", 0}}).json)["text"],
              text);
    EXPECT_EQ(json::parse(rufen("freigabe_starten", {{"adresse", "a@b.de"}}).json)["text"], text);
  }
}

// A mailbox whose every call breaks down with an exception once the core is built, as a fault deep inside
// the core would.
struct WerfendesPostfach final : korbel_core::backend::Backend {
  std::shared_ptr<std::atomic<bool>> scharf = std::make_shared<std::atomic<bool>>(false);
  [[noreturn]] static void werfen() { throw std::runtime_error("Speicher erschöpft"); }
  korbel_core::backend::Capabilities capabilities() const override {
    if (*scharf) werfen();
    korbel_core::backend::Capabilities c;
    c.mail = c.calendar = c.contacts = c.tasks = c.notes = c.writable = true;
    return c;
  }
  korbel_core::backend::Ergebnis<std::vector<korbel_core::model::Folder>> folders() override { werfen(); }
  korbel_core::backend::Ergebnis<korbel_core::backend::ChangeBatch> sync(
      const korbel_core::ids::CollectionId&, const korbel_core::backend::SyncOptions&) override {
    werfen();
  }
  korbel_core::backend::Ergebnis<std::vector<korbel_core::backend::Item>> fetch(
      std::span<const korbel_core::ids::ItemId>) override {
    werfen();
  }
  korbel_core::backend::Ergebnis<std::vector<korbel_core::backend::MutationResult>> apply(
      std::vector<korbel_core::backend::Mutation>) override {
    werfen();
  }
  korbel_core::backend::Ergebnis<std::vector<korbel_core::backend::Notification>> watch(
      const korbel_core::ids::FolderId&, std::stop_token) override {
    werfen();
  }
  korbel_core::backend::Ergebnis<std::vector<korbel_core::model::Contact>> contacts() override { werfen(); }
};

TEST(Jobabbruch, JederBefehlAntwortetMitSeinemEigenenText) {
  auto zustand = testhilfe::zustand();
  // Each case gets a fresh core: the one before leaves its lock poisoned.
  auto kern_einsetzen = [&] {
    auto postfach = std::make_unique<WerfendesPostfach>();
    auto scharf = postfach->scharf;
    auto kern = korbel_app::api::Api::mit_backend(std::nullopt, std::move(postfach), "eva@example.org", "Eva");
    ASSERT_TRUE(kern) << kern.error().text();
    zustand->kern = std::make_shared<Kern>(std::move(*kern));
    *scharf = true;
  };
  auto schluesselbund = std::make_shared<korbel_plattform::schluesselbund::Speicherschluesselbund>();
  schluesselbund->stoerung_setzen(
      [](auto, std::string_view, std::string_view) -> std::optional<korbel_plattform::schluesselbund::Fehler> {
        throw std::runtime_error("Speicher erschöpft");
      });
  zustand->anmeldedienst =
      std::make_shared<Anmeldedienst>(korbel_auth::flow::Registrierung::korbel({}, ""),
                                      std::make_shared<korbel_auth::speicher::Anmeldespeicher>(schluesselbund));
  // A record left from an earlier run must not stay "running" after a run that broke down.
  if (auto f = zustand->fortschritt->sperren()) (*f)->laeuft = true;
  Laufzeit laufzeit{1, 2};
  Verteiler verteiler{zustand.get(), laufzeit};
  struct Fall {
    std::string befehl;
    json argumente;
    std::string text;
  };
  for (const Fall& f : std::vector<Fall>{
           {"sync_now", json::object(), "Der Abgleich brach ab: Speicher erschöpft"},
           {"sync_zubehoer", json::object(), "Der Abruf brach ab: Speicher erschöpft"},
           {"konto_entfernen", {{"adresse", "alt@example.org"}}, "Das Trennen brach ab: Speicher erschöpft"},
       }) {
    kern_einsetzen();
    Empfang e;
    verteiler.aufrufen(Aufruf{"main", f.befehl, f.argumente.dump()}, e.antworten());
    auto a = e.warten();
    EXPECT_FALSE(a.ok) << f.befehl;
    EXPECT_EQ(json::parse(a.json), f.text) << f.befehl;
  }
  EXPECT_FALSE(zustand->fortschritt->sperren().value()->laeuft);
  laufzeit.abwarten();
}

TEST(Geraeteid, ZarnZeitUndProzess) {
  auto a = geraete_id();
  ASSERT_EQ(a.size(), 20u);
  EXPECT_TRUE(a.starts_with("ZARN"));
  EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF", 4), std::string::npos) << a;
  EXPECT_EQ(a.substr(16), fmt::format("{:04X}", static_cast<unsigned>(::getpid()) & 0xFFFFu));
}

TEST(WindowsIdentitaet, IstHierImmerLeer) {
  auto zustand = testhilfe::zustand();
  Laufzeit laufzeit{1, 1};
  Verteiler verteiler{zustand.get(), laufzeit};
  for (int i = 0; i < 2; ++i) {
    Empfang e;
    verteiler.aufrufen(Aufruf{"main", "windows_identitaet", "{}"}, e.antworten());
    EXPECT_EQ(e.warten().json,
              R"({"adresse":null,"benutzer":"","domaene":null,"ewsServer":null,"windows":false,"anwendungsId":false})");
  }
}

}  // namespace
}  // namespace korbel
