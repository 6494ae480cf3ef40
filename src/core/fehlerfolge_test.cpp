#include "core/fehlerfolge.hpp"

#include <gtest/gtest.h>

namespace korbel_core::error {
namespace {

// Each failure a write meets: how the change waits, whether it is looked for before it goes again, whether it spends
// an attempt, whether the server itself answered, whether a failed look for an earlier copy is final, and whether the
// account's other changes wait as well.
TEST(Fehlerfolge, JederFehlerHatEineBedeutung) {
  struct Fall {
    Error e;
    Folge folge;
    bool verloren;
    bool nachsehen;  // after the request left
    bool zaehlt;
    bool beantwortet;
    bool suche_endgueltig;
    bool server_fern;
  };
  const Fall faelle[] = {
      {Error::network("Verbindung abgelehnt"), Folge::warten, true, true, false, false, false, true},
      // The server took the request and fell silent: it may do so every time, so it costs an attempt.
      {Network{"stockt", true}, Folge::nachsehen, true, true, true, false, false, false},
      {Error::timeout(30'000), Folge::warten, true, true, false, false, false, false},
      {Error::rate_limited(5), Folge::warten, false, false, false, false, false, true},
      // The server failed after it had the request: it may have done it.
      {Error::server(500, "Interner Fehler"), Folge::nachsehen, true, true, true, true, false, false},
      {Error::server(504, ""), Folge::warten, true, true, false, false, false, false},
      // A gateway says the server is away; it may have passed the request on all the same.
      {Error::server(502, "<html>"), Folge::warten, false, true, false, false, false, true},
      {Error::server(503, "<html>Wartung</html>"), Folge::warten, false, true, false, false, false, true},
      {Error::not_found("weg"), Folge::nachsehen, false, true, true, true, true, false},
      {Error::server(400, "ungültig"), Folge::abgewiesen, false, false, true, true, true, false},
      {Error::server(403, "verboten"), Folge::abgewiesen, false, false, true, true, true, false},
      {Error::protocol("ErrorInvalidPropertyValue"), Folge::abgewiesen, true, true, true, false, false, false},
      {Error::unsupported("nein"), Folge::abgewiesen, false, false, true, true, true, false},
      {Error::other("kaputt"), Folge::abgewiesen, true, true, true, false, false, false},
      {Error::auth("abgelaufen"), Folge::anmelden, false, false, false, true, false, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.e.debug());
    EXPECT_EQ(folge(f.e), f.folge);
    EXPECT_EQ(antwort_verloren(f.e), f.verloren);
    EXPECT_EQ(vorher_nachsehen(f.e, true), f.nachsehen);
    EXPECT_FALSE(vorher_nachsehen(f.e, false)) << "nothing left, nothing to look for";
    EXPECT_EQ(versuch_zaehlt(f.e), f.zaehlt);
    EXPECT_EQ(beantwortet(f.e), f.beantwortet);
    EXPECT_EQ(suche_endgueltig(f.e), f.suche_endgueltig);
    EXPECT_EQ(server_fern(f.e), f.server_fern);
  }
  EXPECT_FALSE(versuche_aus(versuche_grenze - 1));
  EXPECT_TRUE(versuche_aus(versuche_grenze));
}

}  // namespace
}  // namespace korbel_core::error
