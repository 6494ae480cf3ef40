// Delta synchronisation and size estimate of a mail folder against the fake Exchange server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ews/ews_test_umgebung.hpp"

namespace korbel_ews::backend::test {
namespace {

namespace ki = korbel_core::ids;
using korbel_testing::Stoerung;

struct Seite {
  std::vector<std::string> upserts;
  std::vector<std::string> removes;
};

Seite lesen(const kb::ChangeBatch& b) {
  Seite s;
  for (const kb::Change& c : b.changes) {
    if (const auto* u = std::get_if<kb::Change::Upsert>(&c.wert)) {
      EXPECT_FALSE(u->item.has_value());
      s.upserts.push_back(u->id.text());
    } else {
      s.removes.push_back(std::get<kb::Change::Remove>(c.wert).id.text());
    }
  }
  return s;
}

kb::SyncOptions mit(std::optional<std::string> state, std::optional<std::int64_t> since = std::nullopt) {
  kb::SyncOptions o;
  o.state = std::move(state);
  o.since = since;
  return o;
}

TEST(EwsAbgleich, ErsterAbgleichBlaettertUndListetAlles) {
  Umgebung u;
  const ki::CollectionId eingang(u.ordner("inbox"));
  std::set<std::string> abgelegt;
  for (int i = 0; i < 150; ++i)
    abgelegt.insert(u.server.nachricht_ablegen(eingang.text(), post("n" + std::to_string(i))));

  const kb::ChangeBatch erste = wert(u.backend->sync(eingang, mit(std::nullopt)));
  EXPECT_TRUE(erste.full);
  EXPECT_TRUE(erste.more);
  EXPECT_FALSE(erste.state.empty());
  const kb::ChangeBatch zweite = wert(u.backend->sync(eingang, mit(erste.state)));
  EXPECT_FALSE(zweite.full);
  EXPECT_FALSE(zweite.more);

  std::set<std::string> gesehen;
  for (const auto* seite : {&erste, &zweite}) {
    for (const auto& id : lesen(*seite).upserts) gesehen.insert(id);
  }
  EXPECT_EQ(lesen(erste).upserts.size(), 100u);
  EXPECT_EQ(gesehen, abgelegt);

  const kb::ChangeBatch dritte = wert(u.backend->sync(eingang, mit(zweite.state)));
  EXPECT_TRUE(dritte.changes.empty());
  EXPECT_FALSE(dritte.more);
}

TEST(EwsAbgleich, AbgelehnterZustandBeginntEinmalNeu) {
  Umgebung u;
  const ki::CollectionId eingang(u.ordner("inbox"));
  const std::string id = u.server.nachricht_ablegen(eingang.text(), post("a"));
  const std::string alt = wert(u.backend->sync(eingang, mit(std::nullopt))).state;
  u.server.sync_zustaende_verwerfen();
  u.server.protokoll_leeren();

  const kb::ChangeBatch neu = wert(u.backend->sync(eingang, mit(alt)));
  EXPECT_TRUE(neu.full);
  EXPECT_FALSE(neu.state.empty());
  EXPECT_EQ(lesen(neu).upserts, std::vector<std::string>{id});
  const auto anfragen = u.server.anfragen("SyncFolderItems");
  ASSERT_EQ(anfragen.size(), 2u);
  EXPECT_NE(anfragen[0].rumpf.find("SyncState"), std::string::npos);
  EXPECT_EQ(anfragen[1].rumpf.find("SyncState"), std::string::npos);
}

TEST(EwsAbgleich, AbgelehnterZustandOhneNeubeginn) {
  struct Fall {
    const char* titel;
    std::optional<std::string> state;
    int ablehnungen;
    std::size_t anfragen;
  };
  const std::vector<Fall> faelle = {
      {"zweite Ablehnung im selben Aufruf", "irgendwas", 2, 2},
      {"Ablehnung ohne Zustand", std::nullopt, 1, 1},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    u.server.einspeisen("SyncFolderItems", Stoerung::antwort("ErrorInvalidSyncStateData", "kaputt"), f.ablehnungen);
    auto ergebnis = u.backend->sync(ki::CollectionId(u.ordner("inbox")), mit(f.state));
    ASSERT_FALSE(ergebnis) << f.titel;
    EXPECT_EQ(ergebnis.error().text(),
              "Der Server meldet einen Fehler (200): Abgleich (SyncFolderItems): ErrorInvalidSyncStateData — kaputt")
        << f.titel;
    EXPECT_EQ(u.anfragen("SyncFolderItems"), f.anfragen) << f.titel;
  }
}

TEST(EwsAbgleich, SeiteOhneBereichsendeUndAenderungenOhneKennung) {
  Umgebung u;
  u.server.einspeisen(
      "SyncFolderItems",
      Stoerung::roh_antwort(
          200,
          R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><m:SyncFolderItemsResponse>)"
          R"(<m:ResponseMessages><m:SyncFolderItemsResponseMessage ResponseClass="Success"><m:SyncState>Z2</m:SyncState>)"
          R"(<m:Changes><t:Create><t:Message><t:Subject>ohne Kennung</t:Subject></t:Message></t:Create>)"
          R"(<t:Create><t:MeetingRequest><t:ItemId Id="I1"/></t:MeetingRequest></t:Create>)"
          R"(<t:ReadFlagChange><t:IsRead>true</t:IsRead></t:ReadFlagChange><t:Delete/>)"
          R"(<t:Unbekannt><t:ItemId Id="X"/></t:Unbekannt><t:Delete><t:ItemId Id="D1"/></t:Delete></m:Changes>)"
          R"(</m:SyncFolderItemsResponseMessage></m:ResponseMessages></m:SyncFolderItemsResponse></s:Body>)"
          R"(</s:Envelope>)"));
  const kb::ChangeBatch seite = wert(u.backend->sync(ki::CollectionId(u.ordner("inbox")), mit("Z1")));
  EXPECT_EQ(seite.state, "Z2");
  EXPECT_TRUE(seite.more);  // no IncludesLastItemInRange: more may follow
  EXPECT_FALSE(seite.full);
  EXPECT_EQ(lesen(seite).upserts, std::vector<std::string>{"I1"});
  EXPECT_EQ(lesen(seite).removes, std::vector<std::string>{"D1"});
}

TEST(EwsAbgleich, UntergrenzeBlendetAlteNeuanlagenUndAenderungenAus) {
  Umgebung u;
  const ki::CollectionId eingang(u.ordner("inbox"));
  constexpr std::int64_t grenze = 1'700'000'000'000;
  auto alt = post("alt");
  alt.empfangen = grenze - 1000;
  auto neu = post("neu");
  neu.empfangen = grenze;
  const std::string alt_id = u.server.nachricht_ablegen(eingang.text(), alt);
  const std::string neu_id = u.server.nachricht_ablegen(eingang.text(), neu);

  const kb::ChangeBatch erste = wert(u.backend->sync(eingang, mit(std::nullopt, grenze)));
  EXPECT_EQ(lesen(erste).upserts, std::vector<std::string>{neu_id});

  // Only the read mark of the old message changes: the later fetch brings it.
  u.server.nachricht_aendern(alt_id, [](korbel_testing::FakeNachricht& n) { n.gelesen = true; });
  const kb::ChangeBatch zweite = wert(u.backend->sync(eingang, mit(erste.state, grenze)));
  EXPECT_EQ(lesen(zweite).upserts, std::vector<std::string>{alt_id});

  u.server.nachricht_aendern(alt_id, [](korbel_testing::FakeNachricht& n) { n.kategorien = {"Rot"}; });
  const kb::ChangeBatch dritte = wert(u.backend->sync(eingang, mit(zweite.state, grenze)));
  EXPECT_TRUE(dritte.changes.empty());

  u.server.nachricht_loeschen(alt_id);
  const kb::ChangeBatch vierte = wert(u.backend->sync(eingang, mit(dritte.state, grenze)));
  EXPECT_EQ(lesen(vierte).removes, std::vector<std::string>{alt_id});
}

TEST(EwsAbgleich, Schaetzung) {
  Umgebung u;
  const ki::CollectionId eingang(u.ordner("inbox"));
  for (std::int64_t t : {1'000'000'000'000LL, 1'700'000'000'000LL, 1'800'000'000'000LL}) {
    auto n = post("x");
    n.empfangen = t;
    u.server.nachricht_ablegen(eingang.text(), n);
  }
  EXPECT_EQ(u.backend->estimate(eingang, mit(std::nullopt)), 3u);
  EXPECT_EQ(u.backend->estimate(eingang, mit(std::nullopt, 1'700'000'000'000LL)), 2u);

  u.server.protokoll_leeren();
  EXPECT_EQ(u.backend->estimate(eingang, mit("zustand")), std::nullopt);
  EXPECT_EQ(u.anfragen("FindItem"), 0u);

  u.server.einspeisen("FindItem", Stoerung::antwort("ErrorAccessDenied"));
  EXPECT_EQ(u.backend->estimate(eingang, mit(std::nullopt)), std::nullopt);
  u.server.einspeisen("FindItem", Stoerung::http_antwort(503));
  EXPECT_EQ(u.backend->estimate(eingang, mit(std::nullopt)), std::nullopt);
}

// Exchange sends at most as many changes as asked for; a page far beyond is refused before its changes are made.
TEST(EwsAbgleich, SeiteMitZuVielenAenderungenWirdAbgewiesen) {
  const auto seite = [](int n) {
    std::string aenderungen;
    for (int i = 0; i < n; ++i) {
      aenderungen += i % 2 == 0
                         ? "<t:Create><t:Message><t:ItemId Id=\"N" + std::to_string(i) + "\"/></t:Message></t:Create>"
                         : "<t:Delete><t:ItemId Id=\"W" + std::to_string(i) + "\"/></t:Delete>";
    }
    return Stoerung::roh_antwort(
        200,
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"urn:s\"><s:Body><m:SyncFolderItemsResponse>"
        "<m:ResponseMessages><m:SyncFolderItemsResponseMessage ResponseClass=\"Success\">"
        "<m:ResponseCode>NoError</m:ResponseCode><m:SyncState>S</m:SyncState>"
        "<m:IncludesLastItemInRange>true</m:IncludesLastItemInRange><m:Changes>" +
            aenderungen +
            "</m:Changes></m:SyncFolderItemsResponseMessage></m:ResponseMessages></m:SyncFolderItemsResponse>"
            "</s:Body></s:Envelope>");
  };
  Umgebung u;
  const ki::CollectionId eingang(u.ordner("inbox"));
  u.server.einspeisen("SyncFolderItems", seite(1'000));
  EXPECT_EQ(wert(u.backend->sync(eingang, mit(std::nullopt))).changes.size(), 1'000u);
  u.server.einspeisen("SyncFolderItems", seite(1'001));
  auto zuviel = u.backend->sync(eingang, mit(std::nullopt));
  ASSERT_FALSE(zuviel);
  EXPECT_EQ(zuviel.error(), korbel_core::error::Error::protocol(
                                "Abgleich (SyncFolderItems): mehr als 1.000 Änderungen auf einer Seite"));
}

// The MaxChangesReturned of every SyncFolderItems request the server saw, in order.
std::vector<int> seitengroessen(const Umgebung& u) {
  std::vector<int> r;
  for (const auto& a : u.server.anfragen("SyncFolderItems")) {
    const auto anfang = a.rumpf.find("<m:MaxChangesReturned>");
    if (anfang == std::string::npos) continue;
    r.push_back(std::stoi(a.rumpf.substr(anfang + 22)));
  }
  return r;
}

// Pages through `ordner` from `zustand` until its last page, collecting the ids listed as changed in `gesehen` and
// moving `zustand` along; the failure that ended it, if one did.
std::optional<korbel_core::error::Error> blaettern(Umgebung& u, const ki::CollectionId& ordner,
                                                   std::optional<std::string>& zustand,
                                                   std::set<std::string>& gesehen) {
  for (int seite = 0; seite < 40; ++seite) {
    auto b = u.backend->sync(ordner, mit(zustand));
    if (!b) return std::move(b.error());
    for (const auto& id : lesen(*b).upserts) gesehen.insert(id);
    zustand = b->state;
    if (!b->more) break;
  }
  return std::nullopt;
}

// A page larger than the HTTP client takes is asked for again with half the changes, down to what fits, and the
// folder is listed whole page by page. A page of one change that still does not fit is read for its id and asked
// for without that change; when even that does not fit and its first bytes name no further change, the state stays
// where it was.
TEST(EwsAbgleich, SeiteUeberDerGroessengrenzeWirdKleinerErfragt) {
  transport::Optionen klein;
  klein.hoechstgroesse = 4'000;
  Umgebung u(klein);
  const ki::CollectionId eingang(u.ordner("inbox"));
  std::set<std::string> abgelegt;
  for (int i = 0; i < 40; ++i)
    abgelegt.insert(u.server.nachricht_ablegen(eingang.text(), post("n" + std::to_string(i))));

  std::set<std::string> gesehen;
  std::optional<std::string> zustand;
  const auto fehler_u = blaettern(u, eingang, zustand, gesehen);
  EXPECT_FALSE(fehler_u) << fehler_u->text();
  EXPECT_EQ(gesehen, abgelegt);
  const auto groessen = seitengroessen(u);
  ASSERT_GE(groessen.size(), 3u);
  EXPECT_EQ(groessen[0], 100);
  EXPECT_EQ(groessen[1], 50);
  EXPECT_LT(std::ranges::min(groessen), 40);

  transport::Optionen winzig;
  winzig.hoechstgroesse = 200;
  Umgebung v(winzig);
  v.server.nachricht_ablegen(v.ordner("inbox"), post("eine"));
  auto fehler = v.backend->sync(ki::CollectionId(v.ordner("inbox")), mit(std::nullopt));
  ASSERT_FALSE(fehler);
  EXPECT_TRUE(zu_gross(fehler.error())) << fehler.error().text();
  EXPECT_EQ(seitengroessen(v), (std::vector<int>{100, 50, 25, 12, 6, 3, 1, 1, 1, 1}));
}

// One change that does not fit even alone is passed over: the server is asked to leave it out (Ignore) and the
// state moves on past it, the change handed on by its id, which its own fetch then reads or marks. The id is looked
// for from the changes on, past a state of any length before them. Where the answer does not show the id within a
// megabyte of them, the folder keeps its state and tries again next round.
TEST(EwsAbgleich, EineAenderungZuGrossAuchAlleinWirdUebergangen) {
  struct Fall {
    const char* name;
    bool vor_der_kennung;  // the bulk (more than a megabyte) lies before the item's id in its change
    bool langer_zustand;   // the answer's SyncState, before the changes, is longer than 64 KiB
  };
  for (const Fall fall : {Fall{"Kennung lesbar", false, false}, Fall{"Kennung verborgen", true, false},
                          Fall{"Kennung hinter langem Zustand", false, true}}) {
    SCOPED_TRACE(fall.name);
    transport::Optionen klein;
    klein.hoechstgroesse = 4'000;
    Umgebung u(klein);
    const ki::CollectionId eingang(u.ordner("inbox"));
    const std::string riese = u.server.nachricht_ablegen(eingang.text(), post("riese"));
    std::set<std::string> abgelegt{riese};
    for (int i = 0; i < 5; ++i)
      abgelegt.insert(u.server.nachricht_ablegen(eingang.text(), post("n" + std::to_string(i))));
    u.server.antwort_umformen(
        "SyncFolderItems",
        [&](std::string a) {
          const auto id = a.find("Id=\"" + riese + "\"");
          if (id == std::string::npos) return a;
          const std::string fuelle =
              "<t:Subject>" + std::string(fall.vor_der_kennung ? 1'100'000 : 100'000, 'x') + "</t:Subject>";
          if (fall.vor_der_kennung) {
            a.insert(a.rfind('<', id), fuelle);
          } else {
            a.insert(a.find("/>", id) + 2, fuelle);
          }
          if (fall.langer_zustand) {
            const auto anfang = a.find("<m:SyncState>") + std::string_view("<m:SyncState>").size();
            a.replace(anfang, a.find("</m:SyncState>") - anfang, std::string(100'000, 'A'));
          }
          return a;
        },
        1'000);

    std::set<std::string> gesehen;
    std::optional<std::string> zustand;
    if (const auto fehler = blaettern(u, eingang, zustand, gesehen)) {
      EXPECT_TRUE(fall.vor_der_kennung) << fehler->text();
      EXPECT_TRUE(zu_gross(*fehler)) << fehler->text();
    }
    const bool ignoriert = std::ranges::any_of(u.server.anfragen("SyncFolderItems"), [&](const auto& a) {
      return a.rumpf.find("<m:Ignore><t:ItemId Id=\"" + riese + "\"/></m:Ignore>") != std::string::npos;
    });
    if (!fall.vor_der_kennung) {
      EXPECT_EQ(gesehen, abgelegt);
      EXPECT_TRUE(ignoriert);
      continue;
    }
    EXPECT_FALSE(ignoriert);
    EXPECT_EQ(zustand, std::nullopt);
    // Once the server answers it in a size that fits, the folder is listed whole from the state it kept.
    u.server.einspeisungen_aufheben();
    const auto danach = blaettern(u, eingang, zustand, gesehen);
    EXPECT_FALSE(danach) << danach->text();
    EXPECT_EQ(gesehen, abgelegt);
  }
}

// Changes in a row that do not fit even alone: each is passed over in its turn, and the folder moves on to the
// changes after them instead of stopping there for good — also when there are more of them than one call passes
// over (the next call leaves out those the last one found and gets further).
TEST(EwsAbgleich, ZuGrosseAenderungenInFolgeHaltenDenOrdnerNichtAuf) {
  for (const int anzahl : {2, 10}) {
    SCOPED_TRACE(anzahl);
    transport::Optionen klein;
    klein.hoechstgroesse = 4'000;
    Umgebung u(klein);
    const ki::CollectionId eingang(u.ordner("inbox"));
    std::set<std::string> abgelegt;
    std::vector<std::string> riesen;
    for (int i = 0; i < anzahl; ++i) {
      riesen.push_back(u.server.nachricht_ablegen(eingang.text(), post("riese" + std::to_string(i))));
      abgelegt.insert(riesen.back());
    }
    for (int i = 0; i < 3; ++i)
      abgelegt.insert(u.server.nachricht_ablegen(eingang.text(), post("n" + std::to_string(i))));
    u.server.antwort_umformen(
        "SyncFolderItems",
        [&](std::string a) {
          for (const auto& riese : riesen) {
            const auto id = a.find("Id=\"" + riese + "\"");
            if (id != std::string::npos) {
              a.insert(a.find("/>", id) + 2, "<t:Subject>" + std::string(100'000, 'x') + "</t:Subject>");
            }
          }
          return a;
        },
        1'000);
    std::set<std::string> gesehen;
    std::optional<std::string> zustand;
    for (int runde = 0; runde < 3; ++runde) (void)blaettern(u, eingang, zustand, gesehen);
    EXPECT_EQ(gesehen, abgelegt);
  }
}

// A page that stalls once the server has the request is asked for again with a tenth of the changes; a server that
// stalls on every request is given up on after that one smaller page, each stall having cost its wait, the state
// kept for the next round.
TEST(EwsAbgleich, GestockteSeiteWirdKleinerErfragt) {
  transport::Optionen kurz;
  kurz.frist = std::chrono::milliseconds(300);
  Umgebung u(kurz);
  const ki::CollectionId eingang(u.ordner("inbox"));
  const std::string id = u.server.nachricht_ablegen(eingang.text(), post("eine"));
  u.server.einspeisen("SyncFolderItems", Stoerung::schweigen());
  const kb::ChangeBatch b = wert(u.backend->sync(eingang, mit(std::nullopt)));
  EXPECT_EQ(lesen(b).upserts, std::vector<std::string>{id});
  EXPECT_EQ(seitengroessen(u), (std::vector<int>{100, 10}));

  u.server.protokoll_leeren();
  u.server.einspeisen("SyncFolderItems", Stoerung::schweigen(), 1'000);
  auto fehler = u.backend->sync(eingang, mit(b.state));
  ASSERT_FALSE(fehler);
  EXPECT_TRUE(gestockt(fehler.error())) << fehler.error().text();
  EXPECT_EQ(seitengroessen(u), (std::vector<int>{100, 10}));
  u.server.stille_beenden();
}

// A page still coming when the whole limit of its call ends it (a slow line, or a server trickling bytes) is asked
// for again smaller once in a call, as one that stalled: a server that goes on trickling then fails the call, and
// the next one goes on from the state kept.
TEST(EwsAbgleich, SeiteUeberDerGesamtfristWirdEinmalKleinerErfragt) {
  transport::Optionen langsam;
  langsam.frist = std::chrono::milliseconds(1'000);
  langsam.gesamtfrist = std::chrono::milliseconds(1'000);
  Umgebung u(langsam);
  const ki::CollectionId eingang(u.ordner("inbox"));
  u.server.nachricht_ablegen(eingang.text(), post("erste"));
  const kb::ChangeBatch b = wert(u.backend->sync(eingang, mit(std::nullopt)));
  const std::string zweite = u.server.nachricht_ablegen(eingang.text(), post("zweite"));

  u.server.protokoll_leeren();
  u.server.einspeisen("SyncFolderItems", Stoerung::tropfen(), 1'000);
  auto fehler = u.backend->sync(eingang, mit(b.state));
  ASSERT_FALSE(fehler);
  EXPECT_TRUE(gestockt(fehler.error())) << fehler.error().text();
  EXPECT_EQ(seitengroessen(u), (std::vector<int>{100, 10}));
  u.server.stille_beenden();
  u.server.einspeisungen_aufheben();

  const kb::ChangeBatch weiter = wert(u.backend->sync(eingang, mit(b.state)));
  EXPECT_EQ(lesen(weiter).upserts, std::vector<std::string>{zweite});
}

}  // namespace
}  // namespace korbel_ews::backend::test
