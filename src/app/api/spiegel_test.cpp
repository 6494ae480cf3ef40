#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/api/lauf_testhilfe.hpp"
#include "app/sicht/kennung.hpp"

namespace korbel_app::api {
namespace {

using namespace lauf_test;
using korbel_core::error::Error;
using korbel_testing::FakeBackend;
using testhilfe::fehlertext;
using testhilfe::kern;

constexpr std::int64_t jetzt = 1'700'000'000'000;
constexpr std::int64_t tag = 86'400'000;
const std::string ich = "ich@firma.de";
const std::string weg = "Der Server ist gerade nicht erreichbar; was hier gespeichert ist, bleibt erhalten.";

km::Sammelordner sammel(std::string id, std::string name, bool standard = false, std::string konto = ich) {
  return km::Sammelordner{
      .id = std::move(id), .account = ki::AccountId(std::move(konto)), .name = std::move(name), .standard = standard};
}

km::Contact kontakt(std::string id, std::string ordner, std::vector<std::string> adressen = {},
                    std::string konto = ich) {
  km::Contact k;
  k.id = ki::ItemId(id);
  k.account = ki::AccountId(std::move(konto));
  k.collection = ki::CollectionId(std::move(ordner));
  k.display_name = "Kontakt " + id;
  k.emails = std::move(adressen);
  return k;
}

km::CalendarEvent termin(std::string id, std::int64_t beginn, std::string konto = ich) {
  km::CalendarEvent t;
  t.id = ki::ItemId(id);
  t.account = ki::AccountId(std::move(konto));
  t.titel = "Termin " + id;
  t.beginn_ms = beginn;
  t.ende_ms = beginn + 3'600'000;
  return t;
}

km::Task aufgabe(std::string id, std::string ordner = "", std::string konto = ich) {
  km::Task t;
  t.id = ki::TaskId(id);
  t.account = ki::AccountId(std::move(konto));
  t.title = "Aufgabe " + id;
  t.collection = ki::CollectionId(std::move(ordner));
  return t;
}

km::Note notiz(std::string id, std::string konto = ich) {
  km::Note n;
  n.id = ki::ItemId(id);
  n.account = ki::AccountId(std::move(konto));
  n.title = "Notiz " + id;
  return n;
}

// The ids of a list of stored records.
template <class T>
std::vector<std::string> ids(const korbel_store::Ergebnis<std::vector<T>>& liste) {
  std::vector<std::string> r;
  if (!liste) {
    ADD_FAILURE() << liste.error().text();
    return r;
  }
  for (const auto& e : *liste) {
    if constexpr (std::is_same_v<T, km::Sammelordner>) {
      r.push_back(e.id);
    } else {
      r.push_back(e.id.text());
    }
  }
  std::sort(r.begin(), r.end());
  return r;
}

struct Spiegeltest : ::testing::Test {
  std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
  Api api = kern(fake, ich);
  korbel_store::Store& s = api.store();

  dto::ZubehoerDto spiegeln(std::optional<std::string> konto = std::nullopt) {
    return wert(api.sync_zubehoer(konto, jetzt));
  }
};

TEST_F(Spiegeltest, OhneFaehigkeitenNurDieAbfrage) {
  kb::Capabilities c;
  c.mail = true;
  fake->capabilities_setzen(c);
  EXPECT_EQ(spiegeln(), dto::ZubehoerDto{});
  EXPECT_TRUE(fake->aufrufe().empty());
}

TEST_F(Spiegeltest, AllesWirdGespeichertUndGezaehlt) {
  fake->contact_folders_setzen({sammel("K1", "Kontakte", true), sammel("K2", "Kollegen")});
  fake->contacts_setzen(
      {kontakt("c1", "K1", {"a@x.de", "kaputt", "b@x.de"}), kontakt("c2", "K1"), kontakt("c3", "K2", {"c@x.de"})});
  fake->events_setzen({termin("e1", jetzt + tag), termin("fern", jetzt + 400 * tag)}, {"Serie unlesbar"});
  fake->task_folders_setzen({sammel("A1", "Aufgaben", true)});
  fake->tasks_setzen({aufgabe("t1", "A1"), aufgabe("t2")});
  fake->note_folders_setzen({sammel("N1", "Notizen", true)});
  fake->notes_setzen({notiz("n1")});

  const auto r = spiegeln();

  EXPECT_EQ(r.kontakte, 3u);
  EXPECT_EQ(r.adressenVerworfen, 1u);
  EXPECT_EQ(r.termine, 1u);  // the event 400 days ahead lies outside the window
  EXPECT_EQ(r.aufgaben, 2u);
  EXPECT_EQ(r.notizen, 1u);
  EXPECT_EQ(r.klagen, std::vector<std::string>{"Termin: Serie unlesbar"});
  EXPECT_EQ(ids(s.kontakte_in(ich, std::nullopt)), (std::vector<std::string>{"c1", "c2", "c3"}));
  EXPECT_EQ(ids(s.kontaktordner(ich)), (std::vector<std::string>{"K1", "K2"}));
  EXPECT_EQ(ids(s.aufgabenordner(ich)), std::vector<std::string>{"A1"});
  EXPECT_EQ(ids(s.notizordner(ich)), std::vector<std::string>{"N1"});
  const auto aufrufe = fake->aufrufe();
  EXPECT_NE(std::find(aufrufe.begin(), aufrufe.end(),
                      fmt::format("events({}, {})", jetzt - 2'678'400'000, jetzt + 31'622'400'000)),
            aufrufe.end());
}

TEST_F(Spiegeltest, KontaktordnerAufraeumen) {
  struct Fall {
    std::string name;
    std::vector<km::Sammelordner> lokal;
    std::vector<km::Sammelordner> server;
    std::vector<std::string> bleiben;
  };
  const std::vector<Fall> faelle{
      {"lokaler Standard bleibt",
       {sammel("L", "Lokal", true), sammel("X", "Alt")},
       {sammel("S", "Server")},
       {"L", "S"}},
      {"Server ohne Ordner", {sammel("X", "Alt"), sammel("Y", "Auch alt")}, {}, {"X", "Y"}},
      {"Server mit Standard", {sammel("L", "Lokal", true)}, {sammel("S", "Server", true)}, {"S"}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto fk = std::make_shared<FakeBackend>();
    Api a = kern(fk, ich);
    for (const auto& o : f.lokal) {
      ASSERT_TRUE(a.store().kontaktordner_merken(o));
      ASSERT_TRUE(a.store().kontakt_merken(kontakt("in-" + o.id, o.id)));
    }
    fk->contact_folders_setzen(f.server);
    std::vector<km::Contact> beim_server;  // the server still lists every contact of the folders it keeps
    for (const auto& id : f.bleiben) beim_server.push_back(kontakt("in-" + id, id));
    fk->contacts_setzen(beim_server);

    const auto r = wert(a.sync_zubehoer(std::nullopt, jetzt));

    EXPECT_TRUE(r.klagen.empty()) << r.klagen.front();
    EXPECT_EQ(ids(a.store().kontaktordner(ich)), f.bleiben);
    std::vector<std::string> kontakte;
    for (const auto& id : f.bleiben) kontakte.push_back("in-" + id);
    EXPECT_EQ(ids(a.store().kontakte_in(ich, std::nullopt)), kontakte);
  }
}

TEST_F(Spiegeltest, KontaktlisteFehltDennochWerdenBekannteOrdnerGespiegelt) {
  ASSERT_TRUE(s.kontaktordner_merken(sammel("K1", "Privat", true)));
  fake->fehler_einreihen("contact_folders", Error::network("weg"));
  fake->contacts_setzen({kontakt("c1", "K1")});
  const auto r = spiegeln();
  EXPECT_EQ(r.klagen, std::vector<std::string>{"Kontakte: " + weg + "\n\nKontaktordner: Netzwerkfehler: weg"});
  EXPECT_EQ(r.kontakte, 1u);
}

// A server that cannot be reached is one complaint in the user's words naming the kinds it cost; each listing's
// own error follows behind a blank line. A stall or a refusal stays a complaint of its own.
TEST_F(Spiegeltest, EinUnerreichbarerServerIstEineKlage) {
  for (const char* was : {"contact_folders", "contacts_in", "events", "task_folders", "tasks", "note_folders"}) {
    fake->fehler_einreihen(was, Error::network("Keine Verbindung zu mail.example."));
  }
  fake->fehler_einreihen("notes", Error::server(504, "Gateway"));
  EXPECT_EQ(
      spiegeln().klagen,
      std::vector<std::string>{"Kontakte, Termine, Aufgaben, Notizen: " + weg +
                               "\n\nKontaktordner: Netzwerkfehler: Keine Verbindung zu mail.example."
                               "\nAdressbuch „Standardadressbuch“: Netzwerkfehler: Keine Verbindung zu mail.example."
                               "\nTermine: Netzwerkfehler: Keine Verbindung zu mail.example."
                               "\nAufgabenordner: Netzwerkfehler: Keine Verbindung zu mail.example."
                               "\nAufgaben: Netzwerkfehler: Keine Verbindung zu mail.example."
                               "\nNotizordner: Netzwerkfehler: Keine Verbindung zu mail.example."
                               "\nNotizen: Der Server meldet einen Fehler (504): Gateway"});

  korbel_core::error::Network still{"Zeitüberschreitung: mail.example sendet seit 30000 ms nichts mehr."};
  still.stillstand = true;
  fake->fehler_einreihen("events", still);
  fake->fehler_einreihen("tasks", Error::server(403, "Verboten"));
  EXPECT_EQ(spiegeln().klagen,
            (std::vector<std::string>{"Termine: Netzwerkfehler: Zeitüberschreitung: mail.example sendet seit 30000 ms "
                                      "nichts mehr.",
                                      "Aufgaben: Der Server meldet einen Fehler (403): Verboten"}));
}

TEST_F(Spiegeltest, OhneBekanntenOrdnerDasStandardadressbuch) {
  fake->fehler_einreihen("contacts_in", Error::network("weg"));
  const auto r = spiegeln();
  EXPECT_EQ(r.klagen,
            std::vector<std::string>{"Kontakte: " + weg + "\n\nAdressbuch „Standardadressbuch“: Netzwerkfehler: weg"});
  const auto aufrufe = fake->aufrufe();
  EXPECT_EQ(std::count(aufrufe.begin(), aufrufe.end(), "contacts_in()"), 1);
}

TEST_F(Spiegeltest, AdressbuchAbgleich) {
  ASSERT_TRUE(s.kontaktordner_merken(sammel("K1", "Privat", true)));
  ASSERT_TRUE(s.kontaktordner_merken(sammel("K2", "Firma")));
  for (auto [id, ordner] : {std::pair{"p1", "K1"}, {"p2", "K1"}, {"f1", "K2"}}) {
    ASSERT_TRUE(s.kontakt_merken(kontakt(id, ordner)));
  }
  fake->contact_folders_setzen({sammel("K1", "Privat", true), sammel("K2", "Firma")});
  // K1 is empty at the server; K2 holds a contact of another mailbox.
  fake->contacts_setzen({kontakt("f2", "K2", {}, "fremd@x.de"), kontakt("f3", "K2")});

  const auto r = spiegeln();

  EXPECT_EQ(r.klagen, std::vector<std::string>{"Adressbuch „Firma“: unvollständige oder fremde Kontakte"});
  EXPECT_EQ(r.kontakte, 0u);
  EXPECT_EQ(ids(s.kontakte_in(ich, std::nullopt)), std::vector<std::string>{"f1"});
}

TEST_F(Spiegeltest, AufgabenordnerAufraeumen) {
  ASSERT_TRUE(s.aufgabenordner_merken(sammel("A1", "Eins")));
  ASSERT_TRUE(s.aufgabenordner_merken(sammel("A2", "Zwei")));
  ASSERT_TRUE(s.aufgabe_merken(aufgabe("t2", "A2")));
  fake->tasks_setzen({aufgabe("t2", "A2")});

  spiegeln();  // the server lists no task folder
  EXPECT_EQ(ids(s.aufgabenordner(ich)), (std::vector<std::string>{"A1", "A2"}));

  fake->task_folders_setzen({sammel("A1", "Eins")});
  spiegeln();
  EXPECT_EQ(ids(s.aufgabenordner(ich)), std::vector<std::string>{"A1"});
  EXPECT_EQ(s.aufgabe(ich, "t2").value()->collection.text(), "A2");
}

// What the server deleted goes locally once a kind was read completely; items that live only here stay.
TEST_F(Spiegeltest, BeimServerGeloeschtesVerschwindetNachVollstaendigemLesen) {
  const std::string eigene_aufgabe = sicht::neue_kennung("a", jetzt);
  const std::string eigene_notiz = sicht::neue_kennung("n", jetzt);
  ASSERT_TRUE(s.termin_merken(termin("e-weg", jetzt + tag)));
  ASSERT_TRUE(s.termin_merken(termin("e-fern", jetzt + 400 * tag)));
  for (const auto& id : {std::string("t-weg"), eigene_aufgabe}) ASSERT_TRUE(s.aufgabe_merken(aufgabe(id)));
  for (const auto& id : {std::string("n-weg"), eigene_notiz}) ASSERT_TRUE(s.notiz_merken(notiz(id)));
  fake->events_setzen({termin("e1", jetzt)});
  fake->tasks_setzen({aufgabe("t1")});
  fake->notes_setzen({notiz("n1")});

  const auto r = spiegeln();

  EXPECT_TRUE(r.klagen.empty());
  EXPECT_EQ(ids(s.termine_zwischen(ich, 0, jetzt + 500 * tag)), (std::vector<std::string>{"e-fern", "e1"}));
  EXPECT_EQ(ids(s.aufgaben(ich, 100)), (std::vector<std::string>{eigene_aufgabe, "t1"}));
  std::vector<std::string> notizen{eigene_notiz, "n1"};
  std::sort(notizen.begin(), notizen.end());
  EXPECT_EQ(ids(s.notizen(ich, 100)), notizen);
}

TEST_F(Spiegeltest, UnvollstaendigesLesenLoeschtNichts) {
  ASSERT_TRUE(s.termin_merken(termin("e-alt", jetzt + tag)));
  ASSERT_TRUE(s.aufgabe_merken(aufgabe("t-alt")));
  ASSERT_TRUE(s.notiz_merken(notiz("n-alt")));
  fake->events_setzen({termin("e1", jetzt)}, {"Ein Eintrag war unlesbar"});
  fake->fehler_einreihen("tasks", Error::timeout(100));
  fake->fehler_einreihen("notes", Error::server(503, "Wartung"));

  const auto r = spiegeln();

  EXPECT_EQ(r.klagen, (std::vector<std::string>{
                          "Termin: Ein Eintrag war unlesbar", "Aufgaben: Zeitüberschreitung nach 100 ms",
                          "Notizen: " + weg + "\n\nNotizen: Der Server meldet einen Fehler (503): Wartung"}));
  EXPECT_EQ(ids(s.termine_zwischen(ich, 0, jetzt + 500 * tag)), (std::vector<std::string>{"e-alt", "e1"}));
  EXPECT_EQ(ids(s.aufgaben(ich, 100)), std::vector<std::string>{"t-alt"});
  EXPECT_EQ(ids(s.notizen(ich, 100)), std::vector<std::string>{"n-alt"});
}

// A task or note folder the server cannot read is named, and exactly its local copies stay; the readable
// folders are mirrored as usual.
TEST_F(Spiegeltest, UnlesbarerOrdnerBehaeltSeineKopien) {
  ASSERT_TRUE(s.aufgabe_merken(aufgabe("t-gesperrt", "A2")));
  ASSERT_TRUE(s.aufgabe_merken(aufgabe("t-ohne-ordner", "")));
  ASSERT_TRUE(s.aufgabe_merken(aufgabe("t-weg", "A1")));
  ASSERT_TRUE(s.notiz_merken(notiz("n-gesperrt")));
  fake->tasks_setzen({aufgabe("t1", "A1"), aufgabe("t-gesperrt", "A2")});
  fake->unlesbar_setzen("A2", Error::server(403, "gesperrt"));

  const auto r = spiegeln();

  EXPECT_EQ(r.klagen, (std::vector<std::string>{
                          "Aufgabenordner „Ordner A2“ nicht lesbar: Der Server meldet einen Fehler (403): gesperrt",
                          "Notizordner „Ordner A2“ nicht lesbar: Der Server meldet einen Fehler (403): gesperrt"}));
  EXPECT_EQ(ids(s.aufgaben(ich, 100)), (std::vector<std::string>{"t-gesperrt", "t-ohne-ordner", "t1"}));
  EXPECT_EQ(ids(s.notizen(ich, 100)), std::vector<std::string>{"n-gesperrt"});
}

// An entry the server listed but would not hand out readable keeps its stored copy, of every kind, with one
// complaint per listing; what the server no longer lists still goes, and the readable entries arrive.
TEST_F(Spiegeltest, UnlesbarerEintragBehaeltSeineKopie) {
  ASSERT_TRUE(s.kontaktordner_merken(sammel("K1", "Privat", true)));
  for (const auto& id : {"c-kaputt", "c-weg"}) ASSERT_TRUE(s.kontakt_merken(kontakt(id, "K1")));
  for (const auto& id : {"kaputt", "e-weg"}) ASSERT_TRUE(s.termin_merken(termin(id, jetzt + tag)));
  for (const auto& id : {"kaputt", "t-weg"}) ASSERT_TRUE(s.aufgabe_merken(aufgabe(id)));
  for (const auto& id : {"kaputt", "n-weg"}) ASSERT_TRUE(s.notiz_merken(notiz(id)));
  fake->contact_folders_setzen({sammel("K1", "Privat", true)});
  fake->contacts_setzen({kontakt("c1", "K1")});
  fake->events_setzen({termin("e1", jetzt)});
  fake->tasks_setzen({aufgabe("t1")});
  fake->notes_setzen({notiz("n1")});
  const std::string grund = "Der Server gibt den Eintrag nicht heraus.\n\nAntwort des Servers: ErrorItemCorrupt";
  fake->unlesbare_stuecke_setzen({{"c-kaputt", grund}, {"kaputt", grund}});

  const auto r = spiegeln();

  // Each kind holds one of the two ids stored; the other it never stored, and the complaint says so.
  const auto klagen = [&](std::string_view wo) {
    return std::vector<std::string>{
        fmt::format("{}: Ein Eintrag kam nicht lesbar an und bleibt, wie er gespeichert ist. {}", wo, grund),
        fmt::format("{}: Ein Eintrag kam nicht lesbar an und fehlt hier, bis der Server ihn herausgibt; jeder "
                    "Abgleich fragt ihn wieder an. {}",
                    wo, grund)};
  };
  std::vector<std::string> erwartet;
  for (const std::string_view wo : {"Adressbuch „Privat“", "Termine", "Aufgaben", "Notizen"}) {
    for (auto& k : klagen(wo)) erwartet.push_back(std::move(k));
  }
  EXPECT_EQ(r.klagen, erwartet);
  EXPECT_EQ(ids(s.kontakte_in(ich, std::nullopt)), (std::vector<std::string>{"c-kaputt", "c1"}));
  EXPECT_EQ(ids(s.termine_zwischen(ich, 0, jetzt + 500 * tag)), (std::vector<std::string>{"e1", "kaputt"}));
  EXPECT_EQ(ids(s.aufgaben(ich, 100)), (std::vector<std::string>{"kaputt", "t1"}));
  EXPECT_EQ(ids(s.notizen(ich, 100)), (std::vector<std::string>{"kaputt", "n1"}));

  // One that came without even its id might be any stored entry: nothing is cleaned up.
  fake->unlesbare_stuecke_setzen({{"", "Ein Eintrag ohne lesbaren Titel ließ sich nicht lesen."}});
  fake->contacts_setzen({});
  fake->events_setzen({});
  fake->tasks_setzen({});
  fake->notes_setzen({});
  spiegeln();
  EXPECT_EQ(ids(s.kontakte_in(ich, std::nullopt)), (std::vector<std::string>{"c-kaputt", "c1"}));
  EXPECT_EQ(ids(s.termine_zwischen(ich, 0, jetzt + 500 * tag)), (std::vector<std::string>{"e1", "kaputt"}));
  EXPECT_EQ(ids(s.aufgaben(ich, 100)), (std::vector<std::string>{"kaputt", "t1"}));
  EXPECT_EQ(ids(s.notizen(ich, 100)), (std::vector<std::string>{"kaputt", "n1"}));
}

TEST_F(Spiegeltest, ZeilenGehoerenImmerDemKontoDesLaufs) {
  fake->events_setzen({termin("e1", jetzt, "fremd@x.de")});
  fake->tasks_setzen({aufgabe("t1", "", "fremd@x.de")});
  fake->notes_setzen({notiz("n1", "fremd@x.de")});
  fake->task_folders_setzen({sammel("A1", "Eins", false, "fremd@x.de")});
  fake->note_folders_setzen({sammel("N1", "Eins", false, "fremd@x.de")});
  fake->contact_folders_setzen({sammel("K1", "Eins", true, "fremd@x.de")});

  // A blank name is the main mailbox, for the backend and for the rows alike.
  const auto r = spiegeln(std::string("  "));

  EXPECT_TRUE(r.klagen.empty()) << r.klagen.front();
  EXPECT_EQ(r.termine + r.aufgaben + r.notizen, 3u);
  EXPECT_TRUE(s.termin(ich, "e1").value().has_value());
  EXPECT_TRUE(s.aufgabe(ich, "t1").value().has_value());
  EXPECT_TRUE(s.notiz(ich, "n1").value().has_value());
  EXPECT_EQ(ids(s.aufgabenordner(ich)), std::vector<std::string>{"A1"});
  EXPECT_EQ(ids(s.notizordner(ich)), std::vector<std::string>{"N1"});
  EXPECT_EQ(ids(s.kontaktordner(ich)), std::vector<std::string>{"K1"});
}

TEST_F(Spiegeltest, UnbekanntesKontoScheitertVorJedemSchreiben) {
  fake->tasks_setzen({aufgabe("t1")});
  EXPECT_EQ(fehlertext(api.sync_zubehoer(std::string("fremd@x.de"), jetzt)),
            "Ablage: fremd@x.de ist hier nicht angebunden.");
  EXPECT_TRUE(fake->aufrufe().empty());
  EXPECT_TRUE(ids(s.aufgaben(ich, 100)).empty());
}

}  // namespace
}  // namespace korbel_app::api
