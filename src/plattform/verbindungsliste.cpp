#include "plattform/verbindungsliste.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <string_view>

namespace korbel_plattform {

namespace {

bool ungelesen(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

// What waits to be read on a connection: nothing, some bytes, or the end of a request head (its empty line).
enum class Wartend : std::uint8_t { nichts, bytes, kopf };

Wartend wartend(int fd) {
  std::array<char, 4096> blick;
  const auto n = ::recv(fd, blick.data(), blick.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return Wartend::nichts;
  return std::string_view(blick.data(), static_cast<std::size_t>(n)).find("\n\r\n") != std::string_view::npos
             ? Wartend::kopf
             : Wartend::bytes;
}

}  // namespace

std::uint8_t Verbindungsliste::reihe_von(const Platz& p) {
  if (p.zustand == Zustand::Arbeit) return kKeine;
  if (p.abgewiesen) return 0;
  return static_cast<std::uint8_t>(1 + (p.bedient ? 2 : 0) + (p.zustand == Zustand::Kopf ? 1 : 0));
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

// The first in line that may go; each is looked at once at most. One kept for its waiting bytes has just been sent
// a request: it goes to the end of its line. Where only served ones are kept for them, one that never served goes to
// the end of those sending a head when bytes wait on it, and is kept there while they end a head: its request has
// arrived whole and is decided in a moment, while one that sends its head a byte at a time never gets that far. A new
// one that has sent nothing yet also joins those sending a head. One
// whose thread has read a whole head is kept in any line.
Verbindungsliste::Platz* Verbindungsliste::wer_weicht() {
  if (reihen_[0].erster != nullptr) return reihen_[0].erster;
  for (std::uint8_t r = 1; r < kReihen; ++r) {
    for (std::size_t n = reihen_[r].laenge; n > 0 && reihen_[r].erster != nullptr; --n) {
      Platz* o = reihen_[r].erster;
      if (std::atomic_ref<bool>(o->kopf_da).load(std::memory_order_relaxed)) {
        austreten(*o);
        anstellen(*o, r);
        continue;
      }
      if (ungelesen_ == Ungelesen::schuetzt || o->bedient) {
        if (!ungelesen(o->fd)) return o;
        austreten(*o);
        anstellen(*o, r);
        continue;
      }
      const Wartend w = wartend(o->fd);
      const bool neu = w == Wartend::nichts && r == 1 && std::chrono::steady_clock::now() - o->an < frisch_;
      if (!neu && (w == Wartend::nichts || (w == Wartend::bytes && r == 2))) return o;
      austreten(*o);
      anstellen(*o, 2);
    }
    // Where serving is earned by an authorised request, one that served never gives way while one that never did
    // holds a place: whole heads anyone can send would otherwise push a client's kept connection out. The newcomer
    // finds no place instead.
    if (r == 2 && ungelesen_ == Ungelesen::schuetzt_bediente && reihen_[1].laenge + reihen_[2].laenge > 0)
      return nullptr;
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
  p.an = std::chrono::steady_clock::now();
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

void Verbindungsliste::setzen(Platz& p, Zustand z, bool kopf_da) {
  std::lock_guard lock(sperre_);
  std::atomic_ref<bool>(p.kopf_da).store(kopf_da, std::memory_order_relaxed);
  p.zustand = z;
  if (z == Zustand::Arbeit) p.bedient = true;
  // One that gave way keeps its state for its own thread but stands in no line.
  if (!p.gelistet) return;
  austreten(p);
  anstellen(p, reihe_von(p));
}

void Verbindungsliste::abweisen(Platz& p) {
  std::lock_guard lock(sperre_);
  std::atomic_ref<bool>(p.kopf_da).store(false, std::memory_order_relaxed);
  p.zustand = Zustand::Leerlauf;
  p.abgewiesen = true;
  if (!p.gelistet) return;
  austreten(p);
  anstellen(p, reihe_von(p));
}

void Verbindungsliste::kopf_angekommen(Platz& p) {
  std::atomic_ref<bool>(p.kopf_da).store(true, std::memory_order_relaxed);
}

void Verbindungsliste::wartende_schliessen() {
  std::lock_guard lock(sperre_);
  for (const Reihe& r : reihen_) {
    for (Platz* o = r.erster; o != nullptr; o = o->nach) ::shutdown(o->fd, SHUT_RDWR);
  }
}

}  // namespace korbel_plattform
