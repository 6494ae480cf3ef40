#include "core/error.hpp"

#include <gtest/gtest.h>

namespace korbel_core::error {
namespace {

TEST(Error, AnzeigeDebugUndVoruebergehend) {
  struct Fall {
    Error e;
    std::string text;
    std::string debug;
    bool voruebergehend;
  };
  const std::vector<Fall> faelle = {
      {Error::network("DNS"), "Netzwerkfehler: DNS", R"(Network("DNS"))", true},
      {Error::timeout(60000), "Zeitüberschreitung nach 60000 ms", "Timeout(60000)", true},
      {Error::server(503, "Wartung"), "Der Server meldet einen Fehler (503): Wartung",
       R"(Server { status: 503, message: "Wartung" })", true},
      {Error::server(500, ""), "Der Server meldet einen Fehler (500): ", R"(Server { status: 500, message: "" })",
       true},
      {Error::server(404, "weg"), "Der Server meldet einen Fehler (404): weg",
       R"(Server { status: 404, message: "weg" })", false},
      {Error::rate_limited(0), "Zu viele Anfragen, frühestens in 0 s erneut", "RateLimited { retry_after_secs: 0 }",
       true},
      // Longer waits in the units a person counts them in, rounded up.
      {Error::rate_limited(119), "Zu viele Anfragen, frühestens in 119 s erneut",
       "RateLimited { retry_after_secs: 119 }", true},
      {Error::rate_limited(120), "Zu viele Anfragen, frühestens in 2 Minuten erneut",
       "RateLimited { retry_after_secs: 120 }", true},
      {Error::rate_limited(3'599), "Zu viele Anfragen, frühestens in 60 Minuten erneut",
       "RateLimited { retry_after_secs: 3599 }", true},
      {Error::rate_limited(7'201), "Zu viele Anfragen, frühestens in 3 Stunden erneut",
       "RateLimited { retry_after_secs: 7201 }", true},
      {Error::rate_limited(3'600'000), "Zu viele Anfragen, frühestens in 42 Tagen erneut",
       "RateLimited { retry_after_secs: 3600000 }", true},
      {Error::auth("abgelaufen"), "Anmeldung erforderlich: abgelaufen", R"(Auth("abgelaufen"))", false},
      {Error::not_found(""), "Nicht gefunden: ", R"(NotFound(""))", false},
      {Error::protocol("kaputt \"x\"\n"), "Unerwartete Antwort des Anbieters: kaputt \"x\"\n",
       R"(Protocol("kaputt \"x\"\n"))", false},
      {Error::unsupported("Nicht unterstützt: doppelt"), "Nicht unterstützt: Nicht unterstützt: doppelt",
       R"(Unsupported("Nicht unterstützt: doppelt"))", false},
      {Error::other("Genau dieser Text."), "Genau dieser Text.", R"(Other("Genau dieser Text."))", false},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(f.e.text(), f.text);
    EXPECT_EQ(f.e.debug(), f.debug);
    EXPECT_EQ(f.e.ist_voruebergehend(), f.voruebergehend) << f.debug;
  }
}

TEST(Error, VarianteBleibtErkennbar) {
  const Error e = Server{502, "Gateway"};
  ASSERT_TRUE(e.ist<Server>());
  EXPECT_EQ(e.als<Server>()->status, 502);
  EXPECT_EQ(e.als<Auth>(), nullptr);
  EXPECT_EQ(e, Error::server(502, "Gateway"));
}

}  // namespace
}  // namespace korbel_core::error
