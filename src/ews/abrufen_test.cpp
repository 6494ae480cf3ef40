// The mapping of fetched items onto mail records and the embedding of inline pictures, on canned answers.
#include "ews/abrufen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korbel_ews::abrufen {
namespace {

namespace km = korbel_core::model;

xml::Baum lies(const std::string& text) {
  auto k = xml::lesen(text);
  EXPECT_TRUE(k.has_value()) << text;
  return k ? *k : xml::Baum{};
}

km::Message nachricht(const std::string& element, const std::string& innen) {
  const std::string text =
      "<t:" + element + " xmlns:t=\"urn:t\"><t:ItemId Id=\"A1\" ChangeKey=\"k\"/>" + innen + "</t:" + element + ">";
  auto m = nachricht_aus(lies(text), "ich@example.org");
  EXPECT_TRUE(m.has_value()) << text;
  return m ? *m : km::Message{};
}

std::string erweitert(const std::string& tag, const std::string& wert) {
  return "<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"" + tag + "\" PropertyType=\"Integer\"/><t:Value>" +
         wert + "</t:Value></t:ExtendedProperty>";
}

TEST(NachrichtAus, Grundfelder) {
  const km::Message m = nachricht(
      "Message",
      "<t:ParentFolderId Id=\"F1\"/><t:Subject>Hallo &amp; mehr</t:Subject>"
      "<t:DateTimeReceived>2024-03-01T10:00:00Z</t:DateTimeReceived><t:IsRead>true</t:IsRead>"
      "<t:HasAttachments>true</t:HasAttachments><t:ConversationId Id=\"C9\"/>"
      "<t:Categories><t:String>Rot</t:String><t:String>Blau</t:String></t:Categories>"
      "<t:From><t:Mailbox><t:Name>Anna</t:Name><t:EmailAddress>anna@example.org</t:EmailAddress></t:Mailbox></t:From>"
      "<t:ToRecipients><t:Mailbox><t:Name></t:Name><t:EmailAddress>b@example.org</t:EmailAddress></t:Mailbox>"
      "<t:Mailbox><t:Name>Ohne Adresse</t:Name></t:Mailbox></t:ToRecipients>"
      "<t:CcRecipients><t:Mailbox><t:Name>C</t:Name><t:EmailAddress>c@example.org</t:EmailAddress></t:Mailbox>"
      "</t:CcRecipients>");
  EXPECT_EQ(m.id.text(), "A1");
  EXPECT_EQ(m.account.text(), "ich@example.org");
  EXPECT_EQ(m.folder.text(), "F1");
  EXPECT_EQ(m.thread, "C9");
  EXPECT_EQ(m.subject, "Hallo & mehr");
  EXPECT_EQ(m.received_at, 1709287200000);
  EXPECT_TRUE(m.is_read);
  EXPECT_TRUE(m.has_attachments);
  EXPECT_EQ(m.kategorien, (std::vector<std::string>{"Rot", "Blau"}));
  EXPECT_EQ(m.from, (km::Address{"Anna", "anna@example.org"}));
  EXPECT_EQ(m.an, (std::vector<km::Address>{{std::nullopt, "b@example.org"}}));
  EXPECT_EQ(m.cc, (std::vector<km::Address>{{"C", "c@example.org"}}));
  EXPECT_FALSE(m.anlass.has_value());
}

TEST(NachrichtAus, FehlendeFelderNehmenIhreVorgaben) {
  const km::Message m = nachricht("Message", "<t:DateTimeReceived>gestern</t:DateTimeReceived>");
  EXPECT_EQ(m.thread, "A1");
  EXPECT_EQ(m.folder.text(), "");
  EXPECT_EQ(m.received_at, 0);
  EXPECT_EQ(m.from, km::Address{});
  EXPECT_FALSE(m.body_text.has_value());
  EXPECT_FALSE(m.body_html.has_value());

  EXPECT_FALSE(nachricht_aus(lies("<Message><Subject>ohne Id</Subject></Message>"), "x").has_value());
}

TEST(NachrichtAus, AbsenderAusSenderWennFromFehlt) {
  const km::Message m = nachricht(
      "Message", "<t:Sender><t:Mailbox><t:EmailAddress>s@example.org</t:EmailAddress></t:Mailbox></t:Sender>");
  EXPECT_EQ(m.from, (km::Address{std::nullopt, "s@example.org"}));
}

TEST(NachrichtAus, Rumpf) {
  const km::Message text = nachricht("Message", "<t:Body BodyType=\"Text\">  Zeile 1\nZeile 2 </t:Body>");
  EXPECT_EQ(text.body_text, "  Zeile 1\nZeile 2 ");
  EXPECT_FALSE(text.body_html.has_value());

  const km::Message html =
      nachricht("Message", "<t:Body BodyType=\"HTML\">&lt;p&gt;Hallo&lt;/p&gt;&lt;p&gt;Welt&lt;/p&gt;</t:Body>");
  EXPECT_EQ(html.body_html, "<p>Hallo</p><p>Welt</p>");
  EXPECT_EQ(html.body_text, "Hallo Welt");
}

TEST(NachrichtAus, FlaggeUndAntwort) {
  struct Fall {
    const char* titel;
    std::string innen;
    bool markiert;
    km::Antwort antwort;
  };
  const std::vector<Fall> faelle = {
      {"nichts", "", false, km::Antwort::keine},
      {"Eigenschaft 2", erweitert("0x1090", "2"), true, km::Antwort::keine},
      {"Eigenschaft 1 schlaegt Flag-Element",
       erweitert("0x1090", "1") + "<t:Flag><t:FlagStatus>Flagged</t:FlagStatus></t:Flag>", false, km::Antwort::keine},
      {"nur Flag-Element", "<t:Flag><t:FlagStatus>Flagged</t:FlagStatus></t:Flag>", true, km::Antwort::keine},
      {"Flag-Element Complete", "<t:Flag><t:FlagStatus>Complete</t:FlagStatus></t:Flag>", false, km::Antwort::keine},
      {"102", erweitert("0x1081", "102"), false, km::Antwort::geantwortet},
      {"103", erweitert("0x1081", "103"), false, km::Antwort::allen_geantwortet},
      {"104", erweitert("0x1081", "104"), false, km::Antwort::weitergeleitet},
      {"105", erweitert("0x1081", "105"), false, km::Antwort::keine},
      {"Tag in Grossbuchstaben zaehlt nicht", erweitert("0X1081", "102"), false, km::Antwort::keine},
  };
  for (const auto& f : faelle) {
    const km::Message m = nachricht("Message", f.innen);
    EXPECT_EQ(m.is_flagged, f.markiert) << f.titel;
    EXPECT_EQ(m.antwort, f.antwort) << f.titel;
  }
}

TEST(NachrichtAus, Anlass) {
  using E = km::Einladungsart;
  using Z = km::Zusage;
  struct Fall {
    const char* element;
    std::string innen;
    std::optional<km::Anlass> erwartet;
  };
  const std::string zeit = "<t:Start>2024-05-01T08:00:00Z</t:Start><t:End>2024-05-01T09:00:00Z</t:End>";
  const std::int64_t start = 1714550400000;
  const std::int64_t ende = start + 3'600'000;
  const std::vector<Fall> faelle = {
      {"MeetingRequest",
       zeit + "<t:MeetingRequestType>NewMeetingRequest</t:MeetingRequestType><t:Location>Raum 1"
              "</t:Location>",
       km::AnlassTermin{start, ende, "Raum 1", E::anfrage, Z::offen}},
      {"MeetingRequest",
       zeit + "<t:MeetingRequestType>FullUpdate</t:MeetingRequestType>"
              "<t:ResponseType>Accept</t:ResponseType>",
       km::AnlassTermin{start, ende, std::nullopt, E::aktualisierung, Z::zugesagt}},
      {"MeetingRequest",
       zeit + "<t:MeetingRequestType>InformationalUpdate</t:MeetingRequestType>"
              "<t:ResponseType>Tentative</t:ResponseType><t:Location></t:Location>",
       km::AnlassTermin{start, ende, std::nullopt, E::aktualisierung, Z::vorbehalt}},
      {"MeetingResponse", zeit + "<t:ResponseType>Organizer</t:ResponseType>",
       km::AnlassTermin{start, ende, std::nullopt, E::antwort, Z::organisator}},
      {"MeetingCancellation", "<t:Start>2024-05-01T08:00:00Z</t:Start><t:ResponseType>Decline</t:ResponseType>",
       km::AnlassTermin{start, std::nullopt, std::nullopt, E::absage, Z::abgesagt}},
      {"MeetingMessage", zeit + "<t:ResponseType>Unknown</t:ResponseType>",
       km::AnlassTermin{start, ende, std::nullopt, E::anfrage, Z::offen}},
      {"MeetingRequest", "<t:MeetingRequestType>NewMeetingRequest</t:MeetingRequestType>", std::nullopt},
      {"Message", "<t:ItemClass>IPM.TaskRequest</t:ItemClass>", km::AnlassAufgabe{}},
      {"Message", "<t:ItemClass>IPM.TaskRequest.Accept</t:ItemClass>", km::AnlassAufgabe{}},
      {"Message", "<t:ItemClass>IPM.Task</t:ItemClass>", std::nullopt},
      {"Message", zeit, std::nullopt},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(nachricht(f.element, f.innen).anlass, f.erwartet) << f.element << " " << f.innen;
  }
}

TEST(SichtbareAnhaenge, LaesstEingebetteteUndKennungsloseWeg) {
  const xml::Baum anhaenge = lies(
      "<Attachments>"
      "<FileAttachment><AttachmentId Id=\"X1\"/><Name>a.pdf</Name><ContentType>application/pdf</ContentType>"
      "<Size>1234</Size></FileAttachment>"
      "<FileAttachment><AttachmentId Id=\"X2\"/><IsInline>true</IsInline><Name>bild.png</Name></FileAttachment>"
      "<ItemAttachment><AttachmentId Id=\"X3\"/><Size>-5</Size></ItemAttachment>"
      "<FileAttachment><Name>ohne Kennung</Name></FileAttachment>"
      "<FileAttachment><AttachmentId Id=\"X4\"/><Name></Name><ContentType></ContentType><IsInline>false</IsInline>"
      "</FileAttachment>"
      "</Attachments>");
  const std::vector<km::Attachment> erwartet = {
      {"X1", "a.pdf", "application/pdf", 1234},
      {"X3", "Anhang", "application/octet-stream", 0},
      {"X4", "", "", 0},
  };
  EXPECT_EQ(sichtbare_anhaenge(anhaenge), erwartet);
}

TEST(InlineBilder, NurVerwiesenUndNichtZuGross) {
  const xml::Baum anhaenge = lies(
      "<Attachments>"
      "<FileAttachment><AttachmentId Id=\"P1\"/><ContentId>bild1</ContentId><ContentType>image/jpeg</ContentType>"
      "<Size>1500000</Size></FileAttachment>"
      "<FileAttachment><AttachmentId Id=\"P2\"/><ContentId>gross</ContentId><Size>1500001</Size></FileAttachment>"
      "<FileAttachment><AttachmentId Id=\"P3\"/><ContentId>unbenutzt</ContentId></FileAttachment>"
      "<FileAttachment><AttachmentId Id=\"P4\"/><ContentId></ContentId></FileAttachment>"
      "<FileAttachment><AttachmentId Id=\"P5\"/><ContentId>ohnetyp</ContentId><Size>kaputt</Size></FileAttachment>"
      "</Attachments>");
  const std::string html = "<img src=\"cid:bild1\"><img src=\"cid:gross\"><img src=\"cid:ohnetyp\">";
  const std::vector<InlineBild> erwartet = {{"P1", "bild1", "image/jpeg"}, {"P5", "ohnetyp", "image/png"}};
  EXPECT_EQ(inline_bilder(html, anhaenge), erwartet);
}

std::string bildantwort(const std::vector<std::string>& meldungen) {
  std::string s = "<Envelope><Body><GetAttachmentResponse><ResponseMessages>";
  for (const auto& m : meldungen) s += m;
  return s + "</ResponseMessages></GetAttachmentResponse></Body></Envelope>";
}

std::string bild_ok(const std::string& inhalt) {
  return "<GetAttachmentResponseMessage ResponseClass=\"Success\"><Attachments><FileAttachment><Content>" + inhalt +
         "</Content></FileAttachment></Attachments></GetAttachmentResponseMessage>";
}

TEST(BilderEinsetzen, ErsetztJedenVerweisMitDataLink) {
  std::string html = "<img src=\"cid:a\"><p>x</p><img src='cid:a'><img src=\"cid:b\"><img src=\"cid:c\">";
  const std::vector<InlineBild> bilder = {{"A", "a", "image/png"}, {"B", "b", "image/gif"}, {"C", "c", "image/png"}};
  const std::string fehler =
      "<GetAttachmentResponseMessage ResponseClass=\"Error\"><ResponseCode>ErrorItemNotFound</ResponseCode>"
      "</GetAttachmentResponseMessage>";
  // The second picture failed and the third got no message: the server has not handed them out.
  EXPECT_EQ(bilder_einsetzen(html, bilder, lies(bildantwort({bild_ok("iVBO\n Rw0K\n"), fehler}))), "ErrorItemNotFound");
  EXPECT_EQ(html,
            "<img src=\"data:image/png;base64,iVBORw0K\"><p>x</p><img src='data:image/png;base64,iVBORw0K'>"
            "<img src=\"cid:b\"><img src=\"cid:c\">");
}

TEST(BilderEinsetzen, SagtObDerServerEinBildNichtHerausgab) {
  const std::vector<InlineBild> bilder = {{"A", "a", "image/png"}, {"B", "b", "image/png"}};
  std::string html = "<img src=\"cid:a\"><img src=\"cid:b\">";
  EXPECT_EQ(bilder_einsetzen(html, bilder, lies(bildantwort({bild_ok("iVBO"), bild_ok("Rw0K")}))), std::nullopt);
  // A message fewer: missing without a code.
  html = "<img src=\"cid:a\"><img src=\"cid:b\">";
  EXPECT_EQ(bilder_einsetzen(html, bilder, lies(bildantwort({bild_ok("iVBO")}))), "");
  // A picture the reader refuses for its content came all the same: asking again would bring the same.
  html = "<img src=\"cid:a\"><img src=\"cid:b\">";
  EXPECT_EQ(bilder_einsetzen(html, bilder, lies(bildantwort({bild_ok("iVBO"), bild_ok("kein*Base64")}))), std::nullopt);
}

TEST(BilderEinsetzen, NimmtNurSaubereTypenUndReinesBase64) {
  struct Fall {
    const char* titel;
    std::string typ;
    std::string inhalt;
    std::string erwartet;
  };
  const std::vector<Fall> faelle = {
      {"sauber", "image/png", "QUJD", "data:image/png;base64,QUJD"},
      {"mit Auffuellung", "image/png", "QUI=", "data:image/png;base64,QUI="},
      {"Parameter fallen weg", "image/jpeg; name=\"a.jpg\"", "QUJD", "data:image/jpeg;base64,QUJD"},
      {"Anfuehrungszeichen im Typ", "image/png\" onerror=\"alert(1)", "QUJD", "cid:a"},
      {"spitze Klammer im Typ", "image/png><script>", "QUJD", "cid:a"},
      {"ohne Untertyp", "image", "QUJD", "cid:a"},
      {"leerer Typ", "", "QUJD", "cid:a"},
      {"Leerzeichen im Typ", "image/ png", "QUJD", "cid:a"},
      {"Anfuehrungszeichen im Inhalt", "image/png", "QUJD\"onload=\"x", "cid:a"},
      {"Sonderzeichen im Inhalt", "image/png", "QUJD&lt;", "cid:a"},
      {"URL-Alphabet", "image/png", "QU-_", "cid:a"},
      {"Auffuellung mitten drin", "image/png", "QU=D", "cid:a"},
      {"leerer Inhalt", "image/png", " \n ", "cid:a"},
  };
  for (const auto& f : faelle) {
    std::string html = "<img src=\"cid:a\">";
    const std::vector<InlineBild> bilder = {{"A", "a", f.typ}};
    bilder_einsetzen(html, bilder, lies(bildantwort({bild_ok(f.inhalt)})));
    EXPECT_EQ(html, "<img src=\"" + f.erwartet + "\">") << f.titel;
  }
}

TEST(BilderEinsetzen, EinVielfachGenanntesBildBlaehtDenRumpfNichtUnbegrenzt) {
  std::string daten;
  for (int i = 0; i < 256 * 1024; ++i) daten += "QUJD";  // 1 MiB
  const std::size_t verweise = html_hoechstens / daten.size() + 3;
  std::string html;
  for (std::size_t i = 0; i < verweise; ++i) html += "<img src=\"cid:a\">";
  const std::vector<InlineBild> bilder = {{"A", "a", "image/png"}};
  bilder_einsetzen(html, bilder, lies(bildantwort({bild_ok(daten)})));
  EXPECT_LE(html.size(), html_hoechstens);
  EXPECT_TRUE(html.starts_with("<img src=\"data:image/png;base64,QUJD"));
  EXPECT_TRUE(html.ends_with("<img src=\"cid:a\">"));
}

TEST(BilderAnfrage, KennungenGeschuetztInReihenfolge) {
  const std::vector<InlineBild> bilder = {{"A&1", "a", "image/png"}, {"B\"2", "b", "image/png"}};
  EXPECT_EQ(bilder_anfrage(bilder),
            "<m:GetAttachment><m:AttachmentIds><t:AttachmentId Id=\"A&amp;1\"/><t:AttachmentId Id=\"B&quot;2\"/>"
            "</m:AttachmentIds></m:GetAttachment>");
}

}  // namespace
}  // namespace korbel_ews::abrufen

// ---- fetch against the fake Exchange server ----

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "ews/ews_test_umgebung.hpp"
#include "ews/kodierung.hpp"

namespace korbel_ews::backend::test {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
using korbel_testing::FakeAnhang;
using korbel_testing::Stoerung;

FakeAnhang anhang(std::string name, std::string typ, std::string inhalt, std::string cid = {}, bool inline_ = false) {
  FakeAnhang a;
  a.name = std::move(name);
  a.content_type = std::move(typ);
  a.inhalt = std::move(inhalt);
  a.content_id = std::move(cid);
  a.eingebettet = inline_;
  return a;
}

std::vector<kb::Item> holen(Umgebung& u, const std::vector<std::string>& ids) {
  std::vector<ki::ItemId> kennungen;
  for (const auto& id : ids) kennungen.emplace_back(id);
  return wert(u.backend->fetch(kennungen));
}

const km::Message& nachricht_in(const std::vector<kb::Item>& items, std::size_t i) {
  static const km::Message leer;
  if (i >= items.size() || !std::holds_alternative<km::Message>(items[i])) {
    ADD_FAILURE() << "keine Nachricht an Stelle " << i;
    return leer;
  }
  return std::get<km::Message>(items[i]);
}

TEST(EwsAbruf, RuempfeAnhaengeUndEingebetteteBilder) {
  Umgebung u;
  const std::string eingang = u.ordner("inbox");
  const std::string bild = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\x01');
  auto html = post("Bericht");
  html.von = {"Anna", "anna@example.org"};
  html.an = {{"", "ich@example.org"}};
  html.html = "<html><body><p>Hallo</p><img src=\"cid:logo@x\"><img src=\"cid:logo@x\"></body></html>";
  html.anhaenge = {anhang("logo.png", "image/png", bild, "logo@x", true),
                   anhang("bericht.pdf", "application/pdf", "%PDF-1.4")};
  html.erweitert = {{"0x1090", {"Integer", "2"}}, {"0x1081", {"Integer", "103"}}};
  html.konversation = "K1";
  auto text = post("Notiz");
  text.text = "nur Text\nzweite Zeile";

  const std::string html_id = u.server.nachricht_ablegen(eingang, html);
  const std::string text_id = u.server.nachricht_ablegen(eingang, text);
  const auto items = holen(u, {html_id, text_id});
  ASSERT_EQ(items.size(), 2u);

  const km::Message& m = nachricht_in(items, 0);
  EXPECT_EQ(m.id.text(), html_id);
  EXPECT_EQ(m.folder.text(), eingang);
  EXPECT_EQ(m.thread, "K1");
  EXPECT_EQ(m.subject, "Bericht");
  EXPECT_EQ(m.from, (km::Address{"Anna", "anna@example.org"}));
  EXPECT_TRUE(m.is_flagged);
  EXPECT_EQ(m.antwort, km::Antwort::allen_geantwortet);
  EXPECT_TRUE(m.has_attachments);
  ASSERT_EQ(m.anhaenge.size(), 1u);
  EXPECT_EQ(m.anhaenge[0].filename, "bericht.pdf");
  EXPECT_EQ(m.anhaenge[0].mime_type, "application/pdf");
  EXPECT_EQ(m.anhaenge[0].size, 8u);
  const std::string data = "data:image/png;base64," + kodierung::b64(bild);
  EXPECT_EQ(m.body_html, "<html><body><p>Hallo</p><img src=\"" + data + "\"><img src=\"" + data + "\"></body></html>");
  EXPECT_EQ(m.body_text, "Hallo");
  EXPECT_EQ(u.anfragen("GetAttachment"), 1u);

  const km::Message& t = nachricht_in(items, 1);
  EXPECT_EQ(t.body_text, "nur Text\nzweite Zeile");
  EXPECT_FALSE(t.body_html.has_value());
  EXPECT_EQ(t.thread, text_id);
}

TEST(EwsAbruf, BilderBleibenVerweiseWennSieNichtKommen) {
  struct Fall {
    const char* titel;
    std::string typ;
    std::optional<Stoerung> stoerung;
    std::size_t bildanfragen;
  };
  const std::vector<Fall> faelle = {
      {"Bildanfrage scheitert", "image/png", Stoerung::http_antwort(500), 1},
      {"Typ mit Markup", "image/png\"><script>alert(1)</script>", std::nullopt, 1},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    auto n = post("Bild");
    n.html = "<p><img src=\"cid:a\"></p>";
    n.anhaenge = {anhang("a.png", f.typ, "PNG", "a", true), anhang("b.png", "image/png", "PNG", "unbenutzt", true)};
    const std::string id = u.server.nachricht_ablegen(u.ordner("inbox"), n);
    if (f.stoerung) u.server.einspeisen("GetAttachment", *f.stoerung);
    const auto items = holen(u, {id});
    EXPECT_EQ(nachricht_in(items, 0).body_html, "<p><img src=\"cid:a\"></p>") << f.titel;
    EXPECT_EQ(u.anfragen("GetAttachment"), f.bildanfragen) << f.titel;
    EXPECT_EQ(u.server.anfragen("GetAttachment").at(0).rumpf.find("unbenutzt"), std::string::npos);
  }
}

TEST(EwsAbruf, TermineUndKontakteKommenAlsIhreArt) {
  Umgebung u;
  auto termin = post("Planung");
  termin.art = "CalendarItem";
  termin.klasse = "IPM.Appointment";
  termin.zusatz_xml = "<t:Start>2024-05-01T08:00:00Z</t:Start><t:End>2024-05-01T09:00:00Z</t:End>";
  auto kontakt = post("Eva");
  kontakt.art = "Contact";
  kontakt.klasse = "IPM.Contact";
  kontakt.zusatz_xml = "<t:DisplayName>Eva Muster</t:DisplayName>";
  auto liste = post("Team");
  liste.art = "DistributionList";
  liste.klasse = "IPM.DistList";
  const std::string t = u.server.nachricht_ablegen(u.ordner("calendar"), termin, false);
  const std::string k = u.server.nachricht_ablegen(u.ordner("contacts"), kontakt, false);
  const std::string l = u.server.nachricht_ablegen(u.ordner("contacts"), liste, false);

  const auto items = holen(u, {t, k, l});
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<km::CalendarEvent>(items[0]));
  const auto& e = std::get<km::CalendarEvent>(items[0]);
  EXPECT_EQ(e.id.text(), t);
  EXPECT_EQ(e.titel, "Planung");
  EXPECT_EQ(e.ende_ms - e.beginn_ms, 3'600'000);
  EXPECT_EQ(e.account.text(), u.server.optionen().adresse);
  ASSERT_TRUE(std::holds_alternative<km::Contact>(items[1]));
  EXPECT_EQ(std::get<km::Contact>(items[1]).display_name, "Eva Muster");
}

TEST(EwsAbruf, ZwanzigJeAnfrage) {
  Umgebung u;
  std::vector<std::string> ids;
  for (int i = 0; i < 45; ++i) ids.push_back(u.server.nachricht_ablegen(u.ordner("inbox"), post(std::to_string(i))));
  const auto items = holen(u, ids);
  ASSERT_EQ(items.size(), 45u);
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(kb::item_id_text(items[i]), ids[i]);
  EXPECT_EQ(ids_je_getitem(u.server), (std::vector<std::size_t>{20, 20, 5}));
  EXPECT_TRUE(wert(u.backend->fetch({})).empty());
}

// What the server answers for one item of a batch decides what becomes of it, and only an item that is gone is left
// out. One it cannot read whole (corrupt, not convertible, too large) comes again with fewer properties and says what
// it lacks; one it withholds, cannot read even so, or will not hand out for a reason of its own (an internal error,
// a code not known) stands in as its id with a note. A failure that is the server's or the mailbox's as a whole and
// passes — unavailable, moving, the sign-in — fails the call, so that the caller keeps its place and asks again; one
// the server throttles (busy) stands in as its id, marked with the server's wait, beside what came. Each failure
// stops the batch as Exchange does; the items after it come all the same.
TEST(EwsAbruf, WasEinElementfehlerAusDerNachrichtMacht) {
  enum class Folge { weggelassen, ohne_inhalt, nur_kennung, gedrosselt, fehlschlag };
  struct Fall {
    std::string code;
    bool nur_inhalt;  // the server fails only when asked for the body
    Folge folge;
  };
  const std::vector<Fall> faelle = {
      {"ErrorItemNotFound", false, Folge::weggelassen},
      {"ErrorInvalidIdMalformed", false, Folge::weggelassen},
      {"ErrorItemCorrupt", true, Folge::ohne_inhalt},
      {"ErrorCorruptData", true, Folge::ohne_inhalt},
      {"ErrorMimeContentConversionFailed", true, Folge::ohne_inhalt},
      {"ErrorContentConversionFailed", true, Folge::ohne_inhalt},
      {"ErrorUnsupportedMimeConversion", true, Folge::ohne_inhalt},
      {"ErrorUnsupportedTypeForConversion", true, Folge::ohne_inhalt},
      {"ErrorItemPropertyRequestFailed", true, Folge::ohne_inhalt},
      {"ErrorMessageSizeExceeded", true, Folge::ohne_inhalt},
      {"ErrorDataSizeLimitExceeded", true, Folge::ohne_inhalt},
      {"ErrorItemCorrupt", false, Folge::nur_kennung},
      {"ErrorAccessDenied", false, Folge::nur_kennung},
      {"ErrorInternalServerError", false, Folge::nur_kennung},
      {"ErrorNochNieGesehen", false, Folge::nur_kennung},
      {"ErrorTimeoutExpired", false, Folge::fehlschlag},
      {"ErrorBatchProcessingStopped", false, Folge::fehlschlag},
      {"ErrorTooManyObjectsOpened", false, Folge::fehlschlag},
      {"ErrorMailboxMoveInProgress", false, Folge::fehlschlag},
      {"ErrorConnectionFailed", false, Folge::fehlschlag},
      {"ErrorExceededConnectionCount", false, Folge::fehlschlag},
      {"ErrorServerBusy", false, Folge::gedrosselt},
      {"ErrorMailboxStoreUnavailable", false, Folge::fehlschlag},
      {"ErrorInternalServerTransientError", false, Folge::fehlschlag},
      {"ErrorQuotaExceeded", false, Folge::fehlschlag},
      {"ErrorMailboxLogonFailed", false, Folge::fehlschlag},
      {"ErrorAccountDisabled", false, Folge::fehlschlag},
      {"ErrorPasswordExpired", false, Folge::fehlschlag},
      {"ErrorPasswordChangeRequired", false, Folge::fehlschlag},
      {"ErrorImpersonateUserDenied", false, Folge::fehlschlag},
      {"ErrorImpersonationDenied", false, Folge::fehlschlag},
      {"ErrorImpersonationFailed", false, Folge::fehlschlag},
      {"ErrorNonExistentMailbox", false, Folge::fehlschlag},
      {"ErrorInvalidLicense", false, Folge::fehlschlag},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.code + (f.nur_inhalt ? " beim Inhalt" : ""));
    Umgebung u;
    const std::string a = u.server.nachricht_ablegen(u.ordner("inbox"), post("a"));
    korbel_testing::FakeNachricht mit_text = post("c");
    mit_text.text = "Der Inhalt";
    mit_text.von = {"Absender", "absender@example.org"};
    mit_text.an = {{"Eva", "eva@example.org"}};
    const std::string c = u.server.nachricht_ablegen(u.ordner("inbox"), mit_text);
    const std::string b = u.server.nachricht_ablegen(u.ordner("inbox"), post("b"));
    if (f.nur_inhalt) {
      u.server.inhalt_fehler(c, f.code);
    } else {
      u.server.element_fehler(c, f.code, true);
    }
    const std::vector<ki::ItemId> ids{ki::ItemId(a), ki::ItemId(c), ki::ItemId(b)};
    auto ergebnis = u.backend->fetch(ids);
    if (f.folge == Folge::fehlschlag) {
      EXPECT_FALSE(ergebnis) << "kam durch";
      continue;
    }
    ASSERT_TRUE(ergebnis) << ergebnis.error().text();
    std::vector<std::string> gekommen;
    for (const auto& item : *ergebnis) gekommen.emplace_back(kb::item_id_text(item));
    if (f.folge == Folge::weggelassen) {
      EXPECT_EQ(gekommen, (std::vector<std::string>{a, b}));
      continue;
    }
    // What the server throttled stands in after what came.
    const bool zuletzt = f.folge == Folge::gedrosselt;
    ASSERT_EQ(gekommen, zuletzt ? (std::vector<std::string>{a, b, c}) : (std::vector<std::string>{a, c, b}));
    EXPECT_FALSE(nachricht_in(*ergebnis, 0).extensions.contains("gekuerzt"));
    const km::Message& m = nachricht_in(*ergebnis, zuletzt ? 2 : 1);
    const auto hinweis = m.extensions.find("gekuerzt");
    ASSERT_NE(hinweis, m.extensions.end());
    if (f.folge == Folge::ohne_inhalt) {
      EXPECT_EQ(m.subject, "c");
      EXPECT_EQ(m.folder.text(), u.ordner("inbox"));
      EXPECT_EQ(m.from.email, "absender@example.org");
      ASSERT_EQ(m.an.size(), 1u);
      EXPECT_FALSE(m.body_text);
      const bool gross = f.code.find("Size") != std::string::npos;
      // In the user's words; the server's code only in the details after the blank line.
      EXPECT_EQ(hinweis->second,
                (gross ? "Die Nachricht war zu groß und ist nur gekürzt gespeichert — Inhalt und Anhänge fehlen."
                       : "Die Nachricht ließ sich am Server nicht ganz lesen und ist nur gekürzt gespeichert — Inhalt "
                         "und Anhänge fehlen.") +
                    std::string("\n\nAntwort des Servers: ") + f.code);
      // Too large stays too large; a content that did not read may read another time.
      EXPECT_EQ(m.extensions.contains("gekuerzt_endgueltig"), gross);
    } else {
      EXPECT_TRUE(m.subject.empty());
      EXPECT_TRUE(m.folder.text().empty());
      EXPECT_EQ(m.received_at, 0);
      EXPECT_NE(hinweis->second.find(f.code), std::string::npos) << hinweis->second;
      EXPECT_NE(hinweis->second.find("bekannt ist nur, dass es sie gibt"), std::string::npos) << hinweis->second;
      // Without a back-off of its own, the server's wait is a minute.
      const auto warten = m.extensions.find(std::string(km::warten_erweiterung));
      EXPECT_EQ(warten != m.extensions.end() ? warten->second : "", f.folge == Folge::gedrosselt ? "60" : "");
    }
  }
}

// Exchange throttles single items of a batch (ErrorServerBusy in their messages) or a whole request (a fault, or one
// message for the batch), naming how long to wait. What came is kept; after a short wait the throttled items are
// asked for once more, four at a time; what the server still throttles, or asks to wait for longer, stands in as its
// id marked with the wait, and a long wait ends the asking, so that later batches stand in unasked. When nothing came
// at all, the fetch fails with the wait, and the sync keeps its place.
TEST(EwsAbruf, GedrosselteNachrichtenWartenKurzOderStehenMitDerPause) {
  struct Fall {
    std::string name;
    std::size_t anzahl;  // messages asked for
    std::function<void(Umgebung&, const std::vector<std::string>&)> stoeren;
    std::vector<std::size_t> vertreten;  // positions that stand in
    std::string warten;                  // their wait, seconds
    std::vector<std::size_t> gefragt;    // ids per GetItem request
    bool scheitert = false;
  };
  const auto einzeln = [](std::size_t pos, std::uint64_t ms, int mal) {
    return [=](Umgebung& u, const std::vector<std::string>& ids) { elemente_drosseln(u.server, {ids[pos]}, ms, mal); };
  };
  const auto ganz = [](korbel_testing::Stoerung s) {
    return [s](Umgebung& u, const std::vector<std::string>&) { u.server.einspeisen("GetItem", s); };
  };
  const std::vector<Fall> faelle = {
      {"einmal kurz", 3, einzeln(1, 1000, 1), {}, "", {3, 1}},
      {"jedes Mal kurz", 3, einzeln(1, 1000, 100), {1}, "1", {3, 1}},
      {"lang", 3, einzeln(1, 60'000, 1), {1}, "60", {3}},
      {"ganzer Ruf kurz", 3, ganz(ganz_gedrosselt(1000)), {}, "", {3, 3}},
      {"eine Meldung für den Stapel", 3, ganz(Stoerung::beschaeftigt(1000)), {}, "", {3, 3}},
      {"lang im ersten von zwei Stapeln", 25, einzeln(3, 60'000, 1), {3, 20, 21, 22, 23, 24}, "60", {20}},
      {"ganzer Ruf lang", 3, ganz(ganz_gedrosselt(60'000)), {}, "", {3}, true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Umgebung u;
    std::vector<std::string> ids;
    std::vector<ki::ItemId> kennungen;
    for (std::size_t i = 0; i < f.anzahl; ++i) {
      ids.push_back(u.server.nachricht_ablegen(u.ordner("inbox"), post(fmt::format("n{}", i))));
      kennungen.emplace_back(ids.back());
    }
    f.stoeren(u, ids);
    auto ergebnis = u.backend->fetch(kennungen);
    EXPECT_EQ(ids_je_getitem(u.server), f.gefragt);
    if (f.scheitert) {
      ASSERT_FALSE(ergebnis) << "kam durch";
      const auto* warten = ergebnis.error().als<korbel_core::error::RateLimited>();
      ASSERT_NE(warten, nullptr) << ergebnis.error().text();
      EXPECT_EQ(warten->retry_after_secs, 60u);
      continue;
    }
    ASSERT_TRUE(ergebnis) << ergebnis.error().text();
    std::map<std::string, const km::Message*> nach_id;
    for (const auto& item : *ergebnis) {
      if (const auto* m = std::get_if<km::Message>(&item)) nach_id[m->id.text()] = m;
    }
    ASSERT_EQ(nach_id.size(), f.anzahl);
    for (std::size_t i = 0; i < f.anzahl; ++i) {
      SCOPED_TRACE(i);
      const km::Message& m = *nach_id.at(ids[i]);
      const auto warten = m.extensions.find(std::string(km::warten_erweiterung));
      if (std::ranges::find(f.vertreten, i) == f.vertreten.end()) {
        EXPECT_EQ(m.subject, fmt::format("n{}", i));
        EXPECT_FALSE(m.extensions.contains("gekuerzt"));
        EXPECT_EQ(warten, m.extensions.end());
        continue;
      }
      EXPECT_TRUE(m.subject.empty());
      ASSERT_NE(warten, m.extensions.end());
      EXPECT_EQ(warten->second, f.warten);
      const auto hinweis = m.extensions.find("gekuerzt");
      ASSERT_NE(hinweis, m.extensions.end());
      EXPECT_TRUE(
          hinweis->second.starts_with("Der Server hat die Nachricht wegen zu vieler Anfragen noch nicht "
                                      "herausgegeben"))
          << hinweis->second;
    }
  }
}

// Exchange stops a batch at a failure and marks every later item of it with a warning, not an error: none of them
// may count as fetched. They are asked for again from the first one stopped; a batch stopped at its first item gets
// no further and fails the call.
TEST(EwsAbruf, EinAngehaltenerStapelVerliertKeinElement) {
  {
    Umgebung u;
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) ids.push_back(u.server.nachricht_ablegen(u.ordner("inbox"), post(std::to_string(i))));
    u.server.element_fehler(ids[2], "ErrorAccessDenied", true);
    const auto items = holen(u, ids);
    ASSERT_EQ(items.size(), 20u);
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(kb::item_id_text(items[i]), ids[i]);
    const auto anfragen = u.server.anfragen("GetItem");
    ASSERT_EQ(anfragen.size(), 2u);
    EXPECT_EQ(anfragen[1].rumpf.find(ids[2]), std::string::npos);
    EXPECT_NE(anfragen[1].rumpf.find(ids[3]), std::string::npos);
  }
  Umgebung u;
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(u.server.nachricht_ablegen(u.ordner("inbox"), post(std::to_string(i))));
  u.server.element_fehler(ids[1], "ErrorBatchProcessingStopped");
  std::vector<ki::ItemId> kennungen;
  for (const auto& id : ids) kennungen.emplace_back(id);
  auto ergebnis = u.backend->fetch(kennungen);
  ASSERT_FALSE(ergebnis);
  EXPECT_NE(ergebnis.error().text().find("ErrorBatchProcessingStopped"), std::string::npos) << ergebnis.error().text();
}

// A batch's answer that names another item where one was asked for is not taken for the item asked for: that
// item stands in as its id with a note, so that another mail's content is never stored under its id. The same id
// with another change key is the item asked for.
TEST(EwsAbruf, EineAntwortUnterAndererKennungGiltNichtAlsDasErfragte) {
  struct Fall {
    const char* name;
    bool andere_kennung;  // the answer names another id, else only another change key
  };
  for (const Fall f : {Fall{"andere Kennung", true}, Fall{"anderer Änderungsschlüssel", false}}) {
    SCOPED_TRACE(f.name);
    Umgebung u;
    const std::string a = u.server.nachricht_ablegen(u.ordner("inbox"), post("Alpha"));
    const std::string b = u.server.nachricht_ablegen(u.ordner("inbox"), post("Beta"));
    const std::string c = u.server.nachricht_ablegen(u.ordner("inbox"), post("Gamma"));
    u.server.antwort_umformen("GetItem", [&](std::string antwort) {
      const std::string alt = "Id=\"" + b + "\" ChangeKey=\"";
      const auto s = antwort.find(alt);
      if (s == std::string::npos) return antwort;
      if (f.andere_kennung) {
        antwort.replace(s, alt.size(), "Id=\"" + c + "\" ChangeKey=\"");
      } else {
        antwort.replace(s, alt.size(), alt + "neu");
      }
      return antwort;
    });
    const auto items = holen(u, {a, b});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(nachricht_in(items, 0).subject, "Alpha");
    const km::Message& zweite = nachricht_in(items, 1);
    EXPECT_EQ(zweite.id.text(), b);
    const auto hinweis = zweite.extensions.find(std::string(km::unvollstaendig_erweiterung));
    if (f.andere_kennung) {
      EXPECT_TRUE(zweite.subject.empty()) << zweite.subject;
      EXPECT_FALSE(zweite.body_text.has_value());
      ASSERT_NE(hinweis, zweite.extensions.end());
      EXPECT_TRUE(hinweis->second.starts_with("Der Server hat statt der Nachricht eine andere geliefert"))
          << hinweis->second;
      EXPECT_EQ(hinweis->second.substr(0, hinweis->second.find("\n\n")).find(c), std::string::npos);
    } else {
      EXPECT_EQ(zweite.subject, "Beta");
      EXPECT_EQ(hinweis, zweite.extensions.end());
    }
  }
}

// A success that brings no item, with an empty Items element or none, says nothing about the item asked for: it
// stands in as its id with a note, so that the sync neither takes it for gone nor stores nothing; the items beside
// it come.
TEST(EwsAbruf, EinErfolgOhneElementSagtNichtsUeberDasErfragte) {
  for (const bool ganz_ohne : {false, true}) {
    SCOPED_TRACE(ganz_ohne ? "ohne Items" : "leeres Items");
    Umgebung u;
    const std::string a = u.server.nachricht_ablegen(u.ordner("inbox"), post("Alpha"));
    const std::string b = u.server.nachricht_ablegen(u.ordner("inbox"), post("Beta"));
    u.server.antwort_umformen(
        "GetItem",
        [&](std::string antwort) {
          const auto pos = antwort.find("Id=\"" + b + "\"");
          if (pos == std::string::npos) return antwort;
          const auto anfang = antwort.rfind("<m:Items>", pos);
          const auto ende = antwort.find("</m:Items>", pos) + std::string_view("</m:Items>").size();
          return antwort.replace(anfang, ende - anfang, ganz_ohne ? "" : "<m:Items/>");
        },
        10);
    for (const auto& ids : {std::vector<std::string>{a, b}, std::vector<std::string>{b}}) {
      const auto items = holen(u, ids);
      ASSERT_EQ(items.size(), ids.size());
      if (ids.size() == 2) {
        EXPECT_EQ(nachricht_in(items, 0).subject, "Alpha");
      }
      const km::Message& m = nachricht_in(items, ids.size() - 1);
      EXPECT_EQ(m.id.text(), b);
      EXPECT_TRUE(m.subject.empty());
      const auto hinweis = m.extensions.find(std::string(km::unvollstaendig_erweiterung));
      ASSERT_NE(hinweis, m.extensions.end());
      EXPECT_NE(hinweis->second.find("bekannt ist nur, dass es sie gibt"), std::string::npos) << hinweis->second;
    }
  }
}

// A message without its body or receive time, which every message has, is not whole: it says what it lacks, so that
// it never replaces a whole stored copy, and is asked for again; one that lacks only its subject has none, and is
// whole as it is.
TEST(EwsAbruf, EineNachrichtOhnePflichtangabeIstNichtGanz) {
  struct Fall {
    std::vector<std::string> weg;
    std::string hinweis;
    bool endgueltig;
  };
  const std::vector<Fall> faelle = {
      {{"t:Body"},
       "Der Server hat die Nachricht ohne Inhalt geliefert und sie ist nur gekürzt gespeichert.\n\nAntwort "
       "des Servers: fehlend: Body",
       false},
      {{"t:DateTimeReceived"},
       "Der Server hat die Nachricht ohne Empfangszeit geliefert und sie ist nur gekürzt "
       "gespeichert.\n\nAntwort des Servers: fehlend: DateTimeReceived",
       false},
      // A message without a subject has no Subject element: it is whole as it is.
      {{"t:Subject"}, "", false},
      {{"t:Body", "t:Subject", "t:DateTimeReceived"},
       "Der Server hat die Nachricht ohne Inhalt, Betreff und Empfangszeit geliefert und sie ist nur gekürzt "
       "gespeichert.\n\nAntwort des Servers: fehlend: Body, Subject, DateTimeReceived",
       false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.hinweis);
    Umgebung u;
    const std::string a = u.server.nachricht_ablegen(u.ordner("inbox"), post("Alpha"));
    u.server.antwort_umformen(
        "GetItem",
        [&](std::string antwort) {
          for (const auto& name : f.weg) {
            const auto anfang = antwort.find("<" + name);
            const auto ende = antwort.find("</" + name + ">", anfang);
            if (anfang != std::string::npos && ende != std::string::npos) {
              antwort.erase(anfang, ende + name.size() + 3 - anfang);
            }
          }
          return antwort;
        },
        1);
    const auto items = holen(u, {a});
    ASSERT_EQ(items.size(), 1u);
    const km::Message& m = nachricht_in(items, 0);
    if (f.hinweis.empty()) {
      EXPECT_TRUE(m.extensions.empty());
      continue;
    }
    const auto hinweis = m.extensions.find(std::string(km::unvollstaendig_erweiterung));
    ASSERT_NE(hinweis, m.extensions.end());
    EXPECT_EQ(hinweis->second, f.hinweis);
    EXPECT_EQ(m.extensions.contains(std::string(km::endgueltig_erweiterung)), f.endgueltig);
  }
  // Whole, it says nothing.
  Umgebung u;
  const std::string a = u.server.nachricht_ablegen(u.ordner("inbox"), post("Alpha"));
  EXPECT_TRUE(nachricht_in(holen(u, {a}), 0).extensions.empty());
}

// A body larger than a message keeps is cut as the answer streams in, and the message says so as a message cut
// from Microsoft 365 does; it is not asked for again, as it stays as large as it is.
TEST(EwsAbruf, EinRiesigerInhaltKommtGekuerzt) {
  Umgebung u;
  auto gross = post("Gross");
  gross.text = std::string(abrufen::rumpf_zeichen_hoechstens + 1000, 'x');
  const std::string a = u.server.nachricht_ablegen(u.ordner("inbox"), gross);
  const auto items = holen(u, {a});
  ASSERT_EQ(items.size(), 1u);
  const km::Message& m = nachricht_in(items, 0);
  EXPECT_EQ(m.subject, "Gross");
  ASSERT_TRUE(m.body_text);
  EXPECT_EQ(m.body_text->size(), abrufen::rumpf_zeichen_hoechstens);
  EXPECT_EQ(m.extensions.at(std::string(km::unvollstaendig_erweiterung)),
            "Die Nachricht war zu groß und ist nur gekürzt gespeichert — Inhalt: 8.388.608 von 8.389.608 Zeichen.");
  EXPECT_TRUE(m.extensions.contains(std::string(km::endgueltig_erweiterung)));
}

// An answer with more items than a batch can hold, which is refused before any is read; a small one.
Stoerung zu_viele_eintraege_antwort(std::size_t n) {
  std::string items;
  for (std::size_t i = 0; i < n; ++i) items += "<t:Message><t:ItemId Id=\"I" + std::to_string(i) + "\"/></t:Message>";
  return Stoerung::roh_antwort(
      200,
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"urn:s\"><s:Body><m:GetItemResponse><m:ResponseMessages>"
      "<m:GetItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode><m:Items>" +
          items +
          "</m:Items></m:GetItemResponseMessage></m:ResponseMessages></m:GetItemResponse></s:Body>"
          "</s:Envelope>");
}

// A few mails to tens of thousands of addresses make a batch's answer too large to read together: the batch is
// asked for again in halves. An item too large on its own comes with fewer properties — without its body, then
// without its recipients too — and says so; one that is too large even then stands in as its id, so that none
// holds up the others and none is lost without a word.
TEST(EwsAbruf, ZuGrosseAntwortWirdInHaelftenGeholt) {
  std::string elemente;
  for (int i = 0; i < 1'000'001; ++i) elemente += "<a/>";
  const auto unlesbar = korbel_testing::Stoerung::roh_antwort(
      200, "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"urn:s\"><s:Body>" + elemente + "</s:Body></s:Envelope>");
  const auto zu_viele = zu_viele_eintraege_antwort(antwort_eintraege_grenze + 1);
  const std::string ohne_inhalt =
      "Die Nachricht war zu groß und ist nur gekürzt gespeichert — Inhalt und Anhänge fehlen.";
  const std::string nur_kopf =
      "Die Nachricht war zu groß und ist nur gekürzt gespeichert — Inhalt, Anhänge und Empfänger fehlen.";
  const std::string nur_kennung =
      "Die Nachricht war zu groß und ist nur gekürzt gespeichert — bekannt ist nur, dass es sie gibt. Jeder Abgleich "
      "fragt sie wieder an.";
  struct Fall {
    std::string name;
    const Stoerung& antwort;
    int zu_gross;                                      // how many GetItem answers are too large, from the first on
    std::vector<std::optional<std::string>> hinweise;  // of the three mails
    std::size_t anfragen;
  };
  // Three ids: all three, then the first alone (then with fewer properties, twice) and the other two.
  const std::vector<Fall> faelle = {
      {"die Antwort auf alle drei", unlesbar, 1, {std::nullopt, std::nullopt, std::nullopt}, 3},
      {"auch die Antwort auf die erste allein", unlesbar, 2, {ohne_inhalt, std::nullopt, std::nullopt}, 4},
      {"auch die auf die erste ohne Inhalt", zu_viele, 3, {nur_kopf, std::nullopt, std::nullopt}, 5},
      {"jede Antwort", zu_viele, 1'000, {nur_kennung, nur_kennung, nur_kennung}, 11},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Umgebung u;
    std::vector<std::string> ids;
    for (const char* betreff : {"a", "b", "c"}) {
      korbel_testing::FakeNachricht n = post(betreff);
      n.an = {{"Eva", "eva@example.org"}};
      ids.push_back(u.server.nachricht_ablegen(u.ordner("inbox"), std::move(n)));
    }
    u.server.einspeisen("GetItem", f.antwort, f.zu_gross);
    const auto items = holen(u, ids);
    ASSERT_EQ(items.size(), ids.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(kb::item_id_text(items[i]), ids[i]);
      const auto& ext = nachricht_in(items, i).extensions;
      const auto hinweis = ext.find("gekuerzt");
      EXPECT_EQ(hinweis == ext.end() ? std::nullopt : std::optional(hinweis->second), f.hinweise[i]) << i;
    }
    const km::Message& erste = nachricht_in(items, 0);
    EXPECT_EQ(erste.subject, f.hinweise[0] == nur_kennung ? "" : "a");
    EXPECT_EQ(erste.an.empty(), f.hinweise[0] == nur_kopf || f.hinweise[0] == nur_kennung);
    EXPECT_EQ(u.anfragen("GetItem"), f.anfragen);
  }
}

// Exchange answers one item per requested id: an answer with far more is refused before any is converted, and
// its ids are asked for again in halves. One at the limit is read; as it names neither id asked for, each is asked
// for alone besides.
TEST(EwsAbruf, AntwortMitZuVielenEintraegenWirdAbgewiesen) {
  const auto antwort = zu_viele_eintraege_antwort;
  Umgebung u;
  const std::vector<std::string> ids{u.server.nachricht_ablegen(u.ordner("inbox"), post("a")),
                                     u.server.nachricht_ablegen(u.ordner("inbox"), post("b"))};
  u.server.einspeisen("GetItem", antwort(antwort_eintraege_grenze));
  EXPECT_EQ(holen(u, ids).size(), antwort_eintraege_grenze + 2);
  u.server.einspeisen("GetItem", antwort(antwort_eintraege_grenze + 1));
  u.server.protokoll_leeren();
  const auto items = holen(u, ids);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(kb::item_id_text(items[1]), ids[1]);
  EXPECT_EQ(u.anfragen("GetItem"), 3u);
}

// A batch whose answer is larger than the HTTP client takes, or stalls once the server has it, is asked for again in
// halves, and every mail arrives whole. A mail larger than the client takes on its own comes without its body, with
// the note; one that stalls on its own fails the call, since the server may have stopped answering at all, and so
// does a second stall in one call. An answer still coming when the whole limit of its call ends it counts as one that
// stalled: a server that only trickles is asked for smaller once, and then fails the call.
TEST(EwsAbruf, AntwortUeberDerGroessengrenzeOderGestocktWirdInHaelftenGeholt) {
  const std::string ohne_inhalt =
      "Die Nachricht war zu groß und ist nur gekürzt gespeichert — Inhalt und Anhänge fehlen.";
  {
    SCOPED_TRACE("zu groß");
    transport::Optionen klein;
    klein.hoechstgroesse = 12'000;
    Umgebung u(klein);
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i) {
      korbel_testing::FakeNachricht n = post("p" + std::to_string(i));
      n.text = std::string(i == 0 ? 20'000 : 2'000, 'x');
      ids.push_back(u.server.nachricht_ablegen(u.ordner("inbox"), std::move(n)));
    }
    const auto items = holen(u, ids);
    ASSERT_EQ(items.size(), ids.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const km::Message& m = nachricht_in(items, i);
      EXPECT_EQ(m.id.text(), ids[i]);
      EXPECT_EQ(m.subject, "p" + std::to_string(i));
      const auto hinweis = m.extensions.find("gekuerzt");
      if (i == 0) {
        EXPECT_TRUE(hinweis != m.extensions.end() && hinweis->second == ohne_inhalt);
      } else {
        EXPECT_EQ(hinweis, m.extensions.end()) << i;
        EXPECT_EQ(m.body_text, std::string(2'000, 'x')) << i;
      }
    }
  }
  {
    SCOPED_TRACE("gestockt");
    transport::Optionen kurz;
    kurz.frist = std::chrono::milliseconds(300);
    Umgebung u(kurz);
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(u.server.nachricht_ablegen(u.ordner("inbox"), post(std::to_string(i))));
    u.server.einspeisen("GetItem", Stoerung::schweigen());
    const auto items = holen(u, ids);
    ASSERT_EQ(items.size(), ids.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(nachricht_in(items, i).subject, std::to_string(i));
      EXPECT_FALSE(nachricht_in(items, i).extensions.contains("gekuerzt")) << i;
    }
    EXPECT_EQ(u.anfragen("GetItem"), 3u);

    u.server.protokoll_leeren();
    u.server.einspeisen("GetItem", Stoerung::schweigen(), 1'000);
    std::vector<ki::ItemId> kennungen(ids.begin(), ids.end());
    auto fehler = u.backend->fetch(kennungen);
    ASSERT_FALSE(fehler);
    EXPECT_TRUE(gestockt(fehler.error())) << fehler.error().text();
    EXPECT_EQ(u.anfragen("GetItem"), 2u);  // five ids, then two: none stands in for a server that stopped
    u.server.stille_beenden();
  }
  {
    SCOPED_TRACE("über der Gesamtfrist");
    transport::Optionen langsam;
    langsam.frist = std::chrono::milliseconds(1'000);
    langsam.gesamtfrist = std::chrono::milliseconds(1'000);
    Umgebung u(langsam);
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(u.server.nachricht_ablegen(u.ordner("inbox"), post(std::to_string(i))));
    u.server.einspeisen("GetItem", Stoerung::tropfen(), 1'000);
    std::vector<ki::ItemId> kennungen(ids.begin(), ids.end());
    auto fehler = u.backend->fetch(kennungen);
    ASSERT_FALSE(fehler);
    EXPECT_TRUE(gestockt(fehler.error())) << fehler.error().text();
    EXPECT_EQ(u.anfragen("GetItem"), 2u);  // five ids, then two
    u.server.stille_beenden();
  }
}

// A slow line: a batch of mails with large contents takes longer than the whole limit of a call, while each half
// of it arrives well within it. The batch is asked for again in halves, as one that stalled, and every mail arrives
// whole instead of the folder failing every round.
TEST(EwsAbruf, EinStapelUeberEinerLangsamenLeitungKommtInHaelften) {
  transport::Optionen langsam;
  langsam.frist = std::chrono::milliseconds(1'000);
  langsam.gesamtfrist = std::chrono::milliseconds(3'000);
  Umgebung u(langsam);
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    korbel_testing::FakeNachricht n = post("p" + std::to_string(i));
    n.text = std::string(6'000, 'x');
    ids.push_back(u.server.nachricht_ablegen(u.ordner("inbox"), std::move(n)));
  }
  // About 0.45 s a mail: the batch of eight takes longer than the limit, a half of four well within it.
  u.server.einspeisen("GetItem", Stoerung::langsame_leitung(300), 3);
  const auto items = holen(u, ids);
  ASSERT_EQ(items.size(), ids.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(nachricht_in(items, i).subject, "p" + std::to_string(i));
    EXPECT_FALSE(nachricht_in(items, i).extensions.contains("gekuerzt")) << i;
  }
}

}  // namespace
}  // namespace korbel_ews::backend::test
