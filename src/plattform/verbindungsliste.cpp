#include "plattform/verbindungsliste.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

namespace korbel_plattform {

namespace {

bool ungelesen(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

}  // namespace

bool Verbindungsliste::anmelden(Platz& p) {
  std::lock_guard lock(sperre_);
  p.seit = ++takt_;
  if (offen_.size() >= hoechstens_) {
    // Which connection gives way first: the lowest (rank, age).
    Platz* weg = nullptr;
    std::pair<int, std::uint64_t> weg_rang{};
    for (Platz* o : offen_) {
      if (o->zustand == Zustand::Arbeit) continue;
      // Bytes waiting: its client has just sent a request on it.
      const bool wartet = ungelesen(o->fd);
      if (wartet && (ungelesen_ == Ungelesen::schuetzt || o->bedient)) continue;
      const std::pair rang{(o->bedient ? 2 : 0) + (o->zustand == Zustand::Kopf || wartet ? 1 : 0), o->seit};
      if (weg == nullptr || rang < weg_rang) {
        weg = o;
        weg_rang = rang;
      }
    }
    if (weg == nullptr) return false;
    // Its own thread still owns the socket and closes it; it sees the end of the line at once.
    ::shutdown(weg->fd, SHUT_RDWR);
    std::erase(offen_, weg);
  }
  offen_.push_back(&p);
  return true;
}

void Verbindungsliste::abmelden(Platz& p) {
  std::lock_guard lock(sperre_);
  std::erase(offen_, &p);
}

void Verbindungsliste::setzen(Platz& p, Zustand z) {
  std::lock_guard lock(sperre_);
  p.zustand = z;
  p.seit = ++takt_;
  if (z == Zustand::Arbeit) p.bedient = true;
}

void Verbindungsliste::wartende_schliessen() {
  std::lock_guard lock(sperre_);
  for (Platz* o : offen_) {
    if (o->zustand != Zustand::Arbeit) ::shutdown(o->fd, SHUT_RDWR);
  }
}

}  // namespace korbel_plattform
