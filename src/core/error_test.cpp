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
      // Every wait is said in seconds, at most a day: a server's wait is read so (see wartezeit.hpp), and the text
      // holds to it for every other source too.
      {Error::rate_limited(30), "Zu viele Anfragen, frühestens in 30 s erneut", "RateLimited { retry_after_secs: 30 }",
       true},
      {Error::rate_limited(120), "Zu viele Anfragen, frühestens in 120 s erneut",
       "RateLimited { retry_after_secs: 120 }", true},
      {Error::rate_limited(86'400), "Zu viele Anfragen, frühestens in 86400 s erneut",
       "RateLimited { retry_after_secs: 86400 }", true},
      {Error::rate_limited(86'401), "Zu viele Anfragen, frühestens in 86400 s erneut",
       "RateLimited { retry_after_secs: 86401 }", true},
      {Error::rate_limited(100'000'000'000), "Zu viele Anfragen, frühestens in 86400 s erneut",
       "RateLimited { retry_after_secs: 100000000000 }", true},
      {Error::rate_limited(UINT64_MAX), "Zu viele Anfragen, frühestens in 86400 s erneut",
       "RateLimited { retry_after_secs: 18446744073709551615 }", true},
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
