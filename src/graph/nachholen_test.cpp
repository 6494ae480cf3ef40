// Answers to invitations and deletes of notes, events and contacts while Microsoft 365 was away: kept on this
// computer, across a restart of the core, and carried out once by the synchronisation after the server is back —
// through the real transport against the fake Graph server.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/api/nachholen_testhilfe.hpp"
#include "graph/kern_testhilfe.hpp"

namespace korbel_graph {
namespace {

using korbel_app::api::Api;
using korbel_testing::GraphStoerung;
using nlohmann::json;
namespace nachhol_test = korbel_app::api::nachhol_test;

struct Kern : testhilfe::GraphKern {
  static std::string sammlung(const nachhol_test::Art& art) {
    return art.name == std::string_view("Notiz")    ? "/me/notes"
           : art.name == std::string_view("Termin") ? "/me/events"
                                                    : "/me/contacts";
  }
  std::size_t am_server(const nachhol_test::Art& art) const {
    const auto alle = u.server.sammlung(sammlung(art));
    return static_cast<std::size_t>(std::count_if(alle.begin(), alle.end(), [&](const json& j) {
      return j.value("subject", "") == art.titel || j.value("displayName", "") == art.titel;
    }));
  }
  // The answers the organiser got.
  std::size_t antworten() const {
    const auto alle = u.server.gesendet();
    return static_cast<std::size_t>(
        std::count_if(alle.begin(), alle.end(), [](const auto& b) { return b.starts_with("Accepted: "); }));
  }
  // A meeting request in the inbox with its event in the calendar, not answered yet.
  std::string einladung() {
    const json von = {{"dateTime", "2025-06-02T09:00:00"}, {"timeZone", "UTC"}};
    const json bis = {{"dateTime", "2025-06-02T11:00:00"}, {"timeZone", "UTC"}};
    const std::string termin = u.server.objekt_ablegen(
        "/me/events",
        {{"subject", "Klausur"}, {"start", von}, {"end", bis}, {"responseStatus", {{"response", "notResponded"}}}});
    korbel_testing::GraphPost anfrage;
    anfrage.betreff = "Einladung: Klausur";
    anfrage.zusatz = {{"@odata.type", "#microsoft.graph.eventMessageRequest"},
                      {"meetingMessageType", "meetingRequest"},
                      {"event", {{"id", termin}, {"start", von}, {"end", bis}}}};
    return u.server.ablegen(u.server.ordner_id("inbox"), anfrage);
  }
};

struct Fall {
  nachhol_test::Ausfall ausfall;
  GraphStoerung stoerung;
};
const Fall faelle[] = {
    {{"Server fort", false, false}, GraphStoerung::fehler(503, "Wartung")},
    {{"Antwort verloren", true, false}, GraphStoerung::antwort_verlieren()},
    {{"500 nach dem Tun", true, false}, GraphStoerung::weitergereicht(500)},
    {{"504 nach dem Tun", true, false}, GraphStoerung::weitergereicht(504)},
    {{"429", false, false}, GraphStoerung::fehler(429, "Zu viele Anfragen")},
    {{"502 mit einer Seite", false, false}, GraphStoerung::html_seite(502)},
    {{"503 mit einer Seite", false, false}, GraphStoerung::html_seite(503)},
    {{"429 mit einer Seite", false, false}, GraphStoerung::html_seite(429)},
    {{"abgewiesen", false, true}, GraphStoerung::fehler(403, "Zugriff verweigert")},
};

TEST(NachgeholteAenderungen, EinLoeschenWartetAufMicrosoft365UndGeschiehtDortEinmal) {
  for (const auto* art : {&nachhol_test::notiz, &nachhol_test::termin, &nachhol_test::kontakt}) {
    for (const auto& f : faelle) {
      SCOPED_TRACE(std::string(art->name) + ", " + f.ausfall.name);
      Kern k;
      nachhol_test::loeschen_durchspielen(
          k, *art, f.ausfall, [&] { k.u.server.einspeisen("DELETE /v1.0" + Kern::sammlung(*art), f.stoerung); });
    }
  }
}

TEST(NachgeholteAenderungen, EineAntwortAufEineEinladungErreichtDenOrganisatorEinmal) {
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ausfall.name);
    Kern k;
    const std::string einladung = k.einladung();
    nachhol_test::antwort_durchspielen(k, einladung, f.ausfall, [&] { k.u.server.einspeisen("/accept", f.stoerung); });
  }
}

// An answer kept while Microsoft 365 was away, then its event deleted, kept too: a replay that meets the server
// asking everything to wait puts the answer off, and the next one still sends it before the delete.
TEST(NachgeholteAenderungen, EineAntwortGehtVorDemSpaeterenLoeschenIhresTermins) {
  using korbel_app::api::lauf_test::wert;
  Kern k;
  const std::string einladung = k.einladung();
  wert(k.api->sync_now(nachhol_test::juni));
  std::string termin;
  for (const auto& j : k.u.server.sammlung("/me/events")) {
    if (j.value("subject", "") == "Klausur") termin = j.value("id", "");
  }
  ASSERT_FALSE(termin.empty());

  k.u.server.einspeisen("/v1.0/", GraphStoerung::fehler(503, "Wartung"), 1000);
  ASSERT_FALSE(k.api->einladung_beantworten(std::nullopt, einladung, korbel_core::backend::Einladungsantwort::zusagen,
                                            "Gern", true));
  ASSERT_TRUE(k.api->termin_entfernen(std::nullopt, termin));
  ASSERT_EQ(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).size(), 2u);
  wert(k.api->entwuerfe_nachtragen(nachhol_test::juni + 5'000));
  ASSERT_EQ(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).size(), 2u);

  k.u.server.einspeisungen_leeren();
  const std::size_t vorher = k.u.server.anfragen().size();
  wert(k.api->entwuerfe_nachtragen(nachhol_test::juni + 15'000));
  wert(k.api->entwuerfe_nachtragen(nachhol_test::juni + 35'000));
  EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
  EXPECT_EQ(k.antworten(), 1u);
  const auto alle = k.u.server.anfragen();
  std::optional<std::size_t> antwort, loeschen;
  for (std::size_t i = vorher; i < alle.size(); ++i) {
    if (!antwort && alle[i].methode == "POST" && alle[i].ziel.find("/accept") != std::string::npos) antwort = i;
    if (!loeschen && alle[i].methode == "DELETE" && alle[i].ziel.find("/events/") != std::string::npos) loeschen = i;
  }
  ASSERT_TRUE(antwort && loeschen);
  EXPECT_LT(*antwort, *loeschen);
}

// "Not found" once, while the server still holds the entry or the invitation, is a passing answer: looked at again.
TEST(NachgeholteAenderungen, EinmalNichtGefundenIstKeinEnde) {
  for (const auto* art : {&nachhol_test::notiz, &nachhol_test::termin, &nachhol_test::kontakt}) {
    SCOPED_TRACE(art->name);
    Kern k;
    const std::string loeschen = "DELETE /v1.0" + Kern::sammlung(*art);
    nachhol_test::loeschen_nicht_gefunden(
        k, *art, [&] { k.u.server.einspeisen(loeschen, GraphStoerung::fehler(503, "Wartung")); },
        [&] { k.u.server.einspeisen(loeschen, GraphStoerung::fehler(404, "Nicht gefunden")); });
  }
  Kern k;
  const std::string einladung = k.einladung();
  nachhol_test::antwort_nicht_gefunden(
      k, einladung, [&] { k.u.server.einspeisen("/accept", GraphStoerung::fehler(503, "Wartung")); },
      [&] { k.u.server.einspeisen("GET /v1.0/me/messages/", GraphStoerung::fehler(404, "Nicht gefunden")); });
}

// Microsoft 365 away for ten minutes: every kind of kept entry waits, none given up, and each goes once it answers.
TEST(NachgeholteAenderungen, ZehnMinutenOhneMicrosoft365) {
  Kern k;
  k.u.server.objekt_ablegen("/me/todo/lists",
                            {{"id", "L1"}, {"displayName", "Aufgaben"}, {"wellknownListName", "defaultList"}});
  const auto anderer = k.u.backend();
  nachhol_test::zehn_minuten_fort(
      k, *anderer, [&] { k.u.server.einspeisen("/v1.0/", GraphStoerung::fehler(503, "Wartung"), 1'000'000); },
      [&] { k.u.server.einspeisungen_leeren(); });
}

// "Not found" at every replay while Microsoft 365 still lists the entry: after its attempts the delete waits for its
// user.
TEST(NachgeholteAenderungen, ImmerNichtGefundenEndetBeimNutzer) {
  for (const auto* art : {&nachhol_test::notiz, &nachhol_test::termin, &nachhol_test::kontakt}) {
    SCOPED_TRACE(art->name);
    Kern k;
    const std::string loeschen = "DELETE /v1.0" + Kern::sammlung(*art);
    nachhol_test::loeschen_immer_nicht_gefunden(
        k, *art, [&] { k.u.server.einspeisen(loeschen, GraphStoerung::fehler(503, "Wartung")); },
        [&](int n) { k.u.server.einspeisen(loeschen, GraphStoerung::fehler(404, "Nicht gefunden"), n); });
  }
}

}  // namespace
}  // namespace korbel_graph
