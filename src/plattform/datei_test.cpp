#include "plattform/datei.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ios>
#include <optional>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>
#include <sstream>

namespace korbel_plattform::datei {
namespace {

namespace fs = std::filesystem;

class Datei : public ::testing::Test {
 protected:
  Datei() {
    std::string muster = (fs::temp_directory_path() / "korbel-datei-XXXXXX").string();
    if (::mkdtemp(muster.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = muster;
  }
  ~Datei() override {
    fs::permissions(dir_, fs::perms::owner_all);
    std::error_code f;
    fs::remove_all(dir_, f);
  }
  static std::string lesen(const fs::path& p) {
    std::ifstream ein(p, std::ios::binary);
    std::ostringstream s;
    s << ein.rdbuf();
    return s.str();
  }
  std::set<std::string> namen() const {
    std::set<std::string> n;
    for (const auto& e : fs::directory_iterator(dir_)) n.insert(e.path().filename().string());
    return n;
  }
  // Sets a file's modification time `sekunden` into the past.
  static void altern(const fs::path& p, int sekunden) {
    const timespec zeiten[2] = {{0, UTIME_OMIT}, {::time(nullptr) - sekunden, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), zeiten, 0), 0);
  }
  fs::path dir_;
};

// The system's error numbers reach the user in German; a rare one by its number, without the system's English.
TEST(Fehlertext, SystemfehlerAufDeutsch) {
  const struct {
    std::string text, erwartet;
  } faelle[] = {
      {fehlertext(ENOENT), "Datei oder Ordner nicht gefunden"},
      {fehlertext(EACCES), "Zugriff verweigert"},
      {fehlertext(ENOSPC), "Kein Platz mehr auf dem Datenträger"},
      {fehlertext(ELOOP), "Zu viele oder unerlaubte symbolische Verknüpfungen"},
      {fehlertext(EHWPOISON), "Ein Speicherbereich hat einen Hardwarefehler"},
      {fehlertext(ECHRNG), "Unbekannter Systemfehler (Nummer " + std::to_string(ECHRNG) + ")"},
      {fehlertext(4711), "Unbekannter Systemfehler (Nummer 4711)"},
      {fehlertext(EADDRNOTAVAIL), "Die Adresse ist auf diesem Rechner nicht verfügbar"},
      {fehlertext(EKEYEXPIRED), "Der Schlüssel ist abgelaufen"},
      {fehlertext(std::make_error_code(std::errc::is_a_directory)), "Ist ein Ordner"},
      {fehlertext(std::error_code(EROFS, std::system_category())), "Der Datenträger ist schreibgeschützt"},
      {fehlertext(std::make_error_code(std::io_errc::stream)), std::make_error_code(std::io_errc::stream).message()},
      // What is thrown below a job that broke off: memory run out and the system's errors in German, the rest as is.
      {fehlertext(std::bad_alloc()), "Nicht genug Arbeitsspeicher"},
      {fehlertext(std::bad_array_new_length()), "Nicht genug Arbeitsspeicher"},
      {fehlertext(std::length_error("basic_string::_M_create")), "Nicht genug Arbeitsspeicher"},
      {fehlertext(std::system_error(EMFILE, std::system_category(), "thread")), "Zu viele offene Dateien"},
      {fehlertext(fs::filesystem_error("x", std::make_error_code(std::errc::permission_denied))), "Zugriff verweigert"},
      {fehlertext(std::runtime_error("Speicher erschöpft")), "Speicher erschöpft"},
  };
  for (const auto& f : faelle) EXPECT_EQ(f.text, f.erwartet);
}

TEST_F(Datei, ErsetzenLaesstNurDenNeuenInhaltZurueck) {
  const auto p = dir_ / "a.json";
  ASSERT_TRUE(ersetzen(p, "eins"));
  ASSERT_TRUE(ersetzen(p, "zwei", 0640));
  EXPECT_EQ(lesen(p), "zwei");
  EXPECT_EQ(namen(), std::set<std::string>{"a.json"});
  EXPECT_EQ(fs::status(p).permissions() & (fs::perms::others_all | fs::perms::group_write), fs::perms::none);

  // A sibling that a link occupies is never written through.
  fs::create_symlink(dir_ / "anderswo", neu_pfad(p));
  auto r = ersetzen(p, "drei");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stufe, Stufe::schreiben);
  EXPECT_FALSE(fs::exists(dir_ / "anderswo"));
  EXPECT_EQ(lesen(p), "zwei");
  fs::remove(neu_pfad(p));

  if (::geteuid() != 0) {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    r = ersetzen(p, "vier");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stufe, Stufe::schreiben);
    EXPECT_EQ(r.error().text(), "Zugriff verweigert");
    EXPECT_EQ(lesen(p), "zwei");
  }
}

TEST_F(Datei, ZweiStufenLassenDasAlteBisZumEinsetzen) {
  const auto p = dir_ / "liste";
  ASSERT_TRUE(ersetzen(p, "alt"));
  ASSERT_TRUE(neu_schreiben(p, "neu"));
  EXPECT_EQ(lesen(p), "alt");
  EXPECT_EQ(lesen(neu_pfad(p)), "neu");
  ASSERT_TRUE(einsetzen(p));
  EXPECT_EQ(lesen(p), "neu");
  EXPECT_FALSE(fs::exists(neu_pfad(p)));
  auto r = einsetzen(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stufe, Stufe::einsetzen);
}

TEST_F(Datei, GeschwisterSindEinzigartigUndGesperrt) {
  const int ordner = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(ordner, 0);
  auto a = geschwister_anlegen(ordner);
  auto b = geschwister_anlegen(ordner);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->name, b->name);
  EXPECT_TRUE(geschwistername(a->name)) << a->name;
  const int fremd = ::open((dir_ / a->name).c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(::flock(fremd, LOCK_EX | LOCK_NB), 0);  // held while being written
  ::close(fremd);
  ::close(a->fd);
  ::close(b->fd);
  ::close(ordner);
  for (const auto* name : {".korbel-0123456789abcdef.neu", ".korbel-0123456789ABCDEF.neu", ".korbel-0123.neu",
                           "korbel-0123456789abcdef.neu", ".korbel-0123456789abcdef.neu.x"}) {
    EXPECT_EQ(geschwistername(name), std::string_view(name) == ".korbel-0123456789abcdef.neu") << name;
  }
}

TEST_F(Datei, ResteRaeumenNimmtNurVerwaisteEigeneGeschwister) {
  const int ordner = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(ordner, 0);
  // Left behind by a killed save: old and unlocked.
  auto verwaist = geschwister_anlegen(ordner);
  ASSERT_TRUE(verwaist);
  ::close(verwaist->fd);
  altern(dir_ / verwaist->name, 7200);
  // A save still running for two hours: it holds its lock.
  auto laufend = geschwister_anlegen(ordner);
  ASSERT_TRUE(laufend);
  altern(dir_ / laufend->name, 7200);
  // Unlocked but young: between creating and locking, or just finished.
  auto jung = geschwister_anlegen(ordner);
  ASSERT_TRUE(jung);
  ::close(jung->fd);
  // Old files of the user that only look similar, and a folder with a sibling's name.
  for (const auto* name : {"bericht.neu", ".korbel-0123.neu", ".korbel-0123456789abcdef.neu.pdf"}) {
    std::ofstream(dir_ / name) << "x";
    altern(dir_ / name, 7200);
  }
  fs::create_directory(dir_ / ".korbel-00000000000000aa.neu");
  altern(dir_ / ".korbel-00000000000000aa.neu", 7200);

  EXPECT_EQ(reste_raeumen(ordner, reste_alter), 1u);
  const std::set<std::string> erwartet{laufend->name,
                                       jung->name,
                                       "bericht.neu",
                                       ".korbel-0123.neu",
                                       ".korbel-0123456789abcdef.neu.pdf",
                                       ".korbel-00000000000000aa.neu"};
  EXPECT_EQ(namen(), erwartet);
  ::close(laufend->fd);
  EXPECT_EQ(reste_raeumen(ordner, reste_alter), 1u);  // the finished one, once it lets go
  ::close(ordner);
}

// Whatever lies under a name, the reader neither blocks nor reads past the caller's limit: a FIFO without writer, a
// link to an endless device, a folder, a sparse file far beyond the limit and a file exactly at it.
TEST_F(Datei, LesenNimmtNurGewoehnlicheDateienBisZurGrenze) {
  ASSERT_EQ(::mkfifo((dir_ / "rohr").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "null");
  fs::create_directory(dir_ / "ordner");
  std::ofstream(dir_ / "genau") << std::string(1024, 'x');
  std::ofstream(dir_ / "drueber") << std::string(1025, 'x');
  {
    const int fd = ::open((dir_ / "riesig").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 200 * 1'048'576), 0);
    ::close(fd);
  }
  fs::create_symlink(dir_ / "genau", dir_ / "verweis");
  struct Fall {
    const char* name;
    std::uint64_t grenze;
    std::optional<std::size_t> gelesen;  // none: refused with `text`
    std::string text;
  };
  const Fall faelle[] = {
      {"rohr", 1024, std::nullopt, "keine gewöhnliche Datei"},
      {"null", 1024, std::nullopt, "keine gewöhnliche Datei"},
      {"ordner", 1024, std::nullopt, "keine gewöhnliche Datei"},
      {"riesig", 1'048'576, std::nullopt, "größer als 1 MiB"},
      {"drueber", 1024, std::nullopt, "größer als 1 KiB"},
      {"drueber", 1000, std::nullopt, "größer als 1000 Bytes"},
      {"genau", 1024, 1024, ""},
      {"verweis", 1024, 1024, ""},
      {"fehlt", 1024, std::nullopt, fehlertext(ENOENT)},
  };
  for (const auto& f : faelle) {
    auto r = korbel_plattform::datei::lesen(dir_ / f.name, f.grenze);
    if (f.gelesen) {
      ASSERT_TRUE(r) << f.name << ": " << r.error().text();
      EXPECT_EQ(r->size(), *f.gelesen) << f.name;
    } else {
      ASSERT_FALSE(r) << f.name;
      EXPECT_EQ(r.error().text(), f.text) << f.name;
    }
  }
  // What the opener hands out reads like any descriptor: the flag that kept the open from waiting is gone.
  auto offen = datei_oeffnen(dir_ / "genau");
  ASSERT_TRUE(offen);
  EXPECT_EQ(::fcntl(*offen, F_GETFL) & O_NONBLOCK, 0);
  ::close(*offen);
}

}  // namespace
}  // namespace korbel_plattform::datei
