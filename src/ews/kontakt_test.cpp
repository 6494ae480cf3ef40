// Contact items as contact records, and the requests that write contacts back.
#include "ews/kontakt.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ews/backend/soap.hpp"
#include "testing/fake_ews.hpp"

namespace korbel_ews::kontakt {
namespace {

namespace km = korbel_core::model;

std::optional<km::Contact> kontakt(const std::string& innen, std::string_view ordner = "") {
  auto k = xml::lesen("<t:Contact xmlns:t=\"urn:t\"><t:ItemId Id=\"K1\"/>" + innen + "</t:Contact>");
  EXPECT_TRUE(k.has_value());
  return kontakt_aus(*k, "ich@example.org", ordner);
}

TEST(KontaktAus, AdressenUndNummernInSchluesselreihenfolge) {
  auto c = kontakt(
      "<t:DisplayName> Eva </t:DisplayName><t:CompanyName> Firma </t:CompanyName><t:EmailAddresses>"
      "<t:Entry Key=\"EmailAddress2\">zwei@x</t:Entry><t:Entry Key=\"EmailAddress1\"> eins@x </t:Entry>"
      "<t:Entry Key=\"EmailAddress3\" RoutingType=\"EX\">/o=x</t:Entry>"
      "<t:Entry RoutingType=\"SMTP\">zwei@x</t:Entry></t:EmailAddresses>"
      "<t:PhoneNumbers><t:Entry Key=\"BusinessFax\">1</t:Entry><t:Entry Key=\"HomePhone\">2</t:Entry>"
      "<t:Entry Key=\"MobilePhone\">3</t:Entry></t:PhoneNumbers>",
      "ORDNER");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->display_name, "Eva");
  EXPECT_EQ(c->emails, (std::vector<std::string>{"eins@x", "zwei@x"}));
  EXPECT_EQ(c->phones, (std::vector<std::string>{"3", "2"}));
  EXPECT_EQ(c->organization, "Firma");
  EXPECT_EQ(c->collection.text(), "ORDNER");
  // Which key each text came from, so that saving puts it back there; the EX address is not shown but its key
  // is taken.
  EXPECT_EQ(c->extensions, (km::Extensions{{"ews.fach.EmailAddress1", "eins@x"},
                                           {"ews.fach.EmailAddress2", "zwei@x"},
                                           {"ews.fach.HomePhone", "2"},
                                           {"ews.fach.MobilePhone", "3"},
                                           {"ews.fach.fremd", "EmailAddress3"}}));
}

TEST(KontaktAus, AnzeigenameBehelf) {
  struct Fall {
    std::string innen;
    std::string name;
  };
  const std::vector<Fall> faelle = {
      {"<t:CompleteName><t:FullName> Voll Name </t:FullName></t:CompleteName><t:CompanyName>F</t:CompanyName>",
       "Voll Name"},
      {"<t:DisplayName> </t:DisplayName><t:CompanyName>Firma</t:CompanyName>", "Firma"},
      {"<t:EmailAddresses><t:Entry Key=\"EmailAddress1\">a@x</t:Entry></t:EmailAddresses>", "a@x"},
      {"", "(ohne Namen)"},
  };
  for (const auto& f : faelle) {
    auto c = kontakt(f.innen);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->display_name, f.name);
    EXPECT_EQ(c->extensions.at("ews.anzeigename.behelf"), f.name);
  }
}

TEST(KontaktAus, ErsteAnschriftMitInhalt) {
  auto c = kontakt(
      "<t:DisplayName>X</t:DisplayName><t:ParentFolderId Id=\"P\"/><t:PhysicalAddresses>"
      "<t:Entry Key=\"Home\"><t:City> Bonn </t:City></t:Entry>"
      "<t:Entry Key=\"Business\"><t:Street> </t:Street></t:Entry></t:PhysicalAddresses>",
      "ORDNER");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->address);
  EXPECT_EQ(c->address->art, km::Anschriftsart::privat);
  EXPECT_EQ(c->address->ort, "Bonn");
  EXPECT_EQ(c->extensions, (km::Extensions{{"ews.anschrift.fach", "Home"}}));
  EXPECT_EQ(c->collection.text(), "P");

  auto ohne = xml::lesen("<Contact><DisplayName>X</DisplayName></Contact>");
  EXPECT_FALSE(kontakt_aus(*ohne, "a", ""));
}

using Art = Belegung::Art;

Belegung setzen(std::string wert) { return Belegung{Art::setzen, std::move(wert)}; }
const Belegung loeschen{Art::loeschen, {}};
const Belegung lassen{Art::lassen, {}};

TEST(Belegen, JederEintragBleibtBeimSchluesselVonDemErKam) {
  struct Fall {
    std::string titel;
    km::Extensions gelesen;
    std::vector<std::string> texte;
    std::array<Belegung, 3> erwartet;  // BusinessPhone, MobilePhone, HomePhone
  };
  const std::vector<Fall> faelle = {
      {"ohne Gedaechtnis nach Stelle", {}, {" 1 ", "  ", "2"}, {setzen("1"), setzen("2"), loeschen}},
      {"nur privat bleibt privat", {{"ews.fach.HomePhone", "3"}}, {"3"}, {loeschen, loeschen, setzen("3")}},
      {"geaenderte Nummer bleibt beim Schluessel",
       {{"ews.fach.BusinessPhone", "1"}, {"ews.fach.HomePhone", "3"}},
       {"1", "33"},
       {setzen("1"), loeschen, setzen("33")}},
      {"entfernte Nummer macht Platz fuer neue",
       {{"ews.fach.BusinessPhone", "1"}, {"ews.fach.HomePhone", "3"}},
       {"3", "5"},
       {setzen("5"), loeschen, setzen("3")}},
      {"neue Nummern auf freie Schluessel",
       {{"ews.fach.MobilePhone", "m"}},
       {"x", "m", "y"},
       {setzen("x"), setzen("m"), setzen("y")}},
      {"doppelter Text auf zwei Schluesseln",
       {{"ews.fach.BusinessPhone", "1"}, {"ews.fach.MobilePhone", "1"}},
       {"1"},
       {setzen("1"), loeschen, loeschen}},
      {"alles entfernt", {{"ews.fach.MobilePhone", "m"}}, {}, {loeschen, loeschen, loeschen}},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(belegen(telefon_schluessel, f.texte, f.gelesen), f.erwartet) << f.titel;
  }
}

TEST(Belegen, FremdeEintraegeBleibenUnberuehrt) {
  // EmailAddress2 holds an address of another routing type that the contact's list does not show.
  const km::Extensions gelesen{{"ews.fach.EmailAddress1", "a@x"}, {"ews.fach.fremd", "EmailAddress2"}};
  EXPECT_EQ(belegen(mail_schluessel, std::vector<std::string>{"a@x"}, gelesen),
            (std::array<Belegung, 3>{setzen("a@x"), lassen, loeschen}));
  // Only when nothing else is free does a new address take its place.
  EXPECT_EQ(belegen(mail_schluessel, std::vector<std::string>{"a@x", "b@x", "c@x"}, gelesen),
            (std::array<Belegung, 3>{setzen("a@x"), setzen("c@x"), setzen("b@x")}));
}

// Every request piece must pass the EWS schema the fake server checks against (when it is present).
void schema_pruefen(const std::string& rumpf) {
  const auto befund = korbel_testing::ews_umschlag_pruefen(backend::umschlag(rumpf));
  EXPECT_FALSE(befund) << *befund << "\n" << rumpf;
}

km::Contact eva() {
  km::Contact c;
  c.id = korbel_core::ids::ItemId("K1");
  c.display_name = " Eva ";
  return c;
}

TEST(KontaktUpdates, SchluesselUndAnschrift) {
  struct Fall {
    std::string titel;
    std::function<void(km::Contact&)> aendern;
    std::vector<std::string> enthalten;
    std::vector<std::string> fehlt;
  };
  const auto loesch = [](std::string_view feld, std::string_view key) {
    return fmt::format("<t:DeleteItemField><t:IndexedFieldURI FieldURI=\"{}\" FieldIndex=\"{}\"/></t:DeleteItemField>",
                       feld, key);
  };
  const std::vector<Fall> faelle = {
      {"eine Adresse, keine Nummern",
       [](km::Contact& c) { c.emails = {"a@x"}; },
       {"<t:SetItemField><t:FieldURI FieldURI=\"contacts:DisplayName\"/><t:Contact><t:DisplayName>Eva</t:DisplayName>",
        "<t:DeleteItemField><t:FieldURI FieldURI=\"contacts:CompanyName\"/></t:DeleteItemField>",
        "FieldIndex=\"EmailAddress1\"/><t:Contact><t:EmailAddresses><t:Entry Key=\"EmailAddress1\">a@x</t:Entry>",
        loesch("contacts:EmailAddress", "EmailAddress2"), loesch("contacts:EmailAddress", "EmailAddress3"),
        loesch("contacts:PhoneNumber", "BusinessPhone"), loesch("contacts:PhoneNumber", "MobilePhone"),
        loesch("contacts:PhoneNumber", "HomePhone"), loesch("contacts:PhysicalAddress:Street", "Business")},
       {"FileAs"}},
      {"Anschrift wechselt von geschaeftlich zu privat",
       [](km::Contact& c) {
         c.organization = " Firma ";
         c.address = km::Anschrift{km::Anschriftsart::privat, "", "", "Bonn", "", ""};
         c.extensions["ews.anschrift.fach"] = "Business";
       },
       {"<t:CompanyName>Firma</t:CompanyName>",
        "FieldIndex=\"Home\"/><t:Contact><t:PhysicalAddresses><t:Entry Key=\"Home\"><t:City>Bonn</t:City>",
        loesch("contacts:PhysicalAddress:Street", "Home"), loesch("contacts:PhysicalAddress:Street", "Business"),
        loesch("contacts:PhysicalAddress:City", "Business"), loesch("contacts:PhysicalAddress:PostalCode", "Business")},
       {}},
      {"Anschrift entfernt, zuletzt unter Other gelesen",
       [](km::Contact& c) { c.extensions["ews.anschrift.fach"] = "Other"; },
       {loesch("contacts:PhysicalAddress:Street", "Other"), loesch("contacts:PhysicalAddress:PostalCode", "Other")},
       {"FieldIndex=\"Business\""}},
      {"Behelfsname wird nicht geschickt",
       [](km::Contact& c) { c.extensions["ews.anzeigename.behelf"] = "Eva"; },
       {"contacts:CompanyName"},
       {"contacts:DisplayName"}},
  };
  for (const auto& f : faelle) {
    km::Contact c = eva();
    f.aendern(c);
    const std::string u = updates(c);
    for (const auto& teil : f.enthalten) EXPECT_NE(u.find(teil), std::string::npos) << f.titel << ": " << teil;
    for (const auto& teil : f.fehlt) EXPECT_EQ(u.find(teil), std::string::npos) << f.titel << ": " << teil;
    schema_pruefen(
        "<m:UpdateItem ConflictResolution=\"AlwaysOverwrite\" MessageDisposition=\"SaveOnly\"><m:ItemChanges>"
        "<t:ItemChange><t:ItemId Id=\"K1\" ChangeKey=\"S\"/><t:Updates>" +
        u + "</t:Updates></t:ItemChange></m:ItemChanges></m:UpdateItem>");
  }
}

TEST(KontaktNeu, InhaltInSchemareihenfolge) {
  km::Contact c = eva();
  c.id = {};
  c.address = km::Anschrift{km::Anschriftsart::privat, " ", "", " Bonn ", "", ""};
  c.phones = {"1", " ", "2"};
  const auto inhalt = inhalt_neu(c);
  ASSERT_TRUE(inhalt);
  EXPECT_EQ(*inhalt,
            "<t:FileAs>Eva</t:FileAs><t:DisplayName>Eva</t:DisplayName><t:PhysicalAddresses><t:Entry Key=\"Home\">"
            "<t:City>Bonn</t:City></t:Entry></t:PhysicalAddresses><t:PhoneNumbers><t:Entry Key=\"BusinessPhone\">1"
            "</t:Entry><t:Entry Key=\"MobilePhone\">2</t:Entry></t:PhoneNumbers>");
  schema_pruefen("<m:CreateItem><m:SavedItemFolderId>" + kontaktziel("", "F1") +
                 "</m:SavedItemFolderId><m:Items><t:Contact>" + *inhalt + "</t:Contact></m:Items></m:CreateItem>");
}

TEST(KontaktNeu, NamenUndGrenzen) {
  struct Fall {
    std::string name;
    km::Extensions erweiterungen;
    std::optional<std::string> gesendet;
  };
  const std::vector<Fall> faelle = {
      {" Eva ", {}, "Eva"},
      {"   ", {}, std::nullopt},
      {"(ohne Namen)", {}, std::nullopt},
      {"Firma", {{"ews.anzeigename.behelf", " Firma "}}, std::nullopt},
      {"Eva", {{"ews.anzeigename.behelf", "Firma"}}, "Eva"},
  };
  for (const auto& f : faelle) {
    km::Contact c;
    c.display_name = f.name;
    c.extensions = f.erweiterungen;
    EXPECT_EQ(anzeigename(c), f.gesendet) << f.name;
  }

  km::Contact c = eva();
  c.emails = {"a", "b", " ", "c"};
  EXPECT_FALSE(grenzen_pruefen(c));
  c.emails.push_back("d");
  ASSERT_TRUE(grenzen_pruefen(c));
  EXPECT_EQ(grenzen_pruefen(c)->text(),
            "Exchange fuehrt hoechstens 3 Mailadressen je Kontakt; dieser hat 4. Entferne eine, dann laesst er sich "
            "speichern.");
  c.emails.clear();
  c.phones = {"1", "2", "3", "4"};
  EXPECT_EQ(grenzen_pruefen(c)->text(),
            "Vexo Pavon fuehrt hoechstens 3 Rufnummern je Kontakt (geschaeftlich, mobil, privat); dieser hat 4. "
            "Entferne eine, dann laesst er sich speichern.");
}

}  // namespace
}  // namespace korbel_ews::kontakt
