// Local processes that flood a loopback port with connections, as any program on the machine may: each opens
// connections as fast as it can and sends nothing, either holding up to a few hundred open (the oldest closed for a
// new one) or dropping each at once. They run until the `Flut` ends (or the test process dies).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace korbel_testing {

class Flut {
 public:
  enum class Art { leer, kurz };

  Flut(std::uint16_t port, Art art, int prozesse = 4) {
    for (int i = 0; i < prozesse; ++i) {
      const pid_t p = ::fork();
      if (p == 0) fluten(port, art);  // never returns
      if (p > 0) kinder_.push_back(p);
    }
  }
  ~Flut() {
    for (const pid_t p : kinder_) ::kill(p, SIGKILL);
    for (const pid_t p : kinder_) ::waitpid(p, nullptr, 0);
  }
  Flut(const Flut&) = delete;
  Flut& operator=(const Flut&) = delete;

 private:
  // In the child: only system calls, nothing that could wait for a lock another thread of the parent held.
  [[noreturn]] static void fluten(std::uint16_t port, Art art) {
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    constexpr int kOffen = 400;
    int offen[kOffen];
    for (int& fd : offen) fd = -1;
    for (unsigned n = 0;; ++n) {
      int& platz = offen[n % kOffen];
      if (platz >= 0) ::close(platz);
      platz = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (platz < 0) {
        ::usleep(1000);
        continue;
      }
      (void)::connect(platz, reinterpret_cast<const sockaddr*>(&a), sizeof a);
      if (art == Art::kurz) {
        pollfd p{platz, POLLOUT, 0};
        (void)::poll(&p, 1, 50);
        ::close(platz);
        platz = -1;
      }
    }
  }

  std::vector<pid_t> kinder_;
};

}  // namespace korbel_testing
