#include "plattform/verbindungsliste.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

namespace korbel_plattform {

namespace {

// Which connection gives way first (lowest); none for one being answered.
int rang(const Verbindungsliste::Platz& p) {
  using Z = Verbindungsliste::Zustand;
  if (p.zustand == Z::Arbeit) return -1;
  return (p.bedient ? 2 : 0) + (p.zustand == Z::Kopf ? 1 : 0);
}

bool ungelesen(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

}  // namespace

bool Verbindungsliste::anmelden(Platz& p) {
  std::lock_guard lock(sperre_);
  p.seit = ++takt_;
  if (offen_.size() >= hoechstens_) {
    Platz* weg = nullptr;
    for (Platz* o : offen_) {
      const int r = rang(*o);
      if (r < 0) continue;
      if (weg != nullptr && std::pair(r, o->seit) >= std::pair(rang(*weg), weg->seit)) continue;
      if ((ungelesen_ == Ungelesen::schuetzt || o->bedient) && ungelesen(o->fd)) continue;
      weg = o;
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
