// The connections a loopback server holds, bounded. When the cap is reached, a newcomer gets the place of another,
// which is shut down: first one that never sent a request (idle, then still sending its head), then one that served
// a client (idle, then sending its next head), within each the one that entered that state first. A client that
// served is likely to send its next request on it at any moment, while a local process that opens connections and
// sends nothing must never push it out. A connection whose request is being answered, or with bytes waiting to be
// read (its client has just sent a request on it), is never taken: without another, the newcomer gets no place. So
// idle or slow clients, any local process among them, cannot lock others out.
// A server whose requests carry credentials lets waiting bytes protect only connections that served a client
// (`Ungelesen::schuetzt_bediente`): it marks a connection as serving only for an authorised request, so that bytes
// anyone can send keep nothing in place. Such a connection that never served counts as sending its head from when
// its bytes are seen, or while it is new (it gives way after the idle ones, and after every connection that began its
// head before: a new client's connection lasts as long as possible when a flood churns through the places), and
// while the bytes waiting on it end a request head, it is kept: a new client's request has arrived whole and is
// decided in a moment, while a local process that sends heads a byte at a time never gets that far, however fast it
// comes back. So is a connection whose thread has taken a whole head off the socket (whether or not it has read it
// yet) and not yet set its next state. There, a
// connection that served gives way only when none that never served holds a place: a newcomer finds no place rather
// than push out a client's kept connection for heads that anyone can send whole.
// Making room costs the same however many connections are held: each state keeps its connections in the order they
// entered it, and only the next in line is looked at (waiting bytes are asked of it alone; one that is kept for
// them moves to the end of its line). A connection whose request was refused, reading what is left of it before it
// closes, gives way before all others, whatever waits on it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace korbel_plattform {

class Verbindungsliste {
 public:
  enum class Zustand : std::uint8_t { Leerlauf, Kopf, Arbeit };
  /// One connection's place; it must stay where it is from `anmelden` to `abmelden`.
  struct Platz {
    int fd = -1;
    Zustand zustand = Zustand::Leerlauf;
    bool bedient = false;     // a request of it has been answered (or is being answered)
    bool kopf_da = false;     // its thread has read a whole request head (`kopf_angekommen`), set without the lock
    bool abgewiesen = false;  // its request was refused; it only reads what is left of it before it closes
    // The list's own: whether it holds a place, and where it stands in line.
    bool gelistet = false;
    std::chrono::steady_clock::time_point an{};  // when it was taken in
    std::uint8_t reihe = 0xFF;                   // none
    Platz* vor = nullptr;
    Platz* nach = nullptr;
  };

  /// Which connections bytes waiting to be read keep from being taken.
  enum class Ungelesen : std::uint8_t { schuetzt, schuetzt_bediente };

  /// `frisch`: where only served connections are kept for waiting bytes, how long a new connection that has sent
  /// nothing yet counts as sending its head rather than as idle (its client's request may still be on its way).
  explicit Verbindungsliste(std::size_t hoechstens, Ungelesen ungelesen = Ungelesen::schuetzt,
                            std::chrono::milliseconds frisch = std::chrono::seconds(1))
      : hoechstens_(hoechstens), ungelesen_(ungelesen), frisch_(frisch) {}

  /// Takes the connection in, making room as above; false when there is none (the caller closes it).
  bool anmelden(Platz& p);
  /// Before the socket is closed: a connection that made room for another is no longer listed.
  void abmelden(Platz& p);
  /// `kopf_da`: the whole head of its next request has already arrived (`kopf_angekommen`, set with the state).
  void setzen(Platz& p, Zustand z, bool kopf_da = false);
  /// Its request was refused and it closes once the rest of it is read: it gives way before any other.
  void abweisen(Platz& p);
  /// From the connection's own thread, without waiting for the list: the whole head of its request has arrived (it is
  /// about to leave the socket for the thread's own buffer, or has), so it is decided in a moment and not taken
  /// meanwhile (until its next state). Newcomers keep the list busy in a
  /// flood; the state that follows may have to wait for it.
  static void kopf_angekommen(Platz& p);
  /// Shuts down every connection that is not being answered (a server that stops).
  void wartende_schliessen();

 private:
  // The lines of those that may give way, in the order they do: refused, never served idle, never served sending a
  // head, served idle, served sending a head. A connection being answered stands in none.
  static constexpr std::uint8_t kReihen = 5;
  static constexpr std::uint8_t kKeine = kReihen;
  struct Reihe {
    Platz* erster = nullptr;
    Platz* letzter = nullptr;
    std::size_t laenge = 0;
  };
  static std::uint8_t reihe_von(const Platz& p);
  void anstellen(Platz& p, std::uint8_t reihe);
  void austreten(Platz& p);
  Platz* wer_weicht();

  std::mutex sperre_;
  std::array<Reihe, kReihen> reihen_{};
  std::size_t anzahl_ = 0;
  std::size_t hoechstens_;
  Ungelesen ungelesen_;
  std::chrono::milliseconds frisch_;
};

}  // namespace korbel_plattform
