// Reading streamed notification envelopes.
#include "ews/benachrichtigung.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korbel_ews::benachrichtigung {
namespace {

std::string umschlag(const std::string& meldung) {
  return R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">)"
         R"(<s:Body><m:GetStreamingEventsResponse xmlns:m="urn:m" xmlns:t="urn:t"><m:ResponseMessages>)" +
         meldung + "</m:ResponseMessages></m:GetStreamingEventsResponse></s:Body></s:Envelope>";
}

std::string ok(const std::string& innen) {
  return "<m:GetStreamingEventsResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>" +
         innen + "</m:GetStreamingEventsResponseMessage>";
}

std::string notification(const std::string& ereignisse) {
  return "<m:Notifications><m:Notification><t:SubscriptionId>S1</t:SubscriptionId>" + ereignisse +
         "</m:Notification></m:Notifications>";
}

std::string ereignis(const std::string& art, const std::string& innen) {
  return "<t:" + art + "><t:TimeStamp>2024-01-01T00:00:00Z</t:TimeStamp>" + innen + "</t:" + art + ">";
}

TEST(EreignisseAusUmschlag, Befunde) {
  struct Fall {
    const char* titel;
    std::string text;
    Befund erwartet;
  };
  const std::vector<Fall> faelle = {
      {"Lebenszeichen", umschlag(ok("<m:ConnectionStatus>OK</m:ConnectionStatus>")), Nichts{}},
      {"geschlossen, Ereignisse werden nicht angesehen",
       umschlag(ok("<m:ConnectionStatus>Closed</m:ConnectionStatus>" +
                   notification(ereignis("CreatedEvent", "<t:ParentFolderId Id=\"F1\"/>")))),
       Nichts{}},
      {"drei Ereignisse in zwei Ordnern",
       umschlag(ok(notification(ereignis("NewMailEvent", "<t:ItemId Id=\"I1\"/><t:ParentFolderId Id=\"F1\"/>") +
                                ereignis("CreatedEvent", "<t:ItemId Id=\"I1\"/><t:ParentFolderId Id=\"F1\"/>") +
                                ereignis("ModifiedEvent", "<t:ItemId Id=\"I2\"/><t:ParentFolderId Id=\"F2\"/>")))),
       Ordner{{"F1", "F2"}}},
      {"Verschieben nennt neuen und alten Ordner",
       umschlag(ok(notification(ereignis("MovedEvent",
                                         "<t:ItemId Id=\"I1\"/><t:ParentFolderId Id=\"NEU\"/>"
                                         "<t:OldItemId Id=\"I0\"/><t:OldParentFolderId Id=\"ALT\"/>")))),
       Ordner{{"NEU", "ALT"}}},
      {"Ordnerereignis", umschlag(ok(notification(ereignis("ModifiedEvent", "<t:FolderId Id=\"F3\"/>")))),
       Ordner{{"F3"}}},
      {"Abo nicht gefunden",
       umschlag("<m:GetStreamingEventsResponseMessage ResponseClass=\"Error\"><m:MessageText>weg</m:MessageText>"
                "<m:ResponseCode>ErrorSubscriptionNotFound</m:ResponseCode></m:GetStreamingEventsResponseMessage>"),
       AboUngueltig{}},
      {"Abo ungueltig",
       umschlag("<m:GetStreamingEventsResponseMessage ResponseClass=\"Error\">"
                "<m:ResponseCode>ErrorInvalidSubscription</m:ResponseCode></m:GetStreamingEventsResponseMessage>"),
       AboUngueltig{}},
      {"keine Antwortmeldung", "<Envelope><Body/></Envelope>", Nichts{}},
  };
  for (const auto& f : faelle) {
    auto befund = ereignisse_aus_umschlag(f.text);
    ASSERT_TRUE(befund.has_value()) << f.titel << ": " << befund.error().text();
    EXPECT_EQ(*befund, f.erwartet) << f.titel;
  }
}

TEST(EreignisseAusUmschlag, Fehler) {
  struct Fall {
    std::string text;
    std::string erwartet;
  };
  const std::vector<Fall> faelle = {
      {umschlag("<m:GetStreamingEventsResponseMessage ResponseClass=\"Error\"><m:MessageText>nein</m:MessageText>"
                "<m:ResponseCode>ErrorAccessDenied</m:ResponseCode></m:GetStreamingEventsResponseMessage>"),
       "Unerwartete Antwort des Anbieters: Lauschen (Strom): ErrorAccessDenied — nein"},
      {umschlag("<m:GetStreamingEventsResponseMessage ResponseClass=\"Error\"/>"),
       "Unerwartete Antwort des Anbieters: Lauschen (Strom):  — ohne Text"},
      {"kein XML",
       "Unerwartete Antwort des Anbieters: Lauschen (Strom): unlesbarer Umschlag (kein Element im Dokument)"},
  };
  for (const auto& f : faelle) {
    auto befund = ereignisse_aus_umschlag(f.text);
    ASSERT_FALSE(befund.has_value()) << f.text;
    EXPECT_TRUE(befund.error().ist<korbel_core::error::Protocol>());
    EXPECT_EQ(befund.error().text(), f.erwartet);
  }
}

}  // namespace
}  // namespace korbel_ews::benachrichtigung

// ---- listening against the fake Exchange server ----

#include <thread>

#include "ews/ews_test_umgebung.hpp"

namespace korbel_ews::backend::test {
namespace {

namespace ki = korbel_core::ids;
using korbel_testing::Stoerung;
using korbel_testing::StromEinstellung;
using namespace std::chrono_literals;

// Short waits; the stream closes after `laufzeit` unless a test says otherwise.
void kurz(Umgebung& u, std::chrono::milliseconds laufzeit = 300ms) {
  StromEinstellung s;
  s.takt = 20ms;
  s.laufzeit = laufzeit;
  u.server.strom_einstellen(s);
  u.backend->lauschzeiten_setzen(Lauschzeiten{.stille = 2000ms, .verloren = 10ms, .abfrage = 10ms, .abfragen = 3});
}

std::vector<std::optional<std::string>> ordner(const std::vector<kb::Notification>& liste) {
  std::vector<std::optional<std::string>> aus;
  for (const auto& n : liste) {
    const auto f = n.folder();
    aus.push_back(f ? std::optional(f->text()) : std::nullopt);
  }
  return aus;
}

kb::Ergebnis<std::vector<kb::Notification>> lauschen(Umgebung& u) {
  return u.backend->watch(ki::FolderId(u.ordner("inbox")), std::stop_token{});
}

std::size_t abos(const Umgebung& u, std::string_view art) {
  std::size_t n = 0;
  for (const auto& a : u.server.anfragen("Subscribe")) n += a.rumpf.find(art) != std::string::npos ? 1 : 0;
  return n;
}

// The first call subscribes, opens the stream and asks for one catch-up of the inbox at once; the stream stays open
// between calls, so what happens while the caller synchronises waits in it.
TEST(EwsLauschen, StromMeldetOrdnerUndBleibtOffen) {
  Umgebung u;
  kurz(u, 60s);
  const std::string eingang = u.ordner("inbox");
  EXPECT_EQ(ordner(wert(lauschen(u))), (std::vector<std::optional<std::string>>{eingang}));
  EXPECT_EQ(abos(u, "StreamingSubscriptionRequest"), 1u);

  // New mail raises two events in the inbox: one notice.
  const std::string id = u.server.nachricht_ablegen(eingang, post("neu"));
  EXPECT_EQ(ordner(wert(lauschen(u))), (std::vector<std::optional<std::string>>{eingang}));

  // A move names the new and the old folder; a mail filed before the call is waiting for it on the same stream.
  u.server.nachricht_verschieben(id, u.ordner("junkemail"));
  EXPECT_EQ(ordner(wert(lauschen(u))), (std::vector<std::optional<std::string>>{u.ordner("junkemail"), eingang}));
  u.server.nachricht_ablegen(eingang, post("zwischendurch"));
  EXPECT_EQ(ordner(wert(lauschen(u))), (std::vector<std::optional<std::string>>{eingang}));
  EXPECT_EQ(u.anfragen("Subscribe"), 1u);
  EXPECT_EQ(u.anfragen("GetStreamingEvents"), 1u);
}

// The server ends the stream after its time-out: the next call listens on the same subscription over a new stream,
// and catches up once first, since events may have been given to the old one as it closed.
TEST(EwsLauschen, NeuerStromHoltEinmalNach) {
  Umgebung u;
  kurz(u);
  const std::string eingang = u.ordner("inbox");
  EXPECT_EQ(ordner(wert(lauschen(u))), (std::vector<std::optional<std::string>>{eingang}));
  EXPECT_TRUE(wert(lauschen(u)).empty());  // keep-alives, then the server closes the connection
  EXPECT_EQ(ordner(wert(lauschen(u))), (std::vector<std::optional<std::string>>{eingang}));
  EXPECT_EQ(u.anfragen("Subscribe"), 1u);
  EXPECT_EQ(u.anfragen("GetStreamingEvents"), 2u);
}

TEST(EwsLauschen, StilleAufDemStrom) {
  struct Fall {
    const char* titel;
    bool stumm;
    std::chrono::milliseconds takt;
    // How long silence may last, and how long the server keeps the stream open: keep-alives must carry the stream
    // over many times the silence limit, with room for a loaded machine between two of them.
    std::chrono::milliseconds stille;
    std::chrono::milliseconds laufzeit;
    bool fehler;
  };
  const std::vector<Fall> faelle = {
      {"Lebenszeichen halten die Verbindung", false, 40ms, 500ms, 1'500ms, false},
      {"ganz still", true, 0ms, 150ms, 600ms, true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.titel);
    Umgebung u;
    StromEinstellung s;
    s.takt = f.takt;
    s.stumm = f.stumm;
    s.laufzeit = f.laufzeit;
    u.server.strom_einstellen(s);
    u.backend->lauschzeiten_setzen(Lauschzeiten{.stille = f.stille});
    EXPECT_EQ(wert(lauschen(u)).size(), 1u);  // the catch-up of the new stream
    auto r = lauschen(u);
    if (f.fehler) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), korbel_core::error::Error::network(
                               "Lauschen (Strom): der Server hat sich zwei Minuten nicht gemeldet"));
      // Silence is transient: the next pass listens on the same subscription.
      s.stumm = false;
      s.laufzeit = 50ms;
      u.server.strom_einstellen(s);
      EXPECT_TRUE(lauschen(u).has_value());
    } else {
      EXPECT_TRUE(wert(std::move(r)).empty());
    }
    EXPECT_EQ(u.anfragen("Subscribe"), 1u);
  }
}

TEST(EwsLauschen, VerlorenesStromaboFuehrtZuEinemAbgleich) {
  Umgebung u;
  kurz(u, 60s);
  const std::string eingang = u.ordner("inbox");
  EXPECT_EQ(ordner(wert(lauschen(u))), (std::vector<std::optional<std::string>>{eingang}));
  u.server.abos_verwerfen();
  EXPECT_EQ(ordner(wert(lauschen(u))), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(ordner(wert(lauschen(u))), (std::vector<std::optional<std::string>>{eingang}));
  EXPECT_EQ(abos(u, "StreamingSubscriptionRequest"), 2u);
}

TEST(EwsLauschen, StromOhneSchlussEndetMitNetzfehler) {
  Umgebung u;
  kurz(u);
  u.server.einspeisen("GetStreamingEvents",
                      Stoerung::roh_antwort(200, "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"urn:s\"><s:Body>"));
  EXPECT_EQ(wert(lauschen(u)).size(), 1u);  // the stream opened: catch up first
  auto r = lauschen(u);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ist<korbel_core::error::Network>()) << r.error().text();
  EXPECT_TRUE(r.error().text().starts_with("Netzwerkfehler: Lauschen (Strom): ")) << r.error().text();
}

TEST(EwsLauschen, AbgelehntesStromabo) {
  struct Fall {
    const char* titel;
    Stoerung stoerung;
    bool zum_abfragen;
  };
  const std::vector<Fall> faelle = {
      {"verweigert: dauerhaft, im selben Aufruf abfragen", Stoerung::antwort("ErrorAccessDenied"), true},
      {"503: voruebergehend, Fehler", Stoerung::http_antwort(503), false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.titel);
    Umgebung u;
    kurz(u);
    u.server.einspeisen("Subscribe", f.stoerung);
    auto r = lauschen(u);
    EXPECT_EQ(r.has_value(), f.zum_abfragen);
    EXPECT_EQ(abos(u, "PullSubscriptionRequest"), f.zum_abfragen ? 1u : 0u);
    // A new pull subscription asks for a catch-up at once, before it polls.
    EXPECT_EQ(u.anfragen("GetEvents"), 0u);
    // Only after a passing failure does the next pass try streaming again.
    EXPECT_TRUE(lauschen(u).has_value());
    EXPECT_EQ(abos(u, "StreamingSubscriptionRequest"), f.zum_abfragen ? 1u : 2u);
    EXPECT_EQ(u.anfragen("GetEvents"), f.zum_abfragen ? 3u : 0u);
  }
}

TEST(EwsLauschen, AbfragenMeldetOrdnerUndFolgtDemWasserzeichen) {
  Umgebung u;
  kurz(u);
  u.server.einspeisen("Subscribe", Stoerung::antwort("ErrorAccessDenied"));
  const std::string eingang = u.ordner("inbox");
  EXPECT_EQ(ordner(wert(lauschen(u))), (std::vector<std::optional<std::string>>{eingang}));
  EXPECT_TRUE(wert(lauschen(u)).empty());
  u.server.nachricht_ablegen(eingang, post("neu"));
  EXPECT_EQ(ordner(wert(lauschen(u))), (std::vector<std::optional<std::string>>{eingang}));
  // The events were consumed with their watermark: nothing new comes.
  EXPECT_TRUE(wert(lauschen(u)).empty());
  EXPECT_EQ(abos(u, "PullSubscriptionRequest"), 1u);

  // A watermark the server no longer accepts: one resynchronisation, then a new subscription.
  u.server.einspeisen("GetEvents", Stoerung::antwort("ErrorInvalidWatermark"));
  EXPECT_EQ(ordner(wert(lauschen(u))), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(ordner(wert(lauschen(u))), (std::vector<std::optional<std::string>>{eingang}));
  EXPECT_TRUE(wert(lauschen(u)).empty());
  EXPECT_EQ(abos(u, "PullSubscriptionRequest"), 2u);
}

TEST(EwsLauschen, OhnePasswortWirdAbgefragtUndDieAnmeldungFehlt) {
  Umgebung u;
  auto ohne = EwsBackend::neu(transport::HttpUebergang::neu(u.server.url(), "nutzer", ""), "nutzer@example.org");
  auto r = ohne->watch(ki::FolderId(u.ordner("inbox")), std::stop_token{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            korbel_core::error::Error::auth("Lauschen (Subscribe): Windows-Anmeldung ist hier nicht verfügbar."));
  EXPECT_TRUE(u.server.anfragen().empty());
}

TEST(EwsLauschen, AnhaltenBeendetDasWarten) {
  Umgebung u;
  StromEinstellung s;
  s.takt = 20ms;
  s.laufzeit = 60s;
  u.server.strom_einstellen(s);
  EXPECT_EQ(wert(lauschen(u)).size(), 1u);  // subscribed, stream open, catch-up
  std::stop_source stopp;
  std::jthread anhalten([&] {
    std::this_thread::sleep_for(20ms);
    stopp.request_stop();
  });
  // Waits on the open stream, which has nothing for a minute, until the stop.
  auto r = u.backend->watch(ki::FolderId(u.ordner("inbox")), stopp.get_token());
  EXPECT_TRUE(wert(std::move(r)).empty());
  // The stopped stream was closed: the next call opens a new one.
  EXPECT_EQ(wert(lauschen(u)).size(), 1u);
  EXPECT_EQ(u.anfragen("GetStreamingEvents"), 2u);
}

}  // namespace
}  // namespace korbel_ews::backend::test
