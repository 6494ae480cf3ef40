// The core over the Exchange backend against the fake Exchange server, through the real HTTP transport: account
// runs, outbox replay and attached mailboxes from end to end.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/api/lauf_testhilfe.hpp"
#include "app/mime_gmime_test.hpp"
#include "app/sicht/leser.hpp"
#include "core/mutation_json.hpp"
#include "ews/backend.hpp"
#include "ews/transport.hpp"
#include "testing/fake_ews.hpp"

namespace korbel_app::api {
namespace {

using namespace lauf_test;
using korbel_testing::FakeNachricht;
using korbel_testing::Stoerung;
using testhilfe::Verzeichnis;

constexpr std::int64_t jetzt = 1'700'000'000'000;

FakeNachricht post(std::string betreff, bool gelesen = false) {
  FakeNachricht n;
  n.betreff = std::move(betreff);
  n.von = {"Absender", "absender@example.org"};
  n.an = {{"Nutzer", "nutzer@example.org"}};
  n.text = "Hallo, hier geht es um " + n.betreff + ".";
  n.gelesen = gelesen;
  n.empfangen = jetzt - 3'600'000;
  return n;
}

struct EwsKern {
  korbel_testing::FakeEws server;
  Verzeichnis dir;
  std::shared_ptr<korbel_ews::transport::HttpUebergang> uebergang;
  const std::string ich = server.optionen().adresse;
  std::optional<Api> api;

  // `frist`: how long one request may take before the client gives up on it.
  explicit EwsKern(std::chrono::milliseconds frist = std::chrono::seconds(10))
      : uebergang(korbel_ews::transport::HttpUebergang::neu(
            server.url(), server.optionen().benutzer, server.optionen().passwort,
            korbel_ews::transport::Optionen{.client = nullptr, .frist = frist, .stopp = {}})) {
    starten();
  }
  ~EwsKern() {
    for (const auto& v : server.verstoesse()) ADD_FAILURE() << "Anfrage verstoesst: " << v;
  }

  std::unique_ptr<kb::Backend> backend(const std::string& adresse) {
    return std::make_unique<kb::Geteilt>(korbel_ews::backend::EwsBackend::neu(uebergang, adresse));
  }
  // A new core with a new backend instance over the same data directory, as after a restart.
  void starten() {
    api.reset();
    auto a = Api::mit_backend(dir.pfad(), backend(ich), ich, ich);
    ASSERT_TRUE(a) << a.error().text();
    api.emplace(std::move(*a));
  }
  dto::SyncResultDto abgleichen() { return wert(api->sync_now(jetzt)); }
  korbel_store::Store& store() { return api->store(); }

  // The stored id of the message with that subject.
  std::string id_von(const std::string& konto, const std::string& betreff) {
    auto zeilen = store().messages_in_account(konto, 1000);
    EXPECT_TRUE(zeilen);
    for (const auto& z : *zeilen) {
      if (z.subject == betreff) return z.id;
    }
    ADD_FAILURE() << "nicht gespeichert: " << betreff;
    return {};
  }
  void einreihen(const std::string& token, kb::Mutation m) {
    ASSERT_TRUE(store().enqueue(token, ich, kb::mutation_json(m), jetzt));
  }
};

TEST(EwsEndeZuEnde, ErsterAbgleichFuelltAllesZweiterNurDasDelta) {
  EwsKern k;
  const std::string eingang = k.server.ordner_id("inbox");
  const std::string projekte = k.server.ordner_anlegen(eingang, "Projekte");
  const std::string bericht = k.server.nachricht_ablegen(eingang, post("Quartalsbericht"));
  k.server.nachricht_ablegen(eingang, post("Urlaubsantrag", true));
  const std::string reise = k.server.nachricht_ablegen(eingang, post("Reisekosten"));
  k.server.nachricht_ablegen(projekte, post("Baustellenplan"));
  k.server.nachricht_ablegen(k.server.ordner_id("deleteditems"), post("Altlasten"));

  const auto erst = k.abgleichen();

  EXPECT_EQ(erst.upserted, 5u);
  EXPECT_EQ(erst.embedded, 4u);  // deleted items are not embedded
  EXPECT_EQ(erst.embedBacklog, 0u);
  EXPECT_EQ(k.store().message_count(k.ich).value(), 5);
  const auto ordner = k.store().folders(k.ich).value();
  const auto posteingang =
      std::find_if(ordner.begin(), ordner.end(), [&](const km::Folder& f) { return f.id.text() == eingang; });
  ASSERT_NE(posteingang, ordner.end());
  EXPECT_EQ(posteingang->total, 3u);
  EXPECT_EQ(posteingang->unread, 2u);
  EXPECT_TRUE(std::any_of(ordner.begin(), ordner.end(), [&](const km::Folder& f) { return f.id.text() == projekte; }));
  EXPECT_TRUE(im_index(*k.api, k.ich, bericht, "Quartalsbericht"));
  EXPECT_TRUE(im_index(*k.api, k.ich, k.id_von(k.ich, "Baustellenplan"), "Baustellenplan"));
  EXPECT_FALSE(im_index(*k.api, k.ich, k.id_von(k.ich, "Altlasten"), "Altlasten"));
  EXPECT_EQ(k.api->index().vector_count(), 4u);

  // At the server: one new message, one read elsewhere, one deleted.
  const std::string neu = k.server.nachricht_ablegen(eingang, post("Nachtrag"));
  ASSERT_TRUE(k.server.nachricht_aendern(bericht, [](FakeNachricht& n) { n.gelesen = true; }));
  ASSERT_TRUE(k.server.nachricht_loeschen(reise));
  k.server.protokoll_leeren();

  const auto zweit = k.abgleichen();

  EXPECT_EQ(zweit.upserted, 2u);
  EXPECT_EQ(zweit.deleted, 1u);
  EXPECT_EQ(zweit.embedded, 2u);
  EXPECT_TRUE(k.store().message_row(k.ich, bericht).value()->is_read);
  EXPECT_FALSE(k.store().message_row(k.ich, reise).value().has_value());
  EXPECT_TRUE(im_index(*k.api, k.ich, neu, "Nachtrag"));
  // A message deleted at the server leaves both indexes, not only the store.
  EXPECT_FALSE(im_index(*k.api, k.ich, reise, "Reisekosten"));
  EXPECT_EQ(k.api->index().vector_count(), 4u);
  EXPECT_EQ(k.store().message_count(k.ich).value(), 5);
  // Only changes were asked for: no folder was listed from scratch again.
  for (const auto& a : k.server.anfragen("SyncFolderItems")) {
    EXPECT_NE(a.rumpf.find("SyncState"), std::string::npos);
  }

  const auto dritt = k.abgleichen();
  EXPECT_EQ(dritt.upserted, 0u);
  EXPECT_EQ(dritt.deleted, 0u);
}

// A mail to thousands of named addresses, which any outside sender can deliver, fits the limits of a sync page and
// of a batch of fetched items: it is stored whole with the mails beside it, and the folder moves on. So does the
// folder past a mail the server will not hand out (private in a shared mailbox, say).
TEST(EwsEndeZuEnde, EineNachrichtAnTausendeHaeltDenOrdnerNichtAuf) {
  EwsKern k;
  const std::string eingang = k.server.ordner_id("inbox");
  k.server.nachricht_ablegen(eingang, post("Vorher"));
  const std::string privat = k.server.nachricht_ablegen(eingang, post("Privat"));
  k.server.element_fehler(privat, "ErrorAccessDenied");
  FakeNachricht rund = post("Rundschreiben");
  rund.an.clear();
  for (int i = 0; i < 6'000; ++i) {
    rund.an.push_back({fmt::format("Empfänger {}", i), fmt::format("empfaenger{}@example.org", i)});
  }
  const std::string gross = k.server.nachricht_ablegen(eingang, rund);
  k.server.nachricht_ablegen(eingang, post("Nachher"));

  EXPECT_EQ(k.abgleichen().upserted, 4u);
  const auto an = k.store().empfaenger_von(k.ich, gross).value().an;
  ASSERT_EQ(an.size(), 6'000u);
  EXPECT_EQ(an.back().email, "empfaenger5999@example.org");
  k.id_von(k.ich, "Vorher");
  k.id_von(k.ich, "Nachher");
  // The private one stands in the folder as what the server says of it, and says so.
  const auto zeile = k.store().message_row(k.ich, privat).value();
  ASSERT_TRUE(zeile);
  EXPECT_EQ(zeile->folder, eingang);
  EXPECT_EQ(zeile->unvollstaendig,
            "Der Server gibt die Nachricht nicht heraus, weil der Zugriff auf sie fehlt, und sie ist nur gekürzt "
            "gespeichert — bekannt ist nur, dass es sie gibt. Jeder Abgleich fragt sie wieder an.\n\nAntwort des "
            "Servers: ErrorAccessDenied");

  k.server.nachricht_ablegen(eingang, post("Später"));
  EXPECT_EQ(k.abgleichen().upserted, 1u);
  k.id_von(k.ich, "Später");

  // Once the server hands it out, the next round brings it whole.
  k.server.element_fehler(privat, "");
  k.abgleichen();
  const auto frei = k.store().message_row(k.ich, privat).value();
  ASSERT_TRUE(frei);
  EXPECT_EQ(frei->subject, "Privat");
  EXPECT_FALSE(frei->unvollstaendig);
}

// A failure that may pass and is the server's, not one item's — a time-out, a busy store, a mailbox being moved —
// fails the folder's round and leaves its place where it was, and the folder says so; once the server has recovered,
// every mail arrives in the next round. The failure stops the batch as Exchange stops it, 18 later items of 20 here;
// a batch stopped with no failure before it, too.
TEST(EwsEndeZuEnde, EinVoruebergehenderElementfehlerVerliertKeineNachricht) {
  for (const std::string code :
       {"ErrorTimeoutExpired", "ErrorBatchProcessingStopped", "ErrorTooManyObjectsOpened", "ErrorMailboxMoveInProgress",
        "ErrorQuotaExceeded", "ErrorConnectionFailed", "ErrorExceededConnectionCount"}) {
    SCOPED_TRACE(code);
    EwsKern k;
    const std::string eingang = k.server.ordner_id("inbox");
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) ids.push_back(k.server.nachricht_ablegen(eingang, post(fmt::format("Post {}", i))));
    k.server.element_fehler(ids[1], code, true);

    const auto gestoert = k.abgleichen();
    ASSERT_TRUE(gestoert.teilFehler);
    EXPECT_NE(gestoert.teilFehler->find(code), std::string::npos) << *gestoert.teilFehler;

    k.server.element_fehler(ids[1], "");
    const auto danach = k.abgleichen();
    EXPECT_FALSE(danach.teilFehler);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const auto zeile = k.store().message_row(k.ich, ids[i]).value();
      ASSERT_TRUE(zeile) << i;
      EXPECT_EQ(zeile->subject, fmt::format("Post {}", i));
    }
  }
}

// A new mail the listing names that the server does not find (as it answers for a moment while a mail moves) is
// asked for again; not found in three rounds in a row, it is given up, and that round says so instead of success.
TEST(EwsEndeZuEnde, EineNieGefundeneNeueNachrichtWirdNichtStillAufgegeben) {
  EwsKern k;
  const std::string eingang = k.server.ordner_id("inbox");
  const std::string da = k.server.nachricht_ablegen(eingang, post("Da"));
  const std::string weg = k.server.nachricht_ablegen(eingang, post("Weg"));
  k.server.element_fehler(weg, "ErrorItemNotFound");
  const std::string aufgegeben =
      "Neue Post, die der Server dreimal in Folge nicht fand, wird nicht mehr angefragt: „Posteingang“: 1 Nachricht";
  for (int runde = 1; runde <= 2; ++runde) {
    const auto r = k.abgleichen();
    ASSERT_TRUE(r.teilFehler) << runde;
    EXPECT_NE(r.teilFehler->find("Noch nicht vollständig geholt: „Posteingang“: 1 Nachricht"), std::string::npos)
        << *r.teilFehler;
    EXPECT_EQ(r.teilFehler->find(aufgegeben), std::string::npos) << *r.teilFehler;
  }
  const auto dritt = k.abgleichen();
  ASSERT_TRUE(dritt.teilFehler);
  EXPECT_EQ(*dritt.teilFehler, aufgegeben);
  EXPECT_TRUE(k.store().message_row(k.ich, da).value());
  EXPECT_FALSE(k.store().message_row(k.ich, weg).value());
  EXPECT_FALSE(k.abgleichen().teilFehler);
}

// Exchange answers the item that stops a batch with its own code and every later one of the batch with
// ErrorBatchProcessingStopped. An item the server withholds, or cannot hand out for a reason of its own (an
// internal error that damaged items give every time, a code not known), must not hold up its folder: the later
// items are asked for again, the item itself stands in as its id with a note, and all 20 are stored in one round.
// The folder moves on, and once the server hands the item out it arrives whole within two rounds.
TEST(EwsEndeZuEnde, EinElementDasDenStapelAnhaeltHaeltDenOrdnerNichtAuf) {
  struct Fall {
    std::string code;
    std::string hinweis;
  };
  const std::string fragt_wieder = " — bekannt ist nur, dass es sie gibt. Jeder Abgleich fragt sie wieder an.";
  const std::string details = "\n\nAntwort des Servers: ";
  const std::vector<Fall> faelle = {
      {"ErrorAccessDenied",
       "Der Server gibt die Nachricht nicht heraus, weil der Zugriff auf sie fehlt, und sie ist nur gekürzt "
       "gespeichert" +
           fragt_wieder + details + "ErrorAccessDenied"},
      {"ErrorItemCorrupt", "Die Nachricht ließ sich am Server nicht ganz lesen und ist nur gekürzt gespeichert" +
                               fragt_wieder + details + "ErrorItemCorrupt"},
      {"ErrorInternalServerError",
       "Der Server gibt die Nachricht gerade nicht heraus und sie ist nur gekürzt gespeichert" + fragt_wieder +
           details + "ErrorInternalServerError"},
      {"ErrorNochNieGesehen", "Der Server gibt die Nachricht gerade nicht heraus und sie ist nur gekürzt gespeichert" +
                                  fragt_wieder + details + "ErrorNochNieGesehen"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.code);
    EwsKern k;
    const std::string eingang = k.server.ordner_id("inbox");
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) ids.push_back(k.server.nachricht_ablegen(eingang, post(fmt::format("Post {}", i))));
    k.server.element_fehler(ids[2], f.code, true);

    // A round that left the item out says so.
    const auto erst = k.abgleichen();
    ASSERT_TRUE(erst.teilFehler);
    EXPECT_NE(erst.teilFehler->find("Noch nicht vollständig geholt: "), std::string::npos) << *erst.teilFehler;
    EXPECT_NE(erst.teilFehler->find(": 1 Nachricht."), std::string::npos) << *erst.teilFehler;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const auto zeile = k.store().message_row(k.ich, ids[i]).value();
      ASSERT_TRUE(zeile) << i;
      EXPECT_EQ(zeile->folder, eingang) << i;
      if (i == 2) {
        EXPECT_EQ(zeile->unvollstaendig, f.hinweis);
      } else {
        EXPECT_EQ(zeile->subject, fmt::format("Post {}", i));
        EXPECT_FALSE(zeile->unvollstaendig) << i;
      }
    }

    // The folder has moved on past the item that still fails.
    const std::string spaeter = k.server.nachricht_ablegen(eingang, post("Später"));
    const auto zweit = k.abgleichen();
    EXPECT_TRUE(zweit.teilFehler);
    ASSERT_TRUE(k.store().message_row(k.ich, spaeter).value());
    EXPECT_EQ(k.store().message_row(k.ich, ids[2]).value()->unvollstaendig, f.hinweis);

    k.server.element_fehler(ids[2], "");
    k.abgleichen();
    k.abgleichen();
    const auto frei = k.store().message_row(k.ich, ids[2]).value();
    ASSERT_TRUE(frei);
    EXPECT_EQ(frei->subject, "Post 2");
    EXPECT_FALSE(frei->unvollstaendig);
  }
}

// The response message of a GetItem answer that names `id`, rewritten by `f`; the answer unchanged without one.
std::string meldung_umformen(std::string antwort, const std::string& id, const std::function<void(std::string&)>& f) {
  const auto pos = antwort.find("Id=\"" + id + "\"");
  if (pos == std::string::npos) return antwort;
  const auto anfang = antwort.rfind("<m:GetItemResponseMessage", pos);
  const auto ende = antwort.find("</m:GetItemResponseMessage>", pos);
  if (anfang == std::string::npos || ende == std::string::npos) return antwort;
  std::string teil = antwort.substr(anfang, ende - anfang);
  f(teil);
  return antwort.replace(anfang, ende - anfang, teil);
}

// `teil` without the element `name` (its first one, with what it holds).
void ohne_element(std::string& teil, const std::string& name) {
  const auto anfang = teil.find("<" + name);
  if (anfang == std::string::npos) return;
  const auto kopf_ende = teil.find('>', anfang);
  if (teil[kopf_ende - 1] == '/') {
    teil.erase(anfang, kopf_ende + 1 - anfang);
    return;
  }
  const std::string schluss = "</" + name + ">";
  const auto ende = teil.find(schluss, anfang);
  if (ende != std::string::npos) teil.erase(anfang, ende + schluss.size() - anfang);
}

// What GetItem answers for one mail in a round, while the listing names it (new, or changed at the server): success
// with no item, or without an Items element; not found, as Exchange says for a moment while an item moves; the item
// without its body or receive time. No round that leaves the mail out reports plain success, the mail is never
// taken for gone, a whole stored copy never gives way to a lesser one, and within two rounds after the fault ends
// the mail is stored whole.
TEST(EwsEndeZuEnde, EineEinmalAusgelasseneNachrichtKommtGanzAn) {
  enum class Fehler { ohne_element, ohne_items, nicht_gefunden, ohne_inhalt, ohne_empfangszeit };
  struct Fall {
    const char* name;
    Fehler fehler;
  };
  const Fall faelle[] = {{"Erfolg ohne Element", Fehler::ohne_element},
                         {"Erfolg ohne Items", Fehler::ohne_items},
                         {"nicht gefunden", Fehler::nicht_gefunden},
                         {"ohne Inhalt", Fehler::ohne_inhalt},
                         {"ohne Empfangszeit", Fehler::ohne_empfangszeit}};
  for (const auto& f : faelle) {
    for (const bool neu : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, {}", f.name, neu ? "neu" : "geändert"));
      EwsKern k;
      const std::string eingang = k.server.ordner_id("inbox");
      k.server.nachricht_ablegen(eingang, post("Daneben"));
      std::string id;
      if (!neu) {
        id = k.server.nachricht_ablegen(eingang, post("Gemeldet"));
        EXPECT_FALSE(k.abgleichen().teilFehler);
        ASSERT_TRUE(k.server.nachricht_aendern(id, [](FakeNachricht& n) { n.gelesen = true; }));
      } else {
        id = k.server.nachricht_ablegen(eingang, post("Gemeldet"));
      }
      auto aktiv = std::make_shared<std::atomic<bool>>(true);
      if (f.fehler == Fehler::nicht_gefunden) {
        k.server.element_fehler(id, "ErrorItemNotFound");
      } else {
        k.server.antwort_umformen(
            "GetItem",
            [&, aktiv](std::string antwort) {
              if (!*aktiv) return antwort;
              return meldung_umformen(std::move(antwort), id, [&](std::string& teil) {
                switch (f.fehler) {
                  case Fehler::ohne_element: {
                    const auto a = teil.find("<m:Items>");
                    const auto e = teil.find("</m:Items>");
                    teil.replace(a, e + 10 - a, "<m:Items/>");
                    break;
                  }
                  case Fehler::ohne_items: ohne_element(teil, "m:Items"); break;
                  case Fehler::ohne_inhalt: ohne_element(teil, "t:Body"); break;
                  case Fehler::ohne_empfangszeit: ohne_element(teil, "t:DateTimeReceived"); break;
                  case Fehler::nicht_gefunden: break;
                }
              });
            },
            1000);
      }

      const auto gestoert = k.abgleichen();
      ASSERT_TRUE(gestoert.teilFehler);
      EXPECT_NE(gestoert.teilFehler->find("Noch nicht vollständig geholt: "), std::string::npos)
          << *gestoert.teilFehler;
      k.id_von(k.ich, "Daneben");
      if (!neu) {
        // The whole stored copy stays whole.
        const auto zeile = k.store().message_row(k.ich, id).value();
        ASSERT_TRUE(zeile);
        EXPECT_EQ(zeile->subject, "Gemeldet");
        EXPECT_EQ(zeile->body_text, "Hallo, hier geht es um Gemeldet.");
        EXPECT_EQ(zeile->received_at, jetzt - 3'600'000);
      }

      *aktiv = false;
      k.server.element_fehler(id, "");
      k.abgleichen();
      const auto danach = k.abgleichen();
      EXPECT_FALSE(danach.teilFehler) << *danach.teilFehler;
      const auto zeile = k.store().message_row(k.ich, id).value();
      ASSERT_TRUE(zeile);
      EXPECT_EQ(zeile->folder, eingang);
      EXPECT_EQ(zeile->subject, "Gemeldet");
      EXPECT_EQ(zeile->body_text, "Hallo, hier geht es um Gemeldet.");
      EXPECT_EQ(zeile->received_at, jetzt - 3'600'000);
      EXPECT_TRUE(zeile->is_read || neu);
      EXPECT_FALSE(zeile->unvollstaendig) << *zeile->unvollstaendig;
    }
  }
}

// A mail the server hands out without a body stands stored with a note that says so, until it comes whole.
TEST(EwsEndeZuEnde, EineNachrichtOhneInhaltSagtEs) {
  EwsKern k;
  const std::string eingang = k.server.ordner_id("inbox");
  const std::string id = k.server.nachricht_ablegen(eingang, post("Leer"));
  k.server.antwort_umformen(
      "GetItem",
      [&](std::string antwort) {
        return meldung_umformen(std::move(antwort), id, [](std::string& teil) { ohne_element(teil, "t:Body"); });
      },
      1000);
  EXPECT_TRUE(k.abgleichen().teilFehler);
  const auto zeile = k.store().message_row(k.ich, id).value();
  ASSERT_TRUE(zeile);
  EXPECT_EQ(zeile->subject, "Leer");
  EXPECT_EQ(zeile->unvollstaendig,
            "Der Server hat die Nachricht ohne Inhalt geliefert und sie ist nur gekürzt gespeichert.\n\nAntwort des "
            "Servers: fehlend: Body");
}

// A folder deleted at the server takes its mail out of the store and out of search.
TEST(EwsEndeZuEnde, EinAmServerGeloeschterOrdnerNimmtSeineNachrichtenMit) {
  EwsKern k;
  const std::string eingang = k.server.ordner_id("inbox");
  const std::string projekte = k.server.ordner_anlegen(eingang, "Projekte");
  const std::string plan = k.server.nachricht_ablegen(projekte, post("Baustellenplan"));
  const std::string bleibt = k.server.nachricht_ablegen(eingang, post("Quartalsbericht"));
  k.abgleichen();
  ASSERT_TRUE(im_index(*k.api, k.ich, plan, "Baustellenplan"));

  ASSERT_TRUE(k.server.ordner_loeschen(projekte));
  const auto lauf = k.abgleichen();

  EXPECT_EQ(lauf.deleted, 1u);
  EXPECT_FALSE(k.store().message_row(k.ich, plan).value());
  EXPECT_FALSE(im_index(*k.api, k.ich, plan, "Baustellenplan"));
  EXPECT_TRUE(k.store().message_row(k.ich, bleibt).value());
  EXPECT_TRUE(im_index(*k.api, k.ich, bleibt, "Quartalsbericht"));
  EXPECT_FALSE(k.store().sync_state(k.ich, projekte).value());
}

// A contact the server cannot hand out right now, whose failure also stops the rest of its batch, costs that contact
// alone: its stored copy stays, the contacts listed after it and a new one arrive, the run says what it left as it
// was, and once the server hands it out again the next run brings it.
TEST(EwsEndeZuEnde, EinKontaktDenDerServerGeradeNichtHerausgibtBleibtGespeichert) {
  EwsKern k;
  const auto kontakt = [](const std::string& name) {
    FakeNachricht n;
    n.kontakt.emplace();
    n.kontakt->anzeigename = name;
    n.kontakt->datei_als = name;
    return n;
  };
  const auto namen = [&] {
    std::vector<std::string> r;
    const auto gespeichert = k.store().kontakte_in(k.ich, std::nullopt);
    EXPECT_TRUE(gespeichert);
    if (gespeichert) {
      for (const auto& c : *gespeichert) r.push_back(c.display_name);
    }
    std::ranges::sort(r);
    return r;
  };
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(k.server.kontakt_ablegen(kontakt(fmt::format("K{}", i))));
  EXPECT_TRUE(wert(k.api->sync_zubehoer(std::nullopt, jetzt)).klagen.empty());
  EXPECT_EQ(namen(), (std::vector<std::string>{"K0", "K1", "K2", "K3", "K4"}));

  k.server.element_fehler(ids.back(), "ErrorMailboxStoreUnavailable", true);
  k.server.kontakt_ablegen(kontakt("K5"));
  const auto lauf = wert(k.api->sync_zubehoer(std::nullopt, jetzt));
  ASSERT_EQ(lauf.klagen.size(), 1u);
  EXPECT_NE(lauf.klagen[0].find("Ein Eintrag kam nicht lesbar an und bleibt, wie er gespeichert ist. Kontaktabruf "
                                "unvollständig; vorhandene Kontakte bleiben erhalten. Der Server konnte den Eintrag "
                                "gerade nicht herausgeben; der nächste Abgleich fragt ihn wieder an.\n\nAntwort des "
                                "Servers: ErrorMailboxStoreUnavailable"),
            std::string::npos)
      << lauf.klagen[0];
  EXPECT_EQ(namen(), (std::vector<std::string>{"K0", "K1", "K2", "K3", "K4", "K5"}));

  k.server.element_fehler(ids.back(), "");
  EXPECT_TRUE(wert(k.api->sync_zubehoer(std::nullopt, jetzt)).klagen.empty());
  EXPECT_EQ(namen(), (std::vector<std::string>{"K0", "K1", "K2", "K3", "K4", "K5"}));
}

// A server that answers every GetItem too large to read for a round: each mail, asked for alone and then with
// fewer properties, stands in the folder as its id with the note, and the round after the server has recovered
// brings each whole.
TEST(EwsEndeZuEnde, ZuGrosseAntwortenLassenKeineNachrichtVerschwinden) {
  // More items than a batch can hold: refused before any is read, as an answer beyond the reader's limits is.
  std::string elemente;
  for (int i = 0; i < 1'001; ++i) elemente += fmt::format("<t:Message><t:ItemId Id=\"I{}\"/></t:Message>", i);
  EwsKern k;
  const std::string eingang = k.server.ordner_id("inbox");
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(k.server.nachricht_ablegen(eingang, post(fmt::format("Post {}", i))));
  k.server.einspeisen(
      "GetItem",
      Stoerung::roh_antwort(200,
                            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"urn:s\"><s:Body>"
                            "<m:GetItemResponse><m:ResponseMessages><m:GetItemResponseMessage "
                            "ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode><m:Items>" +
                                elemente +
                                "</m:Items></m:GetItemResponseMessage></m:ResponseMessages>"
                                "</m:GetItemResponse></s:Body></s:Envelope>"),
      1'000'000);

  const auto gestoert = k.abgleichen();
  EXPECT_TRUE(gestoert.teilFehler);
  for (const auto& id : ids) {
    const auto zeile = k.store().message_row(k.ich, id).value();
    ASSERT_TRUE(zeile);
    EXPECT_EQ(zeile->folder, eingang);
    EXPECT_EQ(zeile->unvollstaendig,
              "Die Nachricht war zu groß und ist nur gekürzt gespeichert — bekannt ist nur, dass es sie gibt. Jeder "
              "Abgleich fragt sie wieder an.");
  }

  k.server.einspeisungen_aufheben();
  k.abgleichen();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto zeile = k.store().message_row(k.ich, ids[i]).value();
    ASSERT_TRUE(zeile) << i;
    EXPECT_EQ(zeile->subject, fmt::format("Post {}", i));
    EXPECT_FALSE(zeile->unvollstaendig);
  }
}

TEST(EwsEndeZuEnde, PostausgangWirdNachgespieltUndNichtDoppeltVersandt) {
  EwsKern k;
  const std::string eingang = k.server.ordner_id("inbox");
  const std::string brief = k.server.nachricht_ablegen(eingang, post("Einladung"));
  k.abgleichen();

  k.einreihen("lesen-1", kb::Mutation{kb::Mutation::MarkRead{ki::ItemId(brief), true}});
  const auto r = k.abgleichen();
  EXPECT_EQ(r.versandt, 1u);
  EXPECT_TRUE(k.server.nachricht(brief)->gelesen);
  EXPECT_TRUE(k.store().outbox_stand_von("lesen-1").value()->done());

  // The server sends the mail, but its answer never arrives.
  k.einreihen("senden-1", kb::Mutation{kb::Mutation::Send{"senden-1", "Subject: Angebot\r\n\r\nAnbei.\r\n"}});
  k.server.einspeisen("CreateItem", Stoerung::verlieren());
  const auto verloren = k.abgleichen();
  EXPECT_EQ(verloren.versandt, 0u);
  ASSERT_EQ(k.server.gesendet().size(), 1u);
  EXPECT_FALSE(k.store().outbox_stand_von("senden-1").value()->done());

  // Replayed by a core started anew, which remembers nothing of the attempt.
  k.starten();
  const auto nachgespielt = k.abgleichen();
  EXPECT_EQ(nachgespielt.versandt, 1u);
  EXPECT_TRUE(k.store().outbox_stand_von("senden-1").value()->done());
  EXPECT_EQ(k.abgleichen().versandt, 0u);
  EXPECT_EQ(k.server.gesendet().size(), 1u);
  EXPECT_EQ(k.server.anfragen("CreateItem").size(), 1u);
  EXPECT_EQ(nachgespielt.haengtImPostausgang, 0u);
}

// The server holds a mail past the client's time-out and sends it later. One request went out, so one attempt is
// counted; every replay meanwhile only looks, and asks the user while no copy is found, also after a restart; once
// the copy is there, the next replay marks the mail sent and the question is gone. It left exactly once.
TEST(EwsEndeZuEnde, AufgehaltenerVersandZaehltEinenVersuchUndEndetMitDerAnkunft) {
  EwsKern k(std::chrono::milliseconds(1500));
  k.abgleichen();
  k.server.einspeisen("CreateItem", Stoerung::aufhalten());
  k.einreihen("halt-1", kb::Mutation{kb::Mutation::Send{"halt-1", "Subject: Angebot\r\n\r\nAnbei.\r\n"}});

  const auto zeile = [&] {
    auto offen = k.store().outbox_offen(k.ich).value();
    EXPECT_EQ(offen.size(), 1u);
    return offen.empty() ? korbel_store::OutboxEintrag{} : offen.front();
  };
  const auto gehalten = k.abgleichen();
  EXPECT_EQ(gehalten.versandt, 0u);
  EXPECT_EQ(zeile().attempts, 1u);
  EXPECT_NE(zeile().last_error, std::string(kb::rueckfrage_senden));

  struct Lauf {
    const char* name;
    bool neu_gestartet;
  };
  for (const Lauf& l : {Lauf{"nachgesehen", false}, Lauf{"nochmals", false}, Lauf{"nach dem Neustart", true}}) {
    SCOPED_TRACE(l.name);
    if (l.neu_gestartet) k.starten();
    const auto r = k.abgleichen();
    EXPECT_EQ(r.versandt, 0u);
    EXPECT_EQ(r.haengtImPostausgang, 1u);
    EXPECT_EQ(zeile().attempts, 1u);
    EXPECT_EQ(zeile().last_error, std::string(kb::rueckfrage_senden));
  }
  EXPECT_EQ(k.server.anfragen("CreateItem").size(), 1u);
  EXPECT_TRUE(k.server.gesendet().empty());

  // The server carries the held request out after all.
  k.server.stille_beenden();
  const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (k.server.gesendet().empty() && std::chrono::steady_clock::now() < ende) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(k.server.gesendet().size(), 1u);
  const auto angekommen = k.abgleichen();
  EXPECT_EQ(angekommen.versandt, 1u);
  EXPECT_EQ(angekommen.haengtImPostausgang, 0u);
  EXPECT_TRUE(k.store().outbox_stand_von("halt-1").value()->done());
  EXPECT_EQ(k.server.anfragen("CreateItem").size(), 1u);
  EXPECT_EQ(k.server.gesendet().size(), 1u);
}

// A look for the copy of an earlier attempt that fails sends nothing and counts no attempt, whatever the entry: a
// flaky network (and the follow-up looks, which come every few seconds) fails it many times in a row, and the entry
// still waits, neither given up nor marked failed. The next replay against a working server finishes it: the draft
// that is at the server is found, the mail that never left goes out once.
TEST(EwsEndeZuEnde, GescheiterteSucheZaehltKeinenVersuch) {
  struct Fall {
    const char* titel;
    bool senden;
    bool antwort_verloren;  // an earlier attempt reached the server, its answer never came back
  };
  for (const Fall& f : {Fall{"Entwurf ohne Antwort", false, true}, Fall{"Mail nie versucht", true, false},
                        Fall{"Mail ohne Antwort", true, true}}) {
    SCOPED_TRACE(f.titel);
    EwsKern k;
    const std::string mime = "Subject: Angebot\r\n\r\nAnbei.\r\n";
    k.einreihen("t-1", f.senden ? kb::Mutation{kb::Mutation::Send{"t-1", mime}}
                                : kb::Mutation{kb::Mutation::SaveDraft{"t-1", mime}});
    const auto zeile = [&] {
      auto offen = k.store().outbox_offen(k.ich).value();
      EXPECT_EQ(offen.size(), 1u);
      return offen.empty() ? korbel_store::OutboxEintrag{} : offen.front();
    };
    if (f.antwort_verloren) {
      k.server.einspeisen("CreateItem", Stoerung::verlieren());
      ASSERT_TRUE(k.api->postausgang_leeren(jetzt));
      k.starten();  // only the row remembers the uncertain attempt
    }
    const std::uint32_t versuche = zeile().attempts;
    const auto geschrieben = k.server.anfragen("CreateItem").size();

    for (int i = 0; i < 2 * static_cast<int>(korbel_store::versuche_grenze); ++i) {
      k.server.einspeisen("FindItem", i % 2 == 0 ? Stoerung::verlieren() : Stoerung::http_antwort(503));
      ASSERT_TRUE(k.api->postausgang_leeren(jetzt));
      const auto z = zeile();
      EXPECT_EQ(z.attempts, versuche) << i;
      ASSERT_TRUE(z.last_error) << i;
      EXPECT_NE(z.last_error->find("probe (FindItem)"), std::string::npos) << *z.last_error;
    }
    EXPECT_EQ(k.server.anfragen("CreateItem").size(), geschrieben);

    EXPECT_EQ(wert(k.api->postausgang_leeren(jetzt)), 1u);
    EXPECT_TRUE(k.store().outbox_offen(k.ich).value().empty());
    if (f.senden) {
      EXPECT_EQ(k.server.gesendet().size(), 1u);
    } else {
      const auto entwuerfe = k.server.nachrichten(k.server.ordner_id("drafts"));
      ASSERT_EQ(entwuerfe.size(), 1u);
      EXPECT_EQ(k.store().outbox_stand_von("t-1").value()->new_id, std::optional<std::string>(entwuerfe[0].id));
    }
    EXPECT_EQ(k.server.anfragen("CreateItem").size(), 1u);  // one copy delivered, in all
  }
}

// A gateway that answers 502 after a mail or draft left may have passed it on before it gave up. The next replay,
// also after a restart and after the gateway kept answering so meanwhile, looks for it in every folder (the user may
// have filed the sent copy already) and delivers it only when no copy is there: exactly one copy reaches the server,
// and no attempt is spent on the gateway.
TEST(EwsEndeZuEnde, VomGatewayBeantworteteZustellungWirdErstGesucht) {
  for (const auto& f : korbel_app::api::lauf_test::gateway_faelle) {
    SCOPED_TRACE(f.titel);
    EwsKern k;
    const std::string mime = "Subject: Angebot\r\n\r\nAnbei.\r\n";
    k.einreihen("g-1", f.senden ? kb::Mutation{kb::Mutation::Send{"g-1", mime}}
                                : kb::Mutation{kb::Mutation::SaveDraft{"g-1", mime}});
    k.server.einspeisen("CreateItem", f.angekommen ? Stoerung::weitergereicht(502) : Stoerung::http_antwort(502));
    ASSERT_TRUE(k.api->postausgang_leeren(jetzt));
    const auto offen = k.store().outbox_offen(k.ich).value();
    ASSERT_EQ(offen.size(), 1u);
    EXPECT_EQ(offen[0].attempts, 0u);
    if (f.senden && f.angekommen) {
      ASSERT_EQ(k.server.nachrichten(k.server.ordner_id("sentitems")).size(), 1u);
      const std::string kopie = k.server.nachrichten(k.server.ordner_id("sentitems"))[0].id;
      ASSERT_FALSE(k.server.nachricht_verschieben(kopie, k.server.ordner_id("inbox")).empty());
    }

    k.starten();  // only the row remembers that the gateway answered
    k.server.einspeisen("FindItem", Stoerung::http_antwort(502));
    ASSERT_TRUE(k.api->postausgang_leeren(jetzt));
    const auto wartet = k.store().outbox_offen(k.ich).value();
    ASSERT_EQ(wartet.size(), 1u);
    EXPECT_EQ(wartet[0].attempts, 0u);
    EXPECT_EQ(wert(k.api->postausgang_leeren(jetzt)), 1u);
    EXPECT_TRUE(k.store().outbox_offen(k.ich).value().empty());
    EXPECT_EQ(k.server.anfragen("CreateItem").size(), f.angekommen ? 1u : 2u);
    if (f.senden) {
      EXPECT_EQ(k.server.gesendet().size(), 1u);
    } else {
      const auto entwuerfe = k.server.nachrichten(k.server.ordner_id("drafts"));
      ASSERT_EQ(entwuerfe.size(), 1u);
      EXPECT_EQ(k.store().outbox_stand_von("g-1").value()->new_id, std::optional<std::string>(entwuerfe[0].id));
    }
  }
}

// A server that is busy says so inside the response message of an otherwise whole answer, with or without the pause
// it asks for. It carried nothing out and asked to wait: no change spends an attempt on it however often that comes,
// none is given up, and each reaches the server once it serves again.
TEST(EwsEndeZuEnde, BeschaeftigterServerVerbrauchtKeineVersuche) {
  struct Fall {
    const char* name;
    const char* operation;  // the request the busy server answers
    std::function<kb::Mutation(const std::string& brief, const std::string& archiv)> auftrag;
    std::function<std::size_t(EwsKern&, const std::string& brief, const std::string& archiv)> am_server;
  };
  const std::string mime = "Subject: Angebot\r\n\r\nAnbei.\r\n";
  const std::vector<Fall> faelle{
      {"ungelesen", "UpdateItem",
       [](const std::string& b, const std::string&) {
         return kb::Mutation{kb::Mutation::MarkRead{ki::ItemId(b), false}};
       },
       [](EwsKern& k, const std::string& b, const std::string&) {
         return std::size_t{!k.server.nachricht(b)->gelesen};
       }},
      {"Schlüssel der Markierung", "GetItem",
       [](const std::string& b, const std::string&) {
         return kb::Mutation{kb::Mutation::Flag{ki::ItemId(b), true}};
       },
       [](EwsKern& k, const std::string& b, const std::string&) {
         return std::size_t{k.server.nachricht(b)->erweitert.contains("0x1090")};
       }},
      {"archivieren", "MoveItem",
       [](const std::string& b, const std::string& a) {
         return kb::Mutation{kb::Mutation::Move{ki::ItemId(b), ki::FolderId(a)}};
       },
       [](EwsKern& k, const std::string&, const std::string& a) { return k.server.nachrichten(a).size(); }},
      {"löschen", "DeleteItem",
       [](const std::string& b, const std::string&) { return kb::Mutation{kb::Mutation::Delete{ki::ItemId(b)}}; },
       [](EwsKern& k, const std::string&, const std::string&) {
         return k.server.nachrichten(k.server.ordner_id("deleteditems")).size();
       }},
      {"senden", "CreateItem",
       [&](const std::string&, const std::string&) {
         return kb::Mutation{kb::Mutation::Send{"t-1", mime}};
       },
       [](EwsKern& k, const std::string&, const std::string&) { return k.server.gesendet().size(); }},
      {"Entwurf", "CreateItem",
       [&](const std::string&, const std::string&) {
         return kb::Mutation{kb::Mutation::SaveDraft{"t-1", mime}};
       },
       [](EwsKern& k, const std::string&, const std::string&) {
         return k.server.nachrichten(k.server.ordner_id("drafts")).size();
       }},
  };
  struct Antwort {
    const char* name;
    Stoerung stoerung;
  };
  for (const Fall& f : faelle) {
    for (const Antwort& a : {Antwort{"mit Pause", Stoerung::beschaeftigt(1500)},
                             Antwort{"ohne Pause", Stoerung::antwort("ErrorServerBusy")}}) {
      SCOPED_TRACE(fmt::format("{}, {}", f.name, a.name));
      EwsKern k;
      const std::string brief = k.server.nachricht_ablegen(k.server.ordner_id("inbox"), post("Angebot", true));
      const std::string archiv = k.server.ordner_anlegen(k.server.ordner_id("inbox"), "Archiv");
      k.abgleichen();
      k.einreihen("t-1", f.auftrag(brief, archiv));

      const int mal = 2 * static_cast<int>(korbel_store::versuche_grenze);
      k.server.einspeisen(f.operation, a.stoerung, mal);
      for (int i = 0; i < mal; ++i) {
        EXPECT_EQ(wert(k.api->postausgang_leeren(jetzt)), 0u) << i;
        const auto offen = k.store().outbox_offen(k.ich).value();
        ASSERT_EQ(offen.size(), 1u) << i;
        EXPECT_EQ(offen[0].attempts, 0u) << i;
      }
      EXPECT_EQ(k.store().outbox_stand().value().aufgegeben, 0u);
      EXPECT_EQ(f.am_server(k, brief, archiv), 0u);

      EXPECT_EQ(wert(k.api->postausgang_leeren(jetzt)), 1u);
      EXPECT_EQ(wert(k.api->postausgang_leeren(jetzt)), 0u);
      EXPECT_TRUE(k.store().outbox_offen(k.ich).value().empty());
      EXPECT_EQ(f.am_server(k, brief, archiv), 1u);
    }
  }
}

// A move whose answer was lost is confirmed at the next replay by the message's absence; the message is then
// found in the target by its Message-ID, and a change queued after the move reaches it there.
TEST(EwsEndeZuEnde, AenderungFolgtEinerVerschiebungOhneAntwort) {
  EwsKern k;
  const std::string brief = k.server.nachricht_ablegen(k.server.ordner_id("inbox"), post("Angebot"));
  k.abgleichen();
  const std::string archiv = k.server.ordner_anlegen(k.server.ordner_id("inbox"), "Archiv");
  k.abgleichen();

  auto leser = sicht::Leser::oeffnen(k.dir.pfad());
  ASSERT_TRUE(leser) << leser.error().text();
  ASSERT_TRUE(leser->verschieben(k.ich, brief, archiv, jetzt));
  ASSERT_TRUE(leser->markiert_setzen(k.ich, brief, true, jetzt + 1));
  k.server.einspeisen("MoveItem", Stoerung::verlieren());
  k.abgleichen();
  const auto im_archiv = k.server.nachrichten(archiv);
  ASSERT_EQ(im_archiv.size(), 1u);
  EXPECT_FALSE(im_archiv[0].erweitert.contains("0x1090"));

  k.starten();
  k.abgleichen();
  const auto danach = k.server.nachrichten(archiv);
  ASSERT_EQ(danach.size(), 1u);
  EXPECT_TRUE(danach[0].erweitert.contains("0x1090"));
  EXPECT_TRUE(k.store().outbox_offen(k.ich).value().empty());
}

// A reply and a forward thread under the original at the recipient: the sent MIME, read by GMime, names the
// original's Message-ID in In-Reply-To and continues its References; the sent copy brings its own id back.
TEST(EwsEndeZuEnde, AntwortUndWeiterleitungFaedelnSichEin) {
  EwsKern k;
  auto original = post("Angebot");
  original.internet_id = "<angebot-2@lieferant.example>";
  original.verweise = "<anfrage-1@firma.example>";
  const std::string brief = k.server.nachricht_ablegen(k.server.ordner_id("inbox"), original);
  auto ohne_id = post("Rundschreiben");
  ohne_id.internet_id = "kaputt";
  const std::string rund = k.server.nachricht_ablegen(k.server.ordner_id("inbox"), ohne_id);
  k.abgleichen();
  const auto gespeichert = k.store().kennung_von(k.ich, brief).value();
  EXPECT_EQ(gespeichert,
            (korbel_store::Nachrichtenkennung{"<angebot-2@lieferant.example>", "<anfrage-1@firma.example>"}));

  auto leser = sicht::Leser::oeffnen(k.dir.pfad());
  ASSERT_TRUE(leser) << leser.error().text();
  const auto senden = [&](std::string betreff, std::optional<sicht::NeueSendung::Bezug> bezug) {
    sicht::NeueSendung s{{"absender@example.org"}, {}, {}, std::move(betreff), "<p>Danke</p>", {}};
    s.bezug = std::move(bezug);
    ASSERT_TRUE(leser->senden_voll(k.ich, s, jetzt)) << s.betreff;
  };
  senden("AW: Angebot", sicht::NeueSendung::Bezug{k.ich, brief});
  senden("WG: Angebot", sicht::NeueSendung::Bezug{" " + k.ich + " ", brief});
  senden("AW: Rundschreiben", sicht::NeueSendung::Bezug{k.ich, rund});
  senden("Neu", std::nullopt);
  EXPECT_EQ(k.abgleichen().versandt, 4u);

  const auto gesendet = k.server.gesendet();
  ASSERT_EQ(gesendet.size(), 4u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto g = mime::testhilfe::mit_gmime_lesen(gesendet[i].mime);
    ASSERT_TRUE(g.lesbar) << i;
    EXPECT_EQ(g.antwort_auf, std::vector<std::string>{"angebot-2@lieferant.example"}) << g.betreff;
    EXPECT_EQ(g.verweise, (std::vector<std::string>{"anfrage-1@firma.example", "angebot-2@lieferant.example"}))
        << g.betreff;
  }
  for (std::size_t i = 2; i < 4; ++i) {
    const auto g = mime::testhilfe::mit_gmime_lesen(gesendet[i].mime);
    EXPECT_TRUE(g.antwort_auf.empty()) << g.betreff;
    EXPECT_TRUE(g.verweise.empty()) << g.betreff;
  }

  // The sent copy comes back with the reply's own id and chain, so an answer to it threads on.
  k.abgleichen();
  const auto kopie = k.store().kennung_von(k.ich, k.id_von(k.ich, "AW: Angebot")).value();
  EXPECT_TRUE(kopie.internet_id.ends_with("@korbel>")) << kopie.internet_id;
  EXPECT_EQ(kopie.verweise, "<anfrage-1@firma.example> <angebot-2@lieferant.example>");
}

// A reply saved as a draft and continued later still threads under the original: the thread is kept with the
// draft. A draft that answered nothing stays a mail of its own; a draft from elsewhere threads by its References.
TEST(EwsEndeZuEnde, FortgesetzterEntwurfBleibtImFaden) {
  EwsKern k;
  auto original = post("Angebot");
  original.internet_id = "<angebot-2@lieferant.example>";
  original.verweise = "<anfrage-1@firma.example>";
  const std::string brief = k.server.nachricht_ablegen(k.server.ordner_id("inbox"), original);
  auto fremd = post("Fremder Entwurf");
  fremd.internet_id = "<fremd-9@outlook.example>";
  fremd.verweise = "<wurzel-1@x.example> <frage-2@x.example>";
  const std::string fremder = k.server.nachricht_ablegen(k.server.ordner_id("drafts"), fremd);
  k.abgleichen();

  auto leser = sicht::Leser::oeffnen(k.dir.pfad());
  ASSERT_TRUE(leser) << leser.error().text();
  const auto sendung = [&](std::string betreff, std::optional<std::string> bezug) {
    sicht::NeueSendung s{{"absender@example.org"}, {}, {}, std::move(betreff), "<p>Danke</p>", {}};
    if (bezug) s.bezug = sicht::NeueSendung::Bezug{k.ich, *bezug};
    return s;
  };
  ASSERT_TRUE(leser->entwurf_speichern(k.ich, sendung("AW: Angebot", brief), jetzt));
  ASSERT_TRUE(leser->entwurf_speichern(k.ich, sendung("Eigenes", std::nullopt), jetzt));
  k.abgleichen();
  k.abgleichen();
  const std::string entwurf = k.id_von(k.ich, "AW: Angebot");
  const std::string eigenes = k.id_von(k.ich, "Eigenes");
  ASSERT_FALSE(entwurf.empty());
  ASSERT_FALSE(eigenes.empty());

  // Reopened and sent: the compose form names the draft itself.
  ASSERT_TRUE(leser->senden_voll(k.ich, sendung("AW: Angebot", entwurf), jetzt));
  ASSERT_TRUE(leser->senden_voll(k.ich, sendung("Eigenes", eigenes), jetzt));
  ASSERT_TRUE(leser->senden_voll(k.ich, sendung("Fremder Entwurf", fremder), jetzt));
  EXPECT_EQ(k.abgleichen().versandt, 3u);

  const auto gesendet = k.server.gesendet();
  ASSERT_EQ(gesendet.size(), 3u);
  struct Erwartet {
    std::vector<std::string> antwort_auf, verweise;
  };
  const Erwartet erwartet[] = {
      {{"angebot-2@lieferant.example"}, {"anfrage-1@firma.example", "angebot-2@lieferant.example"}},
      {{}, {}},
      {{"frage-2@x.example"}, {"wurzel-1@x.example", "frage-2@x.example"}},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const auto g = mime::testhilfe::mit_gmime_lesen(gesendet[i].mime);
    ASSERT_TRUE(g.lesbar) << i;
    EXPECT_EQ(g.antwort_auf, erwartet[i].antwort_auf) << g.betreff;
    EXPECT_EQ(g.verweise, erwartet[i].verweise) << g.betreff;
  }
}

TEST(EwsEndeZuEnde, AngebundenePostfaecherImSelbenSpeicherUnterEigenemKonto) {
  EwsKern k;
  k.server.nachricht_ablegen(k.server.ordner_id("inbox"), post("Eigene Post"));
  k.server.postfach_anlegen("team@example.org", "Team");
  const std::string team_eingang = k.server.ordner_id("inbox", "team@example.org");
  const std::string team_post = k.server.nachricht_ablegen(team_eingang, post("Teamsitzung"));
  k.server.postfach_anlegen("gesperrt@example.org", "Gesperrt");
  k.server.postfach_sperren("gesperrt@example.org");
  ASSERT_TRUE(k.api->geteilt_anbinden("gesperrt@example.org", k.backend("gesperrt@example.org")));
  ASSERT_TRUE(k.api->geteilt_anbinden("team@example.org", k.backend("team@example.org")));

  const auto r = k.abgleichen();

  EXPECT_EQ(r.upserted, 2u);
  ASSERT_TRUE(r.teilFehler);
  EXPECT_TRUE(r.teilFehler->starts_with("Freigegebenes Postfach gesperrt@example.org: Synchronisierung: "))
      << *r.teilFehler;
  EXPECT_EQ(k.store().message_row("team@example.org", team_post).value()->subject, "Teamsitzung");
  EXPECT_FALSE(k.store().message_row(k.ich, team_post).value().has_value());
  EXPECT_EQ(k.store().message_count(k.ich).value(), 1);
  EXPECT_TRUE(im_index(*k.api, "team@example.org", team_post, "Teamsitzung"));
  const auto team_ordner = k.store().folders("team@example.org").value();
  EXPECT_TRUE(std::any_of(team_ordner.begin(), team_ordner.end(),
                          [&](const km::Folder& f) { return f.id.text() == team_eingang; }));

  // The push watcher's path for the attached mailbox.
  const std::string nachzuegler = k.server.nachricht_ablegen(team_eingang, post("Nachzuegler"));
  EXPECT_EQ(wert(k.api->sync_ordner_von("team@example.org", team_eingang, jetzt)), 1u);
  EXPECT_TRUE(im_index(*k.api, "team@example.org", nachzuegler, "Nachzuegler"));
}

// A SOAP fault (HTTP 500 with a whole Fault body) is an answered refusal, not a lost answer.
TEST(EwsEndeZuEnde, EinSoapFehlerIstKeineVerloreneAntwort) {
  EwsKern k;
  const std::string mime = "Subject: Angebot\r\n\r\nAnbei.\r\n";
  k.einreihen("g-1", kb::Mutation{kb::Mutation::Send{"g-1", mime}});
  k.server.einspeisen("CreateItem",
                      Stoerung::soap("The request failed schema validation.", {}, "a:ErrorSchemaValidation"));
  (void)k.api->postausgang_leeren(jetzt);
  EXPECT_EQ(k.server.gesendet().size(), 0u);
  (void)k.api->postausgang_leeren(jetzt);
  (void)k.api->postausgang_leeren(jetzt);
  const auto offen = k.store().outbox_offen(k.ich).value();
  EXPECT_EQ(k.server.gesendet().size(), 1u) << "the mail the server refused waits for the user's word instead: "
                                            << (offen.empty() ? std::string("-") : offen[0].last_error.value_or(""));
}
}  // namespace
}  // namespace korbel_app::api
