#include "core/fehlerfolge.hpp"

#include <gtest/gtest.h>

namespace korbel_core::error {
namespace {

// Each failure a write meets: how the change waits, and whether it is looked for before it goes again.
TEST(Fehlerfolge, JederFehlerHatEineBedeutung) {
  struct Fall {
    Error e;
    Folge folge;
    bool verloren;
    bool nachsehen;  // after the request left
  };
  const Fall faelle[] = {
      {Error::network("Verbindung abgelehnt"), Folge::warten, true, true},
      {Network{"stockt", true}, Folge::nachsehen, true, true},
      {Error::timeout(30'000), Folge::warten, true, true},
      {Error::rate_limited(5), Folge::warten, false, false},
      // The server failed after it had the request: it may have done it.
      {Error::server(500, "Interner Fehler"), Folge::nachsehen, true, true},
      {Error::server(504, ""), Folge::warten, true, true},
      // A gateway says the server is away; it may have passed the request on all the same.
      {Error::server(502, "<html>"), Folge::warten, false, true},
      {Error::server(503, "<html>Wartung</html>"), Folge::warten, false, true},
      {Error::not_found("weg"), Folge::nachsehen, false, true},
      {Error::server(400, "ungültig"), Folge::abgewiesen, false, false},
      {Error::server(403, "verboten"), Folge::abgewiesen, false, false},
      {Error::protocol("ErrorInvalidPropertyValue"), Folge::abgewiesen, true, true},
      {Error::unsupported("nein"), Folge::abgewiesen, false, false},
      {Error::auth("abgelaufen"), Folge::anmelden, false, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.e.debug());
    EXPECT_EQ(folge(f.e), f.folge);
    EXPECT_EQ(antwort_verloren(f.e), f.verloren);
    EXPECT_EQ(vorher_nachsehen(f.e, true), f.nachsehen);
    EXPECT_FALSE(vorher_nachsehen(f.e, false)) << "nothing left, nothing to look for";
  }
}

}  // namespace
}  // namespace korbel_core::error
