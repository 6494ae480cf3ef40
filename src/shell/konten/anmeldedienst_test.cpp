#include "shell/konten/anmeldedienst.hpp"

#include <gtest/gtest.h>

#include "plattform/schluesselbund.hpp"

namespace korbel {
namespace {

// Failures that end a token request before any network request.
TEST(Tokenquelle, ScheitertOhneAnwendungsIdOderAnmeldung) {
  struct Fall {
    std::string client_id;
    std::string text;
  };
  for (const auto& f : std::vector<Fall>{
           {"", "KORBEL_MS_CLIENT_ID ist nicht gesetzt. Ohne Anwendungs-ID kann Vexo Pavon kein Postfach abrufen."},
           {"1111-2222",
            "KORBEL_MS_CLIENT_ID ist nicht gesetzt. Ohne Anwendungs-ID kann Vexo Pavon kein Postfach abrufen."},
           {"11112222-bbbb-3333-cccc-4444dddd5555",
            "Für a@b.de liegt keine Anmeldung vor. Bitte das Postfach neu verbinden."},
       }) {
    auto schluesselbund = std::make_shared<korbel_plattform::schluesselbund::Speicherschluesselbund>();
    auto dienst =
        std::make_shared<const Anmeldedienst>(korbel_auth::flow::Registrierung::korbel({}, f.client_id),
                                              std::make_shared<korbel_auth::speicher::Anmeldespeicher>(schluesselbund));
    auto token = Tokenquelle::neu(dienst, "a@b.de")->token();
    ASSERT_FALSE(token) << f.client_id;
    EXPECT_EQ(token.error(), korbel_graph::transport::TransportFehler::anmeldung(f.text)) << f.client_id;
  }
}

TEST(Registrierung, AusDerUmgebung) {
  struct Fall {
    const char* mandant;
    korbel_auth::flow::Mandant erwartet;
  };
  for (const auto& f : std::vector<Fall>{
           {nullptr, korbel_auth::flow::Mandant::organizations()},
           {"   ", korbel_auth::flow::Mandant::organizations()},
           {"common", korbel_auth::flow::Mandant::common()},
           {"Common", korbel_auth::flow::Mandant::fester("Common")},
           {" common", korbel_auth::flow::Mandant::fester(" common")},
       }) {
    if (f.mandant) {
      ::setenv("KORBEL_MS_MANDANT", f.mandant, 1);
    } else {
      ::unsetenv("KORBEL_MS_MANDANT");
    }
    EXPECT_EQ(registrierung_aus_umgebung().mandant, f.erwartet) << (f.mandant ? f.mandant : "(ungesetzt)");
  }
  ::unsetenv("KORBEL_MS_MANDANT");
  ::setenv("KORBEL_MS_CLIENT_ID", "  ", 1);
  EXPECT_EQ(registrierung_aus_umgebung().client_id, eingebaute_client_id);
  ::setenv("KORBEL_MS_CLIENT_ID", " 11112222-bbbb-3333-cccc-4444dddd5555 ", 1);
  EXPECT_EQ(registrierung_aus_umgebung().client_id, " 11112222-bbbb-3333-cccc-4444dddd5555 ");
  ::unsetenv("KORBEL_MS_CLIENT_ID");
}

}  // namespace
}  // namespace korbel
