// Answers to invitations and deletes of notes, events, contacts and tasks while Exchange was away: kept on this
// computer, across a restart of the core, and carried out once by the synchronisation after the server is back —
// through the real transport against the fake Exchange server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/api/nachholen_testhilfe.hpp"
#include "core/zeit.hpp"
#include "app/api/ews_kern_testhilfe.hpp"

namespace korbel_app::api {
namespace {

using korbel_testing::FakeNachricht;
using korbel_testing::Stoerung;

struct Kern : testhilfe::EwsKern {
  std::size_t am_server(const nachhol_test::Art& art) const {
    const std::string_view rolle = art.name == std::string_view("Notiz")     ? "notes"
                                   : art.name == std::string_view("Termin")  ? "calendar"
                                   : art.name == std::string_view("Kontakt") ? "contacts"
                                                                             : "tasks";
    const auto alle = server.nachrichten(server.ordner_id(rolle));
    return static_cast<std::size_t>(
        std::count_if(alle.begin(), alle.end(), [&](const auto& n) { return n.betreff == art.titel; }));
  }
  // The answers the organiser got.
  std::size_t antworten() const {
    const auto alle = server.gesendet();
    return static_cast<std::size_t>(
        std::count_if(alle.begin(), alle.end(), [](const auto& n) { return n.betreff.starts_with("Accepted: "); }));
  }
  // A meeting request in the inbox, with the entry it put into the calendar as Exchange does.
  std::string einladung() {
    const korbel_testing::FakeAdresse jonas{"Jonas", "jonas@example.org"};
    FakeNachricht eintrag;
    eintrag.art = "CalendarItem";
    eintrag.klasse = "IPM.Appointment";
    eintrag.betreff = "Klausur";
    korbel_testing::FakeTermin termin;
    termin.start = nachhol_test::juni;
    termin.ende = nachhol_test::juni + 7'200'000;
    termin.organisator = jonas;
    termin.meine_antwort = "NoResponseReceived";
    eintrag.termin = std::move(termin);
    FakeNachricht n;
    n.art = "MeetingRequest";
    n.klasse = "IPM.Schedule.Meeting.Request";
    n.betreff = "Einladung: Klausur";
    n.von = jonas;
    n.kalender = server.nachricht_ablegen(server.ordner_id("calendar"), std::move(eintrag), false);
    n.zusatz_xml = "<t:Start>" + korbel_core::zeit::iso_aus_zeit(nachhol_test::juni) + "</t:Start><t:End>" +
                   korbel_core::zeit::iso_aus_zeit(nachhol_test::juni + 7'200'000) +
                   "</t:End><t:MeetingRequestType>NewMeetingRequest</t:MeetingRequestType>";
    return server.nachricht_ablegen(server.ordner_id("inbox"), std::move(n));
  }
};

struct Fall {
  nachhol_test::Ausfall ausfall;
  Stoerung stoerung;
};
const Fall faelle[] = {
    {{"Server fort", false, false}, Stoerung::http_antwort(503)},
    {{"Antwort verloren", true, false}, Stoerung::verlieren()},
    {{"500 nach dem Tun", true, false}, Stoerung::weitergereicht(500)},
    {{"504 nach dem Tun", true, false}, Stoerung::weitergereicht(504)},
    {{"502 mit einer Seite", false, false}, Stoerung::http_antwort(502, "<html><body>Bad Gateway</body></html>")},
    {{"ErrorServerBusy", false, false}, Stoerung::beschaeftigt(50)},
    {{"abgewiesen", false, true}, Stoerung::antwort("ErrorAccessDenied")},
};

TEST(NachgeholteAenderungen, EinLoeschenWartetAufExchangeUndGeschiehtDortEinmal) {
  for (const auto* art :
       {&nachhol_test::notiz, &nachhol_test::termin, &nachhol_test::kontakt, &nachhol_test::aufgabe}) {
    for (const auto& f : faelle) {
      SCOPED_TRACE(std::string(art->name) + ", " + f.ausfall.name);
      Kern k;
      nachhol_test::loeschen_durchspielen(k, *art, f.ausfall, [&] { k.server.einspeisen("DeleteItem", f.stoerung); });
    }
  }
}

TEST(NachgeholteAenderungen, EineAntwortAufEineEinladungErreichtDenOrganisatorEinmal) {
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ausfall.name);
    Kern k;
    const std::string einladung = k.einladung();
    nachhol_test::antwort_durchspielen(k, einladung, f.ausfall, [&] { k.server.einspeisen("CreateItem", f.stoerung); });
  }
}

// An answer kept while Exchange was away, then its event deleted, kept too: a replay that meets the server asking
// everything to wait puts the answer off, and the next one still sends it before the delete, so the organiser gets it
// once and never for a meeting the user deleted afterwards.
TEST(NachgeholteAenderungen, EineAntwortGehtVorDemSpaeterenLoeschenIhresTermins) {
  using lauf_test::wert;
  Kern k;
  const std::string einladung = k.einladung();
  wert(k.api->sync_now(nachhol_test::juni));
  std::string termin;
  for (const auto& n : k.server.nachrichten(k.server.ordner_id("calendar"))) {
    if (n.betreff == "Klausur") termin = n.id;
  }
  ASSERT_FALSE(termin.empty());

  k.server.einspeisen("*", Stoerung::http_antwort(503), 1000);
  ASSERT_FALSE(k.api->einladung_beantworten(std::nullopt, einladung, korbel_core::backend::Einladungsantwort::zusagen,
                                            "Gern", true));
  ASSERT_TRUE(k.api->termin_entfernen(std::nullopt, termin));
  ASSERT_EQ(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).size(), 2u);
  wert(k.api->entwuerfe_nachtragen(nachhol_test::juni + 5'000));
  ASSERT_EQ(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).size(), 2u);

  k.server.einspeisungen_aufheben();
  const std::size_t vorher = k.server.anfragen().size();
  wert(k.api->entwuerfe_nachtragen(nachhol_test::juni + 15'000));
  wert(k.api->entwuerfe_nachtragen(nachhol_test::juni + 35'000));
  EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
  EXPECT_EQ(k.antworten(), 1u);
  const auto alle = k.server.anfragen();
  std::optional<std::size_t> antwort, loeschen;
  for (std::size_t i = vorher; i < alle.size(); ++i) {
    if (!antwort && alle[i].operation == "CreateItem" && alle[i].rumpf.find("AcceptItem") != std::string::npos) {
      antwort = i;
    }
    if (!loeschen && alle[i].operation == "DeleteItem" && alle[i].rumpf.find(termin) != std::string::npos) loeschen = i;
  }
  ASSERT_TRUE(antwort && loeschen);
  EXPECT_LT(*antwort, *loeschen);
}

// The invitation is gone when the kept answer is due (moved or withdrawn meanwhile, or taken out of the inbox by an
// answer whose reply was lost): whether the organiser has the answer is no longer to be told. It is neither sent
// blindly nor said to be there: it stays named with that reason until its user drops it.
TEST(NachgeholteAenderungen, EineAntwortOhneEinladungWirdNichtStillVerworfen) {
  using lauf_test::wert;
  Kern k;
  const std::string einladung = k.einladung();
  k.server.einspeisen("CreateItem", Stoerung::http_antwort(503));
  ASSERT_FALSE(k.api->einladung_beantworten(std::nullopt, einladung, korbel_core::backend::Einladungsantwort::zusagen,
                                            "Gern", true));
  ASSERT_FALSE(k.server.nachricht_verschieben(einladung, k.server.ordner_id("deleteditems")).empty());

  wert(k.api->sync_now(nachhol_test::juni));
  wert(k.api->sync_now(nachhol_test::juni + 1));
  EXPECT_EQ(k.antworten(), 0u);
  const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::string("antwort")));
  ASSERT_EQ(behalten.size(), 1u);
  EXPECT_TRUE(behalten[0].abgewiesen);
  EXPECT_NE(behalten[0].fehler.find("Die Einladung ist im Postfach nicht mehr zu finden."), std::string::npos)
      << behalten[0].fehler;
}

// A meeting request that names no calendar entry: a kept answer that may have gone is looked up on the request
// itself, which states the user's answer, and goes only when that says unanswered. Where the request states nothing
// either, the answer is not sent again on "nothing known": it waits for its user, with the reason.
TEST(NachgeholteAenderungen, EineAntwortAufEineEinladungOhneKalendereintragGehtEinmal) {
  using lauf_test::wert;
  struct Fall {
    const char* name;
    Stoerung stoerung;
    bool angabe;            // the request states the user's answer ("NoResponseReceived" until answered)
    std::size_t antworten;  // what the organiser has in the end
  };
  const Fall faelle_ohne[] = {
      {"Antwort verloren", Stoerung::verlieren(), true, 1},
      {"Server fort", Stoerung::http_antwort(503), true, 1},
      {"Server fort, die Einladung sagt nichts", Stoerung::http_antwort(503), false, 0},
  };
  for (const auto& f : faelle_ohne) {
    SCOPED_TRACE(f.name);
    Kern k;
    FakeNachricht n;
    n.art = "MeetingRequest";
    n.klasse = "IPM.Schedule.Meeting.Request";
    n.betreff = "Einladung: Klausur";
    n.von = {"Jonas", "jonas@example.org"};
    n.zusatz_xml = "<t:MeetingRequestType>NewMeetingRequest</t:MeetingRequestType>";
    if (f.angabe) n.zusatz_xml += "<t:ResponseType>NoResponseReceived</t:ResponseType>";
    const std::string einladung = k.server.nachricht_ablegen(k.server.ordner_id("inbox"), std::move(n));
    k.server.einspeisen("CreateItem", f.stoerung);
    ASSERT_FALSE(k.api->einladung_beantworten(std::nullopt, einladung, korbel_core::backend::Einladungsantwort::zusagen,
                                              "Gern", true));
    k.starten();
    wert(k.api->entwuerfe_nachtragen(nachhol_test::juni));
    wert(k.api->entwuerfe_nachtragen(nachhol_test::juni + 1));
    EXPECT_EQ(k.antworten(), f.antworten);
    const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
    if (f.antworten == 1) {
      EXPECT_TRUE(behalten.empty());
      continue;
    }
    ASSERT_EQ(behalten.size(), 1u);
    EXPECT_TRUE(behalten[0].abgewiesen);
    EXPECT_NE(behalten[0].fehler.find("Gesendete Elemente"), std::string::npos) << behalten[0].fehler;
  }
}

// Exchange away for ten minutes: every kind of kept entry waits, none given up, and each goes once it answers.
TEST(NachgeholteAenderungen, ZehnMinutenOhneExchange) {
  Kern k;
  const auto anderer = korbel_ews::backend::EwsBackend::neu(k.uebergang, k.ich);
  nachhol_test::zehn_minuten_fort(
      k, *anderer, [&] { k.server.einspeisen("*", Stoerung::http_antwort(503), 1'000'000); },
      [&] { k.server.einspeisungen_aufheben(); });
}

// "Not found" once, while the server still holds the entry or the invitation, is a passing answer: looked at again.
TEST(NachgeholteAenderungen, EinmalNichtGefundenIstKeinEnde) {
  for (const auto* art :
       {&nachhol_test::notiz, &nachhol_test::termin, &nachhol_test::kontakt, &nachhol_test::aufgabe}) {
    SCOPED_TRACE(art->name);
    Kern k;
    nachhol_test::loeschen_nicht_gefunden(
        k, *art, [&] { k.server.einspeisen("DeleteItem", Stoerung::http_antwort(503)); },
        [&] { k.server.einspeisen("DeleteItem", Stoerung::antwort("ErrorItemNotFound")); });
  }
  Kern k;
  const std::string einladung = k.einladung();
  nachhol_test::antwort_nicht_gefunden(
      k, einladung, [&] { k.server.einspeisen("CreateItem", Stoerung::http_antwort(503)); },
      [&] { k.server.einspeisen("GetItem", Stoerung::antwort("ErrorItemNotFound")); });
}

// "Not found" at every replay while Exchange still lists the entry: after its attempts the delete waits for its user.
TEST(NachgeholteAenderungen, ImmerNichtGefundenEndetBeimNutzer) {
  for (const auto* art :
       {&nachhol_test::notiz, &nachhol_test::termin, &nachhol_test::kontakt, &nachhol_test::aufgabe}) {
    SCOPED_TRACE(art->name);
    Kern k;
    nachhol_test::loeschen_immer_nicht_gefunden(
        k, *art, [&] { k.server.einspeisen("DeleteItem", Stoerung::http_antwort(503)); },
        [&](int n) { k.server.einspeisen("DeleteItem", Stoerung::antwort("ErrorItemNotFound"), n); });
  }
}

}  // namespace
}  // namespace korbel_app::api
