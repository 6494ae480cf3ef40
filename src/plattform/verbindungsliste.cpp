#include "plattform/verbindungsliste.hpp"

#include <sys/socket.h>

#include <algorithm>

namespace korbel_plattform {

bool Verbindungsliste::anmelden(Platz& p) {
  std::lock_guard lock(sperre_);
  p.seit = ++takt_;
  if (offen_.size() >= hoechstens_) {
    Platz* weg = nullptr;
    for (const Zustand z : {Zustand::Leerlauf, Zustand::Kopf}) {
      for (Platz* o : offen_) {
        if (o->zustand == z && (weg == nullptr || o->seit < weg->seit)) weg = o;
      }
      if (weg != nullptr) break;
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
}

void Verbindungsliste::wartende_schliessen() {
  std::lock_guard lock(sperre_);
  for (Platz* o : offen_) {
    if (o->zustand != Zustand::Arbeit) ::shutdown(o->fd, SHUT_RDWR);
  }
}

}  // namespace korbel_plattform
