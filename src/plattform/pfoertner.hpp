// Accepted connections that have sent nothing yet, for the loopback servers. They hold no place in a server's
// connection list and no thread: one thread watches them all, hands each on once bytes arrive, and closes one whose
// client hung up or that stayed silent for the idle time. When more wait than it holds, the oldest gives way, unless
// bytes wait on it (then it is handed on). So however many connections a local process opens without sending, none
// costs a place, the listening queue is emptied as fast as it fills, and an honest client's handshake is never
// dropped behind them.
#pragma once

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

namespace korbel_plattform::leitungen {

class Pfoertner {
 public:
  using Uhr = std::chrono::steady_clock;
  /// `hoechstens`: how many may wait here (at most this server's share of what the process allows).
  Pfoertner(std::size_t hoechstens, std::chrono::milliseconds frist, std::function<void(int)> weiter)
      : hoechstens_(hoechstens == 0 ? SIZE_MAX : hoechstens),
        gesamt_(gesamt_hoechstens()),
        frist_(frist),
        weiter_(std::move(weiter)) {
    ++alle_pfoertner;
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    wecker_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event e{.events = EPOLLIN, .data = {.u64 = kWecker}};
    if (ep_ >= 0 && wecker_ >= 0 && ::epoll_ctl(ep_, EPOLL_CTL_ADD, wecker_, &e) == 0)
      faden_ = std::thread([this] { laufen(); });
  }
  ~Pfoertner() {
    {
      std::lock_guard l(m_);
      ende_ = true;
      while (!reihe_.empty()) schliessen(reihe_.begin());
    }
    if (wecker_ >= 0) (void)::eventfd_write(wecker_, 1);
    if (faden_.joinable()) faden_.join();
    if (ep_ >= 0) ::close(ep_);
    if (wecker_ >= 0) ::close(wecker_);
    --alle_pfoertner;
  }
  Pfoertner(const Pfoertner&) = delete;
  Pfoertner& operator=(const Pfoertner&) = delete;

  /// A connection just accepted. From the listening thread.
  void aufnehmen(int fd) {
    // A client's request is mostly there by the time its connection is accepted: it goes on at once. One whose
    // client has already gone is closed.
    switch (stand(fd)) {
      case Stand::bytes: weiter_(fd); return;
      case Stand::ende: ::close(fd); return;
      case Stand::nichts: break;
    }
    std::vector<int> weiter;
    {
      std::lock_guard l(m_);
      if (ende_) {
        ::close(fd);
        return;
      }
      while (!reihe_.empty() && (reihe_.size() >= std::min(hoechstens_, anteil()) || alle_wartenden >= gesamt_))
        platz_machen(weiter);
      const std::uint32_t nummer = ++nummer_;
      epoll_event e{.events = EPOLLIN | EPOLLRDHUP, .data = {.u64 = schluessel(fd, nummer)}};
      if (!faden_.joinable() || alle_wartenden >= gesamt_ || ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &e) != 0) {
        // It cannot wait here: it is served as it comes.
        weiter.push_back(fd);
      } else {
        reihe_.push_back({fd, nummer, Uhr::now()});
        nach_fd_[fd] = std::prev(reihe_.end());
        ++alle_wartenden;
      }
    }
    for (const int w : weiter) weiter_(w);
  }

  /// Closes the connection that has waited longest (the process has no file to spare); false when none waits.
  bool einen_schliessen() {
    std::vector<int> weiter;
    {
      std::lock_guard l(m_);
      if (reihe_.empty()) return false;
      platz_machen(weiter);
    }
    for (const int fd : weiter) weiter_(fd);
    return true;
  }

  /// Takes every connection that is queued on the non-blocking listening sockets `hoerer` at each wake-up, until
  /// `wecker` (an eventfd) is written. A system out of files closes one that only waited. Several threads may run it
  /// on the same sockets at once.
  void annehmen_bis_geweckt(std::span<const int> hoerer, int wecker) {
    std::vector<pollfd> p;
    for (const int h : hoerer) p.push_back({h, POLLIN, 0});
    p.push_back({wecker, POLLIN, 0});
    while (true) {
      if (::poll(p.data(), p.size(), -1) < 0) {
        if (errno == EINTR) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (p.back().revents != 0) return;
      for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        if (p[i].revents != 0) leeren(p[i].fd);
      }
    }
  }

 private:
  struct Wartend {
    int fd;
    std::uint32_t nummer;
    Uhr::time_point seit;
  };
  using Reihe = std::list<Wartend>;
  static constexpr std::uint64_t kWecker = ~std::uint64_t{0};

  // Every connection queued on `hoerer` now, each to the gate.
  void leeren(int hoerer) {
    while (true) {
      const int fd = ::accept4(hoerer, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        aufnehmen(fd);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && einen_schliessen()) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
  }

  // The connections waiting at every server of the process together may take a quarter of its open files: the rest
  // of the program needs files too. Each server keeps an equal share of them, so that a flood at one port fills only
  // its own: another server's newcomers still wait at its gate until their requests come, instead of taking a place
  // before them, where a flood at that server would push them out.
  static inline std::atomic<std::size_t> alle_wartenden{0};
  static inline std::atomic<std::size_t> alle_pfoertner{0};
  static std::size_t gesamt_hoechstens() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return std::size_t{4096};
    return std::max<std::size_t>(64, static_cast<std::size_t>(r.rlim_cur) / 4);
  }
  std::size_t anteil() const { return std::max<std::size_t>(1, gesamt_ / std::max<std::size_t>(1, alle_pfoertner)); }

  static std::uint64_t schluessel(int fd, std::uint32_t nummer) {
    return static_cast<std::uint32_t>(fd) | (std::uint64_t{nummer} << 32);
  }

  // What has arrived on a waiting connection.
  enum class Stand : std::uint8_t { nichts, bytes, ende };
  static Stand stand(int fd) {
    char c;
    ssize_t n;
    do n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n > 0) return Stand::bytes;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Stand::nichts : Stand::ende;
  }

  // Under `m_`.
  Reihe::iterator austragen(Reihe::iterator it) {
    (void)::epoll_ctl(ep_, EPOLL_CTL_DEL, it->fd, nullptr);
    nach_fd_.erase(it->fd);
    --alle_wartenden;
    return reihe_.erase(it);
  }
  Reihe::iterator schliessen(Reihe::iterator it) {
    const int fd = it->fd;
    auto weiter = austragen(it);
    ::close(fd);
    return weiter;
  }
  // The oldest gives way; one whose bytes have arrived meanwhile is handed on instead.
  void platz_machen(std::vector<int>& weiter) {
    const auto it = reihe_.begin();
    if (stand(it->fd) == Stand::bytes) {
      weiter.push_back(it->fd);
      austragen(it);
    } else {
      schliessen(it);
    }
  }

  void laufen() {
    std::array<epoll_event, 256> ereignisse{};
    std::vector<int> weiter;
    while (true) {
      int warten_ms;
      {
        std::lock_guard l(m_);
        if (ende_) return;
        // Until the oldest's time is up; a connection that comes meanwhile has more time than that.
        const auto bis = reihe_.empty() ? Uhr::now() + frist_ : reihe_.front().seit + frist_;
        warten_ms = static_cast<int>(
            std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(bis - Uhr::now()).count(), 0, 60'000));
      }
      const int n = ::epoll_wait(ep_, ereignisse.data(), static_cast<int>(ereignisse.size()), warten_ms);
      {
        std::lock_guard l(m_);
        if (ende_) return;
        for (int i = 0; i < n; ++i) {
          const std::uint64_t k = ereignisse[static_cast<std::size_t>(i)].data.u64;
          if (k == kWecker) continue;
          const auto gefunden = nach_fd_.find(static_cast<int>(k & 0xFFFF'FFFFu));
          // Closed meanwhile (its number then went to a newer connection).
          if (gefunden == nach_fd_.end() || gefunden->second->nummer != (k >> 32)) continue;
          switch (stand(gefunden->first)) {
            case Stand::bytes:
              weiter.push_back(gefunden->first);
              austragen(gefunden->second);
              break;
            case Stand::ende: schliessen(gefunden->second); break;
            case Stand::nichts: break;
          }
        }
        const auto jetzt = Uhr::now();
        for (auto it = reihe_.begin(); it != reihe_.end() && it->seit + frist_ <= jetzt;) it = schliessen(it);
      }
      for (const int fd : weiter) weiter_(fd);
      weiter.clear();
    }
  }

  std::size_t hoechstens_;
  // The process's limit when this server began to listen.
  std::size_t gesamt_;
  std::chrono::milliseconds frist_;
  std::function<void(int)> weiter_;
  int ep_ = -1;
  int wecker_ = -1;
  std::mutex m_;
  Reihe reihe_;
  std::unordered_map<int, Reihe::iterator> nach_fd_;
  std::uint32_t nummer_ = 0;
  bool ende_ = false;
  std::thread faden_;
};

}  // namespace korbel_plattform::leitungen
