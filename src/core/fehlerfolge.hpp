#pragma once
// What a failed write means for a change that waits on this computer to be sent again. The outbox and the kept
// edits, answers and deletes decide by these alike, so that a rule mended for one holds for the other.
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

}  // namespace korbel_core::error
