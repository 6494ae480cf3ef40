#include "ews/transport.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ews/backend/soap.hpp"
#include "plattform/http_server.hpp"
#include "testing/durchreiche.hpp"
#include "testing/fake_ews.hpp"
#include "testing/zertifikat.hpp"

namespace {

using namespace korbel_ews::transport;
using namespace std::chrono_literals;
namespace http = korbel_plattform::http;
namespace hs = korbel_plattform::http_server;

const std::string zertifikat_text =
    "Dem Zertifikat des Servers wird nicht vertraut. Bei einem eigenen Exchange muss das Stammzertifikat der Firma "
    "auf diesem Rechner installiert sein.";
const std::string zeit_text = "Der Server antwortet nicht (Zeitueberschreitung).";

void warten_bis(hs::Schreiber& s, const std::atomic<bool>& frei) {
  while (!frei && s.warten(2ms)) {}
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = hs::HttpServer::starten([this](const hs::Anfrage& a) { return antworten(a); });
    ASSERT_TRUE(s.has_value()) << s.error();
    server_ = std::move(*s);
  }

  hs::Antwort antworten(const hs::Anfrage& a) {
    {
      std::lock_guard lock(sperre_);
      anfragen_.push_back(a);
    }
    hs::Antwort r;
    r.art = "text/xml; charset=utf-8";
    if (a.pfad == "/fault") {
      r.status = 500;
      r.rumpf = "<s:Envelope><s:Body><s:Fault><faultstring>kaputt \xFF</faultstring></s:Fault></s:Body></s:Envelope>";
    } else if (a.pfad == "/haengt") {
      r.strom = [this](hs::Schreiber& s) { warten_bis(s, nie_); };
    } else if (a.pfad == "/strom") {
      r.strom = [this](hs::Schreiber& s) {
        s.schreiben("<?xml version=\"1.0\"?><s:Envelope><a>\xC3");
        warten_bis(s, weiter_);
        weiter_ = false;
        s.schreiben("\xA4</a></s:Env");
        warten_bis(s, weiter_);
        s.schreiben("elope><Envelope>2</Envelope>\r\n");
      };
    } else if (a.pfad == "/tropft") {
      r.art = "application/octet-stream";  // not packed by the server, which would hold pieces back
      r.strom = [](hs::Schreiber& s) {
        while (s.schreiben(" ") && s.warten(20ms)) {}
      };
    } else if (a.pfad == "/abgeschnitten") {
      r.strom = [](hs::Schreiber& s) { s.schreiben("<s:Envelope><halb>"); };
    } else if (a.pfad == "/401") {
      r.status = 401;
    } else if (a.pfad == "/503") {
      r.status = 503;
      r.art = "text/html";
      for (int i = 0; i < 400; ++i) r.rumpf += i < 299 ? "ü" : "x";
    } else {
      r.rumpf = "<ok/>";
    }
    return r;
  }

  std::shared_ptr<HttpUebergang> uebergang(const std::string& pfad, std::string passwort = "geheim",
                                           Optionen optionen = {}) {
    return HttpUebergang::neu(server_->basis_url() + pfad, "dom\\nutzer", std::move(passwort), std::move(optionen));
  }

  std::size_t anzahl_anfragen() {
    std::lock_guard lock(sperre_);
    return anfragen_.size();
  }

  std::unique_ptr<hs::HttpServer> server_;
  std::mutex sperre_;
  std::vector<hs::Anfrage> anfragen_;
  std::atomic<bool> nie_{false};
  std::atomic<bool> weiter_{false};
};

TEST_F(TransportTest, EmptyPasswordMeansWindowsSignInAndSendsNothing) {
  auto t = uebergang("/", "");
  EXPECT_FALSE(t->kann_stream());
  EXPECT_EQ(t->rufen("<x/>").error(), TransportFehler::anmeldung("Windows-Anmeldung ist hier nicht verfügbar."));
  EXPECT_EQ(t->strom("<x/>").error(), TransportFehler::netz("Windows-Anmeldung verwendet den Ereignisabruf."));
  EXPECT_EQ(anzahl_anfragen(), 0u);
  EXPECT_TRUE(uebergang("/")->kann_stream());
}

TEST_F(TransportTest, PostsTheEnvelopeAndReturnsEveryStatus) {
  auto t = uebergang("/ok");
  auto ok = t->rufen("<soap:Envelope/>");
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->rumpf, "<ok/>");
  {
    std::lock_guard lock(sperre_);
    ASSERT_EQ(anfragen_.size(), 1u);
    const auto& a = anfragen_[0];
    EXPECT_EQ(a.methode, "POST");
    EXPECT_EQ(a.rumpf, "<soap:Envelope/>");
    EXPECT_EQ(a.kopf("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(a.kopf("User-Agent"), "Vexo Pavon");
    EXPECT_EQ(a.kopf("Authorization"), "Basic ZG9tXG51dHplcjpnZWhlaW0=");
  }
  auto fault = uebergang("/fault")->rufen("<x/>");
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(fault->status, 500);
  EXPECT_NE(fault->rumpf.find("kaputt \xEF\xBF\xBD</faultstring>"), std::string::npos);
}

TEST_F(TransportTest, RequestFailuresBecomeGermanExplanations) {
  Optionen kurz;
  kurz.frist = 100ms;
  auto zeit = uebergang("/haengt", "geheim", kurz)->rufen("<x/>");
  // Connected, the server keeps silent: a smaller request may be answered sooner.
  EXPECT_EQ(zeit.error(), TransportFehler::stockt());
  EXPECT_EQ(zeit.error().nachricht, zeit_text);
  EXPECT_TRUE(zeit.error().kleiner_erfragen());
  // Still coming when the whole limit ends it: over a slow line, a smaller request arrives in time.
  Optionen langsam;
  langsam.frist = 1'000ms;
  langsam.gesamtfrist = 1'000ms;
  auto tropft = uebergang("/tropft", "geheim", langsam)->rufen("<x/>");
  ASSERT_FALSE(tropft);
  EXPECT_EQ(tropft.error(), TransportFehler::stockt());
  EXPECT_TRUE(tropft.error().kleiner_erfragen());
  Optionen winzig;
  winzig.hoechstgroesse = 3;
  auto gross = uebergang("/", "geheim", winzig)->rufen("<x/>");
  ASSERT_FALSE(gross);
  EXPECT_EQ(gross.error(), TransportFehler::zu_gross("mehr als 3 Bytes"));
  EXPECT_EQ(gross.error().text(), "Die Antwort des Servers ist zu groß: mehr als 3 Bytes");

  const auto zert = korbel_testing::testzertifikat();
  auto tls = hs::HttpServer::starten([](const hs::Anfrage&) { return hs::Antwort{}; },
                                     {zert.zertifikat_pem, zert.schluessel_pem});
  ASSERT_TRUE(tls.has_value());
  auto fremd = HttpUebergang::neu((*tls)->basis_url() + "/EWS/Exchange.asmx", "u", "p")->rufen("<x/>");
  EXPECT_EQ(fremd.error(), TransportFehler::netz(zertifikat_text));

  const std::string zu = (*tls)->basis_url();
  (*tls)->stoppen();
  auto weg = HttpUebergang::neu(zu, "u", "p")->rufen("<x/>");
  ASSERT_FALSE(weg.has_value());
  EXPECT_EQ(weg.error().art, TransportFehler::Art::Netz);
  EXPECT_FALSE(weg.error().nachricht.empty());
  EXPECT_NE(weg.error().nachricht, zertifikat_text);
}

TEST_F(TransportTest, StreamYieldsEachEnvelopeOnceItsClosingTagArrived) {
  auto s = uebergang("/strom")->strom("<x/>");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  std::vector<std::string> umschlaege;
  for (;;) {
    auto stueck = (*s)->naechster(20ms);
    ASSERT_TRUE(stueck.has_value()) << stueck.error().text();
    if (stueck->art == Stromstueck::Art::Ende) break;
    if (stueck->art == Stromstueck::Art::Stille) {
      weiter_ = true;  // the server holds the next piece back until the reader has waited in vain
      continue;
    }
    umschlaege.push_back(stueck->umschlag);
  }
  const std::vector<std::string> erwartet = {"<?xml version=\"1.0\"?><s:Envelope><a>ä</a></s:Envelope>",
                                             "<Envelope>2</Envelope>"};
  EXPECT_EQ(umschlaege, erwartet);
  EXPECT_EQ((*s)->naechster(1ms)->art, Stromstueck::Art::Ende);
}

TEST_F(TransportTest, StreamFailures) {
  EXPECT_EQ(uebergang("/401")->strom("<x/>").error(),
            TransportFehler::anmeldung("Der Server hat die Anmeldung abgelehnt (401)."));

  std::string seite;
  for (int i = 0; i < 299; ++i) seite += "ü";
  EXPECT_EQ(uebergang("/503")->strom("<x/>").error(), TransportFehler::netz("Lauschen: HTTP 503. " + seite + "x"));

  auto halb = uebergang("/abgeschnitten")->strom("<x/>");
  ASSERT_TRUE(halb.has_value());
  std::optional<TransportFehler> fehler;
  for (int i = 0; i < 1000 && !fehler; ++i) {
    auto stueck = (*halb)->naechster(5s);
    if (!stueck)
      fehler = stueck.error();
    else
      ASSERT_NE(stueck->art, Stromstueck::Art::Ende);
  }
  EXPECT_EQ(fehler, TransportFehler::netz("Die Verbindung endete mitten in einer Nachricht des Servers."));
  EXPECT_EQ((*halb)->naechster(1ms)->art, Stromstueck::Art::Ende);
}

// Keeps the requests it is given and answers none.
class MerkClient final : public http::HttpClient {
 public:
  std::vector<http::Anfrage> anfragen;
  std::expected<http::Antwort, http::Fehler> senden(const http::Anfrage& a) override {
    anfragen.push_back(a);
    return std::unexpected(http::Fehler{http::Fehlerart::Verbindung, "weg", ""});
  }
  std::expected<std::unique_ptr<http::Antwortstrom>, http::Fehler> oeffnen(const http::Anfrage& a) override {
    anfragen.push_back(a);
    return std::unexpected(http::Fehler{http::Fehlerart::Verbindung, "weg", ""});
  }
};

TEST(TransportFristen, CallsAreBoundedAndAStreamOnlyBySilence) {
  auto client = std::make_shared<MerkClient>();
  Optionen o;
  o.client = client;
  o.frist = 1234ms;
  auto t = HttpUebergang::neu("https://ews.example/EWS/Exchange.asmx", "u", "p", o);
  ASSERT_FALSE(t->rufen("<x/>").has_value());
  ASSERT_FALSE(t->strom("<x/>").has_value());
  ASSERT_EQ(client->anfragen.size(), 2u);
  // A call: by its silence, and by a generous bound on the whole.
  EXPECT_EQ(client->anfragen[0].stillstandsfrist, 1234ms);
  EXPECT_EQ(client->anfragen[0].gesamtfrist, 30min);
  // A stream stays open for minutes, but a server that never answers (not even its headers) must not hold it
  // for good; the listener's own two-minute silence limit comes first.
  const auto& strom = client->anfragen[1];
  EXPECT_EQ(strom.gesamtfrist, std::nullopt);
  ASSERT_TRUE(strom.stillstandsfrist.has_value());
  EXPECT_GT(*strom.stillstandsfrist, 120s);
}

// An answer over a slow line keeps coming in small pieces for longer than any single stall may last, and arrives
// whole: the limit of a call measures silence, not the whole.
TEST(TransportFristen, ASlowLineBringsItsAnswerAfterAll) {
  const std::string umschlag = "<s:Envelope>" + std::string(20'000, 'x') + "</s:Envelope>";
  auto server = hs::HttpServer::starten([&](const hs::Anfrage&) {
    hs::Antwort r;
    r.art = "application/octet-stream";  // not packed by the server, which would hold pieces back
    r.strom = [&](hs::Schreiber& w) {
      // Some 2 seconds in 100 pieces.
      for (std::size_t i = 0; i < umschlag.size(); i += 200) {
        if (!w.schreiben(std::string_view(umschlag).substr(i, 200)) || !w.warten(20ms)) return;
      }
    };
    return r;
  });
  ASSERT_TRUE(server) << server.error();
  Optionen o;
  o.frist = 1'500ms;
  auto t = HttpUebergang::neu((*server)->basis_url() + "/EWS/Exchange.asmx", "u", "p", o);
  auto r = t->rufen("<x/>");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->rumpf == umschlag);
}

TEST(TransportFehlerText, DisplaysTheSentenceAroundTheCarriedText) {
  EXPECT_EQ(TransportFehler::netz("weg").text(), "Der Server ist nicht erreichbar: weg");
  EXPECT_EQ(TransportFehler::anmeldung("nein").text(), "Keine gueltige Anmeldung: nein");
}

TEST(Verstaendlich, CertificateBeforeTimeOutBeforeTheClientsText) {
  struct Fall {
    http::Fehler fehler;
    std::string erwartet;
  };
  const std::vector<Fall> faelle = {
      {{http::Fehlerart::Zertifikat, "Zertifikat", "SSL certificate problem"}, zertifikat_text},
      {{http::Fehlerart::Tls, "TLS", "unable to get local issuer Certificate"}, zertifikat_text},
      {{http::Fehlerart::Zeitueberschreitung, "Zeit", "Operation timed out"}, zeit_text},
      {{http::Fehlerart::Verbindung, "Keine Verbindung zu ews.example.", "Connection refused"},
       "Keine Verbindung zu ews.example."},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(verstaendlich(f.fehler), TransportFehler::netz(f.erwartet));
  }
}

TEST(Adressen, NormalisingAnEnteredServerAddress) {
  const std::string klartext =
      "Ohne Verschluesselung geht es nicht: Die Anmeldung wuerde im Klartext uebertragen. Bitte eine https-Adresse "
      "angeben.";
  struct Fall {
    std::string eingabe;
    std::expected<std::string, std::string> erwartet;
  };
  const std::vector<Fall> faelle = {
      {"  mail.firma.de/ \n", "https://mail.firma.de/EWS/Exchange.asmx"},
      {"https://mail.firma.de", "https://mail.firma.de/EWS/Exchange.asmx"},
      {"https://mail.firma.de/ews/exchange.ASMX", "https://mail.firma.de/ews/exchange.ASMX"},
      {"mail.firma.de:8443", "https://mail.firma.de:8443/EWS/Exchange.asmx"},
      {"HTTPS://mail.firma.de", "https://HTTPS://mail.firma.de"},
      {"http://mail.firma.de", std::unexpected(klartext)},
      {"///", std::unexpected(std::string("Es fehlt die Serveradresse."))},
      {"   ", std::unexpected(std::string("Es fehlt die Serveradresse."))},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(adresse_normalisieren(f.eingabe), f.erwartet) << f.eingabe;
  }
}

TEST(Adressen, EndpointFromTheHostOfAnAddress) {
  struct Fall {
    std::string eingabe;
    std::expected<std::string, std::string> erwartet;
  };
  const std::vector<Fall> faelle = {
      {" https://mail.firma.de:8443/owa/irgendwo ", "https://mail.firma.de:8443/EWS/Exchange.asmx"},
      {"https://mail.firma.de", "https://mail.firma.de/EWS/Exchange.asmx"},
      {"https:///pfad", std::unexpected(std::string("Es fehlt der Servername."))},
      {" http://mail.firma.de ", std::unexpected(std::string("Keine https-Adresse: http://mail.firma.de"))},
      {"mail.firma.de", std::unexpected(std::string("Keine https-Adresse: mail.firma.de"))},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(endpunkt_vom_wirt(f.eingabe), f.erwartet) << f.eingabe;
  }
}

TEST(UmschlagAbtrennen, CutsAtTheFirstClosingEnvelopeTagWithAnyPrefix) {
  struct Fall {
    std::string puffer;
    std::optional<std::string> umschlag;
    std::string rest;
  };
  const std::vector<Fall> faelle = {
      {"<?xml?>\n<s:Envelope><b/></s:Envelope><s:Envelope>", "<?xml?>\n<s:Envelope><b/></s:Envelope>", "<s:Envelope>"},
      {"<Envelope>x</Envelope>", "<Envelope>x</Envelope>", ""},
      {"<soap-env:Envelope></soap-env:Envelope>  ", "<soap-env:Envelope></soap-env:Envelope>", "  "},
      {"<s:Envelope><a>Envelope></a>", std::nullopt, "<s:Envelope><a>Envelope></a>"},
      {"<s:Envelope></s:Env", std::nullopt, "<s:Envelope></s:Env"},
      {"Envelope></Envelope>", "Envelope></Envelope>", ""},
      {"", std::nullopt, ""},
  };
  for (const auto& f : faelle) {
    std::string puffer = f.puffer;
    EXPECT_EQ(umschlag_abtrennen(puffer), f.umschlag) << f.puffer;
    EXPECT_EQ(puffer, f.rest);
  }
}

}  // namespace

namespace {

// The cut of `antwort` fed in pieces of `stueck` bytes (0: whole).
std::string gekuerzt(const std::string& antwort, std::size_t zeichen, std::size_t stueck = 0) {
  Textkuerzer k(Textgrenze{"Body", zeichen});
  if (stueck == 0) {
    k.nehmen(antwort);
  } else {
    for (std::size_t i = 0; i < antwort.size(); i += stueck) k.nehmen(std::string_view(antwort).substr(i, stueck));
  }
  return std::move(k).ergebnis();
}

std::string im_umschlag(const std::string& innen) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"urn:s\"><s:Header/><s:Body><m:R>" + innen +
         "</m:R></s:Body></s:Envelope>";
}

std::string zaehler(std::size_t behalten, std::size_t gesamt) {
  return fmt::format(" gekuerzt_behalten=\"{:020}\" gekuerzt_gesamt=\"{:020}\"", behalten, gesamt);
}

}  // namespace

// The texts of the elements named are cut after so many characters as the answer streams in, at a whole character
// (a multi-byte one, a character reference), however the pieces fall; the start tag says what was kept of how
// much. The SOAP body itself, attribute values, comments and other elements pass whole.
TEST(Textkuerzer, CutsTheNamedTextsAtWholeCharacters) {
  struct Fall {
    const char* name;
    std::string innen;
    std::string erwartet;
  };
  const std::vector<Fall> faelle = {
      {"kurz", "<t:Body BodyType=\"Text\">abc</t:Body>", "<t:Body BodyType=\"Text\">abc</t:Body>"},
      {"lang", "<t:Body BodyType=\"Text\">abcdefg</t:Body>",
       "<t:Body BodyType=\"Text\"" + zaehler(4, 7) + ">abcd</t:Body>"},
      {"Umlaute", "<t:Body>äöüßx</t:Body>", "<t:Body" + zaehler(4, 5) + ">äöüß</t:Body>"},
      {"Verweise", "<t:Body>a&lt;b&amp;&#228;z</t:Body>", "<t:Body" + zaehler(4, 6) + ">a&lt;b&amp;</t:Body>"},
      {"zwei, jeder für sich", "<t:Body>abcdef</t:Body><x>lang und länger</x><t:Body>ab</t:Body><t:Body>abcde</t:Body>",
       "<t:Body" + zaehler(4, 6) + ">abcd</t:Body><x>lang und länger</x><t:Body>ab</t:Body><t:Body" + zaehler(4, 5) +
           ">abcd</t:Body>"},
      {"Attribute und Kommentare", "<t:Body a=\"x>y<t:Body>\"><!-- <t:Body> -->abcdef</t:Body>",
       "<t:Body a=\"x>y<t:Body>\"" + zaehler(4, 6) + "><!-- <t:Body> -->abcd</t:Body>"},
      {"leer", "<t:Body/><t:Body></t:Body>", "<t:Body/><t:Body></t:Body>"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    for (const std::size_t stueck : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      EXPECT_EQ(gekuerzt(im_umschlag(f.innen), 4, stueck), im_umschlag(f.erwartet)) << stueck;
    }
  }
  // The SOAP body is no element named inside it.
  const std::string soap = "<s:Envelope><s:Body>abcdefgh</s:Body></s:Envelope>";
  EXPECT_EQ(gekuerzt(soap, 4), soap);
}

namespace {

// One request of the table below: the body of its envelope; `id` stands for an item of the mailbox.
struct Schreibfall {
  std::string operation;
  std::string rumpf;
  bool liest = false;
};

std::string mit_id(std::string rumpf, const std::string& id) {
  for (auto pos = rumpf.find("{id}"); pos != std::string::npos; pos = rumpf.find("{id}")) rumpf.replace(pos, 4, id);
  return rumpf;
}

}  // namespace

TEST(TransportOperation, TheFirstElementOfTheBodyNamesIt) {
  EXPECT_EQ(operation_von(korbel_ews::backend::umschlag("<m:GetItem><m:ItemShape/></m:GetItem>")), "GetItem");
  EXPECT_EQ(operation_von("<s:Envelope><s:Header><Body/></s:Header><s:Body Id=\"x\">\n <CreateItem/></s:Body>"),
            "CreateItem");
  EXPECT_EQ(operation_von("<Envelope><Body><m:SendItem/></Body></Envelope>"), "SendItem");
  EXPECT_EQ(operation_von("<Envelope><NotBody><m:FindItem/></NotBody><Bodyguard/></Envelope>"), "");
  EXPECT_EQ(operation_von("<soap:Envelope><soap:Body/></soap:Envelope>"), "");
  EXPECT_EQ(operation_von(""), "");
  EXPECT_TRUE(liest_nur("FindItem"));
  EXPECT_TRUE(liest_nur("GetUserOofSettingsRequest"));
  for (const char* schreibt : {"CreateItem", "UpdateItem", "DeleteItem", "SendItem", "MoveItem", "CopyItem",
                               "SetUserOofSettingsRequest", "UpdateInboxRules", "Subscribe", "", "Unbekannt"}) {
    EXPECT_FALSE(liest_nur(schreibt)) << schreibt;
  }
}

// Behind a gateway that passes a request on, drops the answer and closes the kept-alive connection: a request that
// changes something reached Exchange once and its caller learns that the answer was lost; one that only reads is
// sent again and answered.
TEST(TransportVerloreneAntwort, EinSchreibenErreichtDenServerEinmalEinLesenDarfNochmal) {
  korbel_testing::FakeEws::Optionen o;
  o.anfragen_je_verbindung = 100;
  korbel_testing::FakeEws server(o);
  korbel_testing::Durchreiche gateway({.ziel_port = static_cast<std::uint16_t>(server.port())});
  auto t = HttpUebergang::neu(gateway.umleiten(server.url()), o.benutzer, o.passwort);

  const std::vector<Schreibfall> faelle = {
      {"CreateItem", R"(<m:CreateItem MessageDisposition="SaveOnly"><m:Items><t:Message><t:Subject>Entwurf</t:Subject>)"
                     R"(</t:Message></m:Items></m:CreateItem>)"},
      {"CreateItem",
       R"(<m:CreateItem MessageDisposition="SendAndSaveCopy"><m:Items><t:Message><t:Subject>Post</t:Subject>)"
       R"(<t:ToRecipients><t:Mailbox><t:EmailAddress>a@example.org</t:EmailAddress></t:Mailbox></t:ToRecipients>)"
       R"(</t:Message></m:Items></m:CreateItem>)"},
      {"UpdateItem",
       R"(<m:UpdateItem ConflictResolution="AlwaysOverwrite" MessageDisposition="SaveOnly"><m:ItemChanges>)"
       R"(<t:ItemChange><t:ItemId Id="{id}"/><t:Updates><t:SetItemField><t:FieldURI FieldURI="message:IsRead"/>)"
       R"(<t:Message><t:IsRead>true</t:IsRead></t:Message></t:SetItemField></t:Updates></t:ItemChange>)"
       R"(</m:ItemChanges></m:UpdateItem>)"},
      {"DeleteItem",
       R"(<m:DeleteItem DeleteType="MoveToDeletedItems"><m:ItemIds><t:ItemId Id="{id}"/></m:ItemIds></m:DeleteItem>)"},
      {"SendItem", R"(<m:SendItem SaveItemToFolder="true"><m:ItemIds><t:ItemId Id="{id}"/></m:ItemIds></m:SendItem>)"},
      {"MoveItem", R"(<m:MoveItem><m:ToFolderId><t:DistinguishedFolderId Id="deleteditems"/></m:ToFolderId>)"
                   R"(<m:ItemIds><t:ItemId Id="{id}"/></m:ItemIds></m:MoveItem>)"},
      {"CreateItem", R"(<m:CreateItem MessageDisposition="SendAndSaveCopy"><m:Items><t:AcceptItem>)"
                     R"(<t:ReferenceItemId Id="{id}"/></t:AcceptItem></m:Items></m:CreateItem>)"},
      {"FindItem",
       R"(<m:FindItem Traversal="Shallow"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>)"
       R"(<m:ParentFolderIds><t:DistinguishedFolderId Id="inbox"/></m:ParentFolderIds></m:FindItem>)",
       true},
      {"GetItem",
       R"(<m:GetItem><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>)"
       R"(<m:ItemIds><t:ItemId Id="{id}"/></m:ItemIds></m:GetItem>)",
       true},
  };
  const std::string ordner_auf = korbel_ews::backend::umschlag(
      R"(<m:GetFolder><m:FolderShape><t:BaseShape>IdOnly</t:BaseShape></m:FolderShape>)"
      R"(<m:FolderIds><t:DistinguishedFolderId Id="inbox"/></m:FolderIds></m:GetFolder>)");
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.rumpf);
    korbel_testing::FakeNachricht n;
    n.betreff = "Vorhanden";
    const std::string id = server.nachricht_ablegen(server.ordner_id("drafts"), n);
    // The connection the request goes over is one an answered request left open.
    auto auf = t->rufen(ordner_auf);
    ASSERT_TRUE(auf.has_value()) << auf.error().text();
    ASSERT_EQ(auf->status, 200);
    const std::size_t vorher = server.anfragen(f.operation).size();
    const int verworfen = gateway.verworfen();
    gateway.antworten_verwerfen(1);

    auto r = t->rufen(korbel_ews::backend::umschlag(mit_id(f.rumpf, id)));
    EXPECT_EQ(gateway.verworfen(), verworfen + 1);
    gateway.antworten_verwerfen(0);
    if (f.liest) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(server.anfragen(f.operation).size(), vorher + 2);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), TransportFehler::netz("Die Verbindung zu 127.0.0.1 brach ab, bevor eine Antwort kam."));
    EXPECT_EQ(server.anfragen(f.operation).size(), vorher + 1);
  }
  // This program sends with CreateItem; the fake does not carry SendItem out, though it takes it in.
  EXPECT_EQ(server.verstoesse(), std::vector<std::string>{"SendItem: bildet der Fake nicht nach"});
}
