#pragma once
// What a failed write means for a change that waits on this computer to be sent again. The outbox and the kept
// edits, answers and deletes decide by these alike, so that a rule mended for one holds for the other.
#include <cstdint>

#include "core/error.hpp"

namespace korbel_core::error {

enum class Folge {
  warten,      // the server was not reached or asked for a pause: it judged nothing; send when it answers, and
               // spend no attempt
  nachsehen,   // the server took the request and gave no usable answer, or said "not found", which may pass: try
               // again, looking first whether it holds the change already
  abgewiesen,  // the server judged the change and said no: it waits for its user
  anmelden,    // the sign-in lapsed: it waits for signing in to work again
};

// The answer lost: a write that failed so may still have been carried out by the server. No usable answer came
// (Network, Timeout, Protocol, Other), or the server or a gateway in front of it failed after the request arrived
// (500, 504 and the other 5xx but 502 and 503, with which a gateway says the server is away).
bool antwort_verloren(const Error& e) noexcept;

// Whether a write that failed so must not be sent again before the server was asked whether it holds it: the answer
// was lost, or a gateway that answered for the server (502, 503) may have passed the request on before it gave up.
// `abgesandt`: the request may have left (false when it failed before, e.g. in a look before it).
bool vorher_nachsehen(const Error& e, bool abgesandt) noexcept;

// How a change that failed so waits.
Folge folge(const Error& e) noexcept;

// The attempts a waiting change gets: once the server answered that many tries with a failure that may pass, the
// change waits for its user ("Erneut versuchen" or "Verwerfen") instead of going out at every synchronisation for
// ever. Its user's word starts the count anew.
inline constexpr std::uint32_t versuche_grenze = 5;

// Whether a try that failed so spends one of the change's attempts: the server took the request and answered with a
// failure, or fell silent after taking it. A server that was not reached or asked to wait judged nothing, and a
// lapsed sign-in waits for signing in to work again: they spend none.
bool versuch_zaehlt(const Error& e) noexcept;

// Whether a change that spent `versuche` attempts waits for its user.
constexpr bool versuche_aus(std::uint32_t versuche) noexcept { return versuche >= versuche_grenze; }

// An answer of the server itself, not of a gateway in its place nor a failure on the way: it carried the request
// out or refused it.
bool beantwortet(const Error& e) noexcept;

// Whether the failed look for the copy of an earlier attempt (did a mail or draft reach the server already?) is
// final, so that the change must wait for its user's word: only when the server answered the look and refused it.
// A look that met no server, a lapsed sign-in, an answer that could not be read or an error of the server may clear
// and is simply made again. "Not found" (the folder looked in or the search is gone) is final: looking again would
// find nothing either, and the change would wait on with nobody told.
bool suche_endgueltig(const Error& e) noexcept;

// Whether a failure says the server could not be reached at all or asked to wait (no connection, a gateway's word
// that it is away (502, 503), a wait asked for), rather than something about this one request: the account's other
// waiting changes need not be tried now either, and they are tried again as soon as it answers. A stall, a time-out,
// or a gateway that gave up waiting (504) may concern this request alone.
bool server_fern(const Error& e) noexcept;

}  // namespace korbel_core::error
