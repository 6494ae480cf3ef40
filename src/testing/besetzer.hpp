// Another program of this machine that tries to take a loopback port: a child process, under the user `nobody`
// where the test may switch to it (the same user otherwise), binds the address and port with every option that
// would let it share them, listens, and counts what reaches it until it is ended.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace korbel_testing {

class Besetzer {
 public:
  /// `adresse`: "::1", "::" or "127.0.0.1".
  Besetzer(const std::string& adresse, unsigned short port);
  ~Besetzer();
  Besetzer(const Besetzer&) = delete;
  Besetzer& operator=(const Besetzer&) = delete;

  /// 0 when it holds the port, else the error number of its bind or listen.
  int fehler() const { return fehler_; }
  bool haelt() const { return fehler_ == 0; }
  /// Whether it runs under another user id than the test.
  bool fremd() const { return fremd_; }

  struct Beute {
    std::size_t verbindungen = 0;
    std::size_t bytes = 0;
  };
  /// Ends it; what reached it meanwhile.
  Beute beenden();

 private:
  pid_t kind_ = -1;
  int steuer_ = -1;
  int bericht_ = -1;
  int fehler_ = 0;
  bool fremd_ = false;
  Beute beute_{};
};

/// Whether this machine has the IPv6 loopback [::1] (a listener can bind it).
bool hat_v6_loopback();

}  // namespace korbel_testing
