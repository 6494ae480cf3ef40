// The kill helper of the crash tests counts a kill only when it met the child running.
#include "testing/absturz.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace korbel_testing::absturz {
namespace {

constexpr const char* kFd = "KORBEL_ABSTURZ_FD";

// The children: one ends as soon as it has reported readiness, the other runs until it is killed.
TEST(AbsturzKind, EndetGleich) {
  if (std::getenv(kFd) == nullptr) GTEST_SKIP() << "nur als Kindprozess des Tests der Tötungshilfe";
  bereit_melden(kFd);
}

TEST(AbsturzKind, LaeuftBisZumTod) {
  if (std::getenv(kFd) == nullptr) GTEST_SKIP() << "nur als Kindprozess des Tests der Tötungshilfe";
  bereit_melden(kFd);
  for (;;) ::pause();
}

TEST(Absturz, ZaehltNurKinderDieDerKillBeendet) {
  // A child that has ended but is not reaped yet: kill() still succeeds on it, yet no kill ended it.
  const pid_t fertig = kind_starten("AbsturzKind.EndetGleich", {}, kFd);
  ASSERT_GT(fertig, 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(fertig), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(info.si_code, CLD_EXITED);
  EXPECT_FALSE(toeten(fertig));
  EXPECT_NE(::waitpid(fertig, nullptr, WNOHANG), fertig) << "reaped by toeten";

  const pid_t laeuft = kind_starten("AbsturzKind.LaeuftBisZumTod", {}, kFd);
  ASSERT_GT(laeuft, 0);
  EXPECT_TRUE(toeten(laeuft));
  EXPECT_NE(::waitpid(laeuft, nullptr, WNOHANG), laeuft) << "reaped by toeten";
}

}  // namespace
}  // namespace korbel_testing::absturz
