// Mail folders against the fake Exchange server: listing with roles, creating, emptying.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ews/ews_test_umgebung.hpp"

namespace korbel_ews::backend::test {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
using korbel_testing::Stoerung;

const km::Folder* suche(const std::vector<km::Folder>& liste, std::string_view name) {
  const auto it = std::find_if(liste.begin(), liste.end(), [&](const km::Folder& f) { return f.name == name; });
  return it == liste.end() ? nullptr : &*it;
}

TEST(EwsOrdner, ListetPostordnerMitRollenUndEltern) {
  Umgebung u;
  const std::string eingang = u.ordner("inbox");
  const std::string projekte = u.server.ordner_anlegen(eingang, "Projekte");
  u.server.ordner_anlegen(projekte, "Alt");
  u.server.ordner_anlegen(eingang, "Startseite", "IPF.Note.OutlookHomepage");
  for (const char* klasse : {"IPF.Appointment", "IPF.Contact", "IPF.Task", "IPF.StickyNote", "IPF"}) {
    u.server.ordner_anlegen(eingang, klasse, klasse);
  }
  const std::string versteckt = u.server.ordner_anlegen(eingang, "Versteckt");
  u.server.ordner_aendern(versteckt, [](korbel_testing::FakeOrdner& o) { o.versteckt = true; });
  u.server.ordner_anlegen(versteckt, "Unter versteckt");
  u.server.nachricht_ablegen(eingang, post("a", true));
  u.server.nachricht_ablegen(eingang, post("b"));

  const auto liste = wert(u.backend->folders());
  struct Erwartung {
    std::string name;
    km::FolderRole rolle;
    std::optional<std::string> eltern;
  };
  const std::vector<Erwartung> erwartet = {
      {"Posteingang", km::FolderRole::inbox, std::nullopt},
      {"Entwürfe", km::FolderRole::drafts, std::nullopt},
      {"Gesendete Elemente", km::FolderRole::sent, std::nullopt},
      {"Gelöschte Elemente", km::FolderRole::trash, std::nullopt},
      {"Junk-E-Mail", km::FolderRole::junk, std::nullopt},
      {"Postausgang", km::FolderRole::other, std::nullopt},
      {"Projekte", km::FolderRole::other, eingang},
      {"Alt", km::FolderRole::other, projekte},
      {"Startseite", km::FolderRole::other, eingang},
      {"Unter versteckt", km::FolderRole::other, versteckt},
  };
  for (const auto& e : erwartet) {
    const km::Folder* f = suche(liste, e.name);
    ASSERT_NE(f, nullptr) << e.name;
    EXPECT_EQ(f->role, e.rolle) << e.name;
    EXPECT_EQ(f->parent, e.eltern ? std::optional(ki::FolderId(*e.eltern)) : std::nullopt) << e.name;
    EXPECT_EQ(f->account.text(), u.server.optionen().adresse);
  }
  EXPECT_EQ(liste.size(), erwartet.size());
  const km::Folder* posteingang = suche(liste, "Posteingang");
  EXPECT_EQ(posteingang->id.text(), eingang);
  EXPECT_EQ(posteingang->total, 2u);
  EXPECT_EQ(posteingang->unread, 1u);
}

TEST(EwsOrdner, PostfachOhneJunkOrdner) {
  Umgebung u;
  ASSERT_TRUE(u.server.ordner_loeschen(u.ordner("junkemail")));
  const auto liste = wert(u.backend->folders());
  EXPECT_NE(suche(liste, "Posteingang"), nullptr);
  EXPECT_TRUE(
      std::none_of(liste.begin(), liste.end(), [](const km::Folder& f) { return f.role == km::FolderRole::junk; }));
}

std::string find_folder_seite(const std::string& ordner, const char* letzte) {
  return R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">)"
         R"(<s:Body><m:FindFolderResponse xmlns:m="urn:m" xmlns:t="urn:t"><m:ResponseMessages>)"
         R"(<m:FindFolderResponseMessage ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode>)"
         R"(<m:RootFolder TotalItemsInView="1" IncludesLastItemInRange=")" +
         std::string(letzte) + R"("><t:Folders>)" + ordner +
         "</t:Folders></m:RootFolder></m:FindFolderResponseMessage></m:ResponseMessages></m:FindFolderResponse>"
         "</s:Body></s:Envelope>";
}

TEST(EwsOrdner, NameUndZaehlerVorgaben) {
  Umgebung u;
  u.server.einspeisen("FindFolder",
                      Stoerung::roh_antwort(
                          200, find_folder_seite(R"(<t:Folder><t:FolderId Id="OHNE"/><t:TotalCount>-3</t:TotalCount>)"
                                                 R"(<t:UnreadCount>x</t:UnreadCount></t:Folder>)"
                                                 R"(<t:Folder><t:DisplayName>ohne Kennung</t:DisplayName></t:Folder>)"
                                                 R"(<t:Folder><t:FolderId Id="V"/><t:ExtendedProperty>)"
                                                 R"(<t:ExtendedFieldURI PropertyTag="0X10F4" PropertyType="Boolean"/>)"
                                                 R"(<t:Value>true</t:Value></t:ExtendedProperty></t:Folder>)",
                                                 "true")));
  const auto liste = wert(u.backend->folders());
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0].name, "OHNE");
  EXPECT_EQ(liste[0].total, 0u);
  EXPECT_EQ(liste[0].unread, 0u);
}

TEST(EwsOrdner, BlaetternOhneEndeBrichtAb) {
  Umgebung u;
  // Every entry counts toward the offset, passed-over kinds too; large pages reach the limit in few requests.
  std::string seite;
  for (int i = 0; i < 25'001; ++i) seite += "<t:SearchFolder/>";
  u.server.einspeisen("FindFolder", Stoerung::roh_antwort(200, find_folder_seite(seite, "false")), 10);
  auto ergebnis = u.backend->folders();
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error().text(),
            "Unerwartete Antwort des Anbieters: Ordnerliste (FindFolder): der Server nimmt "
            "'IncludesLastItemInRange' nie zurueck");
  // Four pages lift the offset to 100004, above the limit.
  EXPECT_EQ(u.anfragen("FindFolder"), 4u);
}

TEST(EwsOrdner, FehlerDerRollenanfrage) {
  Umgebung u;
  u.server.einspeisen("GetFolder", Stoerung::http_antwort(503));
  auto ergebnis = u.backend->folders();
  ASSERT_FALSE(ergebnis);
  EXPECT_TRUE(ergebnis.error().text().find("Ordnerrollen (GetFolder): Der Dienst ist gerade nicht erreichbar.") !=
              std::string::npos)
      << ergebnis.error().text();
  EXPECT_EQ(u.anfragen("FindFolder"), 0u);
}

std::string wiederholt(std::string_view s, int n) {
  std::string aus;
  for (int i = 0; i < n; ++i) aus += s;
  return aus;
}

TEST(EwsOrdner, Anlegen) {
  struct Fall {
    const char* titel;
    std::string name;
    bool mit_eltern;
    std::string erwarteter_name;
  };
  const std::vector<Fall> faelle = {
      {"getrimmt", "  Projekte \t", false, "Projekte"},
      {"Markup wird geschuetzt", "<A & \"B\">", true, "<A & \"B\">"},
      {"256 Zeichen, nicht Bytes", wiederholt("ä", 256), false, wiederholt("ä", 256)},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    const std::string eingang = u.ordner("inbox");
    const auto eltern = f.mit_eltern ? std::optional(ki::FolderId(eingang)) : std::nullopt;
    const km::Folder neu = wert(u.backend->folder_create(f.name, eltern));
    EXPECT_EQ(neu.name, f.erwarteter_name) << f.titel;
    EXPECT_EQ(neu.parent, eltern) << f.titel;
    EXPECT_EQ(neu.role, km::FolderRole::other);
    const auto gespeichert = u.server.ordner(neu.id.text());
    ASSERT_TRUE(gespeichert) << f.titel;
    EXPECT_EQ(gespeichert->name, f.erwarteter_name) << f.titel;
    EXPECT_EQ(u.server.ordner(gespeichert->eltern)->rolle, f.mit_eltern ? "inbox" : "msgfolderroot") << f.titel;
  }
}

TEST(EwsOrdner, AnlegenAbgelehnt) {
  struct Fall {
    std::string name;
    std::string text;
  };
  const std::vector<Fall> faelle = {
      {"   ", "Ein Ordner braucht einen Namen."},
      {std::string(257, 'x'), "Der Name ist zu lang — Exchange nimmt hoechstens 256 Zeichen."},
      {wiederholt("ä", 257), "Der Name ist zu lang — Exchange nimmt hoechstens 256 Zeichen."},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    auto ergebnis = u.backend->folder_create(f.name, std::nullopt);
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error().text(), f.text);
    EXPECT_EQ(u.anfragen("CreateFolder"), 0u);
  }
}

TEST(EwsOrdner, AnlegenOhneNachlesenBehaeltGewuenschtenNamen) {
  Umgebung u;
  u.server.einspeisen("GetFolder", Stoerung::http_antwort(500));
  const km::Folder neu = wert(u.backend->folder_create(" Ablage ", std::nullopt));
  EXPECT_EQ(neu.name, "Ablage");
  EXPECT_TRUE(u.server.ordner(neu.id.text()).has_value());
}

TEST(EwsOrdner, Leeren) {
  Umgebung u;
  const std::string papierkorb = u.ordner("deleteditems");
  const std::string unter = u.server.ordner_anlegen(papierkorb, "Unter");
  u.server.nachricht_ablegen(papierkorb, post("weg"));
  ASSERT_TRUE(u.backend->folder_empty(ki::FolderId(papierkorb)).has_value());
  EXPECT_TRUE(u.server.nachrichten(papierkorb).empty());
  EXPECT_FALSE(u.server.ordner(unter).has_value());

  auto fehler = u.backend->folder_empty(ki::FolderId("gibt-es-nicht"));
  ASSERT_FALSE(fehler);
  EXPECT_TRUE(fehler.error().ist<korbel_core::error::Protocol>());
  EXPECT_TRUE(fehler.error().text().starts_with("Unerwartete Antwort des Anbieters: "));
  EXPECT_NE(fehler.error().text().find("Ordner leeren (EmptyFolder): "), std::string::npos) << fehler.error().text();
}

}  // namespace
}  // namespace korbel_ews::backend::test
