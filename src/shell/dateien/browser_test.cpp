#include "shell/dateien/browser.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "shell/betrachter.hpp"
#include "shell/dateien/dateidienst.hpp"
#include "shell/dateien/testordner.hpp"

namespace korbel::dateien {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namen(const Ordnerinhalt& o) {
  std::vector<std::string> r;
  for (const auto& e : o.eintraege) r.push_back(e.name);
  return r;
}

TEST(Dateibrowser, PlacesAreTheUserFoldersThatExist) {
  Testordner t;
  for (const char* d : {"Schreibtisch", "Dokumente", "Downloads", "Videos"}) fs::create_directory(t.pfad() / d);
  const std::string user_dirs =
      "# kommentar\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
      "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"$HOME\"\n";
  auto o = orte_fuer(t.pfad(), user_dirs);
  std::vector<std::string> r;
  for (const auto& x : o) r.push_back(x.name + "=" + fs::path(x.pfad).lexically_relative(t.pfad()).string());
  // Downloads falls back to its usual name; a folder set to home itself or missing is left out.
  EXPECT_EQ(r, (std::vector<std::string>{"Desktop=Schreibtisch", "Dokumente=Dokumente", "Downloads=Downloads",
                                         "Persönlicher Ordner=."}));
  EXPECT_EQ(als_json(o[0]).dump(),
            R"({"name":"Desktop","pfad":")" + (t.pfad() / "Schreibtisch").string() + R"(","laufwerk":false})");
}

TEST(Dateibrowser, ListingsHideDotNamesSortFoldersFirstAndStopAt5000) {
  Testordner t;
  for (const char* d : {"z", ".git"}) fs::create_directory(t.pfad() / d);
  for (const char* f : {"b", "A", "a", ".profile", "a.b", "Film.MP4"}) std::ofstream(t.pfad() / f) << "1234";
  fs::create_directory_symlink(t.pfad() / "z", t.pfad() / "zu-z");
  auto o = ordner(t.pfad().string());
  ASSERT_TRUE(o) << o.error();
  auto n = namen(*o);
  ASSERT_EQ(n.size(), 7u);
  EXPECT_EQ(n[0], "z");
  EXPECT_TRUE((n[1] == "A" && n[2] == "a") || (n[1] == "a" && n[2] == "A"));
  EXPECT_EQ((std::vector<std::string>(n.begin() + 3, n.end())),
            (std::vector<std::string>{"a.b", "b", "Film.MP4", "zu-z"}));
  EXPECT_FALSE(o->gekuerzt);
  EXPECT_EQ(o->name, t.pfad().filename().string());
  EXPECT_EQ(o->aufwaerts, t.pfad().parent_path().string());
  const auto& film = o->eintraege[5];
  EXPECT_EQ(film.groesse, 4u);
  EXPECT_TRUE(film.zeigbar);
  EXPECT_TRUE(film.geaendert.has_value());
  EXPECT_FALSE(o->eintraege[6].ordner);  // a link to a folder counts as a file
  EXPECT_EQ(o->eintraege[0].groesse, std::nullopt);
  EXPECT_TRUE(ordner((t.pfad() / "zu-z").string()));

  auto wurzel = ordner("/");
  ASSERT_TRUE(wurzel);
  EXPECT_EQ(wurzel->name, "/");
  EXPECT_EQ(wurzel->aufwaerts, std::nullopt);
  EXPECT_EQ(ordner((t.pfad() / "b").string()).error(),
            "„" + (t.pfad() / "b").string() + "“ ist kein Ordner — oder nicht erreichbar.");

  Testordner voll;
  for (int i = 0; i < 5000; ++i) std::ofstream(voll.pfad() / ("f" + std::to_string(i)));
  EXPECT_FALSE(ordner(voll.pfad().string())->gekuerzt);
  std::ofstream(voll.pfad() / "eine-mehr");
  auto gekuerzt = ordner(voll.pfad().string());
  EXPECT_EQ(gekuerzt->eintraege.size(), 5000u);
  EXPECT_TRUE(gekuerzt->gekuerzt);
}

TEST(Dateibrowser, DiskFilesBecomeAttachmentsUpTo25MB) {
  Testordner t;
  const auto genau = t.pfad() / "genau.PDF";
  std::ofstream(genau).close();
  fs::resize_file(genau, hoechste_anhanggroesse);
  auto a = anhang_lesen(genau.string());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->art, "application/pdf");
  EXPECT_EQ(a->groesse, hoechste_anhanggroesse);
  EXPECT_EQ(a->daten.size(), 4 * ((hoechste_anhanggroesse + 2) / 3));
  fs::resize_file(genau, hoechste_anhanggroesse + 1);
  EXPECT_EQ(anhang_lesen(genau.string()).error(),
            "„genau.PDF“ ist 25 MB gross — mehr als 25 MB nimmt kaum ein Server an.");
  EXPECT_EQ(anhang_lesen(t.pfad().string()).error(), "„" + t.pfad().string() + "“ ist ein Ordner, keine Datei.");
  EXPECT_TRUE(anhang_lesen((t.pfad() / "fehlt").string())
                  .error()
                  .starts_with("„" + (t.pfad() / "fehlt").string() + "“ ist nicht lesbar: "));
  std::ofstream(t.pfad() / "x.md") << "abc";
  EXPECT_EQ(als_json(*anhang_lesen((t.pfad() / "x.md").string())).dump(),
            R"({"name":"x.md","art":"text/plain","groesse":3,"daten":"YWJj"})");

  for (auto [name, art] : std::initializer_list<std::pair<const char*, const char*>>{
           {".md", "text/plain"},
           {"ab", "application/octet-stream"},
           {"a.tar.gz", "application/octet-stream"},
           {"Bild.JPEG", "image/jpeg"},
           {"t.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}}) {
    EXPECT_EQ(art_aus_name(name), art) << name;
  }
  EXPECT_EQ(b64("a"), "YQ==");
  EXPECT_EQ(b64("ab"), "YWI=");
  EXPECT_EQ(b64("abc"), "YWJj");
  EXPECT_EQ(b64(""), "");
}

// A folder named with a trailing "/" (or "/.") is the same folder: its name is its last component and "one level
// up" leads to its parent, not to itself.
TEST(Dateibrowser, ATrailingSlashNamesTheSameFolder) {
  Testordner t;
  fs::create_directory(t.pfad() / "Berichte");
  std::ofstream(t.pfad() / "Berichte" / "q1.txt") << "1";
  const std::string ordnerpfad = (t.pfad() / "Berichte").string();
  for (const std::string& pfad : {ordnerpfad, ordnerpfad + "/", ordnerpfad + "//", ordnerpfad + "/."}) {
    auto o = ordner(pfad);
    ASSERT_TRUE(o) << pfad << ": " << o.error();
    EXPECT_EQ(o->pfad, pfad);
    EXPECT_EQ(o->name, "Berichte") << pfad;
    EXPECT_EQ(o->aufwaerts, t.pfad().string()) << pfad;
    ASSERT_EQ(o->eintraege.size(), 1u);
    EXPECT_EQ(fs::path(o->eintraege[0].pfad).lexically_normal(), fs::path(ordnerpfad) / "q1.txt");
  }
  for (const char* wurzel : {"/", "//"}) {
    auto o = ordner(wurzel);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->name, std::string(wurzel));
    EXPECT_EQ(o->aufwaerts, std::nullopt) << wurzel;
  }
}

// Runs `lesen` on a thread and answers whether it came back within seconds; one that hangs on the FIFO is freed by
// a writer opening it, so that a failing test still ends.
template <class F>
bool kommt_zurueck(F lesen, const fs::path& fifo) {
  std::promise<void> fertig;
  auto zukunft = fertig.get_future();
  std::thread t([&] {
    lesen();
    fertig.set_value();
  });
  const bool rechtzeitig = zukunft.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!rechtzeitig) {
    const int schreiber = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (schreiber >= 0) ::close(schreiber);
  }
  t.join();
  return rechtzeitig;
}

// A FIFO named like a document is refused at once, never waited on: as an attachment from disk (and so as a tile's
// thumbnail) and by the viewer's readers.
TEST(Dateibrowser, AFifoNamedLikeAFileIsRefusedAtOnce) {
  Testordner t;
  const fs::path fifo = t.pfad() / "x.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::expected<Anhangdatei, std::string> anhang;
  ASSERT_TRUE(kommt_zurueck([&] { anhang = anhang_lesen(fifo.string()); }, fifo));
  ASSERT_FALSE(anhang);
  EXPECT_EQ(anhang.error(), "„" + fifo.string() +
                                "“ ist keine gewöhnliche Datei (etwa eine Pipe oder ein Gerät) und lässt sich "
                                "nicht anhängen.");
  std::expected<std::string, std::string> gelesen, anfang;
  ASSERT_TRUE(kommt_zurueck([&] { gelesen = datei_lesen(fifo, 1024); }, fifo));
  EXPECT_EQ(gelesen.error(), "„x.pdf“ ist keine Datei.");
  const fs::path film = t.pfad() / "film.mp4";
  ASSERT_EQ(::mkfifo(film.c_str(), 0600), 0);
  ASSERT_TRUE(kommt_zurueck([&] { anfang = anfang_lesen(film, 16); }, film));
  EXPECT_EQ(anfang.error(), "„film.mp4“ ist keine Datei.");
  // A link to a regular file is still read.
  std::ofstream(t.pfad() / "echt.txt") << "abc";
  fs::create_symlink(t.pfad() / "echt.txt", t.pfad() / "verweis.txt");
  EXPECT_EQ(anhang_lesen((t.pfad() / "verweis.txt").string())->daten, "YWJj");
}

TEST(Dateidienst, ListsFoldersAndReadsDocumentsThroughTheViewer) {
  Testordner t;
  std::ofstream(t.pfad() / "a.txt") << "0123456789";
  Dateidienst d;
  // The file tools hand over what they opened beneath the chosen folder.
  werkzeug::Dateiweite weite{{t.pfad()}, {}};
  auto ordner = werkzeug::oeffnen(t.pfad().string(), weite, true);
  ASSERT_TRUE(ordner);
  EXPECT_EQ(d.ordner(*ordner)->at("eintraege").size(), 1u);
  for (const auto& [grenze, gelingt] : {std::pair{100u, true}, std::pair{5u, false}}) {
    auto datei = werkzeug::oeffnen((t.pfad() / "a.txt").string(), weite, false);
    ASSERT_TRUE(datei);
    EXPECT_EQ(d.lesen(*datei, "a.txt", grenze).has_value(), gelingt);
  }
}

TEST(Dateidienst, AFolderSwappedForALinkAfterTheCheckShowsNothingFromOutside) {
  Testordner t;
  fs::create_directories(t.pfad() / "frei/bericht");
  fs::create_directories(t.pfad() / "geheim");
  std::ofstream(t.pfad() / "frei/bericht/innen.txt") << "1";
  std::ofstream(t.pfad() / "geheim/schluessel.txt") << "2";
  werkzeug::Dateiweite weite{{t.pfad() / "frei"}, {}};
  auto griff = werkzeug::oeffnen((t.pfad() / "frei/bericht").string(), weite, true);
  ASSERT_TRUE(griff) << griff.error();
  // Between the check and the listing the folder becomes a link to a place the tool must not read.
  fs::rename(t.pfad() / "frei/bericht", t.pfad() / "frei/alt");
  fs::create_directory_symlink(t.pfad() / "geheim", t.pfad() / "frei/bericht");
  Dateidienst d;
  for (int mal = 0; mal < 2; ++mal) {  // the same descriptor lists again from its first entry
    auto liste = d.ordner(*griff);
    ASSERT_TRUE(liste) << liste.error();
    ASSERT_EQ(liste->at("eintraege").size(), 1u) << liste->dump();
    EXPECT_EQ(liste->at("eintraege")[0].at("name"), "innen.txt");
  }
}

}  // namespace
}  // namespace korbel::dateien
