#include "shell/start.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "basis/json/schreiber.hpp"
#include "shell/dienste/aktualisierung.hpp"
#include "shell/dienste/erprobung.hpp"
#include "shell/einzelinstanz.hpp"
#include "shell/oberflaeche.hpp"
#include "shell/testhilfe.hpp"

namespace korbel::start {
namespace {

namespace fs = std::filesystem;
namespace api = korbel_app::api;

api::ApiError ablagefehler(std::string text) { return api::ApiError::ablage(std::move(text)); }

// Start-up services that play the failures of each row; the front-end asks for the notice and ends.
struct Attrappe : Dienste {
  fs::path dir =
      fs::temp_directory_path() / ("korbel-start-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  ~Attrappe() override {
    // Background work of the started program (the full-text build) may still close its files: never throw here.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  bool datenschutz = true;
  std::optional<api::ApiError> verbindung_fehler;
  std::optional<api::Verbindung> verbindung;
  std::expected<std::optional<std::string>, std::string> passwort = std::optional<std::string>();
  std::string kern_fehler = "Server antwortet nicht";
  bool kern_gelingt = false;
  bool ablage_kaputt = false;
  std::optional<api::ApiError> ablage_grund;  // what a broken store answers; "kaputt" without one
  bool speicher_kaputt = false;
  int leser_fehler = 0;  // how many reader opens fail
  int leser_geoeffnet = 0;
  bool fluechtig_kaputt = false;
  int front_status = 0;

  std::vector<std::optional<fs::path>> ohne_konto_gerufen;
  std::ostringstream ausgabe;
  bool echte_verbindung = false;  // read the remembered connection from the store, as the program does
  std::optional<std::string> hinweis_json;
  std::optional<std::string> status_json;
  std::optional<std::string> hinweis_danach_json;  // the notice again, after the status was asked
  std::optional<std::string> modell_json;
  std::vector<std::string> geteilt_texte;
  bool bereitet_vor = false;  // inside oberflaeche_vorbereiten's work
  std::vector<bool> verbindung_gelesen_beim_vorbereiten;
  std::function<void(Befehlsziel&)> beim_schliessen;  // the last the window does before it closes

  fs::path verzeichnis() override { return dir; }
  void oberflaeche_vorbereiten(const Optionen&, const fs::path&, const std::function<void()>& derweil) override {
    bereitet_vor = true;
    derweil();
    bereitet_vor = false;
  }
  bool datenschutz_vorbereiten(const fs::path&) override { return datenschutz; }
  api::ApiErgebnis<std::optional<api::Verbindung>> gemerkte_verbindung(const fs::path&) override {
    verbindung_gelesen_beim_vorbereiten.push_back(bereitet_vor);
    if (echte_verbindung) return Dienste::gemerkte_verbindung(dir);
    if (verbindung_fehler) return std::unexpected(*verbindung_fehler);
    return verbindung;
  }
  std::expected<std::optional<std::string>, std::string> kennwort(const std::string&) override { return passwort; }
  std::optional<std::string> modell_schluessel() override { return std::nullopt; }
  int modell_gelesen = 0;  // how often the remembered model was read from the store
  std::optional<api::ModellEinstellung> gemerktes_modell(const fs::path& v) override {
    ++modell_gelesen;
    return Dienste::gemerktes_modell(v);
  }
  std::expected<api::Api, std::string> kern_fuer(const fs::path&, const api::Verbindung&,
                                                 const std::optional<std::string>&) override {
    if (kern_gelingt) {
      if (auto k = Dienste::ohne_konto(dir)) return std::move(*k);
    }
    return std::unexpected(kern_fehler);
  }
  api::ApiErgebnis<api::Api> ohne_konto(const std::optional<fs::path>& v) override {
    ohne_konto_gerufen.push_back(v);
    if (v && ablage_kaputt && ablage_grund) return std::unexpected(*ablage_grund);
    if (v ? ablage_kaputt : speicher_kaputt) return std::unexpected(ablagefehler("kaputt"));
    return Dienste::ohne_konto(v ? v : std::nullopt);
  }
  api::ApiErgebnis<korbel_app::sicht::Leser> leser_oeffnen(const fs::path& v) override {
    ++leser_geoeffnet;
    if (leser_fehler > 0) {
      --leser_fehler;
      return std::unexpected(ablagefehler("gesperrt"));
    }
    return Dienste::leser_oeffnen(v);
  }
  api::ApiErgebnis<korbel_app::sicht::Leser> leser_fluechtig() override {
    if (fluechtig_kaputt) return std::unexpected(ablagefehler("kein Speicher"));
    return Dienste::leser_fluechtig();
  }
  int oberflaeche(Befehlsziel& ziel, std::function<void(Oberflaeche&)>, const Optionen&, const fs::path&) override {
    testhilfe::Empfang e;
    ziel.aufrufen(Aufruf{"main", "hinweis", "{}"}, e.antworten());
    hinweis_json = e.warten().json;
    testhilfe::Empfang m;
    ziel.aufrufen(Aufruf{"main", "has_model", "{}"}, m.antworten());
    modell_json = m.warten().json;
    testhilfe::Empfang st;
    ziel.aufrufen(Aufruf{"main", "status", "{}"}, st.antworten());
    status_json = st.warten().json;
    testhilfe::Empfang danach;
    ziel.aufrufen(Aufruf{"main", "hinweis", "{}"}, danach.antworten());
    hinweis_danach_json = danach.warten().json;
    if (beim_schliessen) beim_schliessen(ziel);
    return front_status;
  }
  std::vector<std::string> geteilte_anbinden(api::Api&, const api::Verbindung&, const std::string&) override {
    return geteilt_texte;
  }
  std::ostream& fehlerausgabe() override { return ausgabe; }

  int starten() { return run(Optionen{}, *this); }
  std::string log() {
    std::ifstream ein(dir / "leistung.log");
    return {std::istreambuf_iterator<char>(ein), {}};
  }
};

std::string zitiert(std::string_view t) { return korbel_basis::json::zitiert(t); }

// The child of the update trial's test of a start that cannot set itself up: this test program, noted as a release
// on trial, starts as the program does and finds that neither a core nor a reader can be set up, not even in memory.
TEST(StartAufProbe, Kind) {
  const char* programm = std::getenv("KORBEL_START_AUF_PROBE");
  if (programm == nullptr) GTEST_SKIP() << "nur als Kindprozess";
  std::string name = programm;
  std::string filter = "--gtest_filter=StartAufProbe.Kind";
  std::array<char*, 3> argv{name.data(), filter.data(), nullptr};
  aktualisierung::start_pruefen(programm, argv.data());
  Attrappe a;
  a.ablage_kaputt = a.speicher_kaputt = true;
  ::_exit(a.starten());
}

TEST(Start, ARefusedDataProtectionEndsWithFailureAndTouchesNothing) {
  Attrappe a;
  a.datenschutz = false;
  EXPECT_NE(a.starten(), 0);
  EXPECT_FALSE(fs::exists(a.dir / "leistung.log"));
  EXPECT_FALSE(fs::exists(a.dir / "korbel.db"));
  EXPECT_FALSE(a.hinweis_json);
}

TEST(Start, WithoutRememberedConnectionTheCoreUsesTheDataDirectory) {
  Attrappe a;
  EXPECT_EQ(a.starten(), 0);
  ASSERT_EQ(a.ohne_konto_gerufen.size(), 1u);
  EXPECT_EQ(a.ohne_konto_gerufen[0], a.dir);
  EXPECT_EQ(a.hinweis_json, "null");
  ASSERT_TRUE(a.status_json);
  // The file holds the store, and nothing needs explaining (how far the meaning index got depends on timing).
  EXPECT_NE(a.status_json->find(R"("storage":"Platte")"), std::string::npos) << *a.status_json;
  EXPECT_TRUE(a.status_json->ends_with(R"("encrypted":false,"storageGrund":null})")) << *a.status_json;
  EXPECT_EQ(a.ausgabe.str(), "");
  auto log = a.log();
  EXPECT_NE(log.find("\tstart\t0\tVexo Pavon 0.3.40\n"), std::string::npos);
  // A new data directory is the user's alone.
  EXPECT_EQ(fs::status(a.dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Started again instead of a new program file that would not start (see aktualisierung::uebergeben): the notice
// says why.
TEST(Start, AFailedRestartAfterAnUpdateBecomesTheNotice) {
  ::setenv(aktualisierung::kFehlschlagVariable, "Die neue Fassung ließ sich nicht starten (Exec format error).", 1);
  aktualisierung::fehlschlag_merken();
  EXPECT_EQ(std::getenv(aktualisierung::kFehlschlagVariable), nullptr);
  Attrappe a;
  EXPECT_EQ(a.starten(), 0);
  EXPECT_EQ(a.hinweis_json, zitiert("Die Aktualisierung liess sich nicht einspielen: Die neue Fassung ließ sich nicht "
                                    "starten (Exec format error)."));
  aktualisierung::fehlschlag_merken();
  Attrappe b;
  EXPECT_EQ(b.starten(), 0);
  EXPECT_EQ(b.hinweis_json, "null");
}

TEST(Start, AnUnreadableConnectionBecomesTheNotice) {
  Attrappe a;
  a.verbindung_fehler = ablagefehler("Verbindung unlesbar");
  EXPECT_EQ(a.starten(), 0);
  EXPECT_EQ(a.hinweis_json, zitiert(ablagefehler("Verbindung unlesbar").text()));
  EXPECT_EQ(a.ohne_konto_gerufen.size(), 1u);
}

// Reading the remembered connection opens the store (and creates it in a new directory): that happens beside the
// window's start, never before it, with or without a mailbox.
TEST(Start, TheStoreIsReadWhileTheFrontEndStarts) {
  for (const bool mit_postfach : {false, true}) {
    Attrappe a;
    if (mit_postfach) a.verbindung = api::Verbindung{api::Verbindung::Graph{"a@firma.de"}};
    EXPECT_EQ(a.starten(), 0);
    EXPECT_FALSE(a.verbindung_gelesen_beim_vorbereiten.empty());
    for (const bool dabei : a.verbindung_gelesen_beim_vorbereiten) EXPECT_TRUE(dabei) << mit_postfach;
  }
}

// The window closes while a send is still under way: the program ends only once the send is answered (its mail is
// in the outbox at the next start), and a call after the close is refused without being run.
TEST(Start, ACallUnderWayWhenTheWindowClosesIsAnsweredBeforeTheProgramEnds) {
  Attrappe a;
  testhilfe::Empfang unterwegs, spaet;
  std::thread leser_halter;
  Befehlsziel* ziel = nullptr;
  a.beim_schliessen = [&](Befehlsziel& z) {
    ziel = &z;
    std::promise<void> gesperrt;
    leser_halter = std::thread([&gesperrt] {
      auto l = programmzustand()->leser->sperren();
      gesperrt.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    gesperrt.get_future().wait();
    z.aufrufen(Aufruf{"main", "senden", R"({"an":["bob@example.org"],"betreff":"Angebot","html":"<p>Hallo</p>"})"},
               unterwegs.antworten());
  };
  EXPECT_EQ(a.starten(), 0);
  EXPECT_EQ(*unterwegs.anzahl, 1);
  leser_halter.join();
  ASSERT_NE(ziel, nullptr);
  ziel->aufrufen(Aufruf{"main", "hinweis", "{}"}, spaet.antworten());
  EXPECT_EQ(spaet.warten().json,
            zitiert("Vexo Pavon wird gerade beendet — dieser Auftrag wurde nicht mehr angenommen."));
}

TEST(Start, AFailedMailboxFallsBackToACoreOverTheSameDataDirectory) {
  struct Fall {
    std::expected<std::optional<std::string>, std::string> passwort;
    std::string hinweis;
  };
  const Fall faelle[] = {
      {std::optional<std::string>(), "Fuer a@firma.de liegt kein Kennwort mehr vor. Bitte neu verbinden."},
      // The shared-mailbox step reads the keychain again and reports it as unreadable.
      {std::unexpected(std::string("Schlüsselbund gesperrt")), "Anmeldespeicher nicht lesbar: Schlüsselbund gesperrt"},
      {std::optional<std::string>("geheim"), "Server antwortet nicht"},
  };
  for (const auto& f : faelle) {
    Attrappe a;
    a.verbindung = api::Verbindung{api::Verbindung::Ews{"a@firma.de", "https://mail.firma.de", "anna"}};
    a.passwort = f.passwort;
    EXPECT_EQ(a.starten(), 0);
    EXPECT_EQ(a.hinweis_json, zitiert(f.hinweis));
    ASSERT_EQ(a.ohne_konto_gerufen.size(), 1u);
    EXPECT_EQ(a.ohne_konto_gerufen[0], a.dir);
    EXPECT_NE(a.ausgabe.str().find("Vexo Pavon startet ohne Postfach."), std::string::npos) << a.ausgabe.str();
  }
  // A Microsoft 365 failure is no notice of its own.
  Attrappe m;
  m.verbindung = api::Verbindung{api::Verbindung::Graph{"a@firma.de"}};
  EXPECT_EQ(m.starten(), 0);
  EXPECT_EQ(m.hinweis_json, "null");
}

TEST(Start, AnActiveSyncMailboxRunsOverEwsWithItsNotice) {
  Attrappe a;
  a.verbindung = api::Verbindung{api::Verbindung::ActiveSync{"a@firma.de", "mail.firma.de", "anna", "G1"}};
  a.passwort = std::optional<std::string>("geheim");
  a.kern_gelingt = true;
  EXPECT_EQ(a.starten(), 0);
  EXPECT_EQ(a.hinweis_json, zitiert("Dieses Postfach war über ActiveSync verbunden — das wurde entfernt. Der Abgleich "
                                    "läuft jetzt über EWS; der Bestand wird einmal frisch geholt."));
  EXPECT_TRUE(a.ohne_konto_gerufen.empty());
  EXPECT_EQ(a.ausgabe.str(), "");
}

TEST(Start, SharedMailboxNoticesLeaveTheLastOne) {
  Attrappe a;
  a.verbindung = api::Verbindung{api::Verbindung::Ews{"a@firma.de", "https://mail.firma.de", "anna"}};
  a.passwort = std::optional<std::string>("geheim");
  a.geteilt_texte = {"erster", "zweiter"};
  EXPECT_EQ(a.starten(), 0);
  EXPECT_EQ(a.hinweis_json, zitiert("zweiter"));
}

TEST(Start, ARememberedModelIsRestoredWithItsEmbeddingModel) {
  for (auto [einbett, hinweis] : {std::pair<std::string, std::string>{"  ", "null"}, {"text-embed", "null"}}) {
    Attrappe a;
    {
      auto kern = api::Api::ohne_konto(a.dir);
      ASSERT_TRUE(kern);
      ASSERT_TRUE(kern->modell_merken(api::ModellEinstellung{"http://127.0.0.1:9", "probe", false}));
      ASSERT_TRUE(kern->store().set_meta("llm_einbett_modell", einbett));
    }
    EXPECT_EQ(a.starten(), 0);
    EXPECT_EQ(a.modell_json, "true");
    EXPECT_EQ(a.hinweis_json, hinweis);
  }
  Attrappe ohne;
  EXPECT_EQ(ohne.starten(), 0);
  EXPECT_EQ(ohne.modell_json, "false");
}

TEST(Start, WhenTheStoreCannotBeOpenedTheCoreLivesInMemory) {
  Attrappe a;
  a.verbindung = api::Verbindung{api::Verbindung::Ews{"a@firma.de", "https://mail.firma.de", "anna"}};
  a.ablage_kaputt = true;
  EXPECT_EQ(a.starten(), 0);
  ASSERT_EQ(a.ohne_konto_gerufen.size(), 2u);
  EXPECT_EQ(a.ohne_konto_gerufen[1], std::nullopt);
  auto text = a.ausgabe.str();
  EXPECT_NE(text.find("Die Ablage unter " + a.dir.string() + " liess sich nicht oeffnen: "), std::string::npos);
  EXPECT_NE(text.find("\n                 Laeuft Vexo Pavon bereits? Es startet jetzt fluechtig weiter — "
                      "                 was hier ankommt, ueberlebt das Fenster nicht.\n"),
            std::string::npos);

  Attrappe b;
  b.ablage_kaputt = b.speicher_kaputt = true;
  EXPECT_NE(b.starten(), 0);
  EXPECT_NE(b.ausgabe.str().find("Ein Kern im Arbeitsspeicher muss sich einrichten lassen"), std::string::npos);
  EXPECT_FALSE(b.hinweis_json);
}

// A store that cannot be opened says why in German on the terminal; a full disk is named as such, with no guess
// that another program holds the file.
TEST(Start, WhenTheStoreCannotBeOpenedTheTerminalSaysWhyInGerman) {
  struct Fall {
    const char* name;
    int code;
    const char* meldung;
    std::string erwartet;
    bool frage_nach_zweitem;
  };
  const Fall faelle[] = {
      {"voll", 13 /* SQLITE_FULL */, "database or disk is full", "Der Datenträger ist voll.", false},
      {"gesperrt", 5 /* SQLITE_BUSY */, "database is locked", "ein anderes Programm hält die Datei gesperrt", true},
      {"Ein- und Ausgabe", 10 | (4 << 8) /* SQLITE_IOERR_WRITE */, "disk I/O error",
       "der Datenträger meldet einen Ein- oder Ausgabefehler", true},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Attrappe a;
    a.ablage_kaputt = true;
    a.ablage_grund = api::ApiError(korbel_store::StoreError::db(f.meldung, f.code));
    EXPECT_EQ(a.starten(), 0);
    const std::string text = a.ausgabe.str();
    EXPECT_NE(text.find("Die Ablage unter " + a.dir.string()), std::string::npos) << text;
    EXPECT_NE(text.find(f.erwartet), std::string::npos) << text;
    EXPECT_EQ(text.find(f.meldung), std::string::npos) << text;
    EXPECT_EQ(text.find("Laeuft Vexo Pavon bereits?") != std::string::npos, f.frage_nach_zweitem) << text;
  }
}

TEST(Start, ReaderFailures) {
  Attrappe a;
  a.leser_fehler = 2;  // the UI reader and the second one
  EXPECT_EQ(a.starten(), 0);
  EXPECT_NE(a.ausgabe.str().find("Der lesende Zugang liess sich nicht oeffnen: Ablage: gesperrt\n"), std::string::npos)
      << a.ausgabe.str();
  // The window reads an empty mailbox from memory: the notice says so.
  EXPECT_EQ(a.hinweis_json, zitiert(fluechtig_hinweis(a.dir, ablagefehler("gesperrt"))));

  Attrappe b;
  b.leser_fehler = 1;
  b.fluechtig_kaputt = true;
  EXPECT_NE(b.starten(), 0);
  EXPECT_NE(b.ausgabe.str().find("Ein Leser im Arbeitsspeicher muss sich einrichten lassen"), std::string::npos);
}

std::string datei_lesen(const fs::path& p) {
  std::ifstream ein(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(ein), {}};
}

// A mail file that cannot be opened: the program goes on in memory and says so in the window — which file, why in
// the user's words, that nothing of the session is kept, and the store's own text as the details — and leaves the
// file exactly as it was.
TEST(Start, ADamagedStoreFileIsNamedInTheWindowAndLeftAsItIs) {
  struct Fall {
    const char* name;
    void (*beschaedigen)(const fs::path&);
    std::string grund;
    std::string details;
  };
  const Fall faelle[] = {
      {"Kopf genullt",
       [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         const std::string nullen(100, '\0');
         f.write(nullen.data(), static_cast<std::streamsize>(nullen.size()));
       },
       "die Datei ist beschädigt oder keine Datenbank",
       "Speicher: Datenbankfehler: die Datei ist beschädigt oder keine Datenbank"},
      {"halbiert", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }, "die Datei ist beschädigt",
       "Speicher: Datenbankfehler: die Datei ist beschädigt"},
      {"Datenbank eines anderen Programms",
       [](const fs::path& p) {
         fs::remove(p);
         auto db = korbel_store::sqlite::Verbindung::oeffnen(p.string());
         ASSERT_TRUE(db);
         ASSERT_TRUE(
             db->skript("CREATE TABLE nachrichten (id INTEGER PRIMARY KEY, betreff TEXT);"
                        "CREATE TABLE konten (id INTEGER PRIMARY KEY, name TEXT);"
                        "INSERT INTO konten VALUES (1, 'privat');"));
       },
       "sie ist die Datenbank eines anderen Programms",
       "Speicher: Datenbankfehler: fremde Datenbank: Sie stammt von einem anderen Programm (2 Tabellen)"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Attrappe a;
    a.echte_verbindung = true;
    const fs::path datei = a.dir / "korbel.db";
    fs::create_directories(a.dir);
    {
      auto store = korbel_store::Store::open(datei.string());
      ASSERT_TRUE(store) << store.error().text();
      ASSERT_TRUE(store->set_meta("ms_konto", "anna@firma.de"));
    }
    f.beschaedigen(datei);
    const std::string vorher = datei_lesen(datei);

    EXPECT_EQ(a.starten(), 0);
    const std::string hinweis =
        zitiert("Die Postfachdatei " + datei.string() + " lässt sich nicht öffnen: " + f.grund +
                ". Vexo Pavon lässt sie unverändert und arbeitet nur im Arbeitsspeicher weiter — was in dieser "
                "Sitzung geschieht, ist nach dem Beenden verloren. Was du tun kannst: Vexo Pavon beenden und eine "
                "Sicherung von korbel.db an ihre Stelle legen — oder die Datei beiseitelegen (umbenennen oder in einen "
                "anderen Ordner verschieben); dann beginnt Vexo Pavon beim nächsten Start mit einer neuen Datei und "
                "holt die Post erneut vom Server.\n" +
                f.details);
    EXPECT_EQ(a.hinweis_json, hinweis);
    // The status says the same for the whole session, whatever notice comes later.
    ASSERT_TRUE(a.status_json);
    EXPECT_NE(a.status_json->find(R"("storage":"Arbeitsspeicher")"), std::string::npos) << *a.status_json;
    EXPECT_TRUE(a.status_json->ends_with(R"("storageGrund":)" + hinweis + "}")) << *a.status_json;
    EXPECT_EQ(datei_lesen(datei), vorher);
    for (const auto& e : fs::directory_iterator(a.dir)) {
      const auto name = e.path().filename().string();
      EXPECT_TRUE(name == "korbel.db" || !name.starts_with("korbel.db")) << name;
    }
  }
}

// A mail file whose header and schema are whole but an inner page is damaged opens; the first call that meets the
// page (here the status, whose counts live there) makes the window say that the file is damaged, that it is left as
// it is and what the user can do — in the notice and in the status, which still answers.
TEST(Start, AnInnerDamagedPageOfTheStoreFileIsNamedInTheWindow) {
  Attrappe a;
  a.echte_verbindung = true;
  const fs::path datei = a.dir / "korbel.db";
  fs::create_directories(a.dir);
  std::int64_t seite = 0;
  std::int64_t groesse = 0;
  {
    auto store = korbel_store::Store::open(datei.string());
    ASSERT_TRUE(store) << store.error().text();
    auto& db = store->verbindung();
    auto wurzel = db.erste("SELECT rootpage FROM sqlite_master WHERE name = 'ordnerzahlen'",
                           [](korbel_store::sqlite::Anweisung& st) { return st.ganzzahl(0); });
    auto g = db.erste("PRAGMA page_size", [](korbel_store::sqlite::Anweisung& st) { return st.ganzzahl(0); });
    ASSERT_TRUE(wurzel && *wurzel && g && *g);
    seite = **wurzel;
    groesse = **g;
  }
  {
    std::fstream f(datei, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((seite - 1) * groesse);
    const std::string muell(static_cast<std::size_t>(groesse), '\x5a');
    f.write(muell.data(), static_cast<std::streamsize>(muell.size()));
  }

  EXPECT_EQ(a.starten(), 0);
  const std::string text = beschaedigt_hinweis(a.dir);
  EXPECT_EQ(text, "Die Postfachdatei " + datei.string() +
                      " ist beschädigt: ein Teil von ihr lässt sich nicht mehr lesen. Vexo Pavon lässt sie unverändert "
                      "— es schreibt nichts mehr hinein und zeigt nur, was sich noch lesen lässt; was in dieser "
                      "Sitzung ankommt, wird nicht gespeichert. Was du tun kannst: Vexo Pavon beenden und eine "
                      "Sicherung von korbel.db an ihre Stelle legen — oder die Datei beiseitelegen (umbenennen oder in "
                      "einen anderen Ordner verschieben); dann beginnt Vexo Pavon beim nächsten Start mit einer neuen "
                      "Datei und holt die Post erneut vom Server.");
  EXPECT_EQ(a.hinweis_danach_json, zitiert(text));
  ASSERT_TRUE(a.status_json);
  EXPECT_EQ(a.status_json->find("malformed"), std::string::npos) << *a.status_json;
  EXPECT_NE(a.status_json->find(R"("storage":"Platte")"), std::string::npos) << *a.status_json;
  EXPECT_TRUE(a.status_json->ends_with(R"("storageGrund":)" + zitiert(text) + "}")) << *a.status_json;
  korbel_store::sqlite::beschaedigung_beobachten({});
}

// Per name in the folder, the kind, and for plain files their bytes and modification time.
std::map<std::string, std::tuple<mode_t, std::string, std::int64_t>> stand_von(const fs::path& ordner) {
  std::map<std::string, std::tuple<mode_t, std::string, std::int64_t>> s;
  for (const auto& e : fs::directory_iterator(ordner)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    const bool datei = S_ISREG(st.st_mode);
    s[e.path().filename().string()] = {st.st_mode & S_IFMT, datei ? datei_lesen(e.path()) : "",
                                       datei ? st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec : 0};
  }
  return s;
}

// Another program's database left by a crash with its content in the write-ahead log: the file, -wal and -shm at
// `ziel`, copied while the program still held them.
void fremd_abgestuerzt(const fs::path& ziel, bool mit_datei) {
  const fs::path quelle = ziel.parent_path() / "quelle";
  fs::create_directories(quelle);
  {
    auto db = korbel_store::sqlite::Verbindung::oeffnen((quelle / "x.db").string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->skript("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                   "CREATE TABLE nachrichten (id INTEGER PRIMARY KEY, betreff TEXT);"
                   "INSERT INTO nachrichten VALUES (1, 'Hallo');"));
    for (const char* e : {"", "-wal", "-shm"}) {
      if (*e != '\0' || mit_datei) fs::copy_file(quelle / ("x.db" + std::string(e)), ziel.string() + e);
    }
  }
  fs::remove_all(quelle);
}

// What is not our own plain file in the mail file's place — a named pipe, another program's database whose content
// lies in its log, a log beside no file — is said in the window at once, in German, and stays as it was to the byte
// and to the nanosecond, log and shared-memory file included. The start opens the place once, not again for the
// connection, the core and each reader.
TEST(Start, WhatIsNotOurOwnFileIsNamedAtOnceAndLeftAsItWas) {
  const std::string ersetzen =
      "Was du tun kannst: Vexo Pavon beenden und eine Sicherung von korbel.db an ihre Stelle legen — oder die Datei "
      "beiseitelegen (umbenennen oder in einen anderen Ordner verschieben); dann beginnt Vexo Pavon beim nächsten "
      "Start mit einer neuen Datei und holt die Post erneut vom Server.";
  const std::string beiseite =
      "Was du tun kannst: Vexo Pavon beenden und die Dateien neben korbel.db, deren Name mit „korbel.db-“ beginnt, "
      "beiseitelegen (umbenennen oder in einen anderen Ordner verschieben); dann beginnt Vexo Pavon beim nächsten "
      "Start mit einer neuen Datei und holt die Post erneut vom Server.";
  struct Fall {
    const char* name;
    void (*anlegen)(const fs::path&);
    std::string grund;
    std::string rat;
    std::string details;
  };
  const Fall faelle[] = {
      {"benannte Pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "korbel.db ist eine benannte Pipe, keine gewöhnliche Datei", ersetzen,
       "Speicher: Datenbankfehler: korbel.db ist eine benannte Pipe, keine gewöhnliche Datei"},
      {"fremd, nur im Log", [](const fs::path& p) { fremd_abgestuerzt(p, true); },
       "sie ist die Datenbank eines anderen Programms", ersetzen,
       "Speicher: Datenbankfehler: fremde Datenbank: Sie stammt von einem anderen Programm (1 Tabelle)"},
      {"fehlt neben einem Log", [](const fs::path& p) { fremd_abgestuerzt(p, false); },
       "korbel.db fehlt, aber daneben liegt, was eine Datenbank hinterlassen hat: korbel.db-wal und korbel.db-shm",
       beiseite,
       "Speicher: Datenbankfehler: korbel.db fehlt, aber daneben liegt, was eine Datenbank hinterlassen hat: "
       "korbel.db-wal und korbel.db-shm"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Attrappe a;
    a.echte_verbindung = true;
    const fs::path datei = a.dir / "korbel.db";
    fs::create_directories(a.dir);
    f.anlegen(datei);
    const auto vorher = stand_von(a.dir);

    EXPECT_EQ(a.starten(), 0);
    EXPECT_EQ(a.hinweis_json,
              zitiert("Die Postfachdatei " + datei.string() + " lässt sich nicht öffnen: " + f.grund +
                      ". Vexo Pavon lässt sie unverändert und arbeitet nur im Arbeitsspeicher weiter — was in dieser "
                      "Sitzung geschieht, ist nach dem Beenden verloren. " +
                      f.rat + "\n" + f.details));
    EXPECT_TRUE(a.verbindung_gelesen_beim_vorbereiten.empty());
    EXPECT_EQ(a.ohne_konto_gerufen, std::vector<std::optional<fs::path>>{std::nullopt});
    EXPECT_EQ(a.leser_geoeffnet, 0);
    auto nachher = stand_von(a.dir);
    // What the program writes of its own beside the mail file.
    for (const char* eigen : {"korbel.sperre", "leistung.log", "index"}) nachher.erase(eigen);
    EXPECT_EQ(nachher, vorher);
  }
}

// Another program holds the mail file locked: the window says so at once, in German, instead of after a wait of five
// seconds for each time the start opens the file.
TEST(Start, ALockedStoreFileIsNamedAtOnce) {
  Attrappe a;
  a.echte_verbindung = true;
  const fs::path datei = a.dir / "korbel.db";
  fs::create_directories(a.dir);
  {
    auto store = korbel_store::Store::open(datei.string());
    ASSERT_TRUE(store) << store.error().text();
  }
  // The other program: sqlite3, holding the file in exclusive locking mode until its input ends.
  int hin[2];
  int her[2];
  ASSERT_EQ(::pipe(hin), 0);
  ASSERT_EQ(::pipe(her), 0);
  const pid_t kind = ::fork();
  ASSERT_GE(kind, 0);
  if (kind == 0) {
    ::dup2(hin[0], 0);
    ::dup2(her[1], 1);
    ::close(hin[1]);
    ::close(her[0]);
    ::execlp("sqlite3", "sqlite3", "-init", "/dev/null", "-batch", datei.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(hin[0]);
  ::close(her[1]);
  const std::string befehle = "PRAGMA locking_mode = EXCLUSIVE;\nBEGIN EXCLUSIVE;\nSELECT 'gesperrt';\n";
  ASSERT_EQ(::write(hin[1], befehle.data(), befehle.size()), static_cast<ssize_t>(befehle.size()));
  std::string antwort;
  char puffer[64];
  for (ssize_t n; antwort.find("gesperrt") == std::string::npos && (n = ::read(her[0], puffer, sizeof puffer)) > 0;)
    antwort.append(puffer, static_cast<std::size_t>(n));
  struct Ende {
    int hin, her;
    pid_t kind;
    ~Ende() {
      ::close(hin);
      ::close(her);
      int status = 0;
      ::waitpid(kind, &status, 0);
    }
  } ende{hin[1], her[0], kind};
  if (antwort.find("gesperrt") == std::string::npos)
    GTEST_SKIP() << "sqlite3 is not installed (scripts/setup installs it)";
  const auto vorher = datei_lesen(datei);

  const auto beginn = std::chrono::steady_clock::now();
  EXPECT_EQ(a.starten(), 0);
  const auto dauer = std::chrono::steady_clock::now() - beginn;
  ASSERT_TRUE(a.hinweis_json);
  EXPECT_NE(a.hinweis_json->find("lässt sich nicht öffnen: ein anderes Programm hält die Datei gesperrt. "),
            std::string::npos);
  EXPECT_TRUE(a.verbindung_gelesen_beim_vorbereiten.empty());
  EXPECT_EQ(a.leser_geoeffnet, 0);
  // Nor is the remembered model read from it, which waited five seconds for the lock.
  EXPECT_EQ(a.modell_gelesen, 0);
  // The start once took over thirty seconds here, five for each open.
  EXPECT_LT(dauer, std::chrono::seconds(15));
  EXPECT_EQ(datei_lesen(datei), vorher);
}

TEST(Start, AFailingFrontEndIsReported) {
  Attrappe a;
  a.front_status = 1;
  EXPECT_EQ(a.starten(), 1);
  EXPECT_NE(a.ausgabe.str().find("Das Fenster liess sich nicht starten"), std::string::npos);
}

TEST(Start, ASecondStartForTheSameDirectoryDoesNotRun) {
  Attrappe a;
  auto erste = Einzelinstanz::sperren(a.dir);
  ASSERT_TRUE(erste);
  EXPECT_EQ(a.starten(), 1);
  EXPECT_NE(a.ausgabe.str().find("Vexo Pavon läuft bereits"), std::string::npos);
  EXPECT_FALSE(a.hinweis_json);

  std::atomic<int> gerufen{0};
  erste->zuhoeren([&] { ++gerufen; });
  Attrappe b;
  b.dir = a.dir;
  EXPECT_EQ(b.starten(), 0);
  EXPECT_EQ(gerufen.load(), 1);
  EXPECT_NE(b.ausgabe.str().find("nach vorne geholt"), std::string::npos);
  EXPECT_FALSE(b.hinweis_json);
  b.dir = fs::temp_directory_path() / "korbel-start-nichts";
}

// A start while the running program ends (its window gone, waiting for its calls) is not told a window came to the
// front: it waits until the program let go of the data directory and then starts.
TEST(Start, AStartWhileTheProgramEndsWaitsForItAndRuns) {
  Attrappe a;
  auto gesperrt = Einzelinstanz::sperren(a.dir);
  ASSERT_TRUE(gesperrt);
  std::optional<Einzelinstanz> erste(std::move(*gesperrt));
  std::atomic<int> gerufen{0};
  erste->zuhoeren([&] { ++gerufen; });
  erste->enden();
  std::thread endet([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    erste.reset();
  });
  EXPECT_EQ(a.starten(), 0);
  endet.join();
  EXPECT_EQ(gerufen.load(), 0);
  EXPECT_EQ(a.ausgabe.str().find("nach vorne geholt"), std::string::npos) << a.ausgabe.str();
  EXPECT_TRUE(a.hinweis_json);  // the window of this start asked for its notice
}

// The browser front-end, asked to end, waits for the calls under way before its bridge closes (the program still
// holds the data directory then): a start meanwhile is not told a window came to the front, it waits until the ending
// program has let go and then runs.
TEST(Start, AStartWhileTheBrowserFrontEndWaitsForItsCallsWaitsAndRuns) {
  Attrappe a;
  Attrappe b;
  b.dir = a.dir;
  testhilfe::Empfang unterwegs;
  std::thread leser_halter;
  std::thread zweiter;
  int zweiter_status = -1;
  a.beim_schliessen = [&](Befehlsziel& z) {
    std::promise<void> gesperrt;
    leser_halter = std::thread([&gesperrt] {
      auto l = programmzustand()->leser->sperren();
      gesperrt.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    });
    gesperrt.get_future().wait();
    z.aufrufen(Aufruf{"main", "senden", R"({"an":["bob@example.org"],"betreff":"Angebot","html":"<p>Hallo</p>"})"},
               unterwegs.antworten());
    // As the browser front-end does on SIGTERM: no new calls, and a wait for the one under way, before it returns.
    // The second start comes once a call is refused.
    std::thread wartet([&z] { EXPECT_TRUE(z.annahme_beenden(kAufrufeAbwarten)); });
    for (int i = 0; i < 10'000; ++i) {
      testhilfe::Empfang probe;
      z.aufrufen(Aufruf{"main", "hinweis", "{}"}, probe.antworten());
      if (probe.warten().json.find("gerade beendet") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    zweiter = std::thread([&] { zweiter_status = b.starten(); });
    wartet.join();
  };
  EXPECT_EQ(a.starten(), 0);
  leser_halter.join();
  zweiter.join();
  EXPECT_EQ(*unterwegs.anzahl, 1);
  EXPECT_EQ(zweiter_status, 0) << b.ausgabe.str();
  EXPECT_EQ(b.ausgabe.str().find("läuft bereits"), std::string::npos) << b.ausgabe.str();
  EXPECT_TRUE(b.hinweis_json);  // the second start came up: its window asked for its notice
  b.dir = fs::temp_directory_path() / "korbel-start-nichts";
}

TEST(Start, ArgumentsAndDataDirectory) {
  const char* browser[] = {"korbel", "--browser", "--port", "8123"};
  auto o = argumente_lesen(4, browser);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->browser);
  EXPECT_EQ(o->port, 8123);
  const char* falsch[] = {"korbel", "--fenster"};
  EXPECT_EQ(argumente_lesen(2, falsch).error(),
            "Unbekannte Angabe „--fenster“. Aufruf: korbel [--browser] [--port NUMMER]");
  const char* port[] = {"korbel", "--port", "70000"};
  EXPECT_FALSE(argumente_lesen(3, port));

  ::setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(datenverzeichnis(), fs::path("/tmp/xdg/KORBEL"));
  const char* home = std::getenv("HOME");
  std::string alt = home ? home : "";
  ::setenv("HOME", "/home/anna", 1);
  for (const char* ungueltig : {"", "relativ/daten"}) {
    ::setenv("XDG_DATA_HOME", ungueltig, 1);
    EXPECT_EQ(datenverzeichnis(), fs::path("/home/anna/.local/share/KORBEL")) << ungueltig;
  }
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(datenverzeichnis(), fs::path("/home/anna/.local/share/KORBEL"));
  ::unsetenv("HOME");
  EXPECT_EQ(datenverzeichnis(), fs::current_path() / "KORBEL");
  if (home) ::setenv("HOME", alt.c_str(), 1);
}

}  // namespace
}  // namespace korbel::start
