#include "plattform/starten.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace korbel_plattform::starten {
namespace {

TEST(Starten, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  const auto ordner = std::filesystem::temp_directory_path() /
                      ("korbel-starten-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(ordner);
  const auto name = ordner / "a b; touch $(echo c) & \"d\"";
  ASSERT_TRUE(abgeloest({"touch", name.string()}).has_value());
  for (int i = 0; i < 200 && !std::filesystem::exists(name); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_FALSE(std::filesystem::exists(ordner / "c"));
  std::filesystem::remove_all(ordner);

  EXPECT_EQ(abgeloest({}).error(), "Kein Programm zum Starten angegeben.");
  EXPECT_TRUE(
      abgeloest({"korbel-gibt-es-nicht"}).error().starts_with("„korbel-gibt-es-nicht“ lässt sich nicht starten: "));
}

// A trial run ends within its time, however the program ends, and takes nothing of this process along: no
// descriptor, no variable but those given, no blocked or ignored signal.
TEST(Starten, ATrialRunEndsWithinItsTimeAndKeepsNothingOfThisProcess) {
  const int offen = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(offen, 3);
  ::setenv("KORBEL_GEHEIM", "1", 1);
  sigset_t gesperrt, vorher;
  sigemptyset(&gesperrt);
  sigaddset(&gesperrt, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &gesperrt, &vorher), 0);
  using Art = Ausgang::Art;
  const struct {
    std::string skript;
    Art art;
    int wert;
    std::string fehlerausgabe;
    std::chrono::milliseconds frist{60'000};
  } faelle[] = {
      {"exit 3", Art::beendet, 3, ""},
      {"echo \"$*|$KORBEL_GEHEIM|$NUR\" >&2; [ -e /proc/$$/fd/" + std::to_string(offen) + " ] && echo offen >&2",
       Art::beendet, 1, "eins zwei||ja\n"},
      // The signal this thread blocks reaches it.
      {"kill -USR1 $$; sleep 5", Art::signal, SIGUSR1, ""},
      {"printf '%0300d' 0 >&2; exit 1", Art::beendet, 1, std::string(100, '0')},
      // Killed with what it started.
      {"sleep 60 & sleep 60", Art::zeit, 0, "", std::chrono::milliseconds(200)},
  };
  for (const auto& f : faelle) {
    auto a =
        probelauf({"/bin/sh", "-c", f.skript, "sh", "eins", "zwei"}, {"NUR=ja", "PATH=/usr/bin:/bin"}, f.frist, 100);
    ASSERT_TRUE(a) << f.skript;
    EXPECT_EQ(a->art, f.art) << f.skript;
    EXPECT_EQ(a->wert, f.wert) << f.skript;
    EXPECT_EQ(a->fehlerausgabe, f.fehlerausgabe) << f.skript;
  }
  ::pthread_sigmask(SIG_SETMASK, &vorher, nullptr);
  ::unsetenv("KORBEL_GEHEIM");
  ::close(offen);
  EXPECT_EQ(probelauf({"/nirgends/programm"}, {}, std::chrono::milliseconds(1000)).error(), ENOENT);
}

}  // namespace
}  // namespace korbel_plattform::starten
