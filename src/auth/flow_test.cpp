#include "auth/flow.hpp"

#include <gtest/gtest.h>

#include "basis/base64.hpp"
#include "testing/tiefe.hpp"

namespace korbel_auth::flow {

void PrintTo(const Anmeldung& a, std::ostream* os) {
  *os << "{" << a.konto << ", " << a.access_token << ", " << a.refresh_token << ", " << a.laeuft_ab_ms << "}";
}

namespace {

constexpr const char* kClient = "0a1B2c3D-4e5F-6789-abcd-EF0123456789";

std::string scope_kodiert() {
  return "offline_access+openid+profile+https%3A%2F%2Fgraph.microsoft.com%2FMail.ReadWrite+"
         "https%3A%2F%2Fgraph.microsoft.com%2FMail.ReadWrite.Shared+https%3A%2F%2Fgraph.microsoft.com%2FMail.Send+"
         "https%3A%2F%2Fgraph.microsoft.com%2FMail.Send.Shared+https%3A%2F%2Fgraph.microsoft.com%2FUser.Read+"
         "https%3A%2F%2Fgraph.microsoft.com%2FCalendars.ReadWrite+"
         "https%3A%2F%2Fgraph.microsoft.com%2FCalendars.ReadWrite.Shared+"
         "https%3A%2F%2Fgraph.microsoft.com%2FContacts.ReadWrite+"
         "https%3A%2F%2Fgraph.microsoft.com%2FContacts.ReadWrite.Shared+"
         "https%3A%2F%2Fgraph.microsoft.com%2FTasks.ReadWrite+"
         "https%3A%2F%2Fgraph.microsoft.com%2FMailboxSettings.ReadWrite+"
         "https%3A%2F%2Fgraph.microsoft.com%2FShortNotes.ReadWrite";
}

TEST(Pkce, MatchesTheTestVectorOfRfc7636AndMakesFreshPairs) {
  const auto p = pkce::Pkce::aus_verifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(p.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  const auto a = pkce::Pkce::neu();
  const auto b = pkce::Pkce::neu();
  EXPECT_EQ(a.verifier.size(), 43u);
  EXPECT_EQ(a.challenge.size(), 43u);
  EXPECT_NE(a.verifier, b.verifier);
  EXPECT_EQ(pkce::Pkce::aus_verifier(a.verifier).challenge, a.challenge);
  EXPECT_EQ(pkce::zufallstext(16).size(), 22u);
}

TEST(Registrierung, AuthorizeUrlHasItsParametersInOrderAndEitherAHintOrAPrompt) {
  const auto r = Registrierung::korbel(Mandant::organizations(), kClient);
  ASSERT_EQ(r.scopes.size(), 15u);
  const auto pkce = pkce::Pkce::aus_verifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  const std::string vorne =
      std::string("https://login.microsoftonline.com/organizations/oauth2/v2.0/authorize?client_id=") + kClient +
      "&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A49152&response_mode=query"
      "&scope=" +
      scope_kodiert() +
      "&state=s+t%2Fu&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
      "&code_challenge_method=S256";
  EXPECT_EQ(r.authorize_url(pkce, "http://localhost:49152", "s t/u", std::nullopt), vorne + "&prompt=select_account");
  EXPECT_EQ(r.authorize_url(pkce, "http://localhost:49152", "s t/u", "  Anna.Berg@Firma.DE \n"),
            vorne + "&login_hint=Anna.Berg%40Firma.DE");
  EXPECT_EQ(r.authorize_url(pkce, "http://localhost:49152", "s t/u", "anna berg@firma.de"),
            vorne + "&prompt=select_account");
}

TEST(Registrierung, EndpointsTenantsAndConsentLinks) {
  auto r = Registrierung::korbel(Mandant::fester("Contoso.onmicrosoft.com "), kClient);
  EXPECT_EQ(r.token_endpoint(), "https://login.microsoftonline.com/Contoso.onmicrosoft.com /oauth2/v2.0/token");
  r.mandant = Mandant::common();
  r.identitaetshost = "127.0.0.1:8443";
  EXPECT_EQ(r.token_endpoint(), "https://127.0.0.1:8443/common/oauth2/v2.0/token");
  EXPECT_EQ(r.admin_consent_url("firma.de", "http://localhost", "korbel-freigabe"),
            std::string("https://127.0.0.1:8443/firma.de/v2.0/adminconsent?client_id=") + kClient +
                "&scope=" + scope_kodiert() + "&redirect_uri=http%3A%2F%2Flocalhost&state=korbel-freigabe");

  EXPECT_EQ(r.mit_freigabe_ziel("   ").freigabe_ziel, "http://localhost");
  r = r.mit_freigabe_ziel("  https://firma.de/danke ");
  EXPECT_EQ(r.freigabe_ziel, "https://firma.de/danke");

  const auto fehlt = AuthError::abgelehnt("invalid_grant", "AADSTS65001: The user or administrator has not consented");
  EXPECT_TRUE(fehlt.braucht_zustimmung());
  EXPECT_EQ(r.freigabe_bei(fehlt, "Anna@Firma.DE."),
            r.admin_consent_url("firma.de", "https://firma.de/danke", "korbel-freigabe"));
  EXPECT_EQ(r.freigabe_bei(fehlt, std::nullopt), std::nullopt);
  EXPECT_EQ(r.freigabe_bei(fehlt, "keine-adresse"), std::nullopt);
  EXPECT_TRUE(AuthError::abgelehnt("x", "… AADSTS90094 …").braucht_zustimmung());
  EXPECT_EQ(r.freigabe_bei(AuthError::abgelehnt("AADSTS65001", "anders"), "anna@firma.de"), std::nullopt);
  EXPECT_EQ(r.freigabe_bei(AuthError::unlesbar("AADSTS65001"), "anna@firma.de"), std::nullopt);
}

TEST(Adressen, TenantDomainsClientIdsAndLoginHints) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> mandanten = {
      {" anna@Firma.DE.. ", "firma.de"}, {"a@b@Sub.Firma.de", "sub.firma.de"},
      {"anna@localhost", std::nullopt},  {"@firma.de", std::nullopt},
      {"anna@fürma.de", std::nullopt},   {"anna@fir_ma.de", std::nullopt},
      {"anna@ .", std::nullopt},         {"anna", std::nullopt}};
  for (const auto& [adresse, erwartet] : mandanten) EXPECT_EQ(mandant_aus_adresse(adresse), erwartet) << adresse;

  EXPECT_TRUE(ist_anwendungs_id(std::string(" ") + kClient + "\t"));
  EXPECT_FALSE(ist_anwendungs_id(std::string("{") + kClient + "}"));
  EXPECT_FALSE(ist_anwendungs_id("0a1B2c3D4-e5F-6789-abcd-EF0123456789"));
  EXPECT_FALSE(ist_anwendungs_id("0a1B2c3D-4e5F-6789-abcd-EF012345678G"));
  EXPECT_FALSE(ist_anwendungs_id(""));

  const std::vector<std::pair<std::string, std::optional<std::string>>> hinweise = {
      {" Anna.Berg@Firma.DE ", "Anna.Berg@Firma.DE"},
      {"anna\xC2\xA0"
       "berg@firma.de",
       std::nullopt},
      {"<anna>@firma.de", std::nullopt},
      {"an\"na@firma.de", std::nullopt},
      {"an\x7Fna@firma.de", std::nullopt},
      {"jürgen@firma.de", "jürgen@firma.de"},
      {"anna@firma", std::nullopt}};
  for (const auto& [adresse, erwartet] : hinweise) EXPECT_EQ(anmeldehinweis(adresse), erwartet) << adresse;
}

TEST(Texte, ExcerptsCountCharactersAndTokensAreBlackedOut) {
  std::string umlaute;
  for (int i = 0; i < 201; ++i) umlaute += "ä";
  EXPECT_EQ(kurz(umlaute, 200), umlaute.substr(0, 400) + " …");
  EXPECT_EQ(kurz(umlaute.substr(0, 400), 200), umlaute.substr(0, 400));

  EXPECT_EQ(
      schwaerzen(R"({"access_token" : "ey.J\"x", "refresh_token":"rt","id_token":"a.b.c","expires_in":"1"})"),
      R"({"access_token" : "[entfernt]", "refresh_token":"[entfernt]","id_token":"[entfernt]","expires_in":"1"})");
  EXPECT_EQ(schwaerzen("access_token=geheim&x=1 refresh_token=auch"),
            "access_token=[entfernt]&x=1 refresh_token=[entfernt]");
  EXPECT_EQ(schwaerzen(R"({"access_token":"abgeschnitt)"), R"({"access_token":"[entfernt])");
  EXPECT_EQ(schwaerzen("no access_token here"), "no access_token here");
}

std::string id_token(const std::string& claims, bool auffuellen = false) {
  namespace b = korbel_basis::base64;
  return "e30." + b::kodieren(claims, {b::Alphabet::url, auffuellen}) + ".sig";
}

TEST(TokenAntwort, ReadsAccountExpiryAndFallsBackToThePreviousSignIn) {
  const Anmeldung vorher{"alt@firma.de", "at-alt", "rt-alt", 5};
  struct Fall {
    std::string antwort;
    std::optional<Anmeldung> vorher;
    Anmeldung erwartet;
  };
  const std::vector<Fall> faelle = {
      {R"({"access_token":"at","refresh_token":"rt","expires_in":3600,"id_token":")" +
           id_token(R"({"preferred_username":"","upn":"Anna@Firma.de","email":"x@y.z"})") + R"(","foo":[1]})",
       std::nullopt,
       {"Anna@Firma.de", "at", "rt", 1'000 + 3'600'000}},
      {R"({"access_token":"at","expires_in":60})", vorher, {"alt@firma.de", "at", "rt-alt", 61'000}},
      {R"({"access_token":"at","expires_in":60,"id_token":")" + id_token(R"({"email":"neu@firma.de1"})", true) +
           R"("})",
       vorher,
       {"alt@firma.de", "at", "rt-alt", 61'000}},
      {R"({"access_token":"at","refresh_token":"rt","expires_in":1,"id_token":"kein-punkt"})",
       std::nullopt,
       {"", "at", "rt", 2'000}},
      {R"({"access_token":"at","refresh_token":"rt","expires_in":1,"id_token":")" + id_token("[1]") + R"("})",
       vorher,
       {"alt@firma.de", "at", "rt", 2'000}},
  };
  for (const auto& f : faelle) {
    auto a = anmeldung_aus_json(f.antwort, 1'000, f.vorher);
    ASSERT_TRUE(a.has_value()) << f.antwort << " " << a.error().text();
    EXPECT_EQ(*a, f.erwartet) << f.antwort;
  }

  EXPECT_EQ(anmeldung_aus_json(R"({"access_token":"at","expires_in":60})", 0, std::nullopt).error().text(),
            "Antwort des Anmeldedienstes unlesbar: Kein Aktualisierungs-Token in der Antwort. Fehlt `offline_access` "
            "in den Rechten?");
}

TEST(TokenAntwort, DeeplyNestedClaimsNameNoAccount) {
  const Anmeldung vorher{"alt@firma.de", "at-alt", "rt-alt", 5};
  for (const auto& eingabe : korbel_testing::millionenfach_verschachtelt()) {
    auto a = anmeldung_aus_json(
        R"({"access_token":"at","expires_in":60,"id_token":")" + id_token(eingabe.text) + R"("})", 0, vorher);
    ASSERT_TRUE(a.has_value()) << eingabe.name << " " << a.error().text();
    EXPECT_EQ(a->konto, "alt@firma.de") << eingabe.name;
  }
}

TEST(TokenAntwort, AnUnreadableAnswerIsQuotedWithoutItsTokens) {
  const std::string antwort = R"({"access_token":"eyJ-geheim","refresh_token":"0.AAAA-geheim","expires_in":"3600"})";
  const auto f = anmeldung_aus_json(antwort, 0, std::nullopt).error();
  EXPECT_EQ(f.art, AuthError::Art::Unlesbar);
  EXPECT_EQ(f.text().find("geheim"), std::string::npos) << f.text();
  EXPECT_NE(f.text().find(" — Antwort war: {\"access_token\":\"[entfernt]\""), std::string::npos) << f.text();
  EXPECT_TRUE(f.text().starts_with("Antwort des Anmeldedienstes unlesbar: invalid type: string \"3600\"")) << f.text();
}

TEST(AuthError, DisplayTextsAndWhatIsWorthRetrying) {
  const std::vector<std::pair<AuthError, std::string>> faelle = {
      {AuthError::unerreichbar("weg"), "Anmeldedienst nicht erreichbar: weg"},
      {AuthError::abgelehnt("invalid_grant", "abgelaufen"), "Anmeldung abgelehnt (invalid_grant): abgelaufen"},
      {AuthError::fremder_rueckruf(), "Der Rückruf gehört nicht zu dieser Anmeldung und wurde verworfen."},
      {AuthError::zeitueberschreitung(300), "Die Anmeldung wurde nicht innerhalb von 300 Sekunden abgeschlossen."},
      {AuthError::speicherfehler("x"), "Anmeldespeicher: x"},
      {AuthError::kein_mandant("anna"),
       "Aus 'anna' laesst sich kein Mandant ableiten. Bitte die vollstaendige Mailadresse angeben."},
      {AuthError::ein_ausgabe("kaputt"), "Ein-/Ausgabe: kaputt"},
  };
  for (const auto& [fehler, text] : faelle) EXPECT_EQ(fehler.text(), text);

  EXPECT_TRUE(voruebergehend(AuthError::unerreichbar("weg")));
  EXPECT_TRUE(voruebergehend(AuthError::abgelehnt("503", "<html>")));
  EXPECT_TRUE(voruebergehend(AuthError::abgelehnt("429", "")));
  EXPECT_FALSE(voruebergehend(AuthError::abgelehnt("invalid_grant", "AADSTS70000")));
  EXPECT_FALSE(voruebergehend(AuthError::abgelehnt("404", "")));
  EXPECT_FALSE(voruebergehend(AuthError::unlesbar("x")));
}

}  // namespace
}  // namespace korbel_auth::flow
