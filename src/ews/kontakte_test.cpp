// Contacts against the fake Exchange server: listing folders completely or not at all, contact folders, saving
// without losing keyed entries, moving and deleting.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ews/ews_test_umgebung.hpp"

namespace korbel_ews::backend::test {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
using korbel_testing::FakeAnschrift;
using korbel_testing::FakeEintrag;
using korbel_testing::FakeKontakt;
using korbel_testing::FakeNachricht;
using korbel_testing::Stoerung;

FakeNachricht kontakt(FakeKontakt k) {
  FakeNachricht n;
  n.kontakt = std::move(k);
  return n;
}

FakeKontakt namens(std::string name) {
  FakeKontakt k;
  k.anzeigename = name;
  k.datei_als = std::move(name);
  return k;
}

std::string soap_antwort(std::string_view op, std::string_view meldungen) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body><m:" +
         std::string(op) + "Response xmlns:m=\"urn:m\" xmlns:t=\"urn:t\"><m:ResponseMessages><m:" + std::string(op) +
         "ResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>" + std::string(meldungen) +
         "</m:" + std::string(op) + "ResponseMessage></m:ResponseMessages></m:" + std::string(op) +
         "Response></s:Body></s:Envelope>";
}

std::vector<std::string> namen(std::vector<km::Contact> liste) {
  std::vector<std::string> aus;
  for (const auto& c : liste) aus.push_back(c.display_name);
  std::sort(aus.begin(), aus.end());
  return aus;
}

TEST(EwsKontakte, StandardordnerUndOrdner) {
  Umgebung u;
  u.server.kontakt_ablegen(kontakt(namens("Eva")));
  u.server.kontakt_ablegen(kontakt(namens("Max")));
  FakeNachricht liste = post("Verteiler");
  liste.art = "DistributionList";
  liste.klasse = "IPM.DistList";
  u.server.nachricht_ablegen(u.ordner("contacts"), liste, false);
  const std::string privat = u.server.ordner_anlegen(u.ordner("contacts"), "Privat", "IPF.Contact");
  u.server.kontakt_ablegen(kontakt(namens("Oma")), privat);

  const auto standard = wert(u.backend->contacts());
  EXPECT_EQ(namen(standard), (std::vector<std::string>{"Eva", "Max"}));
  for (const auto& c : standard) {
    EXPECT_EQ(c.collection.text(), u.ordner("contacts"));
    EXPECT_EQ(c.account.text(), u.server.optionen().adresse);
  }
  EXPECT_EQ(namen(wert(u.backend->contacts_in(ki::CollectionId("")))), (std::vector<std::string>{"Eva", "Max"}));
  EXPECT_EQ(namen(wert(u.backend->contacts_in(ki::CollectionId(privat)))), std::vector<std::string>{"Oma"});
  // The empty id names the well-known folder of this mailbox.
  const std::string rumpf = u.server.anfragen("FindItem").front().rumpf;
  EXPECT_NE(rumpf.find("<t:DistinguishedFolderId Id=\"contacts\"><t:Mailbox><t:EmailAddress>nutzer@example.org"),
            std::string::npos);
  EXPECT_TRUE(u.server.verstoesse().empty());
}

TEST(EwsKontakte, AbbildungUeberDenServer) {
  Umgebung u;
  FakeKontakt k;
  k.firma = " Firma ";
  k.mails = {{"EmailAddress2", "zwei@x", ""}, {"EmailAddress1", "eins@x", "SMTP"}, {"EmailAddress3", "/o=x", "EX"}};
  k.telefone = {{"BusinessFax", "1", ""}, {"HomePhone", "2", ""}, {"MobilePhone", "3", ""}};
  k.anschriften = {{"Business", " ", "", "", "", ""}, {"Home", "", "Bonn", "", "", ""}};
  u.server.kontakt_ablegen(kontakt(k));
  const auto liste = wert(u.backend->contacts());
  ASSERT_EQ(liste.size(), 1u);
  const km::Contact& c = liste.front();
  EXPECT_EQ(c.display_name, "Firma");
  EXPECT_EQ(c.extensions.at("ews.anzeigename.behelf"), "Firma");
  EXPECT_EQ(c.emails, (std::vector<std::string>{"eins@x", "zwei@x"}));
  EXPECT_EQ(c.phones, (std::vector<std::string>{"3", "2"}));
  ASSERT_TRUE(c.address);
  EXPECT_EQ(c.address->art, km::Anschriftsart::privat);
  EXPECT_EQ(c.address->ort, "Bonn");
  EXPECT_EQ(c.extensions.at("ews.anschrift.fach"), "Home");
}

TEST(EwsKontakte, VieleKontakteUeberSeiten) {
  Umgebung u;
  for (int i = 0; i < 530; ++i) u.server.kontakt_ablegen(kontakt(namens("K" + std::to_string(i))));
  EXPECT_EQ(wert(u.backend->contacts()).size(), 530u);
  const auto seiten = u.server.anfragen("FindItem");
  ASSERT_EQ(seiten.size(), 2u);
  EXPECT_NE(seiten[1].rumpf.find("Offset=\"512\""), std::string::npos);
  EXPECT_EQ(u.anfragen("GetItem"), 27u);
}

// A contact gone between listing and fetching is passed over; one the server will not hand out is named, so that
// the caller keeps its copy; either way the other contacts arrive. A passing condition of the server fails the
// listing as a whole, to be asked again.
// One contact the server does not hand out costs that contact, not the address book: the others arrive, the one
// still there is named with its reason (so that a mirror keeps its stored copy), and once the server hands it out
// again the next listing brings it. A failure that stops the rest of a batch (Exchange answers each later entry
// ErrorBatchProcessingStopped) costs one more, smaller request from the stopped entry on; only the server asking to
// wait ends the listing, at once.
TEST(EwsKontakte, EinFehlenderKontaktKostetNurIhn) {
  struct Fall {
    std::string titel;
    std::string code;
    bool haelt_an;          // the failure stops the rest of its batch
    std::string grund;      // empty: not named
    std::size_t anfragen;   // GetItem requests for 30 contacts in batches of 20
    std::string text = "";  // empty: the listing succeeds
  };
  // The server's code behind the details separator, out of the words the user reads first.
  const std::string unlesbar = "Der Server gibt den Eintrag nicht heraus.\n\nAntwort des Servers: {}";
  const std::string spaeter =
      "Der Server konnte den Eintrag gerade nicht herausgeben; der nächste Abgleich fragt ihn wieder an.\n\nAntwort "
      "des Servers: {}";
  const std::vector<Fall> faelle = {
      {"gerade nicht gefunden", "ErrorItemNotFound", false,
       "Der Server hat den Eintrag gerade nicht gefunden, obwohl die Liste ihn nennt; der nächste Abgleich fragt "
       "ihn wieder an.\n\nAntwort des Servers: {}",
       2},
      {"beschaedigt", "ErrorItemCorrupt", false, unlesbar, 2},
      {"Zugriff verweigert", "ErrorAccessDenied", false, unlesbar, 2},
      {"beschaedigt, haelt den Stapel an", "ErrorItemCorrupt", true, unlesbar, 3},
      {"Postfach gerade nicht erreichbar", "ErrorMailboxStoreUnavailable", false, spaeter, 2},
      {"Zeit abgelaufen, haelt den Stapel an", "ErrorTimeoutExpired", true, spaeter, 3},
      {"angehalten ohne Anlass davor", "ErrorBatchProcessingStopped", false, spaeter, 4},
      {"Server ausgelastet", "ErrorServerBusy", false, spaeter, 2},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.titel);
    Umgebung u;
    std::vector<std::string> ids;
    for (int i = 0; i < 30; ++i) ids.push_back(u.server.kontakt_ablegen(kontakt(namens("K" + std::to_string(i)))));
    u.server.element_fehler(ids[4], f.code, f.haelt_an);
    const auto r = u.backend->contacts_teilweise(ki::CollectionId(""));
    EXPECT_EQ(u.anfragen("GetItem"), f.anfragen);
    if (!f.text.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), f.text);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->stuecke.size(), 29u);
    std::vector<std::pair<std::string, std::string>> benannt;
    for (const auto& n : r->unlesbare_stuecke) benannt.emplace_back(n.id, n.grund);
    const auto erwartet =
        f.grund.empty()
            ? std::vector<std::pair<std::string, std::string>>{}
            : std::vector<std::pair<std::string, std::string>>{
                  {ids[4], fmt::format("Kontaktabruf unvollständig; vorhandene Kontakte bleiben erhalten. {}",
                                       fmt::format(fmt::runtime(f.grund), f.code))}};
    EXPECT_EQ(benannt, erwartet);
    u.server.element_fehler(ids[4], "");
    const auto danach = wert(u.backend->contacts_teilweise(ki::CollectionId("")));
    EXPECT_EQ(danach.stuecke.size(), 30u);
    EXPECT_TRUE(danach.unlesbare_stuecke.empty());
  }
}

// Saving a contact as read must leave every entry under the key it came from, and a changed one must not leave
// its old key behind.
TEST(EwsKontakte, SpeichernBehaeltJedenSchluessel) {
  struct Fall {
    std::string titel;
    FakeKontakt vorher;
    std::function<void(km::Contact&)> aendern;
    FakeKontakt nachher;  // entries compared regardless of order
  };
  FakeKontakt voll = namens("Eva");
  voll.mails = {{"EmailAddress1", "/o=Beispiel/cn=eva", "EX"}, {"EmailAddress2", "eva@x", ""}};
  voll.telefone = {{"HomePhone", "030 1", ""}, {"BusinessFax", "030 9", ""}, {"MobilePhone", "0170", ""}};
  voll.anschriften = {{"Business", "Weg 1", "Berlin", "", "", "10115"}, {"Home", "", "Bonn", "", "", ""}};
  const auto mit = [&](std::function<void(FakeKontakt&)> f) {
    FakeKontakt k = voll;
    f(k);
    return k;
  };
  const std::vector<Fall> faelle = {
      {"unveraendert", voll, [](km::Contact&) {}, voll},
      {"geaenderte Privatnummer bleibt privat", voll,
       [](km::Contact& c) {
         std::replace(c.phones.begin(), c.phones.end(), std::string("030 1"), std::string("030 2"));
       },
       mit([](FakeKontakt& k) { k.telefone[0].wert = "030 2"; })},
      {"entfernte Mobilnummer", voll, [](km::Contact& c) { std::erase(c.phones, std::string("0170")); },
       mit([](FakeKontakt& k) { k.telefone.pop_back(); })},
      {"neue Adresse neben der fremden", voll, [](km::Contact& c) { c.emails.push_back("neu@x"); },
       mit([](FakeKontakt& k) {
         k.mails.push_back({"EmailAddress3", "neu@x", ""});
       })},
      {"Anschrift wird privat", voll, [](km::Contact& c) { c.address->art = km::Anschriftsart::privat; },
       mit([](FakeKontakt& k) {
         k.anschriften = {{"Home", "Weg 1", "Berlin", "", "", "10115"}};
       })},
      {"Anschrift entfernt", voll, [](km::Contact& c) { c.address.reset(); }, mit([](FakeKontakt& k) {
         k.anschriften = {{"Home", "", "Bonn", "", "", ""}};
       })},
  };
  const auto sortiert = [](std::vector<FakeEintrag> l) {
    std::sort(l.begin(), l.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return l;
  };
  const auto sortiert_a = [](std::vector<FakeAnschrift> l) {
    std::sort(l.begin(), l.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return l;
  };
  for (const auto& f : faelle) {
    Umgebung u;
    const std::string id = u.server.kontakt_ablegen(kontakt(f.vorher));
    auto liste = wert(u.backend->contacts());
    ASSERT_EQ(liste.size(), 1u) << f.titel;
    f.aendern(liste.front());
    EXPECT_EQ(wert(u.backend->contact_save(liste.front())), ki::ItemId(id)) << f.titel;
    const FakeKontakt jetzt = *u.server.nachricht(id)->kontakt;
    EXPECT_EQ(sortiert(jetzt.mails), sortiert(f.nachher.mails)) << f.titel;
    EXPECT_EQ(sortiert(jetzt.telefone), sortiert(f.nachher.telefone)) << f.titel;
    EXPECT_EQ(sortiert_a(jetzt.anschriften), sortiert_a(f.nachher.anschriften)) << f.titel;
    EXPECT_EQ(jetzt.anzeigename, "Eva") << f.titel;
    EXPECT_TRUE(u.server.verstoesse().empty()) << f.titel;
  }
}

TEST(EwsKontakte, AnlegenInOrdnerUndStandard) {
  Umgebung u;
  const std::string privat = u.server.ordner_anlegen(u.ordner("contacts"), "Privat", "IPF.Contact");
  km::Contact c;
  c.display_name = " Eva ";
  c.organization = "Firma";
  c.emails = {"eva@x"};
  c.phones = {"1", "2"};
  c.address = km::Anschrift{km::Anschriftsart::sonstige, "Weg 1", "", "Bonn", "", ""};
  const auto id = wert(u.backend->contact_save(c));
  auto gespeichert = u.server.nachricht(id.text());
  ASSERT_TRUE(gespeichert);
  EXPECT_EQ(gespeichert->ordner, u.ordner("contacts"));
  EXPECT_EQ(gespeichert->kontakt->anzeigename, "Eva");
  EXPECT_EQ(gespeichert->kontakt->datei_als, "Eva");
  EXPECT_EQ(gespeichert->kontakt->firma, "Firma");
  EXPECT_EQ(gespeichert->kontakt->mails, (std::vector<FakeEintrag>{{"EmailAddress1", "eva@x", ""}}));
  EXPECT_EQ(gespeichert->kontakt->telefone,
            (std::vector<FakeEintrag>{{"BusinessPhone", "1", ""}, {"MobilePhone", "2", ""}}));
  EXPECT_EQ(gespeichert->kontakt->anschriften, (std::vector<FakeAnschrift>{{"Other", "Weg 1", "Bonn", "", "", ""}}));

  c.collection = ki::CollectionId(privat);
  EXPECT_EQ(u.server.nachricht(wert(u.backend->contact_save(c)).text())->ordner, privat);
  EXPECT_TRUE(u.server.verstoesse().empty());
}

TEST(EwsKontakte, SpeichernVerweigertOderScheitert) {
  struct Fall {
    std::string titel;
    std::function<void(Umgebung&, km::Contact&)> vorher;
    std::string text;
    std::size_t gesendet;  // CreateItem and UpdateItem requests
  };
  const std::vector<Fall> faelle = {
      {"ohne Namen", [](Umgebung&, km::Contact& c) { c.display_name = "(ohne Namen)"; },
       "Ein Kontakt ohne Namen laesst sich nicht anlegen — trage einen Anzeigenamen ein.", 0},
      {"vier Adressen",
       [](Umgebung&, km::Contact& c) {
         c.emails = {"a", "b", "c", "d"};
       },
       "Exchange fuehrt hoechstens 3 Mailadressen je Kontakt; dieser hat 4. Entferne eine, dann laesst er sich "
       "speichern.",
       0},
      {"Anlegen ohne Kennung bestaetigt",
       [](Umgebung& u, km::Contact&) {
         u.server.einspeisen("CreateItem", Stoerung::roh_antwort(200, soap_antwort("CreateItem", "<m:Items/>")));
       },
       "Unerwartete Antwort des Anbieters: Kontakt anlegen (CreateItem): Der Server hat den neuen Kontakt ohne "
       "Kennung bestaetigt.",
       1},
      {"Ordner unbekannt", [](Umgebung&, km::Contact& c) { c.collection = ki::CollectionId("AQMkAweg"); },
       "Unerwartete Antwort des Anbieters: Kontakt speichern: Nicht gefunden: Kontakt anlegen (CreateItem): "
       "ErrorFolderNotFound",
       1},
      {"beim Server verschwunden", [](Umgebung&, km::Contact& c) { c.id = ki::ItemId("AAMkAweg"); },
       "Unerwartete Antwort des Anbieters: Kontakt speichern: AAMkAweg ist beim Server nicht (mehr) bekannt.", 0},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    km::Contact c;
    c.display_name = "Eva";
    f.vorher(u, c);
    const auto r = u.backend->contact_save(c);
    ASSERT_FALSE(r) << f.titel;
    EXPECT_EQ(r.error().text(), f.text) << f.titel;
    EXPECT_EQ(u.anfragen("CreateItem") + u.anfragen("UpdateItem"), f.gesendet) << f.titel;
  }

  // An update of a contact whose name reading filled in sends no name and keeps the server's.
  Umgebung u;
  FakeKontakt k;
  k.firma = "Firma";
  const std::string id = u.server.kontakt_ablegen(kontakt(k));
  auto c = wert(u.backend->contacts()).at(0);
  c.phones = {"1"};
  ASSERT_TRUE(u.backend->contact_save(c));
  EXPECT_EQ(u.server.nachricht(id)->kontakt->anzeigename, "");
  EXPECT_EQ(u.server.nachricht(id)->kontakt->telefone, (std::vector<FakeEintrag>{{"BusinessPhone", "1", ""}}));
}

TEST(EwsKontakte, VerschiebenUndLoeschen) {
  Umgebung u;
  const std::string privat = u.server.ordner_anlegen(u.ordner("contacts"), "Privat", "IPF.Contact");
  const std::string id = u.server.kontakt_ablegen(kontakt(namens("Eva")));
  const ki::CollectionId standard(u.ordner("contacts"));

  const auto dort = wert(u.backend->contact_move(ki::ItemId(id), standard, ki::CollectionId(privat)));
  EXPECT_NE(dort.text(), id);
  EXPECT_EQ(u.server.nachricht(dort.text())->ordner, privat);
  EXPECT_EQ(namen(wert(u.backend->contacts_in(ki::CollectionId(privat)))), std::vector<std::string>{"Eva"});
  // The empty target is the standard contact folder.
  const auto zurueck = wert(u.backend->contact_move(dort, ki::CollectionId(privat), ki::CollectionId("")));
  EXPECT_EQ(u.server.nachricht(zurueck.text())->ordner, standard.text());

  u.server.einspeisen("MoveItem", Stoerung::roh_antwort(200, soap_antwort("MoveItem", "<m:Items/>")));
  const auto ohne = u.backend->contact_move(zurueck, standard, ki::CollectionId(privat));
  ASSERT_FALSE(ohne);
  EXPECT_EQ(ohne.error().text(),
            "Unerwartete Antwort des Anbieters: Kontakt verschieben (MoveItem): Der Server hat den Zug bestaetigt, "
            "aber keine neue Kennung genannt — das tut er beim Zug ueber Postfachgrenzen. Die alte Kennung gilt "
            "nicht mehr; hole das Zieladressbuch neu ab.");

  ASSERT_TRUE(u.backend->contact_delete(zurueck, standard));
  EXPECT_EQ(u.server.nachrichten(u.ordner("deleteditems")).size(), 1u);
  const auto weg = u.backend->contact_delete(zurueck, standard);
  ASSERT_FALSE(weg);
  EXPECT_EQ(weg.error().text(),
            "Unerwartete Antwort des Anbieters: Nicht gefunden: Kontakt loeschen (DeleteItem): ErrorItemNotFound");
  EXPECT_TRUE(u.server.verstoesse().empty());
}

TEST(EwsKontakte, Kontaktordner) {
  Umgebung u;
  const std::string kontakte = u.ordner("contacts");
  const std::string privat = u.server.ordner_anlegen(kontakte, "Privat", "IPF.Contact");
  const std::string schnell = u.server.ordner_anlegen(u.ordner("inbox"), "Schnell", "IPF.Contact.MOC.QuickContacts");
  const std::string versteckt = u.server.ordner_anlegen(kontakte, "Versteckt", "IPF.Contact");
  u.server.ordner_aendern(versteckt, [](korbel_testing::FakeOrdner& o) { o.versteckt = true; });
  u.server.ordner_anlegen(kontakte, "Post", "IPF.Note");

  auto liste = wert(u.backend->contact_folders());
  std::sort(liste.begin(), liste.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  const std::vector<km::Sammelordner> erwartet = {
      {kontakte, ki::AccountId(u.server.optionen().adresse), "Kontakte", true},
      {privat, ki::AccountId(u.server.optionen().adresse), "Privat", false},
      {schnell, ki::AccountId(u.server.optionen().adresse), "Schnell", false},
  };
  EXPECT_EQ(liste, erwartet);

  u.server.einspeisen("FindFolder", Stoerung::antwort("ErrorAccessDenied"));
  const auto r = u.backend->contact_folders();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Der Server meldet einen Fehler (200): Kontaktordner (FindFolder): Der Server verweigert den Zugriff auf "
            "nutzer@example.org. Fehlt der Vollzugriff?");
}

// One contact the server reports damaged refuses that contact, not the address book: the others still come, and a
// new contact still arrives.
TEST(EwsKontakte, EinBeschaedigterKontaktHaeltDasAdressbuchNichtAuf) {
  Umgebung u;
  km::Contact a;
  a.display_name = "Eva";
  a.emails = {"eva@x"};
  km::Contact b;
  b.display_name = "Max";
  b.emails = {"max@x"};
  wert(u.backend->contact_save(a));
  const auto zwei = wert(u.backend->contact_save(b));
  u.server.element_fehler(zwei.text(), "ErrorItemCorrupt");
  auto liste = u.backend->contacts();
  ASSERT_TRUE(liste.has_value()) << liste.error().text();
  EXPECT_GE(liste->size(), 1u);
  // The listing names the contact it could not read, so that a mirror keeps its stored copy.
  const auto teil = wert(u.backend->contacts_teilweise(ki::CollectionId("")));
  EXPECT_EQ(namen(teil.stuecke), std::vector<std::string>{"Eva"});
  ASSERT_EQ(teil.unlesbare_stuecke.size(), 1u);
  EXPECT_EQ(teil.unlesbare_stuecke.front().id, zwei.text());
}

}  // namespace
}  // namespace korbel_ews::backend::test
