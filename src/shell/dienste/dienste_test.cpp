#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "app/api/testhilfe.hpp"
#include "basis/base64.hpp"
#include "shell/dienste/aktualisierung.hpp"
#include "shell/dienste/datenschutz.hpp"
#include "shell/dienste/erprobung.hpp"
#include "shell/dienste/https_attrappe.hpp"
#include "shell/dienste/minisign.hpp"
#include "shell/dienste/rueckmeldung.hpp"
#include "shell/einzelinstanz.hpp"
#include "testing/absturz.hpp"

namespace korbel {
namespace {

namespace fs = std::filesystem;
using korbel_app::api::testhilfe::Verzeichnis;
using testhilfe::HttpsAttrappe;

std::string lesen(const fs::path& p) {
  std::ifstream ein(p, std::ios::binary);
  std::stringstream s;
  s << ein.rdbuf();
  return s.str();
}
void schreiben(const fs::path& p, std::string_view t) { std::ofstream(p, std::ios::binary) << t; }
unsigned modus(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// ---------------------------------------------------------------- data protection

datenschutz::Ergebnis gelingt(const fs::path&) { return {}; }

TEST(Datenschutz, ANewDataDirectoryAndTheProbeBelongToTheUserAlone) {
  Verzeichnis v;
  auto dir = v.pfad() / "tief" / "KORBEL";
  ASSERT_TRUE(datenschutz::verzeichnis_anlegen(dir));
  EXPECT_EQ(modus(dir), 0700u);
  unsigned probe_modus = 0;
  auto r = datenschutz::anfordern(dir, [&](const fs::path& p) -> datenschutz::Ergebnis {
    EXPECT_TRUE(p.filename().string().starts_with(".efs-probe-" + std::to_string(::getpid()) + "-"));
    probe_modus = modus(p);
    return {};
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(probe_modus, 0600u);
  EXPECT_EQ(lesen(dir / "efs.anfordern"), "1");
  EXPECT_EQ(modus(dir / "efs.anfordern"), 0600u);
  // The probe is gone.
  int dateien = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++dateien;
  EXPECT_EQ(dateien, 1);
}

TEST(Datenschutz, OnLinuxARequestFailsAndLeavesNoMarker) {
  Verzeichnis v;
  auto r = datenschutz::anfordern(v.pfad());
  ASSERT_FALSE(r);
  EXPECT_EQ(datenschutz::anforderungsfehler(r.error().text()),
            "EFS konnte nicht aktiviert werden: Dieses System verschlüsselt keine einzelnen Dateien (EFS gibt es unter "
            "Linux nicht). Bitte die EFS-Verfügbarkeit und das Wiederherstellungszertifikat durch die IT prüfen "
            "lassen.");
  EXPECT_EQ(datenschutz::stand(v.pfad()), datenschutz::Stand{});
  EXPECT_EQ(std::distance(fs::directory_iterator(v.pfad()), fs::directory_iterator()), 0);
}

TEST(Datenschutz, StateAndStartFollowTheMarkers) {
  Verzeichnis v;
  const auto& d = v.pfad();
  // Only a recorded failure: shown, nothing to do at start.
  schreiben(d / "efs.fehler", "alt");
  EXPECT_EQ(datenschutz::stand(d), (datenschutz::Stand{false, false, "alt"}));
  EXPECT_TRUE(datenschutz::beim_start(d));
  schreiben(d / "efs.fehler", "\xff\xfe");
  EXPECT_EQ(datenschutz::stand(d).fehler, std::nullopt);

  // A pending request that fails: recorded, request gone, the start goes on.
  schreiben(d / "efs.anfordern", "1");
  std::ostringstream aus;
  EXPECT_TRUE(datenschutz::vorbereiten(d, aus));
  EXPECT_EQ(aus.str(), "");
  auto s = datenschutz::stand(d);
  EXPECT_FALSE(s.angefordert);
  EXPECT_FALSE(s.aktiv);
  EXPECT_EQ(s.fehler,
            d.string() + ": Dieses System verschlüsselt keine einzelnen Dateien (EFS gibt es unter Linux nicht)");

  // Active and requested, the walk succeeds: only efs.aktiv stays.
  schreiben(d / "efs.anfordern", "1");
  schreiben(d / "efs.aktiv", "1");
  ASSERT_TRUE(datenschutz::beim_start(d, gelingt));
  EXPECT_EQ(datenschutz::stand(d), (datenschutz::Stand{true, false, std::nullopt}));

  // Active protection that cannot be confirmed refuses the start, with the directory in the text.
  EXPECT_FALSE(datenschutz::vorbereiten(d, aus));
  EXPECT_NE(aus.str().find("Vexo Pavon konnte das Datenverzeichnis nicht"), std::string::npos);
  EXPECT_NE(aus.str().find("\n\n" + d.string() + ": Dieses System"), std::string::npos);
  EXPECT_NE(aus.str().find("Vexo Pavon startet nicht unverschlüsselt weiter.\n"), std::string::npos);
  EXPECT_EQ(aus.str().find("Windows"), std::string::npos);
  EXPECT_TRUE(datenschutz::stand(d).aktiv);
}

// What lies in the place of the recorded failure and is no record — a named pipe (whose open would wait for a
// writer for good), a link to a device without end, a file far too large — is named in German at once and stays
// as it was, also through a start that confirms the protection.
TEST(Datenschutz, WhatIsNoRecordInPlaceOfTheFailureIsNamedAndLeftAsItWas) {
  const struct {
    const char* name;
    void (*anlegen)(const fs::path&);
    std::string was;
  } faelle[] = {
      {"Pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "keine gewöhnliche Datei"},
      {"Gerät", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "keine gewöhnliche Datei"},
      {"Ordner", [](const fs::path& p) { fs::create_directory(p); }, "keine gewöhnliche Datei"},
      {"zu gross",
       [](const fs::path& p) {
         schreiben(p, "");
         fs::resize_file(p, std::uintmax_t{1} << 31);
       },
       "größer als 64 KiB"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Verzeichnis v;
    const auto datei = v.pfad() / "efs.fehler";
    f.anlegen(datei);
    struct stat vorher {};
    ASSERT_EQ(::lstat(datei.c_str(), &vorher), 0);
    const std::string text =
        "Die Datei " + datei.string() + " ist nicht lesbar (" + f.was + "). Vexo Pavon lässt sie unverändert.";
    EXPECT_EQ(datenschutz::stand(v.pfad()), (datenschutz::Stand{false, false, text, true}));
    // The walk of a confirming start refuses links (a case of its own).
    schreiben(v.pfad() / "efs.aktiv", "1");
    EXPECT_EQ(datenschutz::beim_start(v.pfad(), gelingt).has_value(), !fs::is_symlink(datei));
    struct stat nachher {};
    ASSERT_EQ(::lstat(datei.c_str(), &nachher), 0);
    EXPECT_EQ(nachher.st_ino, vorher.st_ino);
    EXPECT_EQ(nachher.st_mode, vorher.st_mode);
    EXPECT_EQ(nachher.st_size, vorher.st_size);
  }
  // A record of its own is read as before, and goes once the protection is confirmed.
  Verzeichnis v;
  schreiben(v.pfad() / "efs.fehler", "alt");
  EXPECT_EQ(datenschutz::stand(v.pfad()), (datenschutz::Stand{false, false, "alt", false}));
  schreiben(v.pfad() / "efs.aktiv", "1");
  EXPECT_TRUE(datenschutz::beim_start(v.pfad(), gelingt));
  EXPECT_FALSE(fs::exists(v.pfad() / "efs.fehler"));
}

// A request whose failure is to be recorded, or whose protection is to be marked, where something that is no record
// of ours lies in the record's place: a named pipe (with no reader the open fails, with one it would hand the text to
// that program), a link to a device, a folder, a file far larger than any record. The start is refused, says in German
// what it found and why the protection failed, and leaves the file and the request as they were.
TEST(Datenschutz, ARecordThatCannotBeWrittenIsNamedInGermanAndLeftAsItWas) {
  const struct {
    const char* name;
    const char* datei;  // where it lies
    void (*anlegen)(const fs::path&);
    std::string was;
    bool walk_gelingt;
  } faelle[] = {
      {"Pipe ohne Leser", "efs.fehler", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "keine gewöhnliche Datei", false},
      {"Pipe mit Leser", "efs.fehler", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "keine gewöhnliche Datei", false},
      {"Gerät", "efs.fehler", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "keine gewöhnliche Datei",
       false},
      {"Ordner", "efs.fehler", [](const fs::path& p) { fs::create_directory(p); }, "keine gewöhnliche Datei", false},
      {"zu gross", "efs.fehler",
       [](const fs::path& p) {
         schreiben(p, "");
         fs::resize_file(p, std::uintmax_t{1} << 31);
       },
       "größer als 64 KiB", false},
      {"Pipe als Marke", "efs.aktiv", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "keine gewöhnliche Datei", true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Verzeichnis v;
    const auto& d = v.pfad();
    schreiben(d / "efs.anfordern", "1");
    const auto datei = d / f.datei;
    f.anlegen(datei);
    int leser = -1;
    if (std::string_view(f.name) == "Pipe mit Leser") leser = ::open(datei.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat vorher {};
    ASSERT_EQ(::lstat(datei.c_str(), &vorher), 0);
    std::ostringstream aus;
    EXPECT_FALSE(datenschutz::vorbereiten(
        d, aus, f.walk_gelingt ? datenschutz::Verschluesseln(gelingt) : datenschutz::Verschluesseln()));
    const std::string grund = f.walk_gelingt
                                  ? ""
                                  : d.string() +
                                        ": Dieses System verschlüsselt keine einzelnen Dateien (EFS gibt es unter "
                                        "Linux nicht)\n";
    EXPECT_EQ(aus.str(),
              "Vexo Pavon konnte das Datenverzeichnis nicht mit der Dateiverschlüsselung des Systems schützen.\n\n" +
                  grund + "Die Datei " + datei.string() + " lässt sich nicht beschreiben (" + f.was +
                  "). Vexo Pavon lässt sie unverändert.\n\nBitte Vexo Pavon vollständig schließen und ein Laufwerk "
                  "mit Dateiverschlüsselung verwenden. Die Verschlüsselung einzelner Dateien steht nicht auf jedem "
                  "System zur Verfügung und kann durch eine Firmenrichtlinie gesperrt sein.\n\nDie vorhandenen Daten "
                  "wurden nicht gelöscht. Vexo Pavon startet nicht unverschlüsselt weiter.\n");
    struct stat nachher {};
    ASSERT_EQ(::lstat(datei.c_str(), &nachher), 0);
    EXPECT_EQ(nachher.st_ino, vorher.st_ino);
    EXPECT_EQ(nachher.st_mode, vorher.st_mode);
    EXPECT_EQ(nachher.st_size, vorher.st_size);
    if (leser >= 0) {
      std::array<char, 16> puffer{};
      EXPECT_LE(::read(leser, puffer.data(), puffer.size()), 0) << "the text went to the pipe's reader";
      ::close(leser);
    }
    EXPECT_TRUE(fs::exists(d / "efs.anfordern"));
  }
}

TEST(Datenschutz, TheWalkRefusesLinksAndEncryptsFoldersBeforeTheirContents) {
  Verzeichnis v;
  const auto& d = v.pfad();
  fs::create_directories(d / "index");
  schreiben(d / "index" / "a", "x");
  std::vector<fs::path> reihe;
  ASSERT_TRUE(datenschutz::baum(d, [&](const fs::path& p) -> datenschutz::Ergebnis {
    reihe.push_back(p);
    return {};
  }));
  ASSERT_EQ(reihe.size(), 3u);
  EXPECT_EQ(reihe[0], d);
  EXPECT_EQ(reihe[1], d / "index");
  EXPECT_EQ(reihe[2], d / "index" / "a");
  fs::create_symlink("/etc", d / "index" / "weg");
  auto r = datenschutz::baum(d, gelingt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Verknüpfung im Datenverzeichnis: " + (d / "index" / "weg").string());
}

// ---------------------------------------------------------------- feedback

TEST(Rueckmeldung, TheLogExcerptKeepsItsLastFourThousandCharactersFromAWholeLine) {
  const std::string x3990(3990, 'x');
  EXPECT_EQ(rueckmeldung::protokoll_kuerzen(" " + std::string(3998, 'x') + "\n"), std::string(3998, 'x'));
  // 4001 characters: the tail of 4000 starts in the first line, so the excerpt starts with the second.
  EXPECT_EQ(rueckmeldung::protokoll_kuerzen("erste\n" + x3990 + "\nende"), "… (gekürzt)\n" + x3990 + "\nende");
  // No line feed in the tail: it stays whole.
  EXPECT_EQ(rueckmeldung::protokoll_kuerzen("ü" + std::string(4000, 'x')), "… (gekürzt)\n" + std::string(4000, 'x'));
}

TEST(Rueckmeldung, SecretsNeverLeaveWithTheLog) {
  const std::string schluessel(64, 'a');
  auto aus = rueckmeldung::geheimnisse_schwaerzen(
      "12:00:00.000\tkommando\t51\tsync_now\n"
      "GET /?schluessel=" +
      schluessel + " Cookie: korbel_sitzung=" + schluessel +
      "\n"
      "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.c2lnbmF0dXJlMTIzNDU2Nzg5\n"
      "token=abc123 passwort: Geheim1 api_key=sk-proj-1234567890abcdefghij1234567890 sync_token=zz9\n"
      "fingerprint 0123456789abcdef0123456789abcdef warten 25 leser\n");
  EXPECT_EQ(aus.find(schluessel.substr(0, 32)), std::string::npos) << aus;
  EXPECT_EQ(aus.find("eyJ"), std::string::npos) << aus;
  EXPECT_EQ(aus.find("abc123"), std::string::npos) << aus;
  EXPECT_EQ(aus.find("Geheim1"), std::string::npos) << aus;
  EXPECT_EQ(aus.find("sk-proj"), std::string::npos) << aus;
  EXPECT_EQ(aus.find("zz9"), std::string::npos) << aus;
  EXPECT_EQ(aus.find("0123456789abcdef0123"), std::string::npos) << aus;
  EXPECT_NE(aus.find("12:00:00.000\tkommando\t51\tsync_now\n"), std::string::npos) << aus;
  EXPECT_NE(aus.find("warten 25 leser"), std::string::npos) << aus;
}

TEST(Rueckmeldung, ChecksAndBody) {
  rueckmeldung::Rueckmeldung r{"  ", "", "fehler", "0.3.40", "Linux 6.1 (x86_64)", "1× Exchange", ""};
  EXPECT_EQ(rueckmeldung::taugt(r), "Ohne Überschrift lässt sich der Vorgang später nicht wiederfinden.");
  r.titel = std::string(159, 'x') + "ä";
  EXPECT_EQ(rueckmeldung::taugt(r), "Ohne Beschreibung steht im Vorgang nur eine Überschrift.");
  r.titel += "y";
  EXPECT_EQ(rueckmeldung::taugt(r), "Die Überschrift ist zu lang — sie soll in eine Zeile passen.");
  r.titel = "Titel";
  r.text = " Es hakt. ";
  EXPECT_EQ(rueckmeldung::taugt(r), std::nullopt);
  r.system = " ";
  EXPECT_EQ(rueckmeldung::rumpf(r), "Es hakt.\n\n---\n\n* Fassung: 0.3.40\n* System: —\n* Postfächer: 1× Exchange\n");
  r.text = "";
  r.protokoll = "zeile 1\nzeile 2\n\n";
  EXPECT_EQ(rueckmeldung::rumpf(r),
            "_(ohne Beschreibung)_\n\n---\n\n* Fassung: 0.3.40\n* System: —\n* Postfächer: 1× Exchange\n"
            "\n<details><summary>Leistungsprotokoll (letzte Zeilen)</summary>\n\n```\nzeile 1\nzeile 2\n```\n\n"
            "</details>\n");
  EXPECT_EQ(rueckmeldung::systemzeile().find("Windows"), std::string::npos);
  EXPECT_TRUE(rueckmeldung::systemzeile().starts_with("Linux"));
}

TEST(Rueckmeldung, SendingAgainstTheService) {
  HttpsAttrappe dienst;
  rueckmeldung::Rueckmeldung r{" Absturz ", "Beim Öffnen.", " wunsch ", "0.3.40", "Linux", "keins verbunden", ""};
  rueckmeldung::Sendeoptionen o{dienst.client()};
  dienst.setzen("/rm", {200, R"({"url":"https://fehler.example/7","nummer":7,"extra":true})"});
  auto v = rueckmeldung::senden("  " + dienst.url("/rm") + " ", r, o);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(rueckmeldung::vorgang_json(*v), R"({"url":"https://fehler.example/7","nummer":7})");
  auto eingang = dienst.eingang();
  ASSERT_EQ(eingang.size(), 1u);
  EXPECT_EQ(eingang[0].methode, "POST");
  EXPECT_EQ(eingang[0].art, "application/json");
  EXPECT_EQ(eingang[0].rumpf,
            R"({"art":"wunsch","rumpf":"Beim Öffnen.\n\n---\n\n* Fassung: 0.3.40\n* System: Linux\n* Postfächer: )"
            R"(keins verbunden\n","titel":"Absturz"})");

  dienst.setzen("/rm", {200, R"({"url":"x"})"});
  EXPECT_EQ(rueckmeldung::senden(dienst.url("/rm"), r, o).error(),
            "Die Antwort des Dienstes war nicht zu lesen: missing field `nummer`. Er sagte: {\"url\":\"x\"}");
  dienst.setzen("/rm", {500, ""});
  EXPECT_EQ(rueckmeldung::senden(dienst.url("/rm"), r, o).error(),
            "Der Dienst lehnte ab (500 Internal Server Error). ");
  dienst.setzen("/rm", {403, std::string(400, 'n')});
  EXPECT_EQ(rueckmeldung::senden(dienst.url("/rm"), r, o).error(),
            "Der Dienst lehnte ab (403 Forbidden). " + std::string(300, 'n'));

  const std::string keine =
      "Für Rückmeldungen ist noch keine Adresse hinterlegt — sie steht unter Einstellungen → Ansicht.";
  const std::string https = "Die Adresse für Rückmeldungen muss mit https:// beginnen.";
  EXPECT_EQ(rueckmeldung::senden(" ", r, o).error(), keine);
  EXPECT_EQ(rueckmeldung::senden("http://127.0.0.1/rm", r, o).error(), https);
  EXPECT_EQ(rueckmeldung::senden("HTTPS://127.0.0.1/rm", r, o).error(), https);
  r.titel = "";
  EXPECT_EQ(rueckmeldung::senden(dienst.url("/rm"), r, o).error(),
            "Ohne Überschrift lässt sich der Vorgang später nicht wiederfinden.");
  r.titel = "T";
  o.frist = std::chrono::milliseconds(300);
  dienst.setzen("/rm", {200, "", "application/json", true});
  EXPECT_TRUE(rueckmeldung::senden(dienst.url("/rm"), r, o).error().starts_with("Der Dienst war nicht erreichbar: "));
  EXPECT_EQ(dienst.eingang().size(), 5u);
}

// ---------------------------------------------------------------- updates

// A minisign key pair made with Debian's minisign for this test, and files signed with it.
class Signierer {
 public:
  explicit Signierer(const fs::path& ordner) : ordner_(ordner) {
    fs::create_directories(ordner);
    ok_ = std::system(("minisign -G -W -f -p '" + (ordner / "pub").string() + "' -s '" + (ordner / "sec").string() +
                       "' >/dev/null 2>&1")
                          .c_str()) == 0;
  }
  bool ok() const { return ok_; }
  std::string oeffentlich() const {
    auto datei = lesen(ordner_ / "pub");
    return korbel_basis::base64::kodieren(datei);
  }
  /// The signature file; `vermerk` is the trusted comment (minisign's own when empty).
  std::string signieren(std::string_view daten, const std::string& vermerk = "") const {
    auto f = ordner_ / "daten";
    schreiben(f, daten);
    auto befehl = "minisign -S -s '" + (ordner_ / "sec").string() + "' -m '" + f.string() + "'" +
                  (vermerk.empty() ? "" : " -t '" + vermerk + "'") + " >/dev/null 2>&1";
    if (std::system(befehl.c_str()) != 0) return {};
    return lesen(f.string() + ".minisig");
  }

 private:
  fs::path ordner_;
  bool ok_ = false;
};

class Aktualisierung : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!schluessel.ok() || !fremd.ok()) GTEST_SKIP() << "minisign fehlt";
    e.feed = dienst.url("/feed.json");
    e.schluessel = schluessel.oeffentlich();
    e.programm = v.pfad() / "bin" / "korbel";
    e.client = dienst.client();
    // Far beyond what a busy machine's scheduling takes; the cases about silences set their own.
    e.stillstand = std::chrono::milliseconds(60'000);
    e.frist = std::chrono::milliseconds(60'000);
    fs::create_directories(e.programm.parent_path());
    schreiben(e.programm, "alte Fassung");
    fs::permissions(e.programm, fs::perms(0755));
  }
  void feed(std::string_view fassung, const Signierer& mit, std::string hinweise = "null") {
    auto text = std::string(R"({"fassung":")") + std::string(fassung) + R"(","hinweise":)" + hinweise +
                R"(,"datei":")" + dienst.url("/korbel-neu") + "\"}";
    dienst.setzen("/feed.json", {200, text});
    dienst.setzen("/feed.json.minisig", {200, mit.signieren(text), "text/plain"});
  }
  /// The program file at /korbel-neu, signed by default for the version the feed offers.
  void paket(std::string_view inhalt, const Signierer& mit,
             const std::string& vermerk = "korbel-update 0.3.41 korbel-neu") {
    dienst.setzen("/korbel-neu", {200, std::string(inhalt), "application/octet-stream"});
    dienst.setzen("/korbel-neu.minisig", {200, mit.signieren(inhalt, vermerk), "text/plain"});
  }

  /// A new version this machine can start.
  const std::string neue_fassung = "#!/bin/sh\necho neue Fassung\n";
  Verzeichnis v;
  Signierer schluessel{v.pfad() / "schluessel"};
  Signierer fremd{v.pfad() / "fremd"};
  HttpsAttrappe dienst;
  aktualisierung::Einrichtung e;
};

TEST_F(Aktualisierung, AGoodOfferIsInstalledOnlyWhenAsked) {
  feed("0.3.41", schluessel, R"("Schneller.")");
  paket(neue_fassung, schluessel);
  auto a = aktualisierung::pruefen(e, "0.3.40");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(*a);
  EXPECT_EQ((*a)->fassung, "0.3.41");
  EXPECT_EQ((*a)->hinweise, "Schneller.");
  EXPECT_EQ(lesen(e.programm), "alte Fassung");  // checking installs nothing

  auto r = aktualisierung::einspielen(e, **a, "0.3.40");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(lesen(e.programm), neue_fassung);
  EXPECT_EQ(modus(e.programm), 0755u);
  EXPECT_EQ(lesen(e.programm.string() + ".alt"), "alte Fassung");
  EXPECT_FALSE(fs::exists(e.programm.string() + ".neu"));
  // The new release is on trial: the old one stays beside it after a start came up.
  aktualisierung::reste_entfernen(e.programm);
  EXPECT_TRUE(aktualisierung::auf_probe(e.programm));
  EXPECT_EQ(lesen(e.programm.string() + ".alt"), "alte Fassung");
}

TEST_F(Aktualisierung, FeedCases) {
  // The same or an older version is no offer.
  for (const char* fassung : {"0.3.40", "0.3.9", "0.2.99"}) {
    feed(fassung, schluessel);
    auto a = aktualisierung::pruefen(e, "0.3.40");
    ASSERT_TRUE(a) << a.error();
    EXPECT_FALSE(*a) << fassung;
  }
  feed("0.10.0", schluessel);
  ASSERT_TRUE(aktualisierung::pruefen(e, "0.3.40").value());

  // Signed by another key.
  feed("0.4.0", fremd);
  EXPECT_EQ(aktualisierung::pruefen(e, "0.3.40").error(),
            "Der Feed ist nicht richtig signiert: Die Signatur stammt von einem fremden Schlüssel.");
  // A changed feed under a good signature.
  feed("0.4.0", schluessel);
  auto sig = schluessel.signieren("anders");
  dienst.setzen("/feed.json.minisig", {200, sig, "text/plain"});
  EXPECT_EQ(aktualisierung::pruefen(e, "0.3.40").error(),
            "Der Feed ist nicht richtig signiert: Die Signatur passt nicht zu den Daten.");
  // Plain http is never asked.
  auto http = e;
  http.feed = "http://127.0.0.1:1/feed.json";
  EXPECT_EQ(aktualisierung::pruefen(http, "0.3.40").error(),
            "Die Adresse „http://127.0.0.1:1/feed.json“ ist nicht mit https gesichert.");
  // Oversize and stalled feeds.
  dienst.setzen("/feed.json", {200, std::string(e.feed_grenze + 1, ' ')});
  EXPECT_FALSE(aktualisierung::pruefen(e, "0.3.40"));
  // A silent feed is given up by its silence, long before the whole-request limit.
  e.stillstand = std::chrono::milliseconds(200);
  dienst.setzen("/feed.json", {200, "", "application/json", true});
  auto still = aktualisierung::pruefen(e, "0.3.40");
  ASSERT_FALSE(still);
  EXPECT_TRUE(still.error().ends_with("sendet seit 200 ms nichts mehr.")) << still.error();
}

TEST_F(Aktualisierung, APackageSignedWithAnotherKeyIsNotInstalled) {
  feed("0.3.41", schluessel);
  paket("fremde Fassung", fremd);
  auto a = aktualisierung::pruefen(e, "0.3.40");
  ASSERT_TRUE(a && *a);
  EXPECT_EQ(aktualisierung::einspielen(e, **a, "0.3.40").error(),
            "Die neue Fassung ist nicht richtig signiert: Die Signatur stammt von einem fremden Schlüssel.");
  EXPECT_EQ(lesen(e.programm), "alte Fassung");
  EXPECT_FALSE(fs::exists(e.programm.string() + ".alt"));
  EXPECT_FALSE(fs::exists(e.programm.string() + ".neu"));
}

// Whoever controls the download host holds every release ever signed: the signature must name the release.
TEST_F(Aktualisierung, ASignedFileOfAnotherReleaseIsNotInstalled) {
  feed("0.3.41", schluessel);
  auto a = aktualisierung::pruefen(e, "0.3.40");
  ASSERT_TRUE(a && *a);
  const struct {
    std::string vermerk, fehler;
  } faelle[] = {
      {"korbel-update 0.3.30 korbel-0.3.30",
       "Die Datei ist für „korbel-update 0.3.30 korbel-0.3.30“ signiert, angeboten ist „korbel-update 0.3.41 "
       "korbel-neu“ — sie wird nicht eingespielt."},
      {"korbel-update 0.3.30 korbel-neu",
       "Die Datei ist für „korbel-update 0.3.30 korbel-neu“ signiert, angeboten ist „korbel-update 0.3.41 "
       "korbel-neu“ — sie wird nicht eingespielt."},
      {"korbel-update 0.3.41 korbel-anders",
       "Die Datei ist für „korbel-update 0.3.41 korbel-anders“ signiert, angeboten ist „korbel-update 0.3.41 "
       "korbel-neu“ — sie wird nicht eingespielt."},
      {"korbel-update 0.3.41 korbel-neu ",
       "Die Datei ist für „korbel-update 0.3.41 korbel-neu “ signiert, angeboten ist „korbel-update 0.3.41 "
       "korbel-neu“ — sie wird nicht eingespielt."},
  };
  for (const auto& f : faelle) {
    paket("ältere Fassung", schluessel, f.vermerk);
    EXPECT_EQ(aktualisierung::einspielen(e, **a, "0.3.40").error(), f.fehler) << f.vermerk;
  }
  // minisign's own comment (time and file name) binds nothing.
  paket("ältere Fassung", schluessel, "");
  EXPECT_TRUE(aktualisierung::einspielen(e, **a, "0.3.40").error().starts_with("Die Datei ist für „timestamp:"));
  // An offer not newer than the running program is refused before anything is fetched.
  const auto vorher = dienst.eingang().size();
  paket("ältere Fassung", schluessel, "korbel-update 0.3.40 korbel-neu");
  for (const auto* fassung : {"0.3.40", "0.3.9", "x"}) {
    auto alt = **a;
    alt.fassung = fassung;
    EXPECT_EQ(aktualisierung::einspielen(e, alt, "0.3.40").error(),
              fmt::format("Die Fassung „{}“ ist nicht neuer als die laufende 0.3.40.", fassung));
  }
  EXPECT_EQ(dienst.eingang().size(), vorher);
  EXPECT_EQ(lesen(e.programm), "alte Fassung");
  EXPECT_FALSE(fs::exists(e.programm.string() + ".alt"));
  EXPECT_FALSE(fs::exists(e.programm.string() + ".neu"));
  EXPECT_EQ(aktualisierung::signaturvermerk("1.2.3", "https://x.example/a/korbel-1.2.3?k=1#f"),
            "korbel-update 1.2.3 korbel-1.2.3");
}

TEST_F(Aktualisierung, AnUnreachableHostIsGivenUpAfterEightSecondsOfConnecting) {
  feed("0.3.41", schluessel);
  paket(neue_fassung, schluessel);
  auto merk = std::make_shared<testhilfe::Verbindungsfristen>(dienst.client());
  auto standard = aktualisierung::Einrichtung{};
  standard.feed = e.feed;
  standard.schluessel = e.schluessel;
  standard.programm = e.programm;
  standard.client = merk;
  auto a = aktualisierung::pruefen(standard, "0.3.40");
  ASSERT_TRUE(a && *a);
  ASSERT_TRUE(aktualisierung::einspielen(standard, **a, "0.3.40"));
  ASSERT_EQ(merk->fristen().size(), 4u);
  for (const auto f : merk->fristen()) EXPECT_EQ(f, std::chrono::milliseconds(8'000));
}

// ---- files this machine cannot start

// A small real program of this machine, and copies of it changed in one place.
std::string programm_hier() { return lesen("/bin/true"); }
std::string geaendert(std::string datei, std::size_t stelle, std::string_view neu) {
  datei.replace(stelle, neu.size(), neu);
  return datei;
}
std::string zwei_bytes(unsigned wert) {  // little-endian, as this machine's files
  return {static_cast<char>(wert & 0xFF), static_cast<char>(wert >> 8)};
}
std::string umgedreht(std::string s) { return {s.rbegin(), s.rend()}; }
unsigned maschine_hier() {
  const auto hier = programm_hier();
  return static_cast<unsigned char>(hier[18]) | (static_cast<unsigned>(static_cast<unsigned char>(hier[19])) << 8);
}

#if defined(__x86_64__)
constexpr unsigned kFremd = EM_AARCH64;
const std::string kFremdName = "ARM64 statt x86-64";
const std::string kHier = "x86-64";
#elif defined(__aarch64__)
constexpr unsigned kFremd = EM_X86_64;
const std::string kFremdName = "x86-64 statt ARM64";
const std::string kHier = "ARM64";
#endif
const std::string kBleibt = " Die bisherige Fassung bleibt; bitte den Herausgeber informieren.";

// A correctly signed file that cannot start here never replaces the program: it is refused before the switch.
TEST_F(Aktualisierung, AFileThisMachineCannotStartIsRefusedAndTheOldProgramKept) {
  feed("0.3.41", schluessel);
  auto a = aktualisierung::pruefen(e, "0.3.40");
  ASSERT_TRUE(a && *a);
  const auto hier = programm_hier();
  ASSERT_EQ(hier.substr(0, 4),
            "\x7f"
            "ELF");
  // The program loader's path, "/lib…/ld-…", made into one that does not exist.
  const auto lader = hier.find("/ld-", 64);
  ASSERT_LT(lader, 4096u);
  const auto ohne_lader = geaendert(hier, lader + 1, "x");
  const std::string fehlender_lader(ohne_lader.c_str() + hier.rfind('\0', lader) + 1);
  const struct {
    std::string datei, fehler;
  } faelle[] = {
      {"neue Fassung", "Die neue Fassung ist kein Programm für Linux."},
      {hier.substr(0, 40), "Die neue Fassung ist kein Programm für Linux."},
      {"#!\n", "Die neue Fassung ist kein Programm für Linux."},
      {"#!/nirgends/sh -e\nexit 0\n",
       "Die neue Fassung braucht zum Starten den Interpreter /nirgends/sh, den es auf diesem Rechner nicht gibt."},
      {geaendert(hier, 18, zwei_bytes(kFremd)),
       "Die neue Fassung ist für einen anderen Rechnertyp gebaut (" + kFremdName + ")." + kBleibt},
      {geaendert(hier, EI_CLASS, "\x01"), "Die neue Fassung ist für einen anderen Rechnertyp gebaut (" + kHier +
                                              " mit 32 Bit statt " + kHier + " mit 64 Bit)." + kBleibt},
      // The processor field read in the other byte order names no processor.
      {geaendert(hier, EI_DATA, "\x02"),
       "Die neue Fassung ist für einen anderen Rechnertyp gebaut (unbekannter Prozessor statt " + kHier + ")." +
           kBleibt},
      // The same processor in the other byte order.
      {geaendert(geaendert(hier, EI_DATA, "\x02"), 18, umgedreht(zwei_bytes(maschine_hier()))),
       "Die neue Fassung ist für einen anderen Rechnertyp gebaut (" + kHier + ", andere Bauart statt " + kHier + ")." +
           kBleibt},
      {geaendert(hier, 16, zwei_bytes(ET_REL)), "Die neue Fassung ist keine ausführbare Datei."},
      {hier.substr(0, 64), "Die neue Fassung ist beschädigt."},
      {ohne_lader,
       "Die neue Fassung braucht den Programmlader " + fehlender_lader + ", den es auf diesem Rechner nicht gibt."},
  };
  for (const auto& f : faelle) {
    paket(f.datei, schluessel);
    EXPECT_EQ(aktualisierung::einspielen(e, **a, "0.3.40").error(), f.fehler);
    EXPECT_EQ(lesen(e.programm), "alte Fassung");
    EXPECT_FALSE(fs::exists(e.programm.string() + ".alt"));
    EXPECT_FALSE(fs::exists(e.programm.string() + ".neu"));
  }
  paket(hier, schluessel);
  ASSERT_TRUE(aktualisierung::einspielen(e, **a, "0.3.40"));
  EXPECT_EQ(lesen(e.programm), hier);
}

// A correctly signed release built for this machine that still does not start here: it is started on trial
// before the switch, with nothing of this program (only its own argument, a clean environment), and refused with
// what the user can do.
TEST_F(Aktualisierung, AReleaseThatDoesNotStartHereIsRefusedBeforeTheSwitch) {
  feed("0.3.41", schluessel);
  auto a = aktualisierung::pruefen(e, "0.3.40");
  ASSERT_TRUE(a && *a);
  ::setenv("KORBEL_GEHEIM", "1", 1);
  const std::string bleibt = "Die bisherige Fassung bleibt; bitte den Herausgeber informieren.";
  const struct {
    std::string datei, fehler;
    std::chrono::milliseconds probezeit{60'000};
  } faelle[] = {
      {lesen(KORBEL_PROBE_OHNE_BIBLIOTHEK),
       "Die neue Fassung startet auf diesem Rechner nicht: ihr fehlt die Programmbibliothek "
       "„libkorbel-gibt-es-nirgends.so.1“. Bitte das System auf den neuesten Stand bringen (oder die IT darum bitten) "
       "und die Aktualisierung dann erneut starten; bis dahin läuft die bisherige Fassung weiter."},
      {"#!/bin/sh\nexit 127\n",
       "Die neue Fassung startet auf diesem Rechner nicht: ihr fehlt eine Programmbibliothek, oder eine ist zu alt. "
       "Bitte das System auf den neuesten Stand bringen (oder die IT darum bitten) und die Aktualisierung dann erneut "
       "starten; bis dahin läuft die bisherige Fassung weiter."},
      {lesen(KORBEL_PROBE_ABSTURZ), "Die neue Fassung stürzt auf diesem Rechner beim Start ab. " + bleibt},
      {"#!/bin/sh\nexit 3\n", "Die neue Fassung bricht auf diesem Rechner beim Start ab. " + bleibt},
      // Only the trial's own argument and environment let it pass.
      {"#!/bin/sh\n[ \"$*\" = --startpruefung ] && [ -z \"$KORBEL_GEHEIM\" ] && [ \"$LD_BIND_NOW\" = 1 ] || exit 9\n"
       "exec sleep 60\n",
       "Die neue Fassung kommt auf diesem Rechner beim Start nicht zu Ende. Die bisherige Fassung bleibt; bitte die "
       "Aktualisierung später erneut versuchen.",
       std::chrono::milliseconds(300)},
  };
  for (const auto& f : faelle) {
    ASSERT_GT(f.datei.size(), 4u);
    e.probezeit = f.probezeit;
    paket(f.datei, schluessel);
    const auto r = aktualisierung::einspielen(e, **a, "0.3.40");
    EXPECT_EQ(r ? std::string("eingespielt") : r.error(), f.fehler);
    EXPECT_TRUE(lesen(e.programm) == "alte Fassung");
    EXPECT_FALSE(fs::exists(e.programm.string() + ".alt"));
    EXPECT_FALSE(fs::exists(e.programm.string() + ".neu"));
    schreiben(e.programm, "alte Fassung");
    fs::remove(e.programm.string() + ".alt");
  }
  e.probezeit = std::chrono::milliseconds(60'000);
  const std::string wie_bestellt =
      "#!/bin/sh\n[ \"$*\" = --startpruefung ] && [ -z \"$KORBEL_GEHEIM\" ] && [ \"$LD_BIND_NOW\" = 1 ]\n";
  paket(wie_bestellt, schluessel);
  auto r = aktualisierung::einspielen(e, **a, "0.3.40");
  ::unsetenv("KORBEL_GEHEIM");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(lesen(e.programm), wie_bestellt);
}

// A file beside the program that the update cannot write: a sentence that names it, the reason and what to do;
// the program file stays as it was, with nothing beside it.
TEST_F(Aktualisierung, AFileBesideTheProgramThatCannotBeWrittenIsSaidWithWhatToDo) {
  feed("0.3.41", schluessel);
  paket(neue_fassung, schluessel);
  const std::string was_tun =
      " Die bisherige Fassung bleibt; bitte prüfen, ob im Programmordner Platz ist und Vexo Pavon dort schreiben "
      "darf, und die Aktualisierung dann erneut versuchen.";
  const struct {
    std::string im_weg, fehler;
  } faelle[] = {
      {".neu", "Die neue Fassung lässt sich nicht als " + e.programm.string() +
                   ".neu speichern (Ist schon vorhanden)." + was_tun},
      {".probe.neu",
       "Neben dem Programm lässt sich nicht vermerken, dass die neue Fassung auf Probe läuft (Ist ein Ordner)." +
           was_tun},
  };
  for (const auto& f : faelle) {
    const fs::path im_weg = e.programm.string() + f.im_weg;
    fs::create_directories(im_weg / "inhalt");
    const auto r = aktualisierung::einspielen(e, {"0.3.41", std::nullopt, dienst.url("/korbel-neu")}, "0.3.40");
    EXPECT_EQ(r ? std::string("eingespielt") : r.error(), f.fehler);
    EXPECT_EQ(lesen(e.programm), "alte Fassung");
    for (const auto* endung : {".alt", ".probe", ".start"}) EXPECT_FALSE(fs::exists(e.programm.string() + endung));
    fs::remove_all(im_weg);
  }
}

// The program file may take as long as the line needs while bytes keep coming; a line that goes silent is given
// up, and the feed keeps its whole-request limit.
TEST_F(Aktualisierung, ASlowButSteadyDownloadSucceeds) {
  e.frist = std::chrono::milliseconds(2'000);
  e.stillstand = std::chrono::milliseconds(5'000);
  feed("0.3.41", schluessel);
  paket(neue_fassung + std::string(30'000, '#'), schluessel);
  auto a = aktualisierung::pruefen(e, "0.3.40");
  ASSERT_TRUE(a && *a);
  auto langsam = HttpsAttrappe::Seite{200, neue_fassung + std::string(30'000, '#'), "application/octet-stream"};
  langsam.takt = std::chrono::milliseconds(100);  // three seconds in all
  dienst.setzen("/korbel-neu", langsam);
  auto r = aktualisierung::einspielen(e, **a, "0.3.40");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(lesen(e.programm), langsam.rumpf);

  dienst.setzen("/feed.json", langsam);
  EXPECT_TRUE(aktualisierung::pruefen(e, "0.3.40").error().starts_with("Zeitüberschreitung"));
  e.stillstand = std::chrono::milliseconds(200);
  dienst.setzen("/korbel-neu", {200, "", "application/octet-stream", true});
  EXPECT_TRUE(aktualisierung::einspielen(e, **a, "0.3.40").error().ends_with("sendet seit 200 ms nichts mehr."));
}

// Two updates asked for at once (two tabs, or a second click after a reload) share the file beside the program: the
// second is refused while the first downloads, and the first installs what it checked. A file put in place of the
// download meanwhile (by another program) is never started nor installed.
TEST_F(Aktualisierung, OneUpdateAtATimeAndOnlyTheFileThatWasChecked) {
  const std::string rumpf = neue_fassung + std::string(30'000, '#');
  feed("0.3.41", schluessel);
  paket(rumpf, schluessel);
  auto a = aktualisierung::pruefen(e, "0.3.40");
  ASSERT_TRUE(a && *a);
  auto langsam = HttpsAttrappe::Seite{200, rumpf, "application/octet-stream"};
  langsam.takt = std::chrono::milliseconds(50);
  dienst.setzen("/korbel-neu", langsam);
  const auto downloads = [&] {
    std::size_t n = 0;
    for (const auto& x : dienst.eingang()) n += x.pfad == "/korbel-neu" ? 1 : 0;
    return n;
  };
  const auto warten_auf_download = [&](std::size_t n) {
    while (downloads() < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  const fs::path neu = e.programm.string() + ".neu";

  std::expected<void, std::string> erste;
  std::thread faden([&] { erste = aktualisierung::einspielen(e, **a, "0.3.40"); });
  warten_auf_download(1);
  const auto zweite = aktualisierung::einspielen(e, **a, "0.3.40");
  faden.join();
  ASSERT_FALSE(zweite);
  EXPECT_EQ(zweite.error(), "Eine Aktualisierung läuft bereits.");
  ASSERT_TRUE(erste) << erste.error();
  EXPECT_EQ(lesen(e.programm), rumpf);
  EXPECT_EQ(downloads(), 1u);

  // Another program puts its own file where the download goes while it comes.
  std::thread zweiter([&] { erste = aktualisierung::einspielen(e, **a, "0.3.40"); });
  warten_auf_download(2);
  while (!fs::exists(neu)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fs::remove(neu);
  schreiben(neu, "#!/bin/sh\necho fremd\n");
  zweiter.join();
  ASSERT_FALSE(erste);
  EXPECT_EQ(erste.error(),
            "Die neue Fassung " + neu.string() +
                " wurde während der Aktualisierung durch eine andere Datei ersetzt und wird nicht eingespielt. Die "
                "bisherige Fassung bleibt; bitte die Aktualisierung später erneut versuchen.");
  EXPECT_EQ(lesen(e.programm), rumpf);
  EXPECT_EQ(lesen(neu), "#!/bin/sh\necho fremd\n");  // not ours to remove
}

// `n` zero bytes packed with gzip: a few hundred kilobytes that unpack to `n`.
std::string gzip_nullen(std::size_t n) {
  z_stream z{};
  EXPECT_EQ(::deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string aus;
  std::string ein(std::size_t{1} << 20, '\0');
  std::array<char, 1 << 16> puffer{};
  while (n > 0) {
    const auto k = std::min(n, ein.size());
    n -= k;
    z.next_in = reinterpret_cast<Bytef*>(ein.data());
    z.avail_in = static_cast<uInt>(k);
    do {
      z.next_out = reinterpret_cast<Bytef*>(puffer.data());
      z.avail_out = static_cast<uInt>(puffer.size());
      ::deflate(&z, n == 0 ? Z_FINISH : Z_NO_FLUSH);
      aus.append(puffer.data(), puffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  ::deflateEnd(&z);
  return aus;
}

// A line of /proc/self/status in KiB: "VmRSS" (resident memory now) or "VmHWM" (its peak).
std::uint64_t speicher_kib(std::string_view feld) {
  std::ifstream status("/proc/self/status");
  for (std::string zeile; std::getline(status, zeile);) {
    if (zeile.starts_with(feld) && zeile.size() > feld.size() && zeile[feld.size()] == ':')
      return std::stoull(zeile.substr(feld.size() + 1));
  }
  return 0;
}

// A download above its limit, packed (a few hundred kilobytes that unpack beyond it) or plain without an announced
// length, is refused as it comes: memory never grows towards the limit, and nothing stays beside the program.
TEST_F(Aktualisierung, ADownloadAboveItsLimitIsRefusedAsItComesAndNeverHeldWhole) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  e.datei_grenze = 96 * kMiB;
  feed("0.3.41", schluessel);
  paket(neue_fassung, schluessel);
  auto a = aktualisierung::pruefen(e, "0.3.40");
  ASSERT_TRUE(a && *a);
  const std::string bombe = gzip_nullen(160 * kMiB);
  ASSERT_LT(bombe.size(), kMiB);
  struct Fall {
    const char* name;
    HttpsAttrappe::Seite seite;
  } faelle[] = {
      {"gepackt", {.rumpf = bombe, .art = "application/octet-stream", .kopfzeilen = {{"Content-Encoding", "gzip"}}}},
      {"ohne Länge", {.rumpf = neue_fassung, .art = "application/octet-stream", .nullen = 160 * kMiB}},
  };
  for (auto& f : faelle) {
    SCOPED_TRACE(f.name);
    dienst.setzen("/korbel-neu", std::move(f.seite));
    // The peak of resident memory starts again from what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto vorher = speicher_kib("VmRSS");
    auto r = aktualisierung::einspielen(e, **a, "0.3.40");
    const auto spitze = speicher_kib("VmHWM");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Die Antwort von 127.0.0.1 ist größer als erlaubt (100663296 Bytes).");
    // The sanitizer's allocator keeps freed memory back for a while: the peak is its own, not the download's.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(spitze - vorher, 32 * 1024) << "KiB mehr während des Herunterladens";
#else
    static_cast<void>(spitze - vorher);
#endif
    EXPECT_EQ(lesen(e.programm), "alte Fassung");
    for (const auto* endung : {".neu", ".alt", ".probe"}) EXPECT_FALSE(fs::exists(e.programm.string() + endung));
  }
}

// A file address with a query: its signature lies beside the file, the query after it.
TEST_F(Aktualisierung, AFileAddressWithAQueryVerifies) {
  const struct {
    std::string url, signatur;
  } faelle[] = {
      {"https://x.example/a/korbel", "https://x.example/a/korbel.minisig"},
      {"https://x.example/a/korbel?kanal=stabil&x=1", "https://x.example/a/korbel.minisig?kanal=stabil&x=1"},
      {"https://x.example/a/korbel#teil", "https://x.example/a/korbel.minisig#teil"},
      {"https://x.example/a/korbel?k=1#teil", "https://x.example/a/korbel.minisig?k=1#teil"},
  };
  for (const auto& f : faelle) EXPECT_EQ(aktualisierung::signaturadresse(f.url), f.signatur);

  e.feed = dienst.url("/feed.json?kanal=stabil");
  const auto text = R"({"fassung":"0.3.41","hinweise":null,"datei":")" + dienst.url("/korbel-neu?kanal=stabil") + "\"}";
  dienst.setzen("/feed.json", {200, text});
  dienst.setzen("/feed.json.minisig", {200, schluessel.signieren(text), "text/plain"});
  paket(neue_fassung, schluessel);
  auto a = aktualisierung::pruefen(e, "0.3.40");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(*a);
  auto r = aktualisierung::einspielen(e, **a, "0.3.40");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(lesen(e.programm), neue_fassung);
}

// The times of a trial in these tests: a start that comes up proves itself after a second, two such end the
// trial; one that has not come up is given far more than a busy machine takes, and asked to end after three
// seconds without having come up it failed.
constexpr aktualisierung::Probezeiten kProbezeiten{std::chrono::milliseconds(60'000), std::chrono::milliseconds(3'000),
                                                   std::chrono::milliseconds(1'000), 2};
// For starts that are ended before they could prove themselves.
constexpr aktualisierung::Probezeiten kLangeProbe{std::chrono::milliseconds(60'000), std::chrono::milliseconds(3'000),
                                                  std::chrono::milliseconds(600'000), 2};
// How long the stand-in runs when it is to prove itself.
const std::string kBewaehrt = "KORBEL_PROBE_LAUF_MS=1500";

// Notes the program file as on trial, as the switch of an update does.
void vormerken(const fs::path& programm, const aktualisierung::Probezeiten& zeiten = kProbezeiten) {
  const int fd = ::open(programm.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(aktualisierung::probe_vormerken(programm, fd, "0.3.41", zeiten));
  ::close(fd);
}

// Runs `arbeit` in a child process (the program replaces itself there) and waits for it.
template <class F>
void im_kind(F&& arbeit) {
  const pid_t kind = ::fork();
  ASSERT_GE(kind, 0);
  if (kind == 0) {
    arbeit();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(kind, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The arguments of the program entry's hand-over to `programm`, as a restart after an update gives them.
struct Uebergabe {
  std::vector<std::string> teile;
  std::vector<char*> argv;
  Uebergabe(const fs::path& programm, std::vector<std::string> weiter) {
    teile = {"korbel", std::string(aktualisierung::kUebergabe), programm.string()};
    teile.insert(teile.end(), weiter.begin(), weiter.end());
    for (auto& t : teile) argv.push_back(t.data());
    argv.push_back(nullptr);
  }
  int uebergeben() { return aktualisierung::uebergeben(static_cast<int>(teile.size()), argv.data()); }
};

// The new program starts with its arguments and the standard descriptors only: no connection, lock or socket of
// the old one, however many were open.
TEST_F(Aktualisierung, TheNewProgramInheritsNoDescriptor) {
  schreiben(e.programm,
            "#!/bin/sh\nls /proc/$$/fd > \"$(dirname \"$0\")/offen\"\necho \"$@\" > \"$(dirname \"$0\")/mit\"\n");
  im_kind([&] {
    const int datei = ::open(e.programm.c_str(), O_RDONLY);
    int paar[2];
    if (datei < 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, paar) != 0 || ::dup2(datei, 57) < 0 ||
        ::dup2(paar[0], 58) < 0 || ::dup2(paar[1], 59) < 0)
      ::_exit(2);
    ::_exit(Uebergabe(e.programm, {"--browser"}).uebergeben() + 10);
  });
  EXPECT_EQ(lesen(e.programm.parent_path() / "mit"), "--browser\n");
  std::set<int> offen;
  std::istringstream ein(lesen(e.programm.parent_path() / "offen"));
  for (int fd = 0; ein >> fd;) offen.insert(fd);
  EXPECT_TRUE(offen.contains(0) && offen.contains(1) && offen.contains(2));
  for (int fd : {57, 58, 59}) EXPECT_FALSE(offen.contains(fd)) << fd;
}

// The child the hand-over falls back to: reports why it was started again.
TEST(AktualisierungNeustart, Kind) {
  const char* bericht = std::getenv("KORBEL_NEUSTART_BERICHT");
  if (bericht == nullptr) GTEST_SKIP() << "nur als wieder gestartetes Programm";
  aktualisierung::fehlschlag_merken();
  schreiben(bericht, aktualisierung::fehlschlag().value_or("kein Grund") + "|" +
                         (std::getenv(aktualisierung::kFehlschlagVariable) ? "noch da" : "weg"));
}

// A new program file that the system will not start after all: the old program file goes back in place and starts
// again (here: this test program), told why, so that the user reads it.
TEST_F(Aktualisierung, WhenTheNewProgramCannotStartTheOldOneStartsAgainAndSaysWhy) {
  schreiben(e.programm, neue_fassung);
  fs::permissions(e.programm, fs::perms(0644));
  schreiben(e.programm.string() + ".alt", "alte Fassung");
  const auto bericht = e.programm.parent_path() / "bericht";
  im_kind([&] {
    ::setenv("KORBEL_NEUSTART_BERICHT", bericht.c_str(), 1);
    if (const int still = ::open("/dev/null", O_WRONLY); still >= 0) ::dup2(still, 1);
    ::_exit(Uebergabe(e.programm, {"--gtest_filter=AktualisierungNeustart.Kind"}).uebergeben() + 10);
  });
  EXPECT_EQ(lesen(bericht),
            "Die neue Fassung ließ sich nicht starten (Zugriff verweigert); die bisherige ist wieder eingesetzt.|weg");
  EXPECT_EQ(lesen(e.programm), "alte Fassung");
  EXPECT_FALSE(fs::exists(e.programm.string() + ".alt"));
}

// A new program file that starts but ends before it has come up (it would remove "<programm>.alt" then): the old
// file goes back in place and starts again with the same arguments, told why. One that comes up keeps its place.
TEST_F(Aktualisierung, ARestartThatDoesNotComeUpPutsTheOldProgramBack) {
  const fs::path alt = e.programm.string() + ".alt";
  const fs::path bericht = e.programm.parent_path() / "bericht";
  // The old program: reports the reason it was given and its arguments.
  const std::string bisherige =
      "#!/bin/sh\nprintf '%s|%s' \"$KORBEL_UPDATE_FEHLER\" \"$*\" > \"$(dirname \"$0\")/bericht\"\n";
  const std::string gebrochen =
      "Die neue Fassung 0.3.41 endete beim Start, bevor sie bereit war; die bisherige ist wieder eingesetzt. Die "
      "Aktualisierung lässt sich später erneut einspielen; scheitert sie wieder, bitte den Herausgeber "
      "informieren.|--browser --port 7";
  const struct {
    std::string neu, bericht;
  } faelle[] = {
      {lesen(KORBEL_PROBE_OHNE_BIBLIOTHEK), gebrochen},
      {lesen(KORBEL_PROBE_ABSTURZ), gebrochen},
      {"#!/bin/sh\nexit 0\n", gebrochen},
      // Comes up, then ends (the user closes it): nothing goes back.
      {"#!/bin/sh\nrm \"$0.alt\"\n", ""},
  };
  for (const auto& f : faelle) {
    schreiben(e.programm, f.neu);
    fs::permissions(e.programm, fs::perms(0755));
    schreiben(alt, bisherige);
    fs::permissions(alt, fs::perms(0755));
    fs::remove(bericht);
    vormerken(e.programm);
    // Whatever the hand-over starts (the new program, the watcher, the old program started again) writes its
    // standard error into this pipe: it reads as ended once all of them have.
    int rohr[2];
    ASSERT_EQ(::pipe(rohr), 0);
    const pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
      ::dup2(rohr[1], 2);
      ::_exit(Uebergabe(e.programm, {"--browser", "--port", "7"}).uebergeben() + 10);
    }
    ::close(rohr[1]);
    std::string fehlerausgabe;
    for (int runde = 0; runde < 600; ++runde) {
      pollfd p{rohr[0], POLLIN, 0};
      if (::poll(&p, 1, 100) == 0) continue;
      char puffer[512];
      const auto n = ::read(rohr[0], puffer, sizeof puffer);
      if (n <= 0) break;
      fehlerausgabe.append(puffer, static_cast<std::size_t>(n));
    }
    ::close(rohr[0]);
    int status = 0;
    ::waitpid(kind, &status, 0);
    if (f.bericht.empty()) {
      EXPECT_TRUE(lesen(e.programm) == f.neu);
      EXPECT_FALSE(fs::exists(bericht));
    } else {
      EXPECT_EQ(lesen(bericht), f.bericht) << fehlerausgabe;
      EXPECT_TRUE(lesen(e.programm) == bisherige);
    }
    EXPECT_FALSE(fs::exists(alt));
  }
}

// ---- starts of a release on trial, with the program's own entry (the stand-in KORBEL_PROBE_START)

// The stand-in program as release `art` ("alt", "neu", "absturz").
std::string probe_als(std::string_view art) { return lesen(KORBEL_PROBE_START) + "#art:" + std::string(art) + "\n"; }
std::string art_von(const fs::path& programm) {
  const auto inhalt = lesen(programm);
  const auto stelle = inhalt.rfind("#art:");
  return stelle == std::string::npos ? "?" : inhalt.substr(stelle + 5, inhalt.size() - stelle - 6);
}

// This process's children: whatever it started, and every process they left (while this process is their
// subreaper, orphans come to it).
std::vector<pid_t> kinder() {
  std::vector<pid_t> gefunden;
  for (const auto& e : fs::directory_iterator("/proc")) {
    pid_t pid = 0;
    const auto name = e.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
    const auto stat = lesen(e.path() / "stat");
    const auto ende = stat.rfind(')');
    if (ende == std::string::npos) continue;
    std::istringstream rest(stat.substr(ende + 2));
    char zustand = 0;
    pid_t eltern = 0;
    if (rest >> zustand >> eltern && eltern == ::getpid()) gefunden.push_back(pid);
  }
  return gefunden;
}

// Waits until every child has ended (killing them all first when `stromausfall`: a power loss ends the watcher
// too). The test process is their subreaper meanwhile.
void alle_abwarten(bool stromausfall = false) {
  for (int i = 0; i < 60'000; ++i) {
    if (stromausfall)
      for (const pid_t k : kinder()) ::kill(k, SIGKILL);
    int status = 0;
    const pid_t r = ::waitpid(-1, &status, WNOHANG);
    if (r < 0 && errno == ECHILD) return;
    if (r <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "Prozesse laufen noch";
}

struct Unterschnitter {
  Unterschnitter() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Unterschnitter() {
    alle_abwarten();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
};

// Starts `programm` with `umgebung` added, as the user starts the program (not waiting for it).
pid_t programm_starten(const fs::path& programm, std::vector<std::string> umgebung,
                       std::vector<std::string> argumente = {}, int ausgabe = -1) {
  for (char** e = environ; *e != nullptr; ++e) umgebung.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : umgebung) envp.push_back(e.data());
  envp.push_back(nullptr);
  argumente.insert(argumente.begin(), programm.string());
  std::vector<char*> argv;
  for (auto& a : argumente) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  if (ausgabe >= 0) {
    posix_spawn_file_actions_adddup2(&aktionen, ausgabe, 1);
  } else {
    posix_spawn_file_actions_addopen(&aktionen, 1, "/dev/null", O_WRONLY, 0);
  }
  pid_t kind = -1;
  if (::posix_spawn(&kind, programm.c_str(), &aktionen, nullptr, argv.data(), envp.data()) != 0) kind = -1;
  posix_spawn_file_actions_destroy(&aktionen);
  return kind;
}

class Erprobung : public Aktualisierung {
 protected:
  void SetUp() override {
    Aktualisierung::SetUp();
    if (IsSkipped()) return;
    feed("0.3.41", schluessel);
    bericht = e.programm.parent_path() / "bericht";
    e.erprobung = kProbezeiten;
  }
  /// A fresh old program, then the update to release `art` switched in (the program ends before its restart).
  void eingespielt(std::string_view art) {
    fs::remove(e.programm);
    schreiben(e.programm, alt);
    fs::permissions(e.programm, fs::perms(0755));
    if (dienst_art != art) {
      paket(probe_als(art), schluessel);
      dienst_art = std::string(art);
    }
    auto r = aktualisierung::einspielen(e, {"0.3.41", std::nullopt, dienst.url("/korbel-neu")}, "0.3.40");
    ASSERT_TRUE(r) << r.error();
    fs::remove(bericht);
  }
  /// The next start of the program, until it and whatever it started have ended; its report's last line. The
  /// stand-in runs long enough to prove itself unless `umgebung` says otherwise.
  std::string starten(std::vector<std::string> umgebung = {}) {
    umgebung.push_back("KORBEL_PROBE_BERICHT=" + bericht.string());
    umgebung.push_back(kBewaehrt);
    EXPECT_GT(programm_starten(e.programm, umgebung), 0);
    alle_abwarten();
    return letzte_zeile();
  }
  std::string letzte_zeile() {
    auto text = lesen(bericht);
    if (text.empty()) return "kein Start kam hoch";
    text.pop_back();
    return text.substr(text.rfind('\n') + 1);
  }
  bool da(std::string_view endung) const { return fs::exists(e.programm.string() + std::string(endung)); }
  /// Nothing of a trial is left, nor a note of a failure the user has seen.
  void ohne_reste() const {
    for (const auto* endung : {".alt", ".probe", ".start", ".neu", ".fehlschlag"}) EXPECT_FALSE(da(endung)) << endung;
  }
  /// The release is on trial, with no start under way.
  void auf_probe() const {
    EXPECT_TRUE(da(".alt") && da(".probe"));
    for (const auto* endung : {".start", ".neu", ".fehlschlag"}) EXPECT_FALSE(da(endung)) << endung;
  }
  /// The release has ended its trial after `starts` proven starts, and the old program stays beside it until the next
  /// update, with no start under way.
  void bewacht(int starts = 2) const {
    EXPECT_TRUE(da(".alt") && da(".probe"));
    EXPECT_NE(lesen(e.programm.string() + ".probe").find(fmt::format("bewaehrt {}\n", starts)), std::string::npos);
    for (const auto* endung : {".start", ".neu", ".fehlschlag"}) EXPECT_FALSE(da(endung)) << endung;
  }
  /// After a start that came up as `art`: the old program has no trial; the new one is on trial or has ended it.
  void stand_nach(std::string_view art) const {
    if (art == "neu" && da(".alt")) return auf_probe();
    ohne_reste();
  }

  Unterschnitter unterschnitter;
  const std::string alt = probe_als("alt");
  std::string dienst_art;
  fs::path bericht;
};

const std::string kEndete =
    "alt|Die neue Fassung 0.3.41 endete beim Start, bevor sie bereit war; die bisherige ist wieder eingesetzt. Die "
    "Aktualisierung lässt sich später erneut einspielen; scheitert sie wieder, bitte den Herausgeber informieren.";
const std::string kZurueckgelegt =
    "alt|Die neue Fassung 0.3.41 kam beim Start nicht zu Ende; die bisherige ist wieder eingesetzt. Die "
    "Aktualisierung lässt sich später erneut einspielen; scheitert sie wieder, bitte den Herausgeber informieren.";
const std::string kKamNicht =
    "alt|Die neue Fassung 0.3.41 kam beim letzten Start nicht zu Ende (sie brach ab oder wurde hart beendet); die "
    "bisherige ist wieder eingesetzt. Die Aktualisierung lässt sich später erneut einspielen; scheitert sie wieder, "
    "bitte den Herausgeber informieren.";

// The program ended between the switch and its restart (a kill, a logout, a power loss): the next start of the
// release is on trial all the same. One that crashes puts the old program back and becomes it; so does the start
// after one whose watcher went down with it (a power loss: the claim of a process that is gone stays behind). One
// that comes up keeps the old program beside it until a second start has proven itself too.
TEST_F(Erprobung, AStartOfAReleaseOnTrialComesUpOrPutsTheOldProgramBack) {
  // How the first start of the release ended, if there was one.
  enum class Vorher { keiner, ohne_waechter, beim_zuruecklegen };
  const struct {
    std::string art;
    Vorher vorher;
    std::string bericht, programm;
  } faelle[] = {
      {"neu", Vorher::keiner, "neu|", "neu"},
      {"absturz", Vorher::keiner, kEndete, "alt"},
      // It went down with its watcher (a power loss): the claim of a process that is gone stays behind.
      {"absturz", Vorher::ohne_waechter, kKamNicht, "alt"},
      // A start cut short counts against the release too: the old program comes back.
      {"neu", Vorher::ohne_waechter, kKamNicht, "alt"},
      // Its watcher put the old file back and went down before that started and said why.
      {"absturz", Vorher::beim_zuruecklegen, kZurueckgelegt, "alt"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.art + " " + std::to_string(static_cast<int>(f.vorher)));
    eingespielt(f.art);
    EXPECT_EQ(art_von(e.programm), f.art);
    EXPECT_TRUE(da(".alt") && da(".probe"));
    if (f.vorher == Vorher::ohne_waechter) {
      // The claim of the first start, a process that no longer runs.
      const pid_t weg = programm_starten("/bin/true", {});
      alle_abwarten();
      schreiben(e.programm.string() + ".start",
                fmt::format("{} {} 1\n", lesen("/proc/sys/kernel/random/boot_id").substr(0, 36), weg));
    } else if (f.vorher == Vorher::beim_zuruecklegen) {
      fs::rename(e.programm.string() + ".alt", e.programm);
    }
    EXPECT_EQ(starten(), f.bericht);
    EXPECT_EQ(art_von(e.programm), f.programm);
    if (f.programm == "neu") {
      auf_probe();
      EXPECT_EQ(starten(), "neu|");
      bewacht();
    } else {
      ohne_reste();
    }
    // And every start after it comes up as it did.
    EXPECT_EQ(starten(), f.programm + "|");
  }
}

// Only a start that did not come up counts against the release. One that finds the data directory held by another
// instance — the restart after the update, or a second start while another start of the release is under way —
// or that is asked to end before it came up, leaves the update in place; the next start takes it.
TEST_F(Erprobung, AStartThatEndsInOrderBeforeItCameUpKeepsTheUpdate) {
  const std::vector<std::string> belegt{"KORBEL_PROBE_BELEGT=1", "KORBEL_PROBE_BERICHT=" + bericht.string()};
  // The restart after the update (the hand-over, watched) finds the data directory held.
  eingespielt("neu");
  {
    if (::fork() == 0) {
      for (const auto& u : belegt) ::putenv(const_cast<char*>(u.c_str()));
      ::_exit(Uebergabe(e.programm, {"--browser"}).uebergeben() + 10);
    }
    alle_abwarten();
    EXPECT_EQ(letzte_zeile(), "kein Start kam hoch");
    EXPECT_EQ(art_von(e.programm), "neu");
    EXPECT_TRUE(da(".alt") && da(".probe"));
    EXPECT_FALSE(da(".start"));
  }
  // A second start while another start of the release holds the claim: it leaves that claim alone.
  {
    const auto anspruch =
        fmt::format("{} {} {}\n", lesen("/proc/sys/kernel/random/boot_id").substr(0, 36), ::getpid(), [] {
          const auto stat = lesen("/proc/self/stat");
          std::istringstream rest(stat.substr(stat.rfind(')') + 2));
          std::string feld;
          for (int i = 3; i <= 22; ++i) rest >> feld;
          return feld;
        }());
    schreiben(e.programm.string() + ".start", anspruch);
    EXPECT_EQ(starten({"KORBEL_PROBE_BELEGT=1"}), "kein Start kam hoch");
    EXPECT_EQ(lesen(e.programm.string() + ".start"), anspruch);
    EXPECT_EQ(art_von(e.programm), "neu");
    fs::remove(e.programm.string() + ".start");
  }
  // A start asked to end while it starts (a logout): SIGTERM.
  {
    const pid_t start = programm_starten(e.programm, {"KORBEL_PROBE_DAUER_MS=60000"});
    for (int i = 0; i < 30'000 && !da(".start"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(da(".start"));
    ::kill(start, SIGTERM);
    alle_abwarten();
    EXPECT_FALSE(da(".start"));
    EXPECT_TRUE(da(".alt") && da(".probe"));
  }
  EXPECT_EQ(starten(), "neu|");
  auf_probe();
  EXPECT_EQ(starten(), "neu|");
  EXPECT_EQ(art_von(e.programm), "neu");
  bewacht();
}

const std::string kErneutText =
    " Die Aktualisierung lässt sich später erneut einspielen; scheitert sie wieder, bitte den Herausgeber informieren.";

// The old program stays beside a release that came up until it has proven itself over two starts that each ran
// for their time: one that crashes at its second start, or soon after it came up, puts the old program back, which
// says why. A start that ends in order before its time proves nothing either way.
TEST_F(Erprobung, AReleaseThatFailsBeforeItHasProvenItselfPutsTheOldProgramBack) {
  const std::string zaehler = "KORBEL_PROBE_ZAEHLER=" + (e.programm.parent_path() / "zaehler").string();
  const std::string kAbbruch =
      "alt|Die neue Fassung 0.3.41 brach kurz nach dem Start ab, bevor sie sich bewährt hatte (dazu muss sie "
      "zweimal starten und jedes Mal eine Sekunde laufen); die bisherige ist wieder eingesetzt." +
      kErneutText;
  const struct {
    std::string art;
    // The starts: their environment and the last line of the report after each.
    std::vector<std::pair<std::vector<std::string>, std::string>> starts;
  } faelle[] = {
      // Comes up and proves itself once, then crashes at its second start.
      {"zweiter", {{{zaehler}, "zweiter|"}, {{zaehler}, kEndete}}},
      // Crashes a tenth of a second after it came up.
      {"spaet", {{{"KORBEL_PROBE_LAUF_MS=100"}, kAbbruch}}},
      // Proves itself once, then crashes half its time after it came up the second time (as one that crashes ten
      // seconds after its window appeared, against a minute).
      {"spaet", {{{}, "spaet|"}, {{"KORBEL_PROBE_LAUF_MS=500"}, kAbbruch}}},
      // Ends in order before its time, twice: still on trial; two starts that run their time end the trial.
      {"neu", {{{"KORBEL_PROBE_LAUF_MS=0"}, "neu|"}, {{"KORBEL_PROBE_LAUF_MS=0"}, "neu|"}, {{}, "neu|"}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.art);
    eingespielt(f.art);
    fs::remove(e.programm.parent_path() / "zaehler");
    for (std::size_t i = 0; i < f.starts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(starten(f.starts[i].first), f.starts[i].second);
      if (i + 1 < f.starts.size()) auf_probe();
    }
    if (f.art == "neu") {
      auf_probe();
      EXPECT_EQ(starten(), "neu|");
      bewacht();
      continue;
    }
    EXPECT_EQ(art_von(e.programm), "alt");
    // The old program said it once; the next start comes up without a word.
    ohne_reste();
    EXPECT_EQ(starten(), "alt|");
  }
}

// After its trial the release keeps the old program beside it until the next update: three starts in a row that
// crash put the old program back, started with the note; a start between them that goes well counts anew. So do
// three starts that each crash just after they proved themselves.
TEST_F(Erprobung, AfterItsTrialThreeFailedStartsInARowPutTheOldProgramBack) {
  const std::string kDreimal =
      "alt|Die neue Fassung 0.3.41 brach bei drei Starts nacheinander ab; die bisherige ist wieder eingesetzt." +
      kErneutText;
  eingespielt("spaet");
  EXPECT_EQ(starten(), "spaet|");
  auf_probe();
  EXPECT_EQ(starten(), "spaet|");
  bewacht();
  EXPECT_EQ(starten(), kDreimal);
  EXPECT_EQ(art_von(e.programm), "alt");
  ohne_reste();

  eingespielt("neu");
  EXPECT_EQ(starten(), "neu|");
  EXPECT_EQ(starten(), "neu|");
  bewacht();
  const std::vector<std::string> absturz{"KORBEL_PROBE_ABSTURZ=1"};
  // Crashes at its third and fourth start (no start comes up: the report stays as it was), then comes up once.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(starten(absturz), "neu|");
    bewacht();
    EXPECT_NE(lesen(e.programm.string() + ".probe").find(fmt::format("fehlstarts {}\n", i + 1)), std::string::npos);
  }
  EXPECT_EQ(starten(), "neu|");
  bewacht();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(starten(absturz), "neu|");
  bewacht();
  EXPECT_EQ(starten(absturz), kDreimal);
  EXPECT_EQ(art_von(e.programm), "alt");
  ohne_reste();
  EXPECT_EQ(starten(), "alt|");

  // Arguments refused after the trial were typed wrong: however often, the release stays and counts no failed start.
  eingespielt("neu");
  EXPECT_EQ(starten(), "neu|");
  EXPECT_EQ(starten(), "neu|");
  bewacht();
  for (int i = 0; i < 3; ++i) {
    (void)starten({"KORBEL_PROBE_ARGUMENTE_FALSCH=1"});
    bewacht();
  }
  EXPECT_NE(lesen(e.programm.string() + ".probe").find("fehlstarts 0\n"), std::string::npos);
  EXPECT_EQ(starten(), "neu|");
  EXPECT_EQ(art_von(e.programm), "neu");

  // A start that went down with its watcher before it came up (a power loss) counts as well: the next start finds its
  // claim, and two crashes after it make three.
  eingespielt("neu");
  EXPECT_EQ(starten(), "neu|");
  EXPECT_EQ(starten(), "neu|");
  bewacht();
  const pid_t weg = programm_starten("/bin/true", {});
  alle_abwarten();
  schreiben(e.programm.string() + ".start",
            fmt::format("{} {} 1\n", lesen("/proc/sys/kernel/random/boot_id").substr(0, 36), weg));
  EXPECT_EQ(starten(absturz), "neu|");
  bewacht();
  EXPECT_NE(lesen(e.programm.string() + ".probe").find("fehlstarts 2\n"), std::string::npos);
  EXPECT_EQ(starten(absturz), kDreimal);
  ohne_reste();
}

// A second update while the first is still on trial keeps the last program that proved itself as the one to go back
// to; one that comes after the first has proven itself goes back to that one.
TEST_F(Erprobung, ASecondUpdateGoesBackToTheLastProvenProgram) {
  const struct {
    int bewaehrt;
    std::string zurueck;
  } faelle[] = {{1, "alt"}, {2, "neu"}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.bewaehrt);
    eingespielt("neu");
    for (int i = 0; i < f.bewaehrt; ++i) EXPECT_EQ(starten(), "neu|");
    // 0.3.42, which crashes at start.
    const auto absturz = probe_als("absturz");
    dienst.setzen("/korbel-neu", {200, absturz, "application/octet-stream"});
    dienst.setzen("/korbel-neu.minisig",
                  {200, schluessel.signieren(absturz, "korbel-update 0.3.42 korbel-neu"), "text/plain"});
    dienst_art.clear();
    auto r = aktualisierung::einspielen(e, {"0.3.42", std::nullopt, dienst.url("/korbel-neu")}, "0.3.41");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(art_von(e.programm.string() + ".alt"), f.zurueck);
    EXPECT_EQ(starten(), f.zurueck +
                             "|Die neue Fassung 0.3.42 endete beim Start, bevor sie bereit war; die bisherige ist "
                             "wieder eingesetzt." +
                             kErneutText);
    EXPECT_EQ(art_von(e.programm), f.zurueck);
    ohne_reste();
  }
}

// A start on trial that cannot note its claim beside the program (the disk is full) runs unwatched, and says so at
// once: a crash now would leave nobody to put the old program back. (On a small file system of its own, filled up.)
TEST_F(Erprobung, AStartThatCannotNoteItsClaimSaysItRunsUnwatched) {
  const fs::path ordner = v.pfad() / "voll";
  fs::create_directories(ordner);
  const fs::path programm = ordner / "korbel";
  // Room for the two program files and the notes, no more.
  const auto groesse = fmt::format("size={}", 2 * fs::file_size(KORBEL_PROBE_START) + (1 << 20));
  int status = 0;
  const pid_t kind = ::fork();
  ASSERT_GE(kind, 0);
  if (kind == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", ordner.c_str(), "tmpfs", 0, groesse.c_str()) != 0)
      ::_exit(77);
    schreiben(programm, probe_als("neu"));
    schreiben(programm.string() + ".alt", alt);
    fs::permissions(programm, fs::perms(0755));
    fs::permissions(programm.string() + ".alt", fs::perms(0755));
    const int fd = ::open(programm.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !aktualisierung::probe_vormerken(programm, fd, "0.3.41", kProbezeiten)) ::_exit(3);
    ::close(fd);
    // Full to the last byte.
    const int fueller = ::open((ordner / "fueller").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(1 << 16, 'x');
    while (::write(fueller, block.data(), block.size()) > 0) {}
    while (::write(fueller, "x", 1) > 0) {}
    ::close(fueller);
    const pid_t start = programm_starten(programm, {"KORBEL_PROBE_BERICHT=" + bericht.string(), kBewaehrt});
    int s = 0;
    ::waitpid(start, &s, 0);
    ::_exit(WIFEXITED(s) ? WEXITSTATUS(s) : 100);
  }
  ::waitpid(kind, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "kein eigenes Dateisystem möglich";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(letzte_zeile(),
            "neu|Die neue Fassung 0.3.41 läuft noch auf Probe, doch neben dem Programm lässt sich nicht vermerken, "
            "dass sie jetzt startet (Kein Platz mehr auf dem Datenträger). Stürzt sie ab, kann Vexo Pavon die "
            "bisherige Fassung daher nicht von selbst wieder einsetzen. Bitte im Ordner " +
                ordner.string() +
                " Platz schaffen (oder Vexo Pavon dort schreiben lassen) und Vexo Pavon neu starten.");
}

// A start that has not come up within its time is ended and the old program starts in its place; one that hangs
// and is asked to end after its patience (a logout, a shutdown, a closed terminal) counts as failed as well: the old
// program is back, not started then, and its next start says what happened.
TEST_F(Erprobung, AStartThatDoesNotComeUpInTimeFailsHoweverItEnds) {
  e.erprobung = {std::chrono::milliseconds(3'000), std::chrono::milliseconds(1'000), std::chrono::milliseconds(1'000),
                 2};
  eingespielt("haengt");
  EXPECT_EQ(starten(),
            "alt|Die neue Fassung 0.3.41 war nach 3 Sekunden noch nicht bereit und wurde beendet; die bisherige ist "
            "wieder eingesetzt." +
                kErneutText);
  ohne_reste();
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    eingespielt("haengt");
    const pid_t start = programm_starten(e.programm, {"KORBEL_PROBE_BERICHT=" + bericht.string()});
    for (int i = 0; i < 30'000 && !da(".start"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2'500));
    ::kill(start, signal);
    alle_abwarten();
    EXPECT_EQ(letzte_zeile(), "kein Start kam hoch");
    EXPECT_EQ(art_von(e.programm), "alt");
    EXPECT_TRUE(da(".fehlschlag"));
    const auto zeile = starten();
    EXPECT_TRUE(zeile.starts_with("alt|Die neue Fassung 0.3.41 war nach ")) << zeile;
    EXPECT_TRUE(
        zeile.ends_with(" noch nicht bereit und wurde beendet; die bisherige ist wieder eingesetzt." + kErneutText))
        << zeile;
    ohne_reste();
  }
}

// The old program, started again by the watcher after the release crashed, goes down while it starts (a power
// loss): the note of what happened is still there, and the next start says it.
TEST_F(Erprobung, TheOldProgramGoingDownWhileItStartsStillSaysWhatHappened) {
  eingespielt("absturz");
  const pid_t start =
      programm_starten(e.programm, {"KORBEL_PROBE_BERICHT=" + bericht.string(), "KORBEL_PROBE_ALT_DAUER_MS=60000"});
  EXPECT_GT(start, 0);
  for (int i = 0; i < 30'000 && (art_von(e.programm) != "alt" || da(".alt")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  alle_abwarten(true);
  EXPECT_EQ(letzte_zeile(), "kein Start kam hoch");
  EXPECT_EQ(art_von(e.programm), "alt");
  EXPECT_EQ(starten(), kEndete);
  ohne_reste();
  EXPECT_EQ(starten(), "alt|");
}

// A start of a release on trial where neither a core nor a reader can be set up, not even in memory, ends as the
// previous release would end there: it stays on trial, nothing is put back and nothing is said.
TEST_F(Erprobung, AStartThatCannotSetUpItsCoreKeepsTheReleaseOnTrial) {
  std::error_code f;
  const auto selbst = fs::read_symlink("/proc/self/exe", f);
  ASSERT_FALSE(f);
  fs::remove(e.programm);
  fs::create_hard_link(selbst, e.programm, f);
  if (f) GTEST_SKIP() << "Das Testprogramm lässt sich hier nicht verlinken: " << f.message();
  schreiben(e.programm.string() + ".alt", alt);
  fs::permissions(e.programm.string() + ".alt", fs::perms(0755));
  vormerken(e.programm, kLangeProbe);
  const pid_t start = programm_starten(
      e.programm, {"KORBEL_START_AUF_PROBE=" + e.programm.string(), "KORBEL_PROBE_BERICHT=" + bericht.string()},
      {"--gtest_filter=StartAufProbe.Kind"});
  ASSERT_GT(start, 0);
  int status = 0;
  ::waitpid(start, &status, 0);
  alle_abwarten();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_TRUE(fs::equivalent(e.programm, selbst));
  auf_probe();
  EXPECT_EQ(lesen(bericht), "");
}

// The child of the update kill campaign: installs the offered release and restarts into it as the program does
// after the user's click (it waits for the page's answers in between), until it is killed somewhere on the way.
TEST(AktualisierungKampagne, Kind) {
  const char* programm = std::getenv("KORBEL_KAMPAGNE_PROGRAMM");
  if (programm == nullptr) GTEST_SKIP() << "nur als Kindprozess der Kampagne";
  aktualisierung::Einrichtung e;
  e.schluessel = std::getenv("KORBEL_KAMPAGNE_SCHLUESSEL");
  e.programm = programm;
  e.client = korbel_plattform::http::curl_client({.ca_datei = std::getenv("KORBEL_KAMPAGNE_CA")});
  e.erprobung = kProbezeiten;
  korbel_testing::absturz::bereit_melden("KORBEL_KAMPAGNE_FD");
  if (!aktualisierung::einspielen(e, {"0.3.41", std::nullopt, std::getenv("KORBEL_KAMPAGNE_URL")}, "0.3.40"))
    ::_exit(5);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::_exit(Uebergabe(e.programm, {}).uebergeben() + 10);
}

// Kills at random points between the switch and the first start that comes up — the program alone, or with the
// watcher of its start (a power loss) — of a release that comes up and of one that crashes at start: every next
// start comes up, as the new release or as the old program put back.
TEST_F(Erprobung, AKillAnywhereBetweenTheSwitchAndTheFirstStartThatComesUpLeavesAProgramThatStarts) {
  std::mt19937 zufall(20261216);
  for (const auto* art : {"neu", "absturz"}) {
    const auto inhalt = probe_als(art);
    const auto pfad = fmt::format("/korbel-{}", art);
    dienst.setzen(pfad, {200, inhalt, "application/octet-stream"});
    dienst.setzen(
        pfad + ".minisig",
        {200, schluessel.signieren(inhalt, fmt::format("korbel-update 0.3.41 korbel-{}", art)), "text/plain"});
  }
  const fs::path alt_datei = e.programm.string() + ".alt";
  const auto umgebung = [&](std::string_view art) {
    return std::vector<std::string>{"KORBEL_KAMPAGNE_PROGRAMM=" + e.programm.string(),
                                    "KORBEL_KAMPAGNE_SCHLUESSEL=" + e.schluessel,
                                    "KORBEL_KAMPAGNE_CA=" + dienst.ca_datei(),
                                    "KORBEL_KAMPAGNE_URL=" + dienst.url(fmt::format("/korbel-{}", art)),
                                    "KORBEL_PROBE_BERICHT=" + bericht.string(),
                                    "KORBEL_PROBE_DAUER_MS=20",
                                    "KORBEL_PROBE_LAUF_MS=0"};
  };
  const auto neu_anfangen = [&] {
    // A release still on trial from the round before is gone with its trial.
    for (const auto* endung : {"", ".alt", ".probe", ".start", ".fehlschlag"}) fs::remove(e.programm.string() + endung);
    schreiben(e.programm, alt);
    fs::permissions(e.programm, fs::perms(0755));
    fs::remove(bericht);
  };
  // The update in a child process, from the moment the switch begins (the old file is kept as "<programm>.alt").
  const auto umstellung_abwarten = [&](std::string_view art) {
    const pid_t kind =
        korbel_testing::absturz::kind_starten("AktualisierungKampagne.Kind", umgebung(art), "KORBEL_KAMPAGNE_FD");
    for (int i = 0; i < 600'000 && !fs::exists(alt_datei); ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    return kind;
  };
  // How long it takes here from the switch until the restart has come up, or crashed and the old program came back.
  unsigned fenster_us = 0;
  for (const auto* art : {"neu", "absturz"}) {
    neu_anfangen();
    (void)umstellung_abwarten(art);
    const auto anfang = std::chrono::steady_clock::now();
    alle_abwarten();
    fenster_us = std::max(
        fenster_us,
        static_cast<unsigned>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - anfang).count()));
    EXPECT_EQ(letzte_zeile().substr(0, 3), art == std::string_view("neu") ? "neu" : "alt");
  }
  std::map<std::string, int> gezaehlt;
  // Under the sanitizers every start of a child costs seconds; fewer rounds still kill at every stage.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int runden = 8;
#else
  constexpr int runden = 32;
#endif
  int ohne_start = 0;
  for (int runde = 0; runde < runden; ++runde) {
    const std::string art = runde % 2 == 0 ? "neu" : "absturz";
    const bool stromausfall = runde % 4 >= 2;
    SCOPED_TRACE(fmt::format("Runde {}: {}{}", runde, art, stromausfall ? ", Stromausfall" : ""));
    neu_anfangen();
    const pid_t kind = umstellung_abwarten(art);
    std::this_thread::sleep_for(std::chrono::microseconds(zufall() % (fenster_us + fenster_us / 5)));
    const bool getroffen = korbel_testing::absturz::toeten(kind);
    alle_abwarten(stromausfall);
    const bool vom_waechter = lesen(bericht).find("alt|Die") != std::string::npos;
    const auto danach = art_von(e.programm);
    EXPECT_TRUE(danach == "alt" || danach == art) << danach;
    // The next start.
    const auto zeile = starten({"KORBEL_PROBE_LAUF_MS=0"});
    const auto gekommen = zeile.substr(0, zeile.find('|'));
    if (gekommen != "neu" && gekommen != "alt") ++ohne_start;
    EXPECT_TRUE(gekommen == "neu" || gekommen == "alt") << zeile;
    EXPECT_EQ(art_von(e.programm), gekommen);
    stand_nach(gekommen);
    ++gezaehlt[fmt::format("{:<7} {:<16} {:<18} → nächster Start: {}", art,
                           stromausfall ? "Stromausfall" : "Programm getötet", getroffen ? "" : "(lief nicht mehr)",
                           gekommen == "neu"   ? "neue Fassung kam hoch"
                           : zeile.size() > 4  ? "setzte die bisherige wieder ein, kam hoch und sagt es"
                           : vom_waechter      ? "bisherige (vom Wächter eingesetzt) kam hoch"
                           : gekommen == "alt" ? "bisherige kam hoch"
                                               : "kam nicht hoch: " + zeile)];
  }
  std::string zusammen;
  for (const auto& [was, anzahl] : gezaehlt) zusammen += fmt::format("  {:>2} × {}\n", anzahl, was);
  std::printf(
      "Aktualisierung, %d Läufe mit Tötung zwischen Umstellung und erstem Start, der hochkommt "
      "(Fenster %u ms); ohne Start: %d\n%s",
      runden, fenster_us / 1000, ohne_start, zusammen.c_str());
  RecordProperty("Kampagne", zusammen);
  EXPECT_EQ(ohne_start, 0);
}

// The program itself as the release on trial (the stand-in as the old one), killed at random points of its start
// — alone, or with its watcher (a power loss): every next start comes up, as the program or as the old one.
TEST_F(Erprobung, TheProgramOnTrialKilledAnywhereInItsStartLeavesAProgramThatStarts) {
  // Linked into this test's folder once (copied when that is another file system), then linked per round.
  const fs::path vorlage = v.pfad() / "korbel-vorlage";
  std::error_code f;
  fs::create_hard_link(KORBEL_PROGRAMMDATEI, vorlage, f);
  if (f) fs::copy_file(KORBEL_PROGRAMMDATEI, vorlage);
  const fs::path alt_datei = e.programm.string() + ".alt";
  int runde_nr = 0;
  std::vector<std::string> umgebung;
  const auto aufsetzen = [&] {
    // What a round before left unsaid (its old program went down before it could say it) goes with it.
    for (const auto* endung : {"", ".fehlschlag"}) fs::remove(e.programm.string() + endung);
    fs::create_hard_link(vorlage, e.programm);
    schreiben(alt_datei, alt);
    fs::permissions(alt_datei, fs::perms(0755));
    fs::remove(bericht);
    vormerken(e.programm, kLangeProbe);
    umgebung = {"XDG_DATA_HOME=" + (v.pfad() / fmt::format("daten-{}", runde_nr++)).string(),
                "KORBEL_UPDATE_FEED=", "DISPLAY=", "WAYLAND_DISPLAY=", "KORBEL_PROBE_BERICHT=" + bericht.string()};
  };
  // Starts the program file and reads its first line: the program's address once it is up, or nothing when the
  // start and whatever it started have ended without one.
  const auto starten_und_lesen = [&](pid_t& start) {
    int rohr[2];
    EXPECT_EQ(::pipe2(rohr, O_CLOEXEC), 0);
    start = programm_starten(e.programm, umgebung, {"--browser"}, rohr[1]);
    ::close(rohr[1]);
    std::string zeile;
    for (char c = 0; zeile.find('\n') == std::string::npos;) {
      pollfd p{rohr[0], POLLIN, 0};
      if (::poll(&p, 1, 120'000) != 1 || ::read(rohr[0], &c, 1) != 1) break;
      zeile += c;
    }
    ::close(rohr[0]);
    return zeile;
  };
  // How long the program takes here from its start until it is up.
  unsigned fenster_us = 0;
  {
    aufsetzen();
    pid_t start = -1;
    const auto anfang = std::chrono::steady_clock::now();
    EXPECT_TRUE(starten_und_lesen(start).starts_with("KORBEL: http"));
    fenster_us = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - anfang).count());
    // Up once, and ended in order before it proved itself: still on trial.
    ::kill(start, SIGTERM);
    alle_abwarten();
    auf_probe();
  }
  std::mt19937 zufall(20261217);
  std::map<std::string, int> gezaehlt;
  constexpr int runden = 12;
  int ohne_start = 0;
  for (int runde = 0; runde < runden; ++runde) {
    const bool stromausfall = runde % 2 == 1;
    SCOPED_TRACE(fmt::format("Runde {}{}", runde, stromausfall ? ", Stromausfall" : ""));
    aufsetzen();
    const pid_t erster = programm_starten(e.programm, umgebung, {"--browser"});
    std::this_thread::sleep_for(std::chrono::microseconds(zufall() % (fenster_us + fenster_us / 5)));
    const bool getroffen = korbel_testing::absturz::toeten(erster);
    alle_abwarten(stromausfall);
    const bool vom_waechter = lesen(bericht).find("alt|Die") != std::string::npos;
    pid_t naechster = -1;
    const auto zeile = starten_und_lesen(naechster);
    std::string wie;
    if (zeile.starts_with("KORBEL: http")) {
      wie = "das Programm kam hoch";
      ::kill(naechster, SIGTERM);
      alle_abwarten();
      auf_probe();
    } else {
      alle_abwarten();
      const auto bericht_zeile = letzte_zeile();
      EXPECT_TRUE(bericht_zeile.starts_with("alt|")) << bericht_zeile << " " << zeile;
      EXPECT_EQ(art_von(e.programm), "alt");
      ohne_reste();
      wie = !bericht_zeile.starts_with("alt|") ? (++ohne_start, "kam nicht hoch: " + bericht_zeile)
            : bericht_zeile.size() > 4         ? "setzte die bisherige wieder ein, kam hoch und sagt es"
            : vom_waechter                     ? "bisherige (vom Wächter eingesetzt) kam hoch"
                                               : "bisherige kam hoch";
    }
    ++gezaehlt[fmt::format("{:<16} {:<18} → nächster Start: {}", stromausfall ? "Stromausfall" : "Programm getötet",
                           getroffen ? "" : "(lief nicht mehr)", wie)];
  }
  std::string zusammen;
  for (const auto& [was, anzahl] : gezaehlt) zusammen += fmt::format("  {:>2} × {}\n", anzahl, was);
  std::printf("Programm auf Probe, %d Läufe mit Tötung im Start (bis zum Hochkommen %u ms); ohne Start: %d\n%s", runden,
              fenster_us / 1000, ohne_start, zusammen.c_str());
  RecordProperty("Kampagne", zusammen);
  EXPECT_EQ(ohne_start, 0);
}

// The program itself on trial, the stand-in as the old program: starts it and reads its first line (its address
// once it is up, or nothing when it and whatever it started ended without one).
// What a page that opened the address in `zeile` ("KORBEL: http://127.0.0.1:PORT/?schluessel=…") asks the bridge
// first, with the key the link gave it or without; the answer's status (-1: none).
// The port and key of the address in `zeile`.
std::optional<std::pair<int, std::string>> adresse_lesen(const std::string& zeile) {
  constexpr std::string_view kWirt = "http://127.0.0.1:", kFrage = "/?schluessel=";
  const auto anfang = zeile.find(kWirt);
  const auto frage = zeile.find(kFrage);
  if (anfang == std::string::npos || frage == std::string::npos || frage < anfang) return std::nullopt;
  int port = 0;
  const auto zahl = std::string_view(zeile).substr(anfang + kWirt.size(), frage - anfang - kWirt.size());
  if (std::from_chars(zahl.data(), zahl.data() + zahl.size(), port).ec != std::errc{}) return std::nullopt;
  auto schluessel = zeile.substr(frage + kFrage.size());
  while (!schluessel.empty() && std::isspace(static_cast<unsigned char>(schluessel.back()))) schluessel.pop_back();
  return std::pair{port, std::move(schluessel)};
}

// Then the page makes the call `aufruf` across the bridge, as its script does; the call's status (-1: no answer
// within `frist`).
int seite_ruft(const std::string& zeile, bool mit_schluessel = true, const std::string& aufruf = R"({"cmd":"hinweis"})",
               std::chrono::seconds frist = std::chrono::seconds(60)) {
  const auto adresse = adresse_lesen(zeile);
  if (!adresse) return -1;
  const auto& [port, schluessel] = *adresse;
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(frist);
  httplib::Headers kopf{{"Origin", fmt::format("http://127.0.0.1:{}", port)}};
  if (mit_schluessel) kopf.emplace("X-Korbel-Schluessel", schluessel);
  const auto live = client.Get("/__korbel/bruecke", kopf);
  if (!live || live->status != 200) return live ? live->status : -1;
  const auto antwort = client.Post("/__korbel/aufruf", kopf, aufruf, "application/json");
  return antwort ? antwort->status : -1;
}

// What a browser that opens the address in `zeile` does before its page runs: follows the link, which sets the
// page's cookie, and loads the page with it; `mit_skript`: then the page's script asks the bridge with the secret the
// link gave it, as the page does first (a link preview or `curl` runs no script). The page's status (-1: none).
int seite_oeffnet(const std::string& zeile, bool mit_skript = true) {
  const auto adresse = adresse_lesen(zeile);
  if (!adresse) return -1;
  httplib::Client client("127.0.0.1", adresse->first);
  client.set_read_timeout(std::chrono::seconds(60));
  const auto link = client.Get("/?schluessel=" + adresse->second);
  if (!link || link->status != 303) return -1;
  const auto keks = link->get_header_value("Set-Cookie");
  const auto seite = client.Get("/", httplib::Headers{{"Cookie", keks.substr(0, keks.find(';'))}});
  if (!seite || seite->status != 200 || !mit_skript) return seite ? seite->status : -1;
  const auto bruecke = client.Get("/__korbel/bruecke", httplib::Headers{{"X-Korbel-Schluessel", adresse->second}});
  return bruecke ? bruecke->status : -1;
}

// Whether the start `start` has ended within `frist` (it is killed when it has not).
bool beendet_binnen(pid_t start, std::chrono::seconds frist) {
  const auto bis = std::chrono::steady_clock::now() + frist;
  pid_t geendet = 0;
  while ((geendet = ::waitpid(start, nullptr, WNOHANG)) == 0 && std::chrono::steady_clock::now() < bis)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (geendet == 0) ::kill(start, SIGKILL);
  return geendet == start;
}

class ProgrammAufProbe : public Erprobung {
 protected:
  void SetUp() override {
    Erprobung::SetUp();
    if (IsSkipped()) return;
    // The crashes here write no core files (the children inherit the limit).
    const rlimit ohne_kern{0, 0};
    ::setrlimit(RLIMIT_CORE, &ohne_kern);
    vorlage = v.pfad() / "korbel-vorlage";
    std::error_code f;
    fs::create_hard_link(KORBEL_PROGRAMMDATEI, vorlage, f);
    if (f) fs::copy_file(KORBEL_PROGRAMMDATEI, vorlage);
  }
  /// The program as the release on trial with `zeiten`, the stand-in "alt" as the old one, a fresh data directory.
  void aufsetzen(const aktualisierung::Probezeiten& zeiten, std::vector<std::string> mehr = {}) {
    fs::remove(e.programm);
    fs::create_hard_link(vorlage, e.programm);
    schreiben(e.programm.string() + ".alt", alt);
    fs::permissions(e.programm.string() + ".alt", fs::perms(0755));
    fs::remove(bericht);
    vormerken(e.programm, zeiten);
    umgebung = {"XDG_DATA_HOME=" + (v.pfad() / fmt::format("daten-{}", runde_nr++)).string(),
                "KORBEL_UPDATE_FEED=", "DISPLAY=", "WAYLAND_DISPLAY=", "KORBEL_PROBE_BERICHT=" + bericht.string()};
    umgebung.insert(umgebung.end(), mehr.begin(), mehr.end());
  }
  bool ist_programm() const { return fs::equivalent(e.programm, vorlage); }
  pid_t los(std::vector<std::string> argumente = {"--browser"}, int ausgabe = -1) {
    return programm_starten(e.programm, umgebung, std::move(argumente), ausgabe);
  }
  std::string starten_und_lesen(pid_t& start, std::vector<std::string> argumente = {"--browser"}) {
    int rohr[2];
    EXPECT_EQ(::pipe2(rohr, O_CLOEXEC), 0);
    start = los(std::move(argumente), rohr[1]);
    ::close(rohr[1]);
    std::string zeile;
    for (char c = 0; zeile.find('\n') == std::string::npos;) {
      pollfd p{rohr[0], POLLIN, 0};
      if (::poll(&p, 1, 120'000) != 1 || ::read(rohr[0], &c, 1) != 1) break;
      zeile += c;
    }
    ::close(rohr[0]);
    return zeile;
  }
  fs::path vorlage;
  std::vector<std::string> umgebung;
  int runde_nr = 0;
};

// A start whose window cannot open for a reason the old program shares — `--browser --port P` on a port another
// program holds — is no failure of the release: it stays on trial, nothing is put back and nothing is said about
// the update; the next start comes up as the new release.
TEST_F(ProgrammAufProbe, AStartThatCannotOpenItsWindowHereKeepsTheUpdateOnTrial) {
  aufsetzen(kLangeProbe);
  const int belegt = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t laenge = sizeof adresse;
  ASSERT_EQ(::bind(belegt, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse), 0);
  ASSERT_EQ(::listen(belegt, 1), 0);
  ASSERT_EQ(::getsockname(belegt, reinterpret_cast<sockaddr*>(&adresse), &laenge), 0);
  const pid_t start = los({"--browser", "--port", std::to_string(ntohs(adresse.sin_port))});
  int status = 0;
  ::waitpid(start, &status, 0);
  alle_abwarten();
  ::close(belegt);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
  EXPECT_TRUE(ist_programm());
  auf_probe();
  EXPECT_EQ(letzte_zeile(), "kein Start kam hoch");
  pid_t naechster = -1;
  EXPECT_TRUE(starten_und_lesen(naechster).starts_with("KORBEL: http"));
  ::kill(naechster, SIGTERM);
  alle_abwarten();
  EXPECT_TRUE(ist_programm());
  auf_probe();
}

// A start in the browser has come up once the commands answered a call of a page that opened its link, not when its
// server listens, nor on a call without the link's key: until then it neither proves itself nor is it ended at the
// start deadline (no browser may ever open it). Then it proves itself by answering its page after its time of
// proving; running that long alone proves nothing.
TEST_F(ProgrammAufProbe, ABrowserStartComesUpWhenItsPageCallsTheBridge) {
  const aktualisierung::Probezeiten zeiten{std::chrono::milliseconds(2'000), std::chrono::milliseconds(1'000),
                                           std::chrono::milliseconds(1'000), 1};
  aufsetzen(zeiten);
  pid_t start = -1;
  const auto adresse = starten_und_lesen(start);
  ASSERT_TRUE(adresse.starts_with("KORBEL: http")) << adresse;
  EXPECT_EQ(seite_ruft(adresse, false), 403);
  // Past the start deadline and the time of proving.
  std::this_thread::sleep_for(zeiten.start + zeiten.bewaehrung + std::chrono::milliseconds(1'000));
  EXPECT_EQ(::waitpid(start, nullptr, WNOHANG), 0);
  EXPECT_TRUE(da(".alt") && da(".probe"));
  EXPECT_FALSE(lesen(e.programm.string() + ".start").ends_with(" bereit\n"));
  EXPECT_EQ(lesen(e.programm.string() + ".probe").find("bewaehrt 1"), std::string::npos);
  EXPECT_EQ(seite_ruft(adresse), 200);
  for (int i = 0; i < 60'000 && !lesen(e.programm.string() + ".start").ends_with(" bereit\n"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Up and running past its time of proving, its page silent: not proven yet.
  std::this_thread::sleep_for(zeiten.bewaehrung + std::chrono::milliseconds(1'000));
  EXPECT_TRUE(da(".alt") && da(".probe"));
  EXPECT_EQ(seite_ruft(adresse), 200);
  for (int i = 0; i < 60'000 && lesen(e.programm.string() + ".probe").find("bewaehrt 1\n") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(start, SIGTERM);
  alle_abwarten();
  EXPECT_TRUE(ist_programm());
  bewacht(1);
  EXPECT_EQ(lesen(bericht), "");
}

// A start in the browser whose page no browser opens stays on trial however long it runs and however it is asked to
// end; only a crash counts against the release.
TEST_F(ProgrammAufProbe, ABrowserStartWhosePageNeverCallsFailsOnlyByACrash) {
  const aktualisierung::Probezeiten zeiten{std::chrono::milliseconds(2'000), std::chrono::milliseconds(1'000),
                                           std::chrono::milliseconds(1'000), 1};
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGSEGV}) {
    SCOPED_TRACE(signal);
    aufsetzen(zeiten);
    pid_t start = -1;
    ASSERT_TRUE(starten_und_lesen(start).starts_with("KORBEL: http"));
    std::this_thread::sleep_for(zeiten.start + zeiten.geduld);
    ::kill(start, signal);
    alle_abwarten();
    if (signal == SIGSEGV) {
      EXPECT_FALSE(ist_programm());
      EXPECT_EQ(letzte_zeile(), kEndete);
    } else {
      EXPECT_TRUE(ist_programm());
      auf_probe();
      EXPECT_EQ(lesen(bericht), "");
    }
  }
}

// A start in the browser whose page waits for a browser (it has served the page to itself) goes down with its watcher
// (a power loss): that is no proof against the release, and the next start comes up as it, on trial still.
TEST_F(ProgrammAufProbe, ABrowserStartWaitingForItsPageGoingDownWithItsWatcherKeepsTheRelease) {
  aufsetzen(kLangeProbe);
  pid_t start = -1;
  ASSERT_TRUE(starten_und_lesen(start).starts_with("KORBEL: http"));
  for (int i = 0; i < 60'000 && !lesen(e.programm.string() + ".start").ends_with(" wartet\n"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(lesen(e.programm.string() + ".start").ends_with(" wartet\n"));
  alle_abwarten(true);
  pid_t naechster = -1;
  EXPECT_TRUE(starten_und_lesen(naechster).starts_with("KORBEL: http"));
  ::kill(naechster, SIGTERM);
  alle_abwarten();
  EXPECT_TRUE(ist_programm());
  auf_probe();
  EXPECT_EQ(lesen(bericht), "");
}

// A release whose commands never answer its page does not come up, however long it runs: the page's requests arriving
// prove nothing. Once a browser's script opened the page the start is ended after its time, and the old program
// comes back and says why. (The page's call here waits for an Exchange server that never answers.)
TEST_F(ProgrammAufProbe, AReleaseWhoseCommandsNeverAnswerIsRolledBack) {
  const int stumm = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t laenge = sizeof adresse;
  ASSERT_EQ(::bind(stumm, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse), 0);
  ASSERT_EQ(::listen(stumm, 16), 0);
  ASSERT_EQ(::getsockname(stumm, reinterpret_cast<sockaddr*>(&adresse), &laenge), 0);
  const aktualisierung::Probezeiten zeiten{std::chrono::milliseconds(3'000), std::chrono::milliseconds(1'000),
                                           std::chrono::milliseconds(500), 1};
  aufsetzen(zeiten);
  pid_t start = -1;
  const auto zeile = starten_und_lesen(start);
  ASSERT_TRUE(zeile.starts_with("KORBEL: http")) << zeile;
  const auto verbinden =
      fmt::format(R"({{"cmd":"exchange_verbinden","args":{{"server":"https://127.0.0.1:{}/EWS/Exchange.asmx",)"
                  R"("adresse":"ich@example.org","benutzer":"ich","kennwort":"geheim","aufbewahrungTage":30}}}})",
                  ntohs(adresse.sin_port));
  EXPECT_EQ(seite_ruft(zeile, true, verbinden, std::chrono::seconds(1)), -1);
  EXPECT_TRUE(beendet_binnen(start, std::chrono::seconds(60))) << "die Seite bekam keine Antwort, und es läuft noch";
  alle_abwarten();
  ::close(stumm);
  EXPECT_FALSE(ist_programm());
  EXPECT_EQ(art_von(e.programm), "alt");
  EXPECT_EQ(letzte_zeile(),
            "alt|Die neue Fassung 0.3.41 war 3 Sekunden nach dem Öffnen ihrer Seite im Browser noch nicht bereit und "
            "wurde beendet; die bisherige ist wieder eingesetzt." +
                kErneutText);
  ohne_reste();
}

// Only the page's own script opens it: a client that fetches the link and the page but runs no script (a link
// preview, a text browser, `curl`) leaves the start waiting for a browser, past its start deadline and past its
// patience; asked to end then, it leaves the release on trial and says nothing.
TEST_F(ProgrammAufProbe, ALinkFetchedWithoutScriptDoesNotOpenThePage) {
  const aktualisierung::Probezeiten zeiten{std::chrono::milliseconds(2'000), std::chrono::milliseconds(1'000),
                                           std::chrono::milliseconds(1'000), 1};
  aufsetzen(zeiten);
  pid_t start = -1;
  const auto zeile = starten_und_lesen(start);
  ASSERT_TRUE(zeile.starts_with("KORBEL: http")) << zeile;
  EXPECT_EQ(seite_oeffnet(zeile, false), 200);
  std::this_thread::sleep_for(zeiten.start + zeiten.geduld + std::chrono::milliseconds(1'000));
  EXPECT_EQ(::waitpid(start, nullptr, WNOHANG), 0) << "the start was ended";
  ::kill(start, SIGTERM);
  alle_abwarten();
  EXPECT_TRUE(ist_programm());
  auf_probe();
  EXPECT_EQ(lesen(bericht), "");
}

// A release whose browser front-end serves nothing (its listeners drop every connection) is judged as any start that
// does not come up: left so, it is ended after its start deadline and the old program starts in its place; asked to
// end a few seconds after it began to listen, while its patience still runs, it failed all the same: the old program
// is back for the next start, which says what happened.
TEST_F(ProgrammAufProbe, ABrowserStartThatServesNothingFailsHoweverItEnds) {
  for (const bool beendet : {false, true}) {
    SCOPED_TRACE(beendet ? "SIGTERM" : "liegen gelassen");
    const aktualisierung::Probezeiten zeiten =
        beendet ? aktualisierung::Probezeiten{std::chrono::milliseconds(120'000), std::chrono::milliseconds(3'000),
                                              std::chrono::milliseconds(1'000), 1}
                : aktualisierung::Probezeiten{std::chrono::milliseconds(4'000), std::chrono::milliseconds(1'000),
                                              std::chrono::milliseconds(1'000), 1};
    const char* asan = std::getenv("ASAN_OPTIONS");
    aufsetzen(zeiten, {std::string("LD_PRELOAD=") + KORBEL_PROBE_STUMM,
                       fmt::format("ASAN_OPTIONS={}{}verify_asan_link_order=0", asan ? asan : "", asan ? ":" : "")});
    pid_t start = -1;
    const auto zeile = starten_und_lesen(start);
    ASSERT_TRUE(zeile.starts_with("KORBEL: http")) << zeile;
    EXPECT_EQ(seite_oeffnet(zeile), -1);
    if (beendet) {
      std::this_thread::sleep_for(std::chrono::milliseconds(6'500));
      ::kill(start, SIGTERM);
    }
    EXPECT_TRUE(beendet_binnen(start, std::chrono::seconds(60))) << "es dient nichts und läuft noch";
    alle_abwarten();
    EXPECT_FALSE(ist_programm());
    EXPECT_EQ(art_von(e.programm), "alt");
    if (!beendet) {
      EXPECT_EQ(letzte_zeile(),
                "alt|Die neue Fassung 0.3.41 war nach 4 Sekunden noch nicht bereit und wurde beendet; die bisherige "
                "ist wieder eingesetzt." +
                    kErneutText);
    } else {
      EXPECT_EQ(lesen(bericht), "");
      const auto naechster = starten({"KORBEL_PROBE_LAUF_MS=0"});
      EXPECT_TRUE(naechster.starts_with("alt|Die neue Fassung 0.3.41 war nach ")) << naechster;
      EXPECT_NE(naechster.find(" noch nicht bereit und wurde beendet; die bisherige ist wieder eingesetzt."),
                std::string::npos)
          << naechster;
    }
    ohne_reste();
  }
}

// A release that refuses the arguments it is started with fails where the old program started with them: it is
// put back and started with them, and says why.
TEST_F(ProgrammAufProbe, AReleaseThatRefusesItsArgumentsIsRolledBack) {
  aufsetzen(kLangeProbe);
  (void)los({"--browser", "--unbekannt"});
  alle_abwarten();
  EXPECT_FALSE(ist_programm());
  EXPECT_EQ(art_von(e.programm), "alt");
  EXPECT_EQ(letzte_zeile(), kEndete);
}

// The program on trial crashing at once, while it starts, at its second start or soon after it came up, hanging
// at any point and then asked to end or left hanging, crashing with the old program put back going down while it
// starts, or started in the browser with a page that a browser opens but that never calls (left so, or asked to end
// after the start's patience): every next start comes up, as the program or as the old one, and a start of the old
// one has said what happened. One test per kind of fault, so that they run side by side.
enum class Fehlerart {
  sofort,
  im_start,
  zweiter_start,
  nach_dem_hochkommen,
  haengt_term,
  haengt_int,
  haengt_hup,
  haengt,
  zurueck,
  seite_offen,
  seite_offen_term
};

class ProgrammAufProbeFehler : public ProgrammAufProbe, public ::testing::WithParamInterface<Fehlerart> {};

std::string fehlerart_name(const ::testing::TestParamInfo<Fehlerart>& info) {
  constexpr const char* namen[] = {"CrashAtOnce",
                                   "CrashWhileStarting",
                                   "CrashAtItsSecondStart",
                                   "CrashAfterComingUp",
                                   "HangThenSigterm",
                                   "HangThenSigint",
                                   "HangThenSighup",
                                   "HangForGood",
                                   "CrashAndTheOldProgramGoesDown",
                                   "PageOpenedButNeverCalling",
                                   "PageOpenedThenSigtermPastItsPatience"};
  return namen[static_cast<int>(info.param)];
}

TEST_P(ProgrammAufProbeFehler, TheNextStartComesUpAndSaysWhatHappened) {
  using enum Fehlerart;
  const Fehlerart art = GetParam();
  // Ample time to come up unless the round hangs it for good; a start proves itself after three seconds (long
  // enough for a crash soon after it came up to fall within it on a loaded machine).
  const aktualisierung::Probezeiten zeiten{std::chrono::milliseconds(120'000), std::chrono::milliseconds(1'500),
                                           std::chrono::milliseconds(3'000), 2};
  // Left hanging: not up within four seconds.
  auto kurz = zeiten;
  kurz.start = std::chrono::milliseconds(4'000);
  // How long the program takes here from its start until it is up, for the rounds that hit it somewhere in there.
  unsigned fenster_ms = 1;
  const bool seite = art == seite_offen || art == seite_offen_term;
  if (art != sofort && art != zurueck && art != nach_dem_hochkommen && !seite) {
    aufsetzen(kLangeProbe);
    pid_t start = -1;
    const auto anfang = std::chrono::steady_clock::now();
    ASSERT_TRUE(starten_und_lesen(start).starts_with("KORBEL: http"));
    fenster_ms = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - anfang).count());
    ::kill(start, SIGTERM);
    alle_abwarten();
  }
  std::mt19937 zufall(20261217 + static_cast<unsigned>(art));
  const auto irgendwann = [&](unsigned bis_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(zufall() % std::max(1U, bis_ms)));
  };
  aufsetzen(art == haengt || seite ? kurz : zeiten,
            art == zurueck ? std::vector<std::string>{"KORBEL_PROBE_ALT_DAUER_MS=60000"} : std::vector<std::string>{});
  auto anfang = std::chrono::steady_clock::now();
  bool muss_zurueck = false;
  if (art == zweiter_start) {
    pid_t erster = -1;
    const auto adresse = starten_und_lesen(erster);
    EXPECT_TRUE(adresse.starts_with("KORBEL: http"));
    // The page calls now and then, as it polls: once the start has run its time, an answer proves it.
    for (int i = 0; i < 600 && lesen(e.programm.string() + ".probe").find("bewaehrt 1\n") == std::string::npos; ++i) {
      EXPECT_EQ(seite_ruft(adresse), 200);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(erster, SIGTERM);
    alle_abwarten();
    auf_probe();
  }
  pid_t start = -1;
  if (art == nach_dem_hochkommen) {
    const auto adresse = starten_und_lesen(start);
    EXPECT_TRUE(adresse.starts_with("KORBEL: http"));
    EXPECT_EQ(seite_ruft(adresse), 200);
    irgendwann(1'000);
    muss_zurueck = true;
  } else if (seite) {
    // A browser opens the link and loads the page, whose script asks the bridge and never calls a command.
    const auto adresse = starten_und_lesen(start);
    EXPECT_TRUE(adresse.starts_with("KORBEL: http"));
    anfang = std::chrono::steady_clock::now();
    EXPECT_EQ(seite_oeffnet(adresse), 200);
    muss_zurueck = true;
  } else {
    // From the moment the start is on trial (before that, a crash is the previous start-up check's matter).
    start = los();
    for (int i = 0; i < 600'000 && !da(".start"); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    anfang = std::chrono::steady_clock::now();
    muss_zurueck = art == sofort || art == zurueck || art == im_start || art == zweiter_start;
    if (art != sofort && art != zurueck) irgendwann(art >= haengt_term ? fenster_ms / 2 : fenster_ms);
  }
  if (art >= haengt_term && art <= haengt) {
    ::kill(start, SIGSTOP);
    if (art == haengt) {
      // Left hanging: ended by the watcher after its time, unless it had come up (then ended here).
      std::this_thread::sleep_until(anfang + kurz.start + std::chrono::seconds(3));
      ::kill(start, SIGKILL);
    } else {
      std::this_thread::sleep_until(anfang + zeiten.geduld + std::chrono::seconds(1));
      ::kill(start, art == haengt_term ? SIGTERM : art == haengt_int ? SIGINT : SIGHUP);
    }
    ::kill(start, SIGCONT);
  } else if (art == seite_offen) {
    // Ended by the watcher once the start's time has passed since the page was opened.
    const auto bis = anfang + kurz.start + std::chrono::seconds(60);
    pid_t geendet = 0;
    while ((geendet = ::waitpid(start, nullptr, WNOHANG)) == 0 && std::chrono::steady_clock::now() < bis)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(geendet, start) << "die Seite wurde geöffnet, rief nie und läuft noch";
    if (geendet == 0) ::kill(start, SIGKILL);
  } else if (art == seite_offen_term) {
    std::this_thread::sleep_until(anfang + kurz.geduld + std::chrono::seconds(1));
    ::kill(start, SIGTERM);
  } else {
    ::kill(start, SIGSEGV);
  }
  if (art == zurueck) {
    // The old program, put back, goes down while it starts, with everything else (a power loss). A start that
    // crashed before its watcher was there leaves nobody to put it back: nothing is left running then.
    const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((ist_programm() || da(".alt")) && std::chrono::steady_clock::now() < bis) {
      int status = 0;
      if (::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    alle_abwarten(true);
    EXPECT_EQ(letzte_zeile(), "kein Start kam hoch");
    // The power is back: the old program starts as quickly as ever.
    std::erase(umgebung, "KORBEL_PROBE_ALT_DAUER_MS=60000");
  } else {
    alle_abwarten();
  }
  const auto gesagt = lesen(bericht);
  // The next start.
  std::string wie;
  if (ist_programm()) {
    EXPECT_EQ(gesagt.find("Die neue Fassung"), std::string::npos) << gesagt;
    pid_t naechster = -1;
    const auto zeile = starten_und_lesen(naechster);
    if (zeile.starts_with("KORBEL: http")) {
      EXPECT_FALSE(muss_zurueck);
      ::kill(naechster, SIGTERM);
      alle_abwarten();
      EXPECT_TRUE(ist_programm());
      stand_nach("neu");
      wie = "das Programm kam hoch";
    } else {
      // The crashed start went down before its watcher was there: this start puts the old program back, which
      // comes up and says so.
      alle_abwarten();
      const auto bericht_zeile = letzte_zeile();
      EXPECT_TRUE(bericht_zeile.starts_with("alt|Die neue Fassung 0.3.41 ")) << bericht_zeile << " " << zeile;
      EXPECT_EQ(art_von(e.programm), "alt");
      ohne_reste();
      wie = "setzte die bisherige ein, die kam hoch: " + bericht_zeile.substr(4, bericht_zeile.find(';') - 4);
    }
  } else {
    const auto zeile = starten({"KORBEL_PROBE_LAUF_MS=0"});
    EXPECT_TRUE(zeile.starts_with("alt|")) << zeile;
    // Said once: by the old program the watcher started, or by this start.
    const auto alles = lesen(bericht);
    EXPECT_NE(alles.find("alt|Die neue Fassung 0.3.41 "), std::string::npos) << alles;
    EXPECT_EQ(art_von(e.programm), "alt");
    ohne_reste();
    const auto satz = alles.substr(alles.find("alt|Die neue Fassung 0.3.41 ") + 4);
    wie = "die bisherige kam hoch: " + satz.substr(0, satz.find(';'));
    if (art == seite_offen) {
      EXPECT_TRUE(
          satz.starts_with("Die neue Fassung 0.3.41 war 4 Sekunden nach dem Öffnen ihrer Seite im Browser noch "
                           "nicht bereit und wurde beendet;"))
          << satz;
    }
    if (art == seite_offen_term) {
      EXPECT_NE(satz.find("noch nicht bereit und wurde beendet;"), std::string::npos) << satz;
    }
  }
  std::printf("Programm auf Probe (bis zum Hochkommen %u ms) → nächster Start: %s\n", fenster_ms, wie.c_str());
  RecordProperty("Kampagne", wie);
}

INSTANTIATE_TEST_SUITE_P(Fehlerarten, ProgrammAufProbeFehler,
                         ::testing::Values(Fehlerart::sofort, Fehlerart::im_start, Fehlerart::zweiter_start,
                                           Fehlerart::nach_dem_hochkommen, Fehlerart::haengt_term,
                                           Fehlerart::haengt_int, Fehlerart::haengt_hup, Fehlerart::haengt,
                                           Fehlerart::zurueck, Fehlerart::seite_offen, Fehlerart::seite_offen_term),
                         fehlerart_name);

// Sends the window manager's request to close to the program `programm`'s windows on screen (as a click on a
// window's close button does); whether there was one. Defined at the end of this file, after X11's headers.
bool fenster_schliessen(pid_t programm);

// The processes `wurzel` started, and those they started, by their number and name.
std::vector<std::pair<pid_t, std::string>> nachfahren(pid_t wurzel) {
  std::map<pid_t, std::pair<pid_t, std::string>> alle;
  for (const auto& eintrag : fs::directory_iterator("/proc")) {
    pid_t pid = 0;
    const auto name = eintrag.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
    const auto stat = lesen(eintrag.path() / "stat");
    const auto anfang = stat.find('('), ende = stat.rfind(')');
    if (anfang == std::string::npos || ende == std::string::npos || ende < anfang) continue;
    std::istringstream rest(stat.substr(ende + 2));
    char zustand = 0;
    pid_t eltern = 0;
    if (rest >> zustand >> eltern) alle[pid] = {eltern, stat.substr(anfang + 1, ende - anfang - 1)};
  }
  std::vector<std::pair<pid_t, std::string>> gefunden;
  for (const auto& [pid, was] : alle) {
    for (pid_t p = was.first; p > 1; p = alle.contains(p) ? alle[p].first : 0) {
      if (p != wurzel) continue;
      gefunden.emplace_back(pid, was.second);
      break;
    }
  }
  return gefunden;
}

// The program's own window on trial whose page never calls (its web process is stopped before it could): closed by
// hand within the start's patience — the user changed their mind — the release stays on trial and nothing is said;
// closed after it, the start failed however it ended: the old program is back for the next start, which says what
// happened. Needs a display and a session bus: runs under dbus-run-session and xvfb-run (CTest
// korbel_desktop_erprobung); skipped without a display.
TEST_F(ProgrammAufProbe, ABlankWindowClosedByHandFailsOnlyPastItsPatience) {
  const char* anzeige = std::getenv("DISPLAY");
  if (anzeige == nullptr || *anzeige == '\0') GTEST_SKIP() << "ohne Anzeige";
  struct Fall {
    const char* name;
    std::chrono::milliseconds geduld;
    bool zurueck;
  };
  for (const auto& fall : {Fall{"innerhalb der Geduld", std::chrono::milliseconds(300'000), false},
                           Fall{"nach der Geduld", std::chrono::milliseconds(1'500), true}}) {
    SCOPED_TRACE(fall.name);
    // In a window on this display, never ended for taking too long.
    const auto vorbereiten = [&] {
      aufsetzen({std::chrono::milliseconds(300'000), fall.geduld, std::chrono::milliseconds(60'000), 2});
      std::erase(umgebung, "DISPLAY=");
      std::erase(umgebung, "WAYLAND_DISPLAY=");
      // No accessibility bus, which would outlive the program.
      umgebung.push_back("NO_AT_BRIDGE=1");
    };
    vorbereiten();
    // The page might call before its web process is stopped on a machine where the test lags behind: then the start
    // came up, and the round is tried again.
    bool leer = false;
    for (int versuch = 0; versuch < 3 && !leer; ++versuch) {
      const pid_t start = los({});
      std::set<pid_t> angehalten;
      const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (angehalten.empty() && std::chrono::steady_clock::now() < bis) {
        for (const auto& [pid, name] : nachfahren(start))
          if (name.starts_with("WebKitWebProc") && ::kill(pid, SIGSTOP) == 0) angehalten.insert(pid);
        if (angehalten.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_FALSE(angehalten.empty()) << "kein Web-Prozess";
      const auto seit = std::chrono::steady_clock::now();
      if (fall.zurueck) std::this_thread::sleep_until(seit + fall.geduld + std::chrono::seconds(1));
      leer = !lesen(e.programm.string() + ".start").ends_with(" bereit\n");
      // WebKit's helpers, which come to this process once the program has ended and go with the stopped one.
      const auto helfer = nachfahren(start);
      bool geschlossen = false;
      while (!geschlossen && std::chrono::steady_clock::now() < bis) {
        geschlossen = fenster_schliessen(start);
        if (!geschlossen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_TRUE(geschlossen);
      pid_t geendet = 0;
      while ((geendet = ::waitpid(start, nullptr, WNOHANG)) == 0 && std::chrono::steady_clock::now() < bis)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(geendet, start) << "das Programm endete nicht, als sein Fenster geschlossen wurde";
      if (geendet == 0) ::kill(start, SIGKILL);
      for (const pid_t pid : angehalten) ::kill(pid, SIGKILL);
      for (const auto& [pid, name] : helfer) ::kill(pid, SIGKILL);
      // Whatever else the desktop started on the way and left to this process: everything but the program's watcher
      // goes.
      const auto eigener_name = e.programm.filename().string().substr(0, 15) + "\n";
      for (const pid_t kind : kinder()) {
        if (const auto name = lesen(fmt::format("/proc/{}/comm", kind)); !name.empty() && name != eigener_name)
          ::kill(kind, SIGKILL);
      }
      alle_abwarten();
      if (!leer) vorbereiten();
    }
    ASSERT_TRUE(leer) << "die Seite rief jedes Mal, bevor ihr Web-Prozess angehalten war";
    if (!fall.zurueck) {
      EXPECT_TRUE(ist_programm());
      auf_probe();
      EXPECT_EQ(lesen(bericht), "");
      continue;
    }
    EXPECT_FALSE(ist_programm());
    EXPECT_EQ(art_von(e.programm), "alt");
    // Not started now (the user closed it); the next start is the old program, and says it.
    EXPECT_EQ(lesen(bericht), "");
    const auto zeile = starten({"KORBEL_PROBE_LAUF_MS=0"});
    EXPECT_TRUE(zeile.starts_with("alt|Die neue Fassung 0.3.41 war nach ")) << zeile;
    EXPECT_NE(zeile.find(" noch nicht bereit und wurde beendet; die bisherige ist wieder eingesetzt."),
              std::string::npos)
        << zeile;
    ohne_reste();
  }
}

// The program itself: a start of a release on trial that finds its data directory held by another instance ends
// ("läuft bereits") and leaves the update on trial; the next start comes up and takes it.
TEST_F(Aktualisierung, TheProgramKeepsAReleaseOnTrialWhenItFindsItsDataDirectoryHeld) {
  std::error_code f;
  fs::remove(e.programm);
  fs::create_hard_link(KORBEL_PROGRAMMDATEI, e.programm, f);
  if (f) fs::copy_file(KORBEL_PROGRAMMDATEI, e.programm);
  const fs::path alt = e.programm.string() + ".alt";
  schreiben(alt, "#!/bin/sh\necho bisherige >> \"$(dirname \"$0\")/bericht\"\n");
  fs::permissions(alt, fs::perms(0755));
  vormerken(e.programm, kLangeProbe);
  const auto daten = v.pfad() / "daten";
  const std::vector<std::string> umgebung{"XDG_DATA_HOME=" + daten.string(),
                                          "KORBEL_UPDATE_FEED=", "DISPLAY=", "WAYLAND_DISPLAY="};
  Unterschnitter unterschnitter;
  {
    auto sperre = Einzelinstanz::sperren(daten / "KORBEL");
    ASSERT_TRUE(sperre);
    const pid_t start = programm_starten(e.programm, umgebung, {"--browser"});
    ASSERT_GT(start, 0);
    int status = 0;
    ::waitpid(start, &status, 0);
    alle_abwarten();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(fs::exists(e.programm.parent_path() / "bericht"));
    EXPECT_TRUE(fs::exists(alt) && fs::exists(e.programm.string() + ".probe"));
    EXPECT_FALSE(fs::exists(e.programm.string() + ".start"));
  }
  // The next start comes up once its page calls (its claim says so), on trial still.
  int rohr[2];
  ASSERT_EQ(::pipe2(rohr, O_CLOEXEC), 0);
  const pid_t start = programm_starten(e.programm, umgebung, {"--browser"}, rohr[1]);
  ::close(rohr[1]);
  std::string adresse;
  for (char c = 0; adresse.find('\n') == std::string::npos;) {
    pollfd p{rohr[0], POLLIN, 0};
    if (::poll(&p, 1, 120'000) != 1 || ::read(rohr[0], &c, 1) != 1) break;
    adresse += c;
  }
  ::close(rohr[0]);
  EXPECT_EQ(seite_ruft(adresse), 200);
  const auto anspruch = e.programm.string() + ".start";
  for (int i = 0; i < 120'000 && !lesen(anspruch).ends_with(" bereit\n"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(lesen(anspruch).ends_with(" bereit\n"));
  ::kill(start, SIGTERM);
  alle_abwarten();
  EXPECT_TRUE(fs::exists(alt) && fs::exists(e.programm.string() + ".probe"));
  EXPECT_FALSE(fs::exists(anspruch));
  EXPECT_FALSE(fs::exists(e.programm.parent_path() / "bericht"));
}

// The child of the update crash test: installs two signed releases in turn until it is killed.
TEST(AktualisierungAbsturz, Kind) {
  const char* programm = std::getenv("KORBEL_ABSTURZ_PROGRAMM");
  if (programm == nullptr) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  aktualisierung::Einrichtung e;
  e.schluessel = std::getenv("KORBEL_ABSTURZ_SCHLUESSEL");
  e.programm = programm;
  e.client = korbel_plattform::http::curl_client({.ca_datei = std::getenv("KORBEL_ABSTURZ_CA")});
  const std::string basis = std::getenv("KORBEL_ABSTURZ_URL");
  korbel_testing::absturz::bereit_melden("KORBEL_ABSTURZ_FD");
  for (int i = 0;; ++i) {
    const auto name = i % 2 == 0 ? "/korbel-a" : "/korbel-b";
    (void)aktualisierung::einspielen(e, {"0.3.41", std::nullopt, basis + name}, "0.3.40");
  }
}

// Killed at random moments of updates, and in every other round as soon as the new file is being written: the
// program file is always one whole release, and the next start clears what the killed update left beside it.
TEST_F(Aktualisierung, AKilledUpdateLeavesAWholeProgramAndNoLeftoversAfterTheNextStart) {
  const std::string a_datei = neue_fassung + "#" + std::string(1'000'000, 'a');
  const std::string b_datei = neue_fassung + "#" + std::string(1'000'000, 'b');
  for (const auto& [pfad, inhalt] : {std::pair{"/korbel-a", a_datei}, std::pair{"/korbel-b", b_datei}}) {
    dienst.setzen(pfad, {200, inhalt, "application/octet-stream"});
    dienst.setzen(std::string(pfad) + ".minisig",
                  {200, schluessel.signieren(inhalt, std::string("korbel-update 0.3.41 ") + (pfad + 1)), "text/plain"});
  }
  const auto spanne = korbel_testing::absturz::spanne_us([&] {
    ASSERT_TRUE(aktualisierung::einspielen(e, {"0.3.41", std::nullopt, dienst.url("/korbel-a")}, "0.3.40"));
  });
  schreiben(e.programm, "alte Fassung");
  const fs::path neu = e.programm.string() + ".neu";
  const std::vector<std::string> umgebung{
      "KORBEL_ABSTURZ_PROGRAMM=" + e.programm.string(), "KORBEL_ABSTURZ_SCHLUESSEL=" + e.schluessel,
      "KORBEL_ABSTURZ_CA=" + dienst.ca_datei(), "KORBEL_ABSTURZ_URL=" + dienst.url("")};
  // Whether no process holds the new file locked (or there is none).
  const auto losgelassen = [&] {
    const int fd = ::open(neu.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return true;
    const bool frei = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return frei;
  };
  constexpr int runden = 12;
  std::mt19937 zufall(20260414);
  int getoetet = 0;
  int reste = 0;
  for (int runde = 0; runde < runden; ++runde) {
    if (runde % 2 == 0
            ? korbel_testing::absturz::starten_und_toeten("AktualisierungAbsturz.Kind", umgebung, "KORBEL_ABSTURZ_FD",
                                                          zufall, 2 * spanne)
            : korbel_testing::absturz::starten_und_toeten_bei("AktualisierungAbsturz.Kind", umgebung,
                                                              "KORBEL_ABSTURZ_FD", [&] { return fs::exists(neu); }))
      ++getoetet;
    const auto jetzt = lesen(e.programm);
    EXPECT_TRUE(jetzt == "alte Fassung" || jetzt == a_datei || jetzt == b_datei) << runde << ": " << jetzt.size();
    if (fs::exists(neu)) ++reste;
    // The process the update forked to start the new file for its proof holds a copy of the file's lock until it
    // runs that file; on a busy machine it may not have run at all when the update was killed. The next start comes
    // once it let go: a file still locked is an update at work, which that start leaves alone.
    for (int i = 0; i < 20'000 && !losgelassen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    aktualisierung::reste_entfernen(e.programm);
    EXPECT_EQ(lesen(e.programm), jetzt);
    EXPECT_FALSE(fs::exists(neu)) << runde;
    // Only a release on trial keeps the old one beside it.
    EXPECT_EQ(fs::exists(e.programm.string() + ".alt"), aktualisierung::auf_probe(e.programm)) << runde;
  }
  EXPECT_GT(getoetet, runden / 2);
  EXPECT_GT(reste, 0);
}

// An update killed after it took the old file of a trial away, before it set the running one aside in its place,
// leaves a note of a trial with nothing to go back to: the next start ends that trial.
TEST_F(Aktualisierung, ATrialWhoseOldFileIsGoneEndsAtTheNextStart) {
  dienst.setzen("/korbel-a", {200, neue_fassung, "application/octet-stream"});
  dienst.setzen("/korbel-a.minisig",
                {200, schluessel.signieren(neue_fassung, "korbel-update 0.3.41 korbel-a"), "text/plain"});
  ASSERT_TRUE(aktualisierung::einspielen(e, {"0.3.41", std::nullopt, dienst.url("/korbel-a")}, "0.3.40"));
  ASSERT_TRUE(aktualisierung::auf_probe(e.programm));
  fs::remove(e.programm.string() + ".alt");
  aktualisierung::reste_entfernen(e.programm);
  EXPECT_FALSE(aktualisierung::auf_probe(e.programm));
  EXPECT_EQ(lesen(e.programm), neue_fassung);
}

// The start-up clean-up leaves a new program file that a running update still writes, and files of other shapes.
TEST_F(Aktualisierung, TheStartUpCleanUpLeavesARunningUpdateAlone) {
  const fs::path neu = e.programm.string() + ".neu";
  schreiben(neu, "halb");
  const int fd = ::open(neu.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  aktualisierung::reste_entfernen(e.programm);
  EXPECT_TRUE(fs::exists(neu));
  ::close(fd);
  aktualisierung::reste_entfernen(e.programm);
  EXPECT_FALSE(fs::exists(neu));
  fs::create_directory(neu);
  aktualisierung::reste_entfernen(e.programm);
  EXPECT_TRUE(fs::is_directory(neu));
  EXPECT_EQ(lesen(e.programm), "alte Fassung");
}

TEST(Aktualisierungsfassung, Versions) {
  EXPECT_EQ(aktualisierung::neuer("0.3.41", "0.3.40"), true);
  EXPECT_EQ(aktualisierung::neuer("1.0.0", "0.99.99"), true);
  EXPECT_EQ(aktualisierung::neuer("0.3.40", "0.3.40"), false);
  EXPECT_EQ(aktualisierung::neuer("0.3", "0.3.40"), std::nullopt);
  EXPECT_EQ(aktualisierung::neuer("0.3.x", "0.3.40"), std::nullopt);
  // The built-in key is a minisign key.
  EXPECT_TRUE(minisign::schluessel_lesen(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOEMwMjA3NzI0RkU2NzdCRQpSV1MrZCtaUGNnY0NqSWlTNHp4OWxxWGI2"
      "WGZ4Q01NaWJDQmdqQTZJMEg2bGNZWFdGU3VmUkVjVQo="));
}

}  // namespace
}  // namespace korbel

// After everything else: X11's macros (None, Bool, Status) collide with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace korbel {
namespace {

bool fenster_schliessen(pid_t programm) {
  Display* anzeige = XOpenDisplay(nullptr);
  if (anzeige == nullptr) return false;
  const Atom prozess = XInternAtom(anzeige, "_NET_WM_PID", True);
  const Atom protokolle = XInternAtom(anzeige, "WM_PROTOCOLS", False);
  const Atom schliessen = XInternAtom(anzeige, "WM_DELETE_WINDOW", False);
  int gesendet = 0;
  Window wurzel = 0, eltern = 0;
  Window* fenster = nullptr;
  unsigned int anzahl = 0;
  if (prozess != None && XQueryTree(anzeige, DefaultRootWindow(anzeige), &wurzel, &eltern, &fenster, &anzahl) != 0) {
    for (unsigned int i = 0; i < anzahl; ++i) {
      Atom art = None;
      int format = 0;
      unsigned long werte = 0, rest = 0;
      unsigned char* wert = nullptr;
      XWindowAttributes eigenschaften{};
      const bool seines = XGetWindowProperty(anzeige, fenster[i], prozess, 0, 1, False, XA_CARDINAL, &art, &format,
                                             &werte, &rest, &wert) == Success &&
                          wert != nullptr && format == 32 && werte == 1 &&
                          static_cast<pid_t>(*reinterpret_cast<unsigned long*>(wert)) == programm;
      if (wert != nullptr) XFree(wert);
      if (!seines || XGetWindowAttributes(anzeige, fenster[i], &eigenschaften) == 0 ||
          eigenschaften.map_state != IsViewable)
        continue;
      XEvent ereignis{};
      ereignis.xclient.type = ClientMessage;
      ereignis.xclient.window = fenster[i];
      ereignis.xclient.message_type = protokolle;
      ereignis.xclient.format = 32;
      ereignis.xclient.data.l[0] = static_cast<long>(schliessen);
      ereignis.xclient.data.l[1] = CurrentTime;
      if (XSendEvent(anzeige, fenster[i], False, NoEventMask, &ereignis) != 0) ++gesendet;
    }
    if (fenster != nullptr) XFree(fenster);
  }
  XSync(anzeige, False);
  XCloseDisplay(anzeige);
  return gesendet > 0;
}

}  // namespace
}  // namespace korbel
