#include "ews/backend/soap.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <deque>

#include "basis/unicode.hpp"
#include "ews/ews_test_umgebung.hpp"

namespace {

using namespace korbel_ews;
using backend::Error;
using korbel_core::backend::MutationResult;
namespace e = korbel_core::error;
using transport::HttpAntwort;
using transport::TransportFehler;

const std::string adresse = "chef@firma.de";

// Answers calls from a script and keeps what was sent.
class SkriptUebergang final : public transport::Uebergang {
 public:
  std::deque<std::expected<HttpAntwort, TransportFehler>> antworten;
  std::vector<std::string> gesendet;

  bool kann_stream() const override { return true; }
  std::expected<HttpAntwort, TransportFehler> rufen(std::string umschlag) override {
    gesendet.push_back(std::move(umschlag));
    if (antworten.empty()) return std::unexpected(TransportFehler::netz("kein Skript"));
    auto a = std::move(antworten.front());
    antworten.pop_front();
    return a;
  }
  std::expected<std::unique_ptr<transport::Umschlagstrom>, TransportFehler> strom(std::string) override {
    return std::unexpected(TransportFehler::netz("kein Strom"));
  }
};

std::string soap(std::string_view koerper) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" +
         std::string(koerper) + "</s:Body></s:Envelope>";
}

std::string meldung(std::string_view name, std::string_view klasse, std::string_view code,
                    std::string_view innen = "") {
  return fmt::format(
      "<m:{0} ResponseClass=\"{1}\"><m:MessageText>Text des Servers</m:MessageText>"
      "<m:ResponseCode>{2}</m:ResponseCode>{3}</m:{0}>",
      name, klasse, code, innen);
}

xml::Baum baum(std::string_view text) { return xml::lesen(text).value(); }

TEST(Soap, EnvelopeIsExactlyTheDocumentedRequest) {
  EXPECT_EQ(backend::umschlag("<m:GetFolder/>"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
            "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><soap:Header>"
            "<t:RequestServerVersion Version=\"Exchange2010_SP2\"/></soap:Header><soap:Body><m:GetFolder/>"
            "</soap:Body></soap:Envelope>");
}

TEST(Soap, RufMapsTransportFailuresWithTheCarriedText) {
  SkriptUebergang u;
  u.antworten.push_back(std::unexpected(TransportFehler::anmeldung("Windows-Anmeldung ist hier nicht verfügbar.")));
  u.antworten.push_back(std::unexpected(TransportFehler::netz("Keine Verbindung zu ews.")));
  u.antworten.push_back(HttpAntwort{200, soap("<m:Antwort/>")});
  EXPECT_EQ(backend::ruf(u, "Ordnerliste (FindFolder)", "<m:FindFolder/>").error(),
            Error::auth("Ordnerliste (FindFolder): Windows-Anmeldung ist hier nicht verfügbar."));
  EXPECT_EQ(backend::ruf(u, "Ordnerliste (FindFolder)", "<m:FindFolder/>").error(),
            Error::network("Ordnerliste (FindFolder): Keine Verbindung zu ews."));
  auto ok = backend::ruf(u, "L", "<m:FindFolder/>");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->name(), "Envelope");
  EXPECT_EQ(u.gesendet.back(), backend::umschlag("<m:FindFolder/>"));
}

TEST(Soap, DeutenJudgesStatusAndFaults) {
  const std::string wartung =
      "Der Dienst ist gerade nicht erreichbar. Ohne SOAP-Rumpf antwortet nicht Exchange selbst, sondern die "
      "Web-Ebene davor — der EWS-Anwendungspool am Server oder ein Verteiler, der den Server gerade aus dem "
      "Verkehr nimmt. An Postfach und Anmeldung liegt es dann nicht.";
  const std::string intern = "Der Server meldet einen internen Fehler, schickt aber keinen SOAP-Fehler mit.";
  const std::string abgewiesen = "Der Server weist die Anfrage ab, schickt aber keinen SOAP-Fehler mit.";
  std::string html = "<html>\n<body>";
  for (int i = 0; i < 60; ++i) html += "Wort   Ü\t";
  html += "</body></html>";
  std::string worte = "<html> <body>Wort Ü";
  for (int i = 1; i < 60; ++i) worte += " Wort Ü";
  worte += "</body></html>";
  const std::string auszug = std::string(korbel_basis::unicode::erste_skalare(worte, 200));

  struct Fall {
    std::string name;
    std::uint16_t status;
    std::string rumpf;
    Error erwartet;
  };
  const std::vector<Fall> faelle = {
      {"kaputtes XML", 200, "kein XML", Error::protocol("L: unlesbare Antwort (kein Element im Dokument)")},
      {"401", 401, soap("<faultstring>x</faultstring>"), Error::auth("L: 401 — Der Server lehnt die Anmeldung ab.")},
      {"403", 403, "", Error::auth("L: 403 — Der Server lehnt die Anmeldung ab.")},
      {"Fault mit Verstoss und Zeile", 500,
       soap("<s:Fault><faultcode>a:ErrorSchemaValidation</faultcode><faultstring xml:lang=\"en-US\">Die Anfrage "
            "ist ungültig.</faultstring><detail><e:ResponseCode>ErrorSchemaValidation</e:ResponseCode>"
            "<e:Message>Die Anfrage ist ungültig.</e:Message><t:MessageXml><t:LineNumber>3</t:LineNumber>"
            "<t:LinePosition>17</t:LinePosition><t:Violation> Element 'x' unerwartet. </t:Violation>"
            "</t:MessageXml></detail></s:Fault>"),
       // A fault naming Exchange's code is its clear refusal, as a response code in a 200 is: no lost answer.
       Error::server(200, "L: Die Anfrage ist ungültig. — Element 'x' unerwartet.; Zeile 3, Spalte 17")},
      {"Fault nur mit Fehlercode", 500,
       soap("<s:Fault><faultcode>a:ErrorInvalidRequest</faultcode><faultstring>Nein</faultstring></s:Fault>"),
       Error::server(200, "L: Nein")},
      {"Fault mit innerem Fehler", 500,
       soap("<s:Fault><faultcode>a:ErrorInternalServerError</faultcode><faultstring>Nein</faultstring></s:Fault>"),
       Error::server(500, "L: Nein")},
      {"Fault mit allgemeinem Code", 500,
       soap("<s:Fault><faultcode>s:Server</faultcode><faultstring>Nein</faultstring></s:Fault>"),
       Error::server(500, "L: Nein")},

      {"Fault mit Werten", 500,
       soap("<s:Fault><faultstring>F</faultstring><detail><t:MessageXml><t:Value Name=\"LineNumber\">1</t:Value>"
            "<t:Value Name=\"LinePosition\">2</t:Value></t:MessageXml></detail></s:Fault>"),
       Error::server(500, "L: F — Zeile 1, Spalte 2")},
      {"Message wiederholt faultstring", 500,
       soap("<s:Fault><faultstring> Kaputt </faultstring><detail><e:Message>Kaputt</e:Message></detail></s:Fault>"),
       Error::server(500, "L:  Kaputt ")},
      {"Message ergaenzt", 500,
       soap("<s:Fault><faultstring>Kaputt</faultstring><detail><e:Message> Postfach voll </e:Message></detail>"
            "</s:Fault>"),
       Error::server(500, "L: Kaputt — Postfach voll")},
      {"nur Detail", 500, soap("<s:Fault><detail><e:Message>Nur hier</e:Message></detail></s:Fault>"),
       Error::server(500, "L:  — Nur hier")},
      {"429", 429, "Too Many Requests", Error::rate_limited(60)},
      {"503 leer", 503, " \r\n ", Error::server(503, "L: " + wartung + " Der Rumpf der Antwort war leer.")},
      {"502 HTML", 502, html, Error::server(502, "L: " + intern + " Er antwortete: " + auszug + " …")},
      {"429 HTML ohne Retry-After", 429, html, Error::rate_limited(60)},
      {"429 SOAP-Fehler", 429, soap("<s:Fault><faultstring>F</faultstring></s:Fault>"), Error::rate_limited(60)},
      {"404 kurz", 404, "Not  Found", Error::server(404, "L: " + abgewiesen + " Er antwortete: Not Found")},
      {"204", 204, "", Error::server(204, "L: " + abgewiesen + " Der Rumpf der Antwort war leer.")},
      {"302", 302, "<a>weg</a>", Error::server(302, "L: " + abgewiesen + " Er antwortete: <a>weg</a>")},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto r = backend::deuten("L", f.status, f.rumpf);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), f.erwartet) << r.error().debug();
  }
  EXPECT_EQ(backend::deuten("L", 429, html, 7).error(), Error::rate_limited(7));
  // A fault cut off on its way is no readable answer: whether the server did it stays open.
  const std::string ganz = soap(
      "<s:Fault><faultcode>a:ErrorInvalidRequest</faultcode><faultstring>Nein</faultstring>"
      "</s:Fault>");
  const auto abgeschnitten = backend::deuten("L", 500, ganz.substr(0, ganz.find("Nein")));
  ASSERT_FALSE(abgeschnitten.has_value());
  const auto* server = abgeschnitten.error().als<korbel_core::error::Server>();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->status, 500);
  auto ok = backend::deuten("L", 200, soap("<s:Fault><faultstring>nicht gesucht</faultstring></s:Fault>"));
  EXPECT_TRUE(ok.has_value());
}

TEST(Soap, StelleAusPrefersTheElementThenTheNamedValue) {
  auto d = baum(
      "<detail><Violation>  </Violation><Value Name=\"Violation\"> per Wert </Value>"
      "<Value Name=\"Leer\"> </Value><Value Name=\"Leer\">spaeter</Value><Direkt>\tja\n</Direkt></detail>");
  EXPECT_EQ(backend::stelle_aus(d, "Violation"), "per Wert");
  EXPECT_EQ(backend::stelle_aus(d, "Direkt"), "ja");
  EXPECT_EQ(backend::stelle_aus(d, "Leer"), std::nullopt);
  EXPECT_EQ(backend::stelle_aus(d, "Fehlt"), std::nullopt);
  EXPECT_EQ(backend::stelle_aus(baum("<Violation>selbst</Violation>"), "Violation"), "selbst");
}

TEST(Soap, FehlerAusMapsEveryResponseCode) {
  struct Fall {
    std::string code;
    Error erwartet;
  };
  const std::vector<Fall> faelle = {
      {"ErrorItemNotFound", Error::not_found("L: ErrorItemNotFound")},
      {"ErrorFolderNotFound", Error::not_found("L: ErrorFolderNotFound")},
      {"ErrorAccessDenied",
       Error::server(200, "L: Der Server verweigert den Zugriff auf chef@firma.de. Fehlt der Vollzugriff?")},
      {"ErrorSendAsDenied",
       Error::server(200, "L: Senden im Namen von chef@firma.de ist nicht erlaubt (das Recht 'Senden als' fehlt).")},
      {"ErrorNonExistentMailbox", Error::server(200, "L: Unter chef@firma.de kennt der Server kein Postfach.")},
      {"ErrorCalendarViewRangeTooBig",
       Error::protocol("L: Das Zeitfenster ist dem Server zu gross. Exchange löst höchstens zwei Jahre auf einmal "
                       "auf.")},
      {"ErrorMailboxStoreUnavailable", Error::server(503, "L: ErrorMailboxStoreUnavailable — Text des Servers")},
      {"ErrorInternalServerTransientError",
       Error::server(503, "L: ErrorInternalServerTransientError — Text des Servers")},
      {"ErrorQuotaExceeded", Error::server(200, "L: ErrorQuotaExceeded — Text des Servers")},
      {" ErrorItemNotFound", Error::server(200, "L:  ErrorItemNotFound — Text des Servers")},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(backend::fehler_aus(baum(meldung("M", "Error", f.code)), "L", adresse), f.erwartet) << f.code;
  }
  EXPECT_EQ(backend::fehler_aus(baum("<M ResponseClass=\"Error\"/>"), "L", adresse), Error::server(200, "L:  — "));
}

TEST(Soap, ServerBusyWaitsTheBackOffRoundedUpAtMostADay) {
  struct Fall {
    std::string werte;
    std::uint64_t sekunden;
  };
  const std::vector<Fall> faelle = {
      {"<t:Value Name=\"BackOffMilliseconds\">1</t:Value>", 1},
      {"<t:Value Name=\"BackOffMilliseconds\">1000</t:Value>", 1},
      {"<t:Value Name=\"BackOffMilliseconds\">1001</t:Value>", 2},
      {"<t:Value Name=\"BackOffMilliseconds\">0</t:Value>", 0},
      {"<t:Value Name=\"BackOffMilliseconds\">+2500</t:Value>", 3},
      // More than a day is taken as a day.
      {"<t:Value Name=\"BackOffMilliseconds\">86400000</t:Value>", 86'400},
      {"<t:Value Name=\"BackOffMilliseconds\">86400001</t:Value>", 86'400},
      {"<t:Value Name=\"BackOffMilliseconds\">999</t:Value>", 1},
      {"<t:Value Name=\"BackOffMilliseconds\">9223372036854775808</t:Value>", 86'400},
      {"<t:Value Name=\"BackOffMilliseconds\">18446744073709551615</t:Value>", 86'400},
      // A number too large to hold is still a number: the same day as every other wait beyond it (Graph's too).
      {"<t:Value Name=\"BackOffMilliseconds\">18446744073709551616</t:Value>", 86'400},
      {"<t:Value Name=\"BackOffMilliseconds\">123456789012345678901234567890</t:Value>", 86'400},
      {"<t:Value Name=\"Andere\">5000</t:Value><t:Value Name=\"BackOffMilliseconds\">5000</t:Value>", 5},
      // No number: the wait without one.
      {"", 60},
      {"<t:Value Name=\"BackOffMilliseconds\"> 5000</t:Value>", 60},
      {"<t:Value Name=\"BackOffMilliseconds\">5s</t:Value><t:Value Name=\"BackOffMilliseconds\">1</t:Value>", 60},
      {"<t:Value Name=\"BackOffMilliseconds\">-5000</t:Value>", 60},
      {"<t:Value Name=\"BackOffMilliseconds\">-123456789012345678901234567890</t:Value>", 60},
      {"<t:Value Name=\"BackOffMilliseconds\">+</t:Value>", 60},
      {"<t:Value Name=\"BackOffMilliseconds\">viel</t:Value>", 60},
      {"<t:Value Name=\"BackOffMilliseconds\"></t:Value>", 60},
  };
  for (const auto& f : faelle) {
    auto m = baum(meldung("M", "Error", "ErrorServerBusy", "<m:MessageXml>" + f.werte + "</m:MessageXml>"));
    EXPECT_EQ(backend::fehler_aus(m, "L", adresse), Error::rate_limited(f.sekunden)) << f.werte;
  }
  const auto m = baum(meldung("M", "Error", "ErrorServerBusy",
                              "<m:MessageXml><t:Value Name=\"BackOffMilliseconds\">100000000000000</t:Value>"
                              "</m:MessageXml>"));
  EXPECT_EQ(backend::fehler_aus(m, "L", adresse).text(), "Zu viele Anfragen, frühestens in 86400 s erneut");
}

TEST(Soap, ErgebnisAusAndMeldungNehmen) {
  using Failed = MutationResult::Failed;
  using Applied = MutationResult::Applied;
  struct Fall {
    std::string antwort;
    MutationResult erwartet;
  };
  const std::vector<Fall> faelle = {
      {soap(meldung("UpdateItemResponseMessage", "Success", "NoError",
                    "<m:Items><t:Message><t:ItemId Id=\"neu\"/>"
                    "</t:Message></m:Items>")),
       MutationResult{Applied{"neu"}}},
      {soap(meldung("UpdateItemResponseMessage", "Warning", "ErrorIrgendwas")), MutationResult{Applied{}}},
      {soap("<m:UpdateItemResponseMessage><t:ItemId ChangeKey=\"k\"/></m:UpdateItemResponseMessage>"),
       MutationResult{Applied{}}},
      {soap(meldung("UpdateItemResponseMessage", "Error", "ErrorMailboxStoreUnavailable")),
       MutationResult{Failed{"Der Server meldet einen Fehler (503): L: ErrorMailboxStoreUnavailable — Text des "
                             "Servers",
                             true}}},
      {soap(meldung("UpdateItemResponseMessage", "Error", "ErrorAccessDenied")),
       MutationResult{Failed{"Der Server meldet einen Fehler (200): L: Der Server verweigert den Zugriff auf "
                             "chef@firma.de. Fehlt der Vollzugriff?",
                             false}}},
      {soap(meldung("UpdateItemResponseMessage", "Error", "ErrorServerBusy")),
       MutationResult{Failed{"Zu viele Anfragen, frühestens in 60 s erneut", true}}},
      {soap(meldung("UpdateItemResponseMessage", "Error", "ErrorItemNotFound")),
       MutationResult{Failed{"Nicht gefunden: L: ErrorItemNotFound", false}}},
      {soap(meldung("AndereResponseMessage", "Success", "NoError")),
       MutationResult{Failed{"L: keine Antwortmeldung", false}}},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(backend::ergebnis_aus(baum(f.antwort), "UpdateItemResponseMessage", "L", adresse), f.erwartet)
        << f.antwort;
  }

  struct Nehmen {
    std::string klasse;
    std::string code;
    std::expected<backend::Meldungsnahme, Error> erwartet;
  };
  using N = backend::Meldungsnahme;
  const std::vector<Nehmen> nehmen = {
      {"Success", "NoError", N::nehmen},
      {"Warning", "ErrorItemNotFound", N::nehmen},
      {"Error", "ErrorItemNotFound", N::weg},
      {"Error", "ErrorItemCorrupt", N::unlesbar},
      {"Error", "ErrorMimeContentConversionFailed", N::unlesbar},
      {"Error", "ErrorInvalidIdMalformed", N::unlesbar},
      {"Error", "ErrorAccessDenied", N::unlesbar},
      {"Error", "ErrorSomethingNew", N::unlesbar},
      {"Error", "ErrorMailboxStoreUnavailable", N::spaeter},
      {"Error", "ErrorTimeoutExpired", N::spaeter},
      {"Warning", "ErrorBatchProcessingStopped", N::angehalten},
      {"Error", "ErrorBatchProcessingStopped", N::angehalten},
      {"Error", "ErrorServerBusy", std::unexpected(Error::rate_limited(60))},
      {"Error", "ErrorPasswordExpired",
       std::unexpected(Error::server(200, "L: ErrorPasswordExpired — Text des Servers"))},
  };
  for (const auto& n : nehmen) {
    EXPECT_EQ(backend::meldung_nehmen(baum(meldung("M", n.klasse, n.code)), "L", adresse), n.erwartet) << n.code;
  }
}

TEST(Soap, AendernFetchesTheFreshKeyFirst) {
  SkriptUebergang u;
  u.antworten.push_back(HttpAntwort{
      200, soap(meldung("GetItemResponseMessage", "Success", "NoError",
                        "<m:Items><t:Message><t:ItemId Id=\"a&amp;b\" ChangeKey=\"k&lt;1\"/></t:Message></m:Items>"))});
  u.antworten.push_back(HttpAntwort{200, soap(meldung("UpdateItemResponseMessage", "Success", "NoError"))});
  auto r = backend::aendern(u, adresse, "a&b", "<t:SetItemField/>");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, MutationResult{MutationResult::Applied{}});
  ASSERT_EQ(u.gesendet.size(), 2u);
  EXPECT_NE(u.gesendet[0].find("<m:GetItem><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape><m:ItemIds>"
                               "<t:ItemId Id=\"a&amp;b\"/></m:ItemIds></m:GetItem>"),
            std::string::npos);
  EXPECT_NE(u.gesendet[1].find("<m:UpdateItem ConflictResolution=\"AlwaysOverwrite\" MessageDisposition=\"SaveOnly\">"
                               "<m:ItemChanges><t:ItemChange><t:ItemId Id=\"a&amp;b\" ChangeKey=\"k&lt;1\"/>"
                               "<t:Updates><t:SetItemField/></t:Updates></t:ItemChange></m:ItemChanges>"
                               "</m:UpdateItem>"),
            std::string::npos);
}

TEST(Soap, AendernAnUnknownItemSendsNoUpdate) {
  SkriptUebergang u;
  u.antworten.push_back(HttpAntwort{200, soap(meldung("GetItemResponseMessage", "Error", "ErrorInvalidIdMalformed"))});
  auto r = backend::aendern(u, adresse, "<alt>", "<t:SetItemField/>");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (MutationResult{MutationResult::Failed{"<alt> ist beim Server nicht (mehr) bekannt.", false}}));
  EXPECT_EQ(u.gesendet.size(), 1u);

  SkriptUebergang ohne;
  ohne.antworten.push_back(HttpAntwort{200, soap("<m:Leer/>")});
  EXPECT_EQ(backend::frischer_schluessel(ohne, "x").error(),
            Error::protocol("Schluessel holen (GetItem): keine Antwortmeldung"));
  ohne.antworten.push_back(
      HttpAntwort{200, soap(meldung("GetItemResponseMessage", "Success", "NoError", "<t:ItemId Id=\"x\"/>"))});
  auto ohne_schluessel = backend::frischer_schluessel(ohne, "x");
  ASSERT_TRUE(ohne_schluessel.has_value());
  EXPECT_EQ(*ohne_schluessel, std::nullopt);
  ohne.antworten.push_back(HttpAntwort{503, ""});
  EXPECT_EQ(backend::aendern(ohne, adresse, "x", "").error().als<e::Server>()->status, 503);
}

TEST(Soap, BlaetternReturnsTheRootFolder) {
  SkriptUebergang u;
  u.antworten.push_back(HttpAntwort{
      200, soap(meldung("FindItemResponseMessage", "Success", "NoError",
                        "<m:RootFolder IndexedPagingOffset=\"50\" IncludesLastItemInRange=\"false\"><t:Items>"
                        "<t:Message/></t:Items></m:RootFolder>"))});
  u.antworten.push_back(HttpAntwort{200, soap(meldung("FindItemResponseMessage", "Success", "NoError"))});
  u.antworten.push_back(HttpAntwort{200, soap("<m:FindItemResponse/>")});
  u.antworten.push_back(HttpAntwort{200, soap(meldung("FindItemResponseMessage", "Error", "ErrorFolderNotFound"))});

  auto seite = backend::blaettern(u, adresse, "Kontakte (FindItem)", "<m:FindItem/>");
  ASSERT_TRUE(seite.has_value()) << seite.error().text();
  EXPECT_EQ(seite->name(), "RootFolder");
  EXPECT_EQ(*seite->attr("IncludesLastItemInRange"), "false");
  // The page outlives the answer it came in.
  ASSERT_NE(seite->kind("Items"), nullptr);
  ASSERT_EQ(seite->kind("Items")->kinder().size(), 1u);
  EXPECT_EQ(seite->kind("Items")->kinder()[0].name(), "Message");
  EXPECT_EQ(backend::blaettern(u, adresse, "Kontakte (FindItem)", "").error(),
            Error::protocol("Kontakte (FindItem): kein RootFolder"));
  EXPECT_EQ(backend::blaettern(u, adresse, "Kontakte (FindItem)", "").error(),
            Error::protocol("Kontakte (FindItem): keine Antwortmeldung"));
  EXPECT_EQ(backend::blaettern(u, adresse, "Kontakte (FindItem)", "").error(),
            Error::not_found("Kontakte (FindItem): ErrorFolderNotFound"));
}

}  // namespace

namespace korbel_ews::backend::test {
namespace {

// A gateway's or proxy's HTML page in place of Exchange's answer, over the real transport: 502, 503 and 504 say that
// the server was not reached, 429 asks for the pause its Retry-After names; reads and writes alike.
TEST(Soap, EinGatewayWirdNachSeinemStatusBeurteilt) {
  Umgebung u;
  const std::string seite =
      "<html><head><title>Bad Gateway</title></head><body>" + std::string(300, 'x') + "</body></html>";
  struct Fall {
    int status;
    std::optional<int> retry_after;
  };
  for (const auto& operation : {"FindFolder", "CreateItem"}) {
    for (const Fall& f : {Fall{502, {}}, Fall{503, {}}, Fall{504, {}}, Fall{429, 7}, Fall{429, {}}}) {
      SCOPED_TRACE(fmt::format("{} {}", operation, f.status));
      auto stoerung = korbel_testing::Stoerung::http_antwort(f.status, seite);
      stoerung.retry_after = f.retry_after;
      u.server.einspeisen(operation, stoerung);
      const std::string rumpf =
          std::string_view(operation) == "FindFolder"
              ? R"(<m:FindFolder Traversal="Shallow"><m:FolderShape><t:BaseShape>IdOnly</t:BaseShape></m:FolderShape>)"
                R"(<m:ParentFolderIds><t:DistinguishedFolderId Id="msgfolderroot"/></m:ParentFolderIds></m:FindFolder>)"
              : R"(<m:CreateItem MessageDisposition="SaveOnly"><m:Items><t:Message><t:Subject>E</t:Subject>)"
                R"(</t:Message></m:Items></m:CreateItem>)";
      auto r = ruf(*u.uebergang, "L", rumpf);
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().nicht_erreicht()) << r.error().debug();
      if (f.status == 429) {
        EXPECT_EQ(r.error(), Error::rate_limited(f.retry_after.value_or(60)));
      } else {
        ASSERT_TRUE(r.error().ist<e::Server>()) << r.error().debug();
        EXPECT_EQ(r.error().als<e::Server>()->status, f.status);
      }
    }
  }
}

}  // namespace
}  // namespace korbel_ews::backend::test
