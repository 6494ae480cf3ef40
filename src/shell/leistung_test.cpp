#include "shell/leistung.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

namespace korbel::leistung {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

struct Verzeichnis {
  fs::path pfad = fs::temp_directory_path() / ("korbel-leistung-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(steady_clock::now().time_since_epoch().count()));
  Verzeichnis() { fs::create_directories(pfad); }
  ~Verzeichnis() { fs::remove_all(pfad); }
};

std::string lesen(const fs::path& p) {
  std::ifstream ein(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(ein), {}};
}

TEST(Leistung, LineFormatAndEscaping) {
  auto mitternacht = system_clock::time_point(days(20000));
  EXPECT_EQ(zeile("kommando", 50, "sync_now", mitternacht + milliseconds(5)), "00:00:00.005\tkommando\t50\tsync_now\n");
  EXPECT_EQ(zeile("start", 0, "Vexo Pavon 0.3.40", mitternacht - milliseconds(1)),
            "23:59:59.999\tstart\t0\tVexo Pavon 0.3.40\n");
  Millisekunden gross = static_cast<Millisekunden>(1) << 100;
  EXPECT_EQ(zeile("x", gross, "", mitternacht), "00:00:00.000\tx\t1267650600228229401496703205376\t\n");
  // A text cannot forge a line or a field of its own.
  EXPECT_EQ(zeile("marke", 0, "a\tb\nc\r\\d\x01\x7f", mitternacht),
            "00:00:00.000\tmarke\t0\ta\\tb\\nc\\r\\\\d\\x01\\x7f\n");
  EXPECT_EQ(zeile("marke", 0, "vor 1970", system_clock::time_point(-seconds(5))), "00:00:00.000\tmarke\t0\tvor 1970\n");
}

TEST(Leistung, StartRotatesAtFourMebibytesAndKeepsTheFilePrivate) {
  for (auto [groesse, rotiert] : {std::pair{grenze_bytes, true}, std::pair{grenze_bytes - 1, false}}) {
    Verzeichnis v;
    auto log = v.pfad / "leistung.log";
    std::ofstream(log, std::ios::binary) << std::string(groesse, 'x');
    std::ofstream(v.pfad / "leistung.log.alt") << "ganz alt";
    Protokoll p;
    p.oeffnen(v.pfad, "Vexo Pavon 0.3.40");
    auto inhalt = lesen(log);
    if (rotiert) {
      EXPECT_EQ(fs::file_size(v.pfad / "leistung.log.alt"), groesse);
      EXPECT_EQ(inhalt.substr(12), "\tstart\t0\tVexo Pavon 0.3.40\n");
    } else {
      EXPECT_EQ(lesen(v.pfad / "leistung.log.alt"), "ganz alt");
      EXPECT_EQ(inhalt.size(), groesse + 39);
    }
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(p.zeilen(), 1u);
    EXPECT_EQ(p.pfad(), log);
  }
}

TEST(Leistung, RotatesDuringARunAndTheViewReadsABoundedTail) {
  Verzeichnis v;
  Protokoll p;
  p.oeffnen(v.pfad, "start");
  std::string text(1000, 'a');
  for (int i = 0; i < 4200; ++i) p.schreiben("marke", static_cast<Millisekunden>(i), text);
  EXPECT_TRUE(fs::exists(v.pfad / "leistung.log.alt"));
  EXPECT_LT(fs::file_size(v.pfad / "leistung.log"), grenze_bytes);
  EXPECT_GE(fs::file_size(v.pfad / "leistung.log.alt"), grenze_bytes);
  EXPECT_EQ(p.zeilen(), 4201u);

  auto auszug = p.auszug(2500);
  ASSERT_TRUE(auszug);
  EXPECT_LE(auszug->size(), 2500u);
  ASSERT_FALSE(auszug->empty());
  EXPECT_EQ((*auszug)[2], ':');  // begins at a line
  EXPECT_EQ(auszug->back(), '\n');
  EXPECT_NE(auszug->find("\tmarke\t4199\t"), std::string::npos);
  EXPECT_EQ(auszug->find("\tmarke\t4196\t"), std::string::npos);
}

TEST(Leistung, AMissingLogDropsLinesButCountsThem) {
  Protokoll p;
  p.oeffnen("/nicht/vorhanden/korbel", "start");
  p.schreiben("kommando", 60, "sync_now");
  EXPECT_EQ(p.zeilen(), 2u);
  EXPECT_FALSE(p.auszug());
}

// The main thread as the watchdog sees it: each probe is run after the given delay, then posting fails.
struct Hauptthread {
  std::vector<milliseconds> verzoegerungen;
  std::size_t n = 0;
  std::promise<void> fertig;
  std::vector<std::jthread> laeufer;

  bool posten(std::function<void()> probe) {
    if (n == verzoegerungen.size()) {
      fertig.set_value();
      return false;
    }
    auto d = verzoegerungen[n++];
    laeufer.emplace_back([d, probe = std::move(probe)] {
      std::this_thread::sleep_for(d);
      probe();
    });
    return true;
  }
};

TEST(Leistung, WatchdogRecordsStallsFromTheThresholdOn) {
  // Kept alive past the watchdog thread, which may still touch it after its last post.
  static Protokoll p;
  static Hauptthread h;
  h.verzoegerungen = {milliseconds(0), milliseconds(300), milliseconds(10)};
  WaechterTakt takt;
  takt.abstand = milliseconds(1);
  takt.abfrage = milliseconds(5);
  waechter_starten([](std::function<void()> probe) { return h.posten(std::move(probe)); }, p, takt);
  ASSERT_EQ(h.fertig.get_future().wait_for(seconds(10)), std::future_status::ready);
  // The prompt probes leave no line (on a heavily loaded machine one may be late, too).
  EXPECT_GE(p.zeilen(), 1u);
  EXPECT_LE(p.zeilen(), 3u);
  EXPECT_GE(p.laengste_blockade_ms(), 300);
  EXPECT_LT(p.laengste_blockade_ms(), 2000);
}

TEST(Leistung, WatchdogGivesUpOnAMainThreadThatNeverAnswers) {
  static Protokoll p;
  static Hauptthread h;
  h.verzoegerungen = {milliseconds(400)};
  WaechterTakt takt;
  takt.abstand = milliseconds(1);
  takt.abfrage = milliseconds(5);
  takt.aufgeben_ms = 100;
  waechter_starten([](std::function<void()> probe) { return h.posten(std::move(probe)); }, p, takt);
  ASSERT_EQ(h.fertig.get_future().wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(p.zeilen(), 1u);
  EXPECT_GT(p.laengste_blockade_ms(), 100);
  EXPECT_LT(p.laengste_blockade_ms(), 2000);
}

}  // namespace
}  // namespace korbel::leistung
