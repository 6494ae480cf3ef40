#include "testing/fake_ews.hpp"

#include "testing/fake_ews_mime.hpp"
#include "testing/fake_ews_xml.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace korbel_testing {
namespace {

namespace x = ews_xml;

constexpr const char* ews_pfad = "/EWS/Exchange.asmx";

std::string umschlag(std::string_view rumpf) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><soap:Header>"
         "<t:RequestServerVersion Version=\"Exchange2010_SP2\"/></soap:Header><soap:Body>" +
         std::string(rumpf) + "</soap:Body></soap:Envelope>";
}

void sammeln(xmlNode* k, std::string_view name, std::vector<xmlNode*>& aus) {
  for (; k != nullptr; k = k->next) {
    if (k->type != XML_ELEMENT_NODE) continue;
    if (x::name(k) == name) aus.push_back(k);
    sammeln(k->children, name, aus);
  }
}

struct Antwort {
  int status = -1;  // -1: no HTTP answer at all
  std::string body;
  std::optional<x::Dokument> doc;

  std::vector<xmlNode*> alle(std::string_view name) const {
    std::vector<xmlNode*> aus;
    if (doc && doc->ok()) sammeln(doc->wurzel(), name, aus);
    return aus;
  }
  xmlNode* erster(std::string_view name) const {
    const auto a = alle(name);
    return a.empty() ? nullptr : a.front();
  }
  std::string text(std::string_view name) const { return x::text(erster(name)); }
  std::vector<std::string> codes() const {
    std::vector<std::string> aus;
    for (xmlNode* c : alle("ResponseCode")) aus.push_back(x::text(c));
    return aus;
  }
  std::vector<std::string> ids(std::string_view element = "ItemId") const {
    std::vector<std::string> aus;
    for (xmlNode* c : alle(element)) aus.push_back(x::attr(c, "Id").value_or(""));
    return aus;
  }
};

std::string postfach(std::string_view adresse = "nutzer@example.org") {
  return "<t:Mailbox><t:EmailAddress>" + std::string(adresse) + "</t:EmailAddress></t:Mailbox>";
}

std::string get_item(const std::vector<std::string>& ids, bool mime = false) {
  std::string liste;
  for (const auto& id : ids) liste += "<t:ItemId Id=\"" + x::esc(id) + "\"/>";
  return std::string("<m:GetItem><m:ItemShape><t:BaseShape>AllProperties</t:BaseShape>") +
         (mime ? "<t:IncludeMimeContent>true</t:IncludeMimeContent>" : "") +
         "<t:BodyType>Best</t:BodyType><t:AdditionalProperties><t:ExtendedFieldURI PropertyTag=\"0x1090\" "
         "PropertyType=\"Integer\"/><t:ExtendedFieldURI PropertyTag=\"0x1081\" PropertyType=\"Integer\"/>"
         "</t:AdditionalProperties></m:ItemShape><m:ItemIds>" +
         liste + "</m:ItemIds></m:GetItem>";
}

std::string sync(std::string_view ordner, std::string_view zustand, int max) {
  return "<m:SyncFolderItems><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties><t:FieldURI "
         "FieldURI=\"item:DateTimeReceived\"/></t:AdditionalProperties></m:ItemShape><m:SyncFolderId><t:FolderId "
         "Id=\"" +
         x::esc(ordner) + "\"/></m:SyncFolderId>" +
         (zustand.empty() ? "" : "<m:SyncState>" + x::esc(zustand) + "</m:SyncState>") + "<m:MaxChangesReturned>" +
         std::to_string(max) + "</m:MaxChangesReturned></m:SyncFolderItems>";
}

const std::string sendemarke_feld =
    "<t:ExtendedFieldURI DistinguishedPropertySetId=\"PublicStrings\" PropertyName=\"KORBEL-Sendemarke\" "
    "PropertyType=\"String\"/>";

std::string sendeprobe(std::string_view token) {
  return "<m:FindItem Traversal=\"Shallow\"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>"
         "<m:IndexedPageItemView MaxEntriesReturned=\"1\" Offset=\"0\" BasePoint=\"Beginning\"/><m:Restriction>"
         "<t:IsEqualTo>" +
         sendemarke_feld + "<t:FieldURIOrConstant><t:Constant Value=\"" + x::esc(token) +
         "\"/></t:FieldURIOrConstant></t:IsEqualTo></m:Restriction><m:ParentFolderIds><t:DistinguishedFolderId "
         "Id=\"sentitems\">" +
         postfach() + "</t:DistinguishedFolderId></m:ParentFolderIds></m:FindItem>";
}

std::string create_item(std::string_view disposition, std::string_view ordner, std::string_view mime,
                        std::string_view token) {
  return "<m:CreateItem MessageDisposition=\"" + std::string(disposition) +
         "\"><m:SavedItemFolderId>"
         "<t:DistinguishedFolderId Id=\"" +
         std::string(ordner) + "\">" + postfach() +
         "</t:DistinguishedFolderId></m:SavedItemFolderId><m:Items><t:Message><t:MimeContent "
         "CharacterSet=\"UTF-8\">" +
         x::b64(mime) + "</t:MimeContent><t:ExtendedProperty>" + sendemarke_feld + "<t:Value>" + x::esc(token) +
         "</t:Value></t:ExtendedProperty></t:Message></m:Items></m:CreateItem>";
}

std::string update_item(std::string_view id, std::string_view schluessel, std::string_view updates,
                        std::string_view konflikt = "AlwaysOverwrite") {
  return "<m:UpdateItem ConflictResolution=\"" + std::string(konflikt) +
         "\" MessageDisposition=\"SaveOnly\">"
         "<m:ItemChanges><t:ItemChange><t:ItemId Id=\"" +
         x::esc(id) + "\" ChangeKey=\"" + x::esc(schluessel) + "\"/><t:Updates>" + std::string(updates) +
         "</t:Updates></t:ItemChange></m:ItemChanges></m:UpdateItem>";
}

std::string subscribe(std::string_view art, std::string_view ordner) {
  return "<m:Subscribe><m:" + std::string(art) + "><t:FolderIds><t:FolderId Id=\"" + x::esc(ordner) +
         "\"/></t:FolderIds><t:EventTypes><t:EventType>NewMailEvent</t:EventType><t:EventType>CreatedEvent"
         "</t:EventType><t:EventType>ModifiedEvent</t:EventType><t:EventType>MovedEvent</t:EventType><t:EventType>"
         "DeletedEvent</t:EventType></t:EventTypes>" +
         (art == "PullSubscriptionRequest" ? "<t:Timeout>30</t:Timeout>" : "") + "</m:" + std::string(art) +
         "></m:Subscribe>";
}

std::string get_events(std::string_view abo, std::string_view zeichen) {
  return "<m:GetEvents><m:SubscriptionId>" + x::esc(abo) + "</m:SubscriptionId><m:Watermark>" + x::esc(zeichen) +
         "</m:Watermark></m:GetEvents>";
}

class FakeEwsTest : public ::testing::Test {
 protected:
  FakeEws fake;

  Antwort roh(const std::string& body, const char* pfad = ews_pfad, bool anmelden = true, int zeit_ms = 10000) {
    httplib::Client c("127.0.0.1", fake.port());
    c.set_read_timeout(std::chrono::milliseconds(zeit_ms));
    if (anmelden) c.set_basic_auth(fake.optionen().benutzer, fake.optionen().passwort);
    Antwort a;
    const auto r = c.Post(pfad, body, "text/xml; charset=utf-8");
    if (!r) return a;
    a.status = r->status;
    a.body = r->body;
    if (!a.body.empty()) a.doc.emplace(x::Dokument::lesen(a.body));
    // Every answer of the fake must itself be what the schema allows.
    if (a.status == 200 && std::string_view(pfad) == ews_pfad && fake.schema_aktiv()) {
      const auto befund = ews_umschlag_pruefen(a.body);
      EXPECT_FALSE(befund.has_value()) << befund.value_or("") << "\n" << a.body;
    }
    return a;
  }
  Antwort senden(std::string_view rumpf) { return roh(umschlag(rumpf)); }

  std::string ablegen(std::string_view rolle, std::string betreff, int64_t empfangen = 0) {
    FakeNachricht n;
    n.betreff = std::move(betreff);
    n.von = {"Anna Alt", "anna@example.org"};
    n.an = {{"", "nutzer@example.org"}};
    n.empfangen = empfangen;
    return fake.nachricht_ablegen(fake.ordner_id(rolle), std::move(n));
  }

  // Pages through SyncFolderItems; returns the changes as "Art:Id" and the final state.
  std::pair<std::vector<std::string>, std::string> abgleichen(std::string_view ordner, std::string zustand, int max,
                                                              int* seiten = nullptr) {
    std::vector<std::string> aenderungen;
    for (int seite = 0; seite < 100; ++seite) {
      const Antwort a = senden(sync(ordner, zustand, max));
      EXPECT_EQ(a.codes(), std::vector<std::string>{"NoError"}) << a.body;
      zustand = a.text("SyncState");
      for (xmlNode* c : x::kinder(a.erster("Changes"))) {
        aenderungen.push_back(std::string(x::name(c)) + ":" + x::attr(x::erster(c, "ItemId"), "Id").value_or("?"));
      }
      if (seiten != nullptr) *seiten = seite + 1;
      if (a.text("IncludesLastItemInRange") == "true") break;
    }
    return {aenderungen, zustand};
  }
};

TEST(FakeEws, StartetUndEndetSofort) {
  for (int i = 0; i < 5; ++i) {
    FakeEws fake;
    EXPECT_EQ(fake.url(), "http://127.0.0.1:" + std::to_string(fake.port()) + "/EWS/Exchange.asmx");
  }
}

TEST_F(FakeEwsTest, AnmeldungWirdGeprueft) {
  struct Fall {
    const char* name;
    bool anmelden;
    std::string benutzer, passwort;
    int status;
  };
  const std::vector<Fall> faelle = {
      {"ohne", false, "", "", 401},
      {"falsches Passwort", true, "nutzer", "falsch", 401},
      {"falscher Benutzer", true, "jemand", "geheim", 401},
      {"richtig", true, "nutzer", "geheim", 200},
  };
  const std::string body = umschlag(
      "<m:GetFolder><m:FolderShape><t:BaseShape>IdOnly</t:BaseShape></m:FolderShape>"
      "<m:FolderIds><t:DistinguishedFolderId Id=\"inbox\"/></m:FolderIds></m:GetFolder>");
  for (const auto& f : faelle) {
    httplib::Client c("127.0.0.1", fake.port());
    if (f.anmelden) c.set_basic_auth(f.benutzer, f.passwort);
    const auto r = c.Post(ews_pfad, body, "text/xml; charset=utf-8");
    ASSERT_TRUE(r) << f.name;
    EXPECT_EQ(r->status, f.status) << f.name;
    if (f.status == 401) {
      EXPECT_EQ(r->get_header_value("WWW-Authenticate"), "Basic realm=\"127.0.0.1\"");
    }
  }
  httplib::Client c("127.0.0.1", fake.port());
  c.set_basic_auth("nutzer", "geheim");
  EXPECT_EQ(c.Post(ews_pfad, body, "application/soap+xml")->status, 200);
  EXPECT_EQ(fake.verstoesse(),
            std::vector<std::string>{"GetFolder: Content-Type \"application/soap+xml\" statt text/xml"});
  const auto log = fake.anfragen("GetFolder");
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].befund, "Anmeldung abgelehnt");
  EXPECT_EQ(log[2].benutzer, "jemand");
  EXPECT_EQ(log[3].befund, "");
  EXPECT_EQ(log[3].version, "Exchange2010_SP2");
}

TEST_F(FakeEwsTest, FehlerhafteAnfragenWerdenAbgelehnt) {
  struct Fall {
    const char* name;
    std::string body;
    bool nur_mit_schema;
    const char* im_befund;
  };
  const std::vector<Fall> faelle = {
      {"nicht wohlgeformt", umschlag("<m:GetFolder><m:FolderShape></m:GetFolder>"), false, ""},
      {"kein SOAP", "<?xml version=\"1.0\"?><Envelope><Body/></Envelope>", false, "SOAP"},
      {"falsche Reihenfolge",
       umschlag("<m:GetFolder><m:FolderIds><t:DistinguishedFolderId Id=\"inbox\"/></m:FolderIds><m:FolderShape>"
                "<t:BaseShape>IdOnly</t:BaseShape></m:FolderShape></m:GetFolder>"),
       true, "FolderIds"},
      {"unbekannter Ordnername",
       umschlag("<m:GetFolder><m:FolderShape><t:BaseShape>IdOnly</t:BaseShape></m:FolderShape><m:FolderIds>"
                "<t:DistinguishedFolderId Id=\"eingang\"/></m:FolderIds></m:GetFolder>"),
       true, "eingang"},
      {"Kopf ohne Version",
       "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
       "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><soap:Header>"
       "<t:RequestServerVersion/></soap:Header><soap:Body><m:GetFolder "
       "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\"/></soap:Body></soap:Envelope>",
       true, "Version"},
  };
  for (const auto& f : faelle) {
    if (f.nur_mit_schema && !fake.schema_aktiv()) continue;
    fake.protokoll_leeren();
    const Antwort a = roh(f.body);
    EXPECT_EQ(a.status, 500) << f.name;
    EXPECT_EQ(a.text("faultcode"), "a:ErrorSchemaValidation") << f.name;
    EXPECT_EQ(a.text("ResponseCode"), "ErrorSchemaValidation") << f.name;
    EXPECT_NE(a.text("Violation").find(f.im_befund), std::string::npos) << f.name << ": " << a.text("Violation");
    EXPECT_FALSE(a.text("LineNumber").empty()) << f.name;
    ASSERT_EQ(fake.verstoesse().size(), 1u) << f.name;
    EXPECT_FALSE(fake.anfragen().at(0).befund.empty()) << f.name;
    EXPECT_EQ(ews_umschlag_pruefen(f.body).has_value(), true) << f.name;
  }
  if (fake.schema_aktiv()) {
    // The column points at the offending element, as Exchange's own violation report does.
    const std::string body = faelle[2].body;
    const Antwort a = roh(body);
    EXPECT_EQ(a.text("LineNumber"), "1");
    EXPECT_EQ(body.substr(std::stoul(a.text("LinePosition")) - 1, 12), "<m:FolderIds");
  }
}

TEST_F(FakeEwsTest, OrdnerrollenUndFremdePostfaecher) {
  std::string ids;
  for (const char* r : {"msgfolderroot", "inbox", "drafts", "sentitems", "deleteditems", "junkemail"}) {
    ids += "<t:DistinguishedFolderId Id=\"" + std::string(r) + "\">" + postfach() + "</t:DistinguishedFolderId>";
  }
  const std::string anfrage =
      "<m:GetFolder><m:FolderShape><t:BaseShape>IdOnly</t:BaseShape></m:FolderShape>"
      "<m:FolderIds>" +
      ids + "</m:FolderIds></m:GetFolder>";
  Antwort a = senden(anfrage);
  EXPECT_EQ(a.codes(), std::vector<std::string>(6, "NoError"));
  EXPECT_EQ(a.ids("FolderId"), (std::vector<std::string>{fake.ordner_id("msgfolderroot"), fake.ordner_id("inbox"),
                                                         fake.ordner_id("drafts"), fake.ordner_id("sentitems"),
                                                         fake.ordner_id("deleteditems"), fake.ordner_id("junkemail")}));
  EXPECT_EQ(a.erster("DisplayName"), nullptr) << "IdOnly";

  ASSERT_TRUE(fake.ordner_loeschen(fake.ordner_id("junkemail")));
  a = senden(anfrage);
  EXPECT_EQ(a.codes().back(), "ErrorFolderNotFound");
  EXPECT_EQ(x::attr(a.alle("GetFolderResponseMessage").back(), "ResponseClass"), "Error");

  fake.postfach_anlegen("team@example.org", "Team");
  fake.postfach_anlegen("chef@example.org", "Chef");
  fake.postfach_sperren("chef@example.org");
  struct Fall {
    const char* adresse;
    const char* code;
  };
  for (const Fall& f : {Fall{"TEAM@example.org", "NoError"}, Fall{"chef@example.org", "ErrorAccessDenied"},
                        Fall{"niemand@example.org", "ErrorNonExistentMailbox"}}) {
    a = senden(
        "<m:GetFolder><m:FolderShape><t:BaseShape>Default</t:BaseShape></m:FolderShape><m:FolderIds>"
        "<t:DistinguishedFolderId Id=\"inbox\">" +
        postfach(f.adresse) + "</t:DistinguishedFolderId></m:FolderIds></m:GetFolder>");
    EXPECT_EQ(a.codes(), std::vector<std::string>{f.code}) << f.adresse;
  }
  EXPECT_EQ(a.ids("FolderId").size(), 0u);
  EXPECT_NE(fake.ordner_id("inbox", "team@example.org"), fake.ordner_id("inbox"));
}

TEST_F(FakeEwsTest, OrdnerlisteBlaettertTiefUndMeldetVersteckte) {
  const std::string eingang = fake.ordner_id("inbox");
  const std::string projekte = fake.ordner_anlegen(eingang, "Projekte");
  const std::string alt = fake.ordner_anlegen(projekte, "Alt & <Neu>");
  const std::string versteckt = fake.ordner_anlegen(eingang, "Versteckt");
  fake.ordner_aendern(versteckt, [](FakeOrdner& o) { o.versteckt = true; });
  ablegen("inbox", "ungelesen");

  std::vector<std::string> namen, eltern, klassen;
  std::string offset = "0";
  int seiten = 0;
  while (++seiten < 20) {
    const Antwort a = senden(
        "<m:FindFolder Traversal=\"Deep\"><m:FolderShape><t:BaseShape>Default</t:BaseShape><t:AdditionalProperties>"
        "<t:FieldURI FieldURI=\"folder:ParentFolderId\"/><t:FieldURI FieldURI=\"folder:FolderClass\"/>"
        "<t:ExtendedFieldURI PropertyTag=\"0x10f4\" PropertyType=\"Boolean\"/></t:AdditionalProperties>"
        "</m:FolderShape><m:IndexedPageFolderView MaxEntriesReturned=\"4\" Offset=\"" +
        offset + "\" BasePoint=\"Beginning\"/><m:ParentFolderIds><t:DistinguishedFolderId Id=\"msgfolderroot\">" +
        postfach() + "</t:DistinguishedFolderId></m:ParentFolderIds></m:FindFolder>");
    xmlNode* wurzel = a.erster("RootFolder");
    ASSERT_NE(wurzel, nullptr) << a.body;
    EXPECT_EQ(x::attr(wurzel, "TotalItemsInView"), "13");
    for (xmlNode* o : x::kinder(x::kind(wurzel, "Folders"))) {
      namen.push_back(x::kindtext(o, "DisplayName"));
      eltern.push_back(x::attr(x::kind(o, "ParentFolderId"), "Id").value_or(""));
      klassen.push_back(std::string(x::name(o)) + "/" + x::kindtext(o, "FolderClass"));
      if (x::attr(x::kind(o, "FolderId"), "Id") == eingang) {
        EXPECT_EQ(x::kindtext(o, "UnreadCount"), "1");
      }
      const bool markiert = x::kindtext(x::kind(o, "ExtendedProperty"), "Value") == "true";
      EXPECT_EQ(markiert, x::attr(x::kind(o, "FolderId"), "Id") == versteckt);
    }
    offset = x::attr(wurzel, "IndexedPagingOffset").value_or("");
    if (x::attr(wurzel, "IncludesLastItemInRange") == "true") break;
  }
  EXPECT_EQ(seiten, 4);
  EXPECT_EQ(namen, (std::vector<std::string>{"Posteingang", "Projekte", "Alt & <Neu>", "Versteckt", "Entwürfe",
                                             "Gesendete Elemente", "Gelöschte Elemente", "Junk-E-Mail", "Postausgang",
                                             "Kalender", "Kontakte", "Aufgaben", "Notizen"}));
  EXPECT_EQ(eltern[0], fake.ordner_id("msgfolderroot"));
  EXPECT_EQ(eltern[2], projekte);
  EXPECT_EQ(klassen[9], "CalendarFolder/IPF.Appointment");
  EXPECT_EQ(klassen[12], "Folder/IPF.StickyNote");
  EXPECT_FALSE(alt.empty());
}

TEST_F(FakeEwsTest, OrdnerAnlegenUndLeeren) {
  const auto anlegen = [&](std::string_view name) {
    return senden("<m:CreateFolder><m:ParentFolderId><t:DistinguishedFolderId Id=\"msgfolderroot\">" + postfach() +
                  "</t:DistinguishedFolderId></m:ParentFolderId><m:Folders><t:Folder><t:FolderClass>IPF.Note"
                  "</t:FolderClass><t:DisplayName>" +
                  std::string(name) +
                  "</t:DisplayName></t:Folder></m:Folders>"
                  "</m:CreateFolder>");
  };
  Antwort a = anlegen("Rechnungen");
  ASSERT_EQ(a.codes(), std::vector<std::string>{"NoError"});
  const std::string neu = a.ids("FolderId").at(0);
  EXPECT_EQ(fake.ordner(neu)->eltern, fake.ordner_id("msgfolderroot"));
  a = senden(
      "<m:GetFolder><m:FolderShape><t:BaseShape>Default</t:BaseShape></m:FolderShape><m:FolderIds><t:FolderId "
      "Id=\"" +
      x::esc(neu) + "\"/></m:FolderIds></m:GetFolder>");
  EXPECT_EQ(a.text("DisplayName"), "Rechnungen");
  EXPECT_EQ(anlegen("rechnungen").codes(), std::vector<std::string>{"ErrorFolderExists"});

  fake.ordner_anlegen(neu, "2024");
  FakeNachricht n;
  n.betreff = "Rechnung";
  fake.nachricht_ablegen(neu, n);
  a = senden("<m:EmptyFolder DeleteType=\"HardDelete\" DeleteSubFolders=\"true\"><m:FolderIds><t:FolderId Id=\"" +
             x::esc(neu) + "\"/></m:FolderIds></m:EmptyFolder>");
  EXPECT_EQ(a.codes(), std::vector<std::string>{"NoError"});
  EXPECT_TRUE(fake.nachrichten(neu).empty());
  EXPECT_TRUE(fake.nachrichten(fake.ordner_id("deleteditems")).empty()) << "HardDelete skips deleted items";
  for (const auto& o : fake.alle_ordner()) EXPECT_NE(o.eltern, neu);
}

TEST_F(FakeEwsTest, SyncStatusBlaettertUndMeldetJedeAenderungsart) {
  const std::string eingang = fake.ordner_id("inbox");
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(ablegen("inbox", "Nachricht " + std::to_string(i)));

  int seiten = 0;
  auto [erste, zustand] = abgleichen(eingang, "", 2, &seiten);
  EXPECT_EQ(seiten, 3);
  std::vector<std::string> erwartet;
  for (const auto& id : ids) erwartet.push_back("Create:" + id);
  EXPECT_EQ(erste, erwartet);
  EXPECT_TRUE(abgleichen(eingang, zustand, 2).first.empty()) << "nothing new";

  fake.nachricht_aendern(ids[0], [](FakeNachricht& n) { n.gelesen = true; });
  fake.nachricht_aendern(ids[1], [](FakeNachricht& n) { n.betreff = "neu"; });
  fake.nachricht_loeschen(ids[2]);
  const std::string verschoben = fake.nachricht_verschieben(ids[3], fake.ordner_id("deleteditems"));
  const std::string kurz = ablegen("inbox", "kommt und geht");
  fake.nachricht_loeschen(kurz);
  const std::string spaet = ablegen("inbox", "spaet");
  auto [zweite, zustand2] = abgleichen(eingang, zustand, 512);
  EXPECT_EQ(zweite, (std::vector<std::string>{"ReadFlagChange:" + ids[0], "Update:" + ids[1], "Delete:" + ids[2],
                                              "Delete:" + ids[3], "Create:" + spaet}));
  EXPECT_EQ(abgleichen(fake.ordner_id("deleteditems"), "", 10).first, std::vector<std::string>{"Create:" + verschoben});

  const std::string anderer = fake.ordner_id("drafts");
  const std::string fremder = abgleichen(anderer, "", 10).second;
  for (const std::string& ungueltig : {std::string("kaputt"), fremder}) {
    EXPECT_EQ(senden(sync(eingang, ungueltig, 10)).codes(), std::vector<std::string>{"ErrorInvalidSyncStateData"});
  }
  fake.sync_zustaende_verwerfen();
  EXPECT_EQ(senden(sync(eingang, zustand2, 10)).codes(), std::vector<std::string>{"ErrorInvalidSyncStateData"});
}

TEST_F(FakeEwsTest, SucheMitEinschraenkungUndSeiten) {
  const std::string gesendet = fake.ordner_id("sentitems");
  FakeNachricht n;
  n.betreff = "markiert";
  n.erweitert[std::string(schluessel_sendemarke)] = {"String", "token-1"};
  fake.nachricht_ablegen(gesendet, n);
  EXPECT_EQ(x::attr(senden(sendeprobe("token-1")).erster("RootFolder"), "TotalItemsInView"), "1");
  EXPECT_EQ(x::attr(senden(sendeprobe("token-2")).erster("RootFolder"), "TotalItemsInView"), "0");

  const int64_t tag = 86400000;
  const std::string alt = ablegen("inbox", "alt", 1700000000000);
  const std::string neu = ablegen("inbox", "neu", 1700000000000 + 2 * tag);
  const auto suche = [&](std::string_view einschraenkung, int max, int offset) {
    return senden(
        "<m:FindItem Traversal=\"Shallow\"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>"
        "<m:IndexedPageItemView MaxEntriesReturned=\"" +
        std::to_string(max) + "\" Offset=\"" + std::to_string(offset) + "\" BasePoint=\"Beginning\"/>" +
        std::string(einschraenkung) + "<m:ParentFolderIds><t:FolderId Id=\"" + x::esc(fake.ordner_id("inbox")) +
        "\"/></m:ParentFolderIds></m:FindItem>");
  };
  Antwort a = suche(
      "<m:Restriction><t:IsGreaterThanOrEqualTo><t:FieldURI FieldURI=\"item:DateTimeReceived\"/>"
      "<t:FieldURIOrConstant><t:Constant Value=\"" +
          x::iso(1700000000000 + tag) + "\"/></t:FieldURIOrConstant></t:IsGreaterThanOrEqualTo></m:Restriction>",
      10, 0);
  EXPECT_EQ(a.ids(), std::vector<std::string>{neu});
  a = suche("", 1, 0);
  EXPECT_EQ(a.ids(), std::vector<std::string>{neu}) << "newest first";
  EXPECT_EQ(x::attr(a.erster("RootFolder"), "IncludesLastItemInRange"), "false");
  a = suche("", 1, 1);
  EXPECT_EQ(a.ids(), std::vector<std::string>{alt});
  EXPECT_EQ(x::attr(a.erster("RootFolder"), "IncludesLastItemInRange"), "true");
  a = suche(
      "<m:Restriction><t:IsEqualTo><t:FieldURI FieldURI=\"message:IsDeliveryReceiptRequested\"/>"
      "<t:FieldURIOrConstant><t:Constant Value=\"true\"/></t:FieldURIOrConstant></t:IsEqualTo></m:Restriction>",
      1, 0);
  EXPECT_EQ(a.codes(), std::vector<std::string>{"ErrorUnsupportedPathForQuery"});
}

TEST_F(FakeEwsTest, NachrichtAbholenMitEigenschaftenAnhaengenUndMime) {
  FakeNachricht n;
  n.betreff = "Bericht <Q3> & mehr";
  n.von = {"Anna Alt", "anna@example.org"};
  n.an = {{"Nutzer", "nutzer@example.org"}};
  n.cc = {{"", "bea@example.org"}};
  n.html = "<p>Hallo <img src=\"cid:bild1\"></p>";
  n.kategorien = {"Rot", "Blau"};
  n.erweitert[std::string(schluessel_flagge)] = {"Integer", "2"};
  n.erweitert[std::string(schluessel_letztes_verb)] = {"Integer", "103"};
  n.anhaenge = {FakeAnhang{"", "bild.png", "image/png", "bild1", true, std::string("\x89PNG\0\x01", 6)},
                FakeAnhang{"", "bericht.pdf", "application/pdf", "", false, "%PDF-1.4"}};
  n.konversation = "KONV-1";
  const std::string id = fake.nachricht_ablegen(fake.ordner_id("inbox"), n);
  const std::string weg = ablegen("inbox", "geloescht");
  fake.nachricht_loeschen(weg);
  const std::string kaputt = ablegen("inbox", "kaputt");
  fake.element_fehler(kaputt, "ErrorItemCorrupt");

  Antwort a = senden(get_item({id, weg, kaputt}, true));
  EXPECT_EQ(a.codes(), (std::vector<std::string>{"NoError", "ErrorItemNotFound", "ErrorItemCorrupt"}));
  xmlNode* m = a.erster("Message");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(x::kindtext(m, "Subject"), n.betreff);
  EXPECT_EQ(x::attr(x::kind(m, "Body"), "BodyType"), "HTML");
  EXPECT_EQ(x::kindtext(m, "Body"), n.html);
  EXPECT_EQ(x::kindtext(x::kind(x::kind(m, "From"), "Mailbox"), "EmailAddress"), "anna@example.org");
  EXPECT_EQ(x::kindtext(m, "HasAttachments"), "true");
  EXPECT_EQ(x::attr(x::kind(m, "ConversationId"), "Id"), "KONV-1");
  std::vector<std::string> werte;
  for (xmlNode* p : x::kinder(m, "ExtendedProperty")) werte.push_back(x::kindtext(p, "Value"));
  EXPECT_EQ(werte, (std::vector<std::string>{"2", "103"}));
  const auto anhaenge = x::kinder(x::kind(m, "Attachments"));
  ASSERT_EQ(anhaenge.size(), 2u);
  EXPECT_EQ(x::kindtext(anhaenge[0], "IsInline"), "true");
  EXPECT_EQ(x::kindtext(anhaenge[0], "ContentId"), "bild1");
  EXPECT_EQ(x::kindtext(anhaenge[1], "Size"), "8");

  // The MIME content carries the same message.
  const auto mime = x::b64_lesen(x::kindtext(m, "MimeContent"));
  ASSERT_TRUE(mime);
  FakeNachricht zurueck;
  ews_mime::lesen(*mime, zurueck);
  EXPECT_EQ(zurueck.betreff, n.betreff);
  EXPECT_EQ(zurueck.von, n.von);
  EXPECT_EQ(zurueck.cc, n.cc);
  EXPECT_EQ(zurueck.html, n.html);
  ASSERT_EQ(zurueck.anhaenge.size(), 2u);
  EXPECT_EQ(zurueck.anhaenge[0].inhalt, n.anhaenge[0].inhalt);
  EXPECT_TRUE(zurueck.anhaenge[0].eingebettet);

  // Attachments by their own ids; broken lines in the content are the client's business, not the fake's.
  const std::string anhang_id = x::attr(x::kind(anhaenge[1], "AttachmentId"), "Id").value_or("");
  a = senden("<m:GetAttachment><m:AttachmentIds><t:AttachmentId Id=\"" + x::esc(anhang_id) +
             "\"/><t:AttachmentId Id=\"unbekannt\"/></m:AttachmentIds></m:GetAttachment>");
  EXPECT_EQ(a.codes(), (std::vector<std::string>{"NoError", "ErrorItemNotFound"}));
  EXPECT_EQ(x::b64_lesen(a.text("Content")), std::optional<std::string>("%PDF-1.4"));
  EXPECT_EQ(a.text("ContentType"), "application/pdf");
}

TEST_F(FakeEwsTest, AendernVerschiebenLoeschen) {
  const std::string id = ablegen("inbox", "Aufgabe");
  fake.nachricht_aendern(id, [](FakeNachricht& n) { n.kategorien = {"Alt"}; });
  const std::string schluessel = fake.nachricht(id)->change_key;
  const std::string flagge = "<t:ExtendedFieldURI PropertyTag=\"0x1090\" PropertyType=\"Integer\"/>";
  Antwort a = senden(update_item(
      id, schluessel,
      "<t:SetItemField><t:FieldURI FieldURI=\"message:IsRead\"/><t:Message><t:IsRead>true</t:IsRead></t:Message>"
      "</t:SetItemField><t:SetItemField>" +
          flagge + "<t:Message><t:ExtendedProperty>" + flagge +
          "<t:Value>2</t:Value></t:ExtendedProperty></t:Message></t:SetItemField><t:DeleteItemField><t:FieldURI "
          "FieldURI=\"item:Categories\"/></t:DeleteItemField>"));
  ASSERT_EQ(a.codes(), std::vector<std::string>{"NoError"});
  FakeNachricht n = *fake.nachricht(id);
  EXPECT_TRUE(n.gelesen);
  EXPECT_EQ(n.erweitert.at("0x1090").wert, "2");
  EXPECT_TRUE(n.kategorien.empty());
  EXPECT_NE(n.change_key, schluessel);
  EXPECT_EQ(x::attr(a.erster("ItemId"), "ChangeKey"), n.change_key);

  struct Fall {
    const char* name;
    std::string rumpf;
    const char* code;
  };
  const std::vector<Fall> faelle = {
      {"veralteter Schluessel",
       update_item(id, schluessel, "<t:DeleteItemField>" + flagge + "</t:DeleteItemField>", "NeverOverwrite"),
       "ErrorIrresolvableConflict"},
      {"unbekanntes Feld",
       update_item(id, n.change_key,
                   "<t:DeleteItemField><t:FieldURI FieldURI=\"item:Sensitivity\"/>"
                   "</t:DeleteItemField>"),
       "ErrorInvalidPropertySet"},
      {"unbekannte Nachricht", update_item("weg", "x", "<t:DeleteItemField>" + flagge + "</t:DeleteItemField>"),
       "ErrorItemNotFound"},
  };
  for (const auto& f : faelle) EXPECT_EQ(senden(f.rumpf).codes(), std::vector<std::string>{f.code}) << f.name;
  EXPECT_EQ(fake.verstoesse().size(), 1u) << "the unmodelled field is reported";

  a = senden("<m:MoveItem><m:ToFolderId><t:FolderId Id=\"" + x::esc(fake.ordner_id("junkemail")) +
             "\"/></m:ToFolderId><m:ItemIds><t:ItemId Id=\"" + x::esc(id) + "\"/><t:ItemId Id=\"" + x::esc(id) +
             "\"/></m:ItemIds></m:MoveItem>");
  EXPECT_EQ(a.codes(), (std::vector<std::string>{"NoError", "ErrorItemNotFound"}));
  const std::string neu = a.ids().at(0);
  EXPECT_NE(neu, id);
  EXPECT_EQ(fake.nachricht(neu)->ordner, fake.ordner_id("junkemail"));
  EXPECT_TRUE(fake.nachricht(neu)->gelesen);

  a = senden("<m:DeleteItem DeleteType=\"MoveToDeletedItems\"><m:ItemIds><t:ItemId Id=\"" + x::esc(neu) +
             "\"/></m:ItemIds></m:DeleteItem>");
  EXPECT_EQ(a.codes(), std::vector<std::string>{"NoError"});
  ASSERT_EQ(fake.nachrichten(fake.ordner_id("deleteditems")).size(), 1u);
  EXPECT_EQ(fake.nachrichten(fake.ordner_id("deleteditems"))[0].betreff, "Aufgabe");
}

TEST_F(FakeEwsTest, SendenUndEntwurfSpeichern) {
  const std::string mime =
      "From: Nutzer <nutzer@example.org>\r\nTo: \"Bea, B.\" <bea@example.org>, carl@example.org\r\n"
      "Subject: =?UTF-8?B?R3LDvMOfZQ==?= aus Berlin\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"g\"\r\n\r\n--g\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nHallo =C3=BCber=\r\nall\r\n--g\r\n"
      "Content-Type: text/plain; name=\"a.txt\"\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nSW5oYWx0\r\n--g--\r\n";
  Antwort a = senden(create_item("SendAndSaveCopy", "sentitems", mime, "tok-1"));
  EXPECT_EQ(a.codes(), std::vector<std::string>{"NoError"});
  EXPECT_TRUE(a.ids().empty()) << "a sent message comes back without id";
  auto gesendet = fake.gesendet();
  ASSERT_EQ(gesendet.size(), 1u);
  EXPECT_EQ(gesendet[0].betreff, "Grüße aus Berlin");
  EXPECT_EQ(gesendet[0].an, (std::vector<FakeAdresse>{{"Bea, B.", "bea@example.org"}, {"", "carl@example.org"}}));
  EXPECT_EQ(gesendet[0].text, "Hallo überall");
  ASSERT_EQ(gesendet[0].anhaenge.size(), 1u);
  EXPECT_EQ(gesendet[0].anhaenge[0].inhalt, "Inhalt");
  EXPECT_EQ(gesendet[0].mime, mime);
  EXPECT_EQ(gesendet[0].erweitert.at(std::string(schluessel_sendemarke)).wert, "tok-1");
  EXPECT_EQ(gesendet[0].ordner, fake.ordner_id("sentitems"));
  EXPECT_EQ(x::attr(senden(sendeprobe("tok-1")).erster("RootFolder"), "TotalItemsInView"), "1");

  // The answer is lost after the server sent the message: the client sees no answer, the copy is there.
  fake.einspeisen("CreateItem", Stoerung::verlieren());
  EXPECT_EQ(senden(create_item("SendAndSaveCopy", "sentitems", mime, "tok-2")).status, -1);
  EXPECT_EQ(fake.gesendet().size(), 2u);
  EXPECT_EQ(x::attr(senden(sendeprobe("tok-2")).erster("RootFolder"), "TotalItemsInView"), "1");

  a = senden(create_item("SaveOnly", "drafts", mime, "tok-3"));
  ASSERT_EQ(a.ids().size(), 1u);
  EXPECT_EQ(fake.nachricht(a.ids()[0])->ordner, fake.ordner_id("drafts"));
  EXPECT_EQ(fake.gesendet().size(), 2u);

  a = senden(
      "<m:CreateItem MessageDisposition=\"SendOnly\"><m:Items><t:Message><t:MimeContent>nicht-base64!"
      "</t:MimeContent></t:Message></m:Items></m:CreateItem>");
  EXPECT_EQ(a.codes(), std::vector<std::string>{"ErrorMimeContentInvalidBase64String"});
}

TEST_F(FakeEwsTest, EingespeisteStoerungen) {
  const std::string anfrage = get_item({"x"});
  struct Fall {
    const char* name;
    Stoerung stoerung;
    int status;
    const char* im_body;
  };
  const std::vector<Fall> faelle = {
      {"401", Stoerung::http_antwort(401), 401, "Unauthorized"},
      {"403", Stoerung::http_antwort(403), 403, ""},
      {"SOAP-Fehler", Stoerung::soap("Invalid request.", "<Violation>ItemIds fehlt</Violation>"), 500,
       "<detail><Violation>ItemIds fehlt</Violation></detail>"},
      {"502 HTML", Stoerung::http_antwort(502, "<html><body><h1>Bad Gateway</h1></body></html>"), 502, "Bad Gateway"},
      {"503 leer", Stoerung::http_antwort(503), 503, ""},
      {"beschaeftigt", Stoerung::beschaeftigt(1500), 200, "<t:Value Name=\"BackOffMilliseconds\">1500</t:Value>"},
      {"roh", Stoerung::roh_antwort(500, "<kaputt"), 500, "<kaputt"},
  };
  for (const auto& f : faelle) {
    fake.einspeisen("GetItem", f.stoerung);
    const Antwort a = senden(anfrage);
    EXPECT_EQ(a.status, f.status) << f.name;
    EXPECT_NE(a.body.find(f.im_body), std::string::npos) << f.name << ": " << a.body;
    if (f.status == 503) {
      EXPECT_TRUE(a.body.empty());
    }
    EXPECT_EQ(senden(anfrage).codes(), std::vector<std::string>{"ErrorItemNotFound"}) << f.name << ": used up";
  }

  // Several at once, only for the named operation; "*" meets every operation.
  fake.einspeisen("SyncFolderItems", Stoerung::antwort("ErrorInvalidSyncStateData"), 2);
  fake.einspeisen("*", Stoerung::http_antwort(503));
  EXPECT_EQ(senden(anfrage).status, 503);
  EXPECT_EQ(senden(anfrage).codes(), std::vector<std::string>{"ErrorItemNotFound"});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(senden(sync(fake.ordner_id("inbox"), "", 10)).codes(),
              std::vector<std::string>{"ErrorInvalidSyncStateData"});
  }
  EXPECT_EQ(senden(sync(fake.ordner_id("inbox"), "", 10)).codes(), std::vector<std::string>{"NoError"});

  // Silence: the client gives up; releasing ends the held connection.
  fake.einspeisen("GetItem", Stoerung::schweigen());
  EXPECT_EQ(roh(umschlag(anfrage), ews_pfad, true, 200).status, -1);
  fake.stille_beenden();
  EXPECT_EQ(senden(anfrage).codes(), std::vector<std::string>{"ErrorItemNotFound"});

  // Holding: the request waits until it is released and then gets its ordinary answer.
  fake.einspeisen("GetItem", Stoerung::aufhalten());
  const auto vorher = fake.anfragen("GetItem").size();
  std::thread gehalten([&] { EXPECT_EQ(senden(anfrage).codes(), std::vector<std::string>{"ErrorItemNotFound"}); });
  while (fake.anfragen("GetItem").size() == vorher) std::this_thread::yield();
  fake.stille_beenden();
  gehalten.join();
}

TEST_F(FakeEwsTest, PullAboLiefertEreignisseAbWasserzeichen) {
  const std::string eingang = fake.ordner_id("inbox");
  Antwort a = senden(subscribe("PullSubscriptionRequest", eingang));
  ASSERT_EQ(a.codes(), std::vector<std::string>{"NoError"});
  const std::string abo = a.text("SubscriptionId");
  std::string zeichen = a.text("Watermark");

  a = senden(get_events(abo, zeichen));
  EXPECT_NE(a.erster("StatusEvent"), nullptr);
  const std::string id = ablegen("inbox", "neu");
  ablegen("drafts", "anderswo");
  const std::string neue_id = fake.nachricht_verschieben(id, fake.ordner_id("junkemail"));
  a = senden(get_events(abo, zeichen));
  std::vector<std::string> arten;
  for (xmlNode* e : x::kinder(a.erster("Notification"))) arten.push_back(std::string(x::name(e)));
  EXPECT_EQ(arten, (std::vector<std::string>{"SubscriptionId", "PreviousWatermark", "MoreEvents", "NewMailEvent",
                                             "CreatedEvent", "MovedEvent"}));
  xmlNode* bewegt = a.erster("MovedEvent");
  EXPECT_EQ(x::attr(x::kind(bewegt, "ItemId"), "Id"), neue_id);
  EXPECT_EQ(x::attr(x::kind(bewegt, "OldParentFolderId"), "Id"), eingang);
  zeichen = x::kindtext(bewegt, "Watermark");
  a = senden(get_events(abo, zeichen));
  EXPECT_NE(a.erster("StatusEvent"), nullptr);
  EXPECT_EQ(a.erster("NewMailEvent"), nullptr);

  EXPECT_EQ(senden(get_events(abo, "kaputt")).codes(), std::vector<std::string>{"ErrorInvalidWatermark"});
  fake.abos_verwerfen();
  EXPECT_EQ(senden(get_events(abo, zeichen)).codes(), std::vector<std::string>{"ErrorSubscriptionNotFound"});
}

// Reads a GetStreamingEvents answer on its own thread, piece by piece as the server sends them; with `auflegen`
// it hangs up as soon as that text has arrived, as a client does that has what it waited for.
class Lauscher {
 public:
  Lauscher(int port, std::string body, bool tls = false, std::string auflegen = {})
      : faden_([this, port, body = std::move(body), tls, auflegen = std::move(auflegen)] {
          httplib::Client c((tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port));
          c.enable_server_certificate_verification(false);
          c.set_basic_auth("nutzer", "geheim");
          c.set_read_timeout(std::chrono::seconds(30));
          httplib::Request req;
          req.method = "POST";
          req.path = ews_pfad;
          req.body = body;
          req.set_header("Content-Type", "text/xml; charset=utf-8");
          req.content_receiver = [this, &auflegen](const char* daten, std::size_t laenge, uint64_t, uint64_t) {
            std::lock_guard l(m_);
            stuecke_.emplace_back(daten, laenge);
            cv_.notify_all();
            return auflegen.empty() || zaehlen(auflegen) == 0;
          };
          const auto r = c.send(req);
          std::lock_guard l(m_);
          status_ = r ? r->status : -1;
          fertig_ = true;
          cv_.notify_all();
        }) {}
  ~Lauscher() { faden_.join(); }

  // Waits (bounded) until the text received so far contains `gesucht` `anzahl` times, or the answer ended.
  bool warten_auf(std::string_view gesucht, int anzahl = 1) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return zaehlen(gesucht) >= anzahl || fertig_; }) &&
           zaehlen(gesucht) >= anzahl;
  }
  void warten_bis_ende() {
    std::unique_lock l(m_);
    cv_.wait_for(l, std::chrono::seconds(20), [&] { return fertig_; });
  }
  std::vector<std::string> stuecke() {
    std::lock_guard l(m_);
    return stuecke_;
  }
  std::string alles() {
    std::lock_guard l(m_);
    std::string s;
    for (const auto& t : stuecke_) s += t;
    return s;
  }
  int status() {
    std::lock_guard l(m_);
    return status_;
  }

 private:
  int zaehlen(std::string_view gesucht) const {
    std::string s;
    for (const auto& t : stuecke_) s += t;
    int n = 0;
    for (auto pos = s.find(gesucht); pos != std::string::npos; pos = s.find(gesucht, pos + 1)) ++n;
    return n;
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> stuecke_;
  int status_ = 0;
  bool fertig_ = false;
  std::thread faden_;
};

std::string streaming(std::string_view abo) {
  return "<m:GetStreamingEvents><m:SubscriptionIds><t:SubscriptionId>" + x::esc(abo) +
         "</t:SubscriptionId></m:SubscriptionIds><m:ConnectionTimeout>10</m:ConnectionTimeout></"
         "m:GetStreamingEvents>";
}

// Splits a stream into envelopes at each closing Envelope tag and checks each against the schema.
std::vector<std::string> umschlaege(const std::string& strom) {
  std::vector<std::string> aus;
  std::size_t anfang = 0;
  for (auto pos = strom.find("</s:Envelope>"); pos != std::string::npos; pos = strom.find("</s:Envelope>", anfang)) {
    aus.push_back(strom.substr(anfang, pos + 13 - anfang));
    anfang = pos + 13;
    const auto befund = ews_umschlag_pruefen(aus.back());
    EXPECT_FALSE(befund.has_value()) << befund.value_or("") << "\n" << aus.back();
  }
  return aus;
}

TEST_F(FakeEwsTest, StreamingLiefertEreignisseAlsChunks) {
  fake.strom_einstellen(StromEinstellung{std::chrono::milliseconds(0), std::nullopt, true, false, false});
  const std::string eingang = fake.ordner_id("inbox");
  const Antwort a = senden(subscribe("StreamingSubscriptionRequest", eingang));
  const std::string abo = a.text("SubscriptionId");
  ASSERT_FALSE(abo.empty());
  EXPECT_EQ(a.erster("Watermark"), nullptr);
  {
    Lauscher l(fake.port(), umschlag(streaming(abo)));
    ASSERT_TRUE(l.warten_auf("<m:ConnectionStatus>OK</m:ConnectionStatus>"));
    const std::string id = ablegen("inbox", "live");
    ASSERT_TRUE(l.warten_auf("</m:Notifications>"));
    fake.strom_einreihen("<!-- roh -->");
    ASSERT_TRUE(l.warten_auf("<!-- roh -->"));
    fake.abos_verwerfen();
    l.warten_bis_ende();
    EXPECT_EQ(l.status(), 200);

    const std::string strom = l.alles();
    EXPECT_TRUE(strom.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope"));
    EXPECT_NE(strom.find("<t:NewMailEvent><t:TimeStamp>"), std::string::npos);
    EXPECT_NE(strom.find("<t:ItemId Id=\"" + x::esc(id) + "\""), std::string::npos);
    EXPECT_NE(strom.find("<m:ResponseCode>ErrorSubscriptionNotFound</m:ResponseCode>"), std::string::npos);
    const auto stuecke = l.stuecke();
    const bool zerteilt =
        std::any_of(stuecke.begin(), stuecke.end(), [](const std::string& s) { return s.ends_with("</s:Env"); });
    EXPECT_TRUE(zerteilt) << "envelopes arrive cut inside their closing tag";
    EXPECT_EQ(umschlaege(strom).size(), 3u);  // OK, notification, lost subscription
  }

  // The server closes the stream after the connection time-out; an unknown subscription is refused at once.
  const std::string zweites = senden(subscribe("StreamingSubscriptionRequest", eingang)).text("SubscriptionId");
  fake.strom_einstellen(
      StromEinstellung{std::chrono::milliseconds(20), std::chrono::milliseconds(200), false, true, false});
  for (const auto& [name, kennung, ende] :
       {std::tuple{"Zeitablauf", zweites, "<m:ConnectionStatus>Closed</m:ConnectionStatus>"},
        std::tuple{"unbekannt", std::string("unbekannt"), "ErrorSubscriptionNotFound"}}) {
    Lauscher l(fake.port(), umschlag(streaming(kennung)));
    l.warten_bis_ende();
    const auto teile = umschlaege(l.alles());
    ASSERT_FALSE(teile.empty()) << name;
    EXPECT_NE(teile.back().find(ende), std::string::npos) << name;
  }
  EXPECT_EQ(fake.anfragen("GetStreamingEvents").size(), 3u);
}

// Over TLS the server does not see a client hang up until a write fails: events written into such a stream would
// be lost. They wait for the client's next stream instead, and so does a mail filed while nobody listens.
TEST(FakeEwsStrom, AufgelegterStromVerliertKeineEreignisse) {
  FakeEws::Optionen o;
  o.tls = true;
  FakeEws fake(o);
  StromEinstellung e;
  e.takt = std::chrono::milliseconds(0);
  fake.strom_einstellen(e);
  const std::string eingang = fake.ordner_id("inbox");
  httplib::Client c("https://127.0.0.1:" + std::to_string(fake.port()));
  c.enable_server_certificate_verification(false);
  c.set_basic_auth("nutzer", "geheim");
  const auto r = c.Post(ews_pfad, umschlag(subscribe("StreamingSubscriptionRequest", eingang)), "text/xml");
  ASSERT_TRUE(r);
  Antwort a;
  a.doc.emplace(x::Dokument::lesen(r->body));
  const std::string abo = a.text("SubscriptionId");
  ASSERT_FALSE(abo.empty()) << r->body;

  FakeNachricht n;
  n.betreff = "nach dem Auflegen";
  {
    Lauscher erster(fake.port(), umschlag(streaming(abo)), true, "<m:ConnectionStatus>OK</m:ConnectionStatus>");
    erster.warten_bis_ende();
  }
  const std::string id = fake.nachricht_ablegen(eingang, n);
  Lauscher zweiter(fake.port(), umschlag(streaming(abo)), true, "</m:Notifications>");
  ASSERT_TRUE(zweiter.warten_auf("</m:Notifications>"));
  EXPECT_NE(zweiter.alles().find("<t:ItemId Id=\"" + x::esc(id) + "\""), std::string::npos) << zweiter.alles();
}

TEST_F(FakeEwsTest, AutodiscoverNenntVertretungen) {
  fake.alternatives_postfach("Delegate", "Team Vertrieb", "Vertrieb@Example.org");
  fake.alternatives_postfach("Archive", "Archiv", "archiv@example.org");
  const auto anfrage = [](std::string_view adresse, std::string_view schema) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Autodiscover xmlns=\"http://schemas.microsoft.com/exchange/"
           "autodiscover/outlook/requestschema/2006\"><Request><EMailAddress>" +
           std::string(adresse) + "</EMailAddress><AcceptableResponseSchema>" + std::string(schema) +
           "</AcceptableResponseSchema></Request></Autodiscover>";
  };
  const std::string schema_2006a = "http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a";
  const char* pfad = "/autodiscover/autodiscover.xml";
  Antwort a = roh(anfrage("nutzer@example.org", schema_2006a), pfad);
  EXPECT_EQ(a.status, 200);
  std::vector<std::string> eintraege;
  for (xmlNode* m : a.alle("AlternativeMailbox"))
    eintraege.push_back(x::kindtext(m, "Type") + ":" + x::kindtext(m, "SmtpAddress"));
  EXPECT_EQ(eintraege, (std::vector<std::string>{"Delegate:Vertrieb@Example.org", "Archive:archiv@example.org"}));
  EXPECT_EQ(a.text("EwsUrl"), fake.url());
  EXPECT_EQ(x::ns(a.erster("Response")), schema_2006a);

  struct Fall {
    const char* name;
    std::string body;
    const char* code;
    bool verstoss;
  };
  const std::vector<Fall> faelle = {
      {"falsches Antwortschema", anfrage("nutzer@example.org", "2006"), "600", true},
      {"kein XML", "Autodiscover bitte", "600", true},
      {"fremde Adresse", anfrage("fremd@example.org", schema_2006a), "500", false},
  };
  for (const auto& f : faelle) {
    fake.protokoll_leeren();
    a = roh(f.body, pfad);
    EXPECT_EQ(a.status, 200) << f.name;
    EXPECT_EQ(a.text("ErrorCode"), f.code) << f.name;
    EXPECT_EQ(fake.verstoesse().size(), f.verstoss ? 1u : 0u) << f.name;
  }
  fake.einspeisen("Autodiscover", Stoerung::http_antwort(503));
  EXPECT_EQ(roh(anfrage("nutzer@example.org", schema_2006a), pfad).status, 503);
  EXPECT_EQ(roh(anfrage("nutzer@example.org", schema_2006a), pfad, false).status, 401);
}

}  // namespace
}  // namespace korbel_testing
