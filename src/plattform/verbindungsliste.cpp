#include "plattform/verbindungsliste.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace korbel_plattform {

namespace {

bool ungelesen(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

}  // namespace

std::uint8_t Verbindungsliste::reihe_von(const Platz& p) {
  if (p.zustand == Zustand::Arbeit) return kKeine;
  return static_cast<std::uint8_t>((p.bedient ? 2 : 0) + (p.zustand == Zustand::Kopf ? 1 : 0));
}

void Verbindungsliste::anstellen(Platz& p, std::uint8_t reihe) {
  p.reihe = reihe;
  p.vor = p.nach = nullptr;
  if (reihe == kKeine) return;
  Reihe& r = reihen_[reihe];
  p.vor = r.letzter;
  (r.letzter != nullptr ? r.letzter->nach : r.erster) = &p;
  r.letzter = &p;
  ++r.laenge;
}

void Verbindungsliste::austreten(Platz& p) {
  if (p.reihe >= kReihen) return;
  Reihe& r = reihen_[p.reihe];
  (p.vor != nullptr ? p.vor->nach : r.erster) = p.nach;
  (p.nach != nullptr ? p.nach->vor : r.letzter) = p.vor;
  --r.laenge;
  p.reihe = kKeine;
  p.vor = p.nach = nullptr;
}

// The first in line that may go. One kept for its waiting bytes has just been sent a request: it goes to the end of
// its line, or, never served where only served ones are kept, to the end of those sending a head. Each is looked at
// once at most.
Verbindungsliste::Platz* Verbindungsliste::wer_weicht() {
  for (std::uint8_t r = 0; r < kReihen; ++r) {
    for (std::size_t n = reihen_[r].laenge; n > 0 && reihen_[r].erster != nullptr; --n) {
      Platz* o = reihen_[r].erster;
      const bool geschuetzt = ungelesen_ == Ungelesen::schuetzt || o->bedient;
      // Bytes waiting matter to a protected one, and to one that looks idle (its head has just come).
      if (!(geschuetzt || r == 0) || !ungelesen(o->fd)) return o;
      austreten(*o);
      anstellen(*o, geschuetzt ? r : std::uint8_t{1});
    }
  }
  return nullptr;
}

bool Verbindungsliste::anmelden(Platz& p) {
  std::lock_guard lock(sperre_);
  if (anzahl_ >= hoechstens_) {
    Platz* weg = wer_weicht();
    if (weg == nullptr) return false;
    // Its own thread still owns the socket and closes it; it sees the end of the line at once.
    ::shutdown(weg->fd, SHUT_RDWR);
    austreten(*weg);
    weg->gelistet = false;
    --anzahl_;
  }
  p.gelistet = true;
  ++anzahl_;
  anstellen(p, reihe_von(p));
  return true;
}

void Verbindungsliste::abmelden(Platz& p) {
  std::lock_guard lock(sperre_);
  if (!p.gelistet) return;
  austreten(p);
  p.gelistet = false;
  --anzahl_;
}

void Verbindungsliste::setzen(Platz& p, Zustand z) {
  std::lock_guard lock(sperre_);
  p.zustand = z;
  if (z == Zustand::Arbeit) p.bedient = true;
  // One that gave way keeps its state for its own thread but stands in no line.
  if (!p.gelistet) return;
  austreten(p);
  anstellen(p, reihe_von(p));
}

void Verbindungsliste::wartende_schliessen() {
  std::lock_guard lock(sperre_);
  for (const Reihe& r : reihen_) {
    for (Platz* o = r.erster; o != nullptr; o = o->nach) ::shutdown(o->fd, SHUT_RDWR);
  }
}

}  // namespace korbel_plattform
