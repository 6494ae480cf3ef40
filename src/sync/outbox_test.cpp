#include "sync/outbox.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/fehlerfolge.hpp"
#include "core/mutation_json.hpp"
#include "sync/engine.hpp"
#include "sync/testhilfe.hpp"

namespace korbel_sync {
namespace {

using namespace testhilfe;
using korbel_store::testhilfe::ok;
namespace sqlite = korbel_store::sqlite;

constexpr std::int64_t jetzt = 1'700'000'000'000;

std::string lesen_json(const std::string& id) {
  return kb::mutation_json(kb::Mutation{kb::Mutation::MarkRead{.id = ids::ItemId(id), .read = true}});
}

kb::MutationResult angewandt(std::optional<std::string> neu = std::nullopt) {
  return kb::MutationResult{kb::MutationResult::Applied{.new_id = std::move(neu)}};
}
kb::MutationResult abgelehnt(std::string text, bool wiederholbar) {
  return kb::MutationResult{kb::MutationResult::Failed{.message = std::move(text), .retryable = wiederholbar}};
}
// Only the look for an earlier copy was made, and it failed.
kb::MutationResult nicht_gesucht(std::string text, bool wiederholbar) {
  return kb::MutationResult{
      kb::MutationResult::Failed{.message = std::move(text), .retryable = wiederholbar, .nur_gesucht = true}};
}

struct Zeilenstand {
  std::uint32_t attempts = 0;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> done_at;
  std::optional<std::string> new_id;
};

Zeilenstand stand(korbel_store::Store& s, const std::string& token) {
  auto r = ok(s.verbindung().erste(
      "SELECT attempts, last_error, done_at, new_id FROM outbox WHERE client_token = ?1",
      [](sqlite::Anweisung& st) {
        sqlite::Zeile z(st);
        Zeilenstand x;
        x.attempts = z.u32();
        x.last_error = z.text_opt();
        x.done_at = z.ganzzahl_opt();
        x.new_id = z.text_opt();
        return z.ergebnis(std::move(x));
      },
      token));
  EXPECT_TRUE(r.has_value()) << token;
  return r.value_or(Zeilenstand{});
}

void vorbelasten(korbel_store::Store& s, const std::string& token, std::uint32_t attempts) {
  if (attempts == 0) return;
  ok(s.verbindung().ausfuehren("UPDATE outbox SET attempts = ?2, last_error = 'früher' WHERE client_token = ?1", token,
                               attempts));
}

FlushReport spuelen(Aufbau& a, std::uint32_t limit = 50) {
  auto r = a.engine.flush_outbox(jetzt, limit);
  EXPECT_TRUE(r.has_value()) << r.error().text();
  return r.value_or(FlushReport{});
}

enum class Zaehlung { applied, retry, failed, wartet };

FlushReport nur(Zaehlung z) {
  FlushReport r;
  switch (z) {
    case Zaehlung::applied: r.applied = 1; break;
    case Zaehlung::retry: r.retry = 1; break;
    case Zaehlung::failed: r.failed = 1; break;
    case Zaehlung::wartet: r.wartet = 1; break;
  }
  return r;
}

// One row through one flush, for each way the backend can answer.
TEST(FlushOutboxTest, AusgangEinerZeile) {
  struct Fall {
    std::string name;
    std::uint32_t vorher;
    std::optional<Error> fehler;              // apply fails as a whole
    std::vector<kb::MutationResult> antwort;  // else this answer
    Zaehlung erwartet;
    std::uint32_t nachher;
    std::optional<std::string> text;
    bool erledigt = false;
    std::optional<std::string> new_id{};
  };
  const std::string leer = "Adapter lieferte kein Ergebnis";
  const std::vector<Fall> faelle{
      {"angewandt mit Kennung", 0, {}, {angewandt("neu-1")}, Zaehlung::applied, 0, {}, true, "neu-1"},
      {"angewandt ohne Kennung löscht den alten Fehler", 2, {}, {angewandt()}, Zaehlung::applied, 2, {}, true, {}},
      {"nur das erste Ergebnis zählt", 0, {}, {angewandt(), abgelehnt("x", false)}, Zaehlung::applied, 0, {}, true, {}},
      {"abgelehnt, wiederholbar", 0, {}, {abgelehnt("Später", true)}, Zaehlung::retry, 1, "Später", false, {}},
      {"abgelehnt, wiederholbar, fünfter Versuch",
       4,
       {},
       {abgelehnt("Später", true)},
       Zaehlung::failed,
       5,
       "Später",
       false,
       {}},
      {"abgelehnt, endgültig", 0, {}, {abgelehnt("Nein", false), angewandt()}, Zaehlung::failed, 1, "Nein", false, {}},
      {"Suche gescheitert zählt keinen Versuch",
       4,
       {},
       {nicht_gesucht("Probe: weg", true)},
       Zaehlung::retry,
       4,
       "Probe: weg",
       false,
       {}},
      {"Suche endgültig gescheitert zählt keinen Versuch",
       0,
       {},
       {nicht_gesucht("Probe: nein", false)},
       Zaehlung::retry,
       0,
       "Probe: nein",
       false,
       {}},
      {"leere Antwort", 0, {}, {}, Zaehlung::failed, 1, leer, false, {}},
      {"leere Antwort, später", 3, {}, {}, Zaehlung::failed, 4, leer, false, {}},
      {"Netzwerk", 4, Error::network("weg"), {}, Zaehlung::wartet, 4, "Netzwerkfehler: weg", false, {}},
      {"Zeitüberschreitung",
       2,
       Error::timeout(30000),
       {},
       Zaehlung::wartet,
       2,
       "Zeitüberschreitung nach 30000 ms",
       false,
       {}},
      {"gedrosselt",
       4,
       Error::rate_limited(0),
       {},
       Zaehlung::wartet,
       4,
       "Zu viele Anfragen, frühestens in 0 s erneut",
       false,
       {}},
      {"Server 500",
       0,
       Error::server(500, "x"),
       {},
       Zaehlung::retry,
       1,
       "Der Server meldet einen Fehler (500): x",
       false,
       {}},
      {"Server 503 zählt nicht",
       4,
       Error::server(503, "Wartung"),
       {},
       Zaehlung::wartet,
       4,
       "Der Server meldet einen Fehler (503): Wartung",
       false,
       {}},
      {"Gateway 502 zählt nicht",
       0,
       Error::server(502, "weg"),
       {},
       Zaehlung::wartet,
       0,
       "Der Server meldet einen Fehler (502): weg",
       false,
       {}},
      {"Gateway 504 zählt nicht",
       1,
       Error::server(504, "weg"),
       {},
       Zaehlung::wartet,
       1,
       "Der Server meldet einen Fehler (504): weg",
       false,
       {}},
      {"Server 500 vierter Versuch",
       3,
       Error::server(500, "kaputt"),
       {},
       Zaehlung::retry,
       4,
       "Der Server meldet einen Fehler (500): kaputt",
       false,
       {}},
      {"Server 500 fünfter Versuch",
       4,
       Error::server(500, "kaputt"),
       {},
       Zaehlung::failed,
       5,
       "Der Server meldet einen Fehler (500): kaputt",
       false,
       {}},
      {"Server 404",
       0,
       Error::server(404, "fehlt"),
       {},
       Zaehlung::failed,
       1,
       "Der Server meldet einen Fehler (404): fehlt",
       false,
       {}},
      // A lapsed sign-in judged nothing: the change waits for signing in to work again, even on its last attempt.
      {"Anmeldung zählt nicht",
       4,
       Error::auth("abgelaufen"),
       {},
       Zaehlung::retry,
       4,
       "Anmeldung erforderlich: abgelaufen",
       false,
       {}},
      {"nicht gefunden", 0, Error::not_found("m1"), {}, Zaehlung::failed, 1, "Nicht gefunden: m1", false, {}},
      {"Protokoll",
       0,
       Error::protocol("?"),
       {},
       Zaehlung::failed,
       1,
       "Unerwartete Antwort des Anbieters: ?",
       false,
       {}},
      {"nicht unterstützt",
       0,
       Error::unsupported("nein"),
       {},
       Zaehlung::failed,
       1,
       "Nicht unterstützt: nein",
       false,
       {}},
      {"sonstiges",
       0,
       Error::other("Es ist kein Postfach verbunden."),
       {},
       Zaehlung::failed,
       1,
       "Es ist kein Postfach verbunden.",
       false,
       {}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Aufbau a;
    ok(a.store().enqueue("tok", "a", lesen_json("m1"), 1));
    vorbelasten(a.store(), "tok", f.vorher);
    if (f.fehler) {
      a.stoer->fehler_bei("apply", 1, *f.fehler);
    } else {
      a.fake->apply_einreihen(f.antwort);
    }

    EXPECT_EQ(spuelen(a), nur(f.erwartet));

    const Zeilenstand z = stand(a.store(), "tok");
    EXPECT_EQ(z.attempts, f.nachher);
    EXPECT_EQ(z.last_error, f.text);
    EXPECT_EQ(z.done_at, f.erledigt ? std::optional<std::int64_t>(jetzt) : std::nullopt);
    EXPECT_EQ(z.new_id, f.new_id);
    if (!f.fehler) {
      EXPECT_EQ(a.fake->angewandt(), std::vector<kb::Mutation>{*kb::mutation_aus_json(lesen_json("m1"))});
    }
  }
}

// A payload that cannot be read never reaches the server, is given up at once and stays out of later passes.
TEST(FlushOutboxTest, UnlesbarerAuftragWirdSofortAufgegeben) {
  Aufbau a;
  ok(a.store().enqueue("tok", "a", "{\"Remove\":{}}", 1));

  EXPECT_EQ(spuelen(a), nur(Zaehlung::failed));

  const Zeilenstand z = stand(a.store(), "tok");
  EXPECT_EQ(z.attempts, 5u);
  EXPECT_EQ(z.last_error, "Auftrag unlesbar: " + kb::mutation_aus_json("{\"Remove\":{}}").error().text());
  EXPECT_TRUE(z.last_error->starts_with("Auftrag unlesbar: unknown variant `Remove`")) << *z.last_error;
  EXPECT_EQ(spuelen(a), FlushReport{});
  EXPECT_EQ(a.fake->anzahl("apply"), 0u);
}

TEST(FlushOutboxTest, OhneOffeneZeilenKeinAufruf) {
  Aufbau a;
  ok(a.store().enqueue("fremd", "b", lesen_json("m1"), 1));
  ok(a.store().enqueue("fertig", "a", lesen_json("m2"), 2));
  ok(a.store().mark_done_mit_kennung("fertig", 3, std::nullopt));

  EXPECT_EQ(spuelen(a), FlushReport{});
  EXPECT_EQ(a.fake->anzahl("apply"), 0u);
}

// Rows go one per apply call, oldest first; a failing row does not stop the ones after it, and `limit` bounds
// the pass.
TEST(FlushOutboxTest, ZeilenEinzelnInAlterReihenfolge) {
  Aufbau a;
  ok(a.store().enqueue("t3", "a", lesen_json("m3"), 30));
  ok(a.store().enqueue("t1", "a", lesen_json("m1"), 10));
  ok(a.store().enqueue("t2", "a", lesen_json("m2"), 20));
  ok(a.store().enqueue("t4", "a", lesen_json("m4"), 40));
  a.fake->apply_einreihen({angewandt()});
  a.fake->apply_einreihen({abgelehnt("Nein", false)});
  a.fake->apply_einreihen({angewandt("n3")});

  EXPECT_EQ(spuelen(a, 3), (FlushReport{.applied = 2, .retry = 0, .failed = 1}));

  EXPECT_EQ(a.fake->aufrufe(), (std::vector<std::string>(3, "apply(1 Auftraege)")));
  const auto m = a.fake->angewandt();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[2], *kb::mutation_aus_json(lesen_json("m3")));
  EXPECT_EQ(stand(a.store(), "t3").new_id, "n3");
  EXPECT_EQ(stand(a.store(), "t2").attempts, 1u);
  EXPECT_FALSE(stand(a.store(), "t4").done_at.has_value());
}

// A refusal the server calls final still only costs one attempt: the next pass tries the row again.
TEST(FlushOutboxTest, EndgueltigeAblehnungWirdBeimNaechstenMalWiederholt) {
  Aufbau a;
  ok(a.store().enqueue("tok", "a", lesen_json("m1"), 1));
  a.stoer->fehler_bei("apply", 1, Error::server(404, "fehlt"));

  EXPECT_EQ(spuelen(a), nur(Zaehlung::failed));
  EXPECT_EQ(spuelen(a), nur(Zaehlung::applied));
  EXPECT_EQ(a.fake->anzahl("apply"), 1u);  // the first call failed before reaching the fake
  EXPECT_EQ(stand(a.store(), "tok").attempts, 1u);
}

// A mail is handed to the server once per client token: queuing the token again adds nothing, and a done row is
// never replayed.
TEST(FlushOutboxTest, GesendeteMailGehtNurEinmalRaus) {
  Aufbau a;
  const kb::Mutation senden{kb::Mutation::Send{.client_token = "send-1", .raw_mime = "Subject: Hallo\r\n\r\nText"}};
  const std::string payload = kb::mutation_json(senden);
  EXPECT_TRUE(ok(a.store().enqueue("send-1", "a", payload, 1)));
  a.fake->apply_einreihen({angewandt("gesendet-7")});

  EXPECT_EQ(spuelen(a), nur(Zaehlung::applied));
  EXPECT_FALSE(ok(a.store().enqueue("send-1", "a", payload, 2)));
  EXPECT_EQ(spuelen(a), FlushReport{});

  EXPECT_EQ(a.fake->angewandt(), std::vector<kb::Mutation>{senden});
  const auto s = ok(a.store().outbox_stand_von("send-1"));
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->done());
  EXPECT_EQ(s->new_id, "gesendet-7");
}

// Whether a delivery may have reached the server is kept in the row from the moment its request leaves, so that a
// replay after a lost answer or a crash tells the backend (which may have just been built anew). A call that ended
// before the request left (the look for an earlier copy failed, the connection was refused) leaves nothing that
// would later have to be asked about.
TEST(FlushOutboxTest, FruehererVersuchWirdDemBackendGenannt) {
  Aufbau a;
  const kb::Mutation senden{kb::Mutation::Send{.client_token = "s", .raw_mime = "Subject: x\r\n\r\ny"}};
  ok(a.store().enqueue("s", "a", kb::mutation_json(senden), 1));
  std::vector<bool> vermerkt;
  a.stoer->vor_apply = [&] { vermerkt.push_back(ok(a.store().pending("a", 10)).at(0).versucht); };
  a.stoer->fehler_bei("apply", 1, Error::network("Verbindung abgelehnt"));
  a.stoer->antwort_verlieren_bei(2, Error::network("Verbindung abgebrochen"));

  EXPECT_EQ(spuelen(a), nur(Zaehlung::wartet));  // nothing left: no attempt
  EXPECT_EQ(stand(a.store(), "s").attempts, 0u);
  EXPECT_EQ(spuelen(a), nur(Zaehlung::retry));  // the request left: one attempt
  EXPECT_EQ(stand(a.store(), "s").attempts, 1u);
  EXPECT_EQ(spuelen(a), nur(Zaehlung::applied));

  EXPECT_EQ(vermerkt, (std::vector<bool>{false, false, true}));
  const auto m = a.fake->angewandt();
  ASSERT_EQ(m.size(), 2u);  // the first call failed before reaching the fake
  EXPECT_FALSE(m[0].frueher_versucht);
  EXPECT_TRUE(m[1].frueher_versucht);
  EXPECT_EQ(m[1].wert, senden.wert);
}

// Changes queued after a move of the same message follow it to its new id instead of failing as unknown.
TEST(FlushOutboxTest, SpaetereAuftraegeFolgenDerVerschiebung) {
  Aufbau a;
  const auto json = [](kb::Mutation::Wert w) { return kb::mutation_json(kb::Mutation{std::move(w)}); };
  ok(a.store().enqueue("zug", "a", json(kb::Mutation::Move{ids::ItemId("alt"), ids::FolderId("archiv")}), 1));
  ok(a.store().enqueue("les", "a", lesen_json("alt"), 2));
  ok(a.store().enqueue("kat", "a", json(kb::Mutation::SetCategories{ids::ItemId("alt"), {"Rot"}}), 3));
  ok(a.store().enqueue("anders", "a", lesen_json("anderes"), 4));
  ok(a.store().enqueue("fremd", "b", lesen_json("alt"), 5));
  a.fake->apply_einreihen({angewandt("neu")});

  EXPECT_EQ(spuelen(a), (FlushReport{.applied = 4}));

  const auto m = a.fake->angewandt();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[1].wert, (kb::Mutation::Wert{kb::Mutation::MarkRead{ids::ItemId("neu"), true}}));
  EXPECT_EQ(m[2].wert, (kb::Mutation::Wert{kb::Mutation::SetCategories{ids::ItemId("neu"), {"Rot"}}}));
  EXPECT_EQ(m[3].wert, (kb::Mutation::Wert{kb::Mutation::MarkRead{ids::ItemId("anderes"), true}}));
  // Another mailbox's row is not touched.
  EXPECT_EQ(ok(a.store().outbox_offen("b")).at(0).payload, lesen_json("alt"));
}

// A message moved here shows in its new folder under its old id until the server carried the move out: then the
// row takes the new id the server names, also when the server's list brought that id meanwhile (one row, never two).
TEST(FlushOutboxTest, HierVerschobeneNachrichtNimmtDieNeueKennungAn) {
  for (const bool schon_geholt : {false, true}) {
    SCOPED_TRACE(schon_geholt);
    Aufbau a;
    auto& s = a.store();
    const auto nachricht = [](const std::string& id, const std::string& ordner) {
      model::Message m;
      m.id = ids::ItemId(id);
      m.account = ids::AccountId("a");
      m.folder = ids::FolderId(ordner);
      m.subject = "Rechnung";
      m.from = model::Address{.name = std::nullopt, .email = "absender@example.org"};
      m.received_at = 1000;
      return m;
    };
    ok(s.upsert_message(nachricht("alt", "posteingang")));
    ok(s.enqueue("zug", "a",
                 kb::mutation_json(kb::Mutation{kb::Mutation::Move{ids::ItemId("alt"), ids::FolderId("archiv")}}), 1));
    EXPECT_TRUE(ok(s.nachricht_verlegen("zug", "a", "alt", "archiv")));
    auto hier = ok(s.message_row("a", "alt"));
    ASSERT_TRUE(hier);
    EXPECT_EQ(hier->folder, "archiv");
    EXPECT_TRUE(hier->ausstehend);
    // A server list that still names the message in its old folder does not take it back there.
    ok(s.upsert_message(nachricht("alt", "posteingang")));
    EXPECT_EQ(ok(s.message_row("a", "alt"))->folder, "archiv");
    if (schon_geholt) ok(s.upsert_message(nachricht("neu", "archiv")));

    a.fake->apply_einreihen({angewandt("neu")});
    EXPECT_EQ(spuelen(a), nur(Zaehlung::applied));

    EXPECT_FALSE(ok(s.message_row("a", "alt")));
    const auto neu = ok(s.message_row("a", "neu"));
    ASSERT_TRUE(neu);
    EXPECT_EQ(neu->folder, "archiv");
    EXPECT_FALSE(neu->ausstehend);
    EXPECT_EQ(ok(s.liste_in_folder("a", "archiv", 10)).size(), 1u);
    EXPECT_TRUE(ok(s.liste_in_folder("a", "posteingang", 10)).empty());
    EXPECT_EQ(stand(s, "zug").new_id, "neu");
  }
}

// The user discards a row while its mutation is at the server: a done mark then changes nothing, but a failure
// mark finds no row, which ends the pass with a store error before later rows are tried.
TEST(FlushOutboxTest, WaehrendDesAbspielensVerworfeneZeile) {
  for (const bool erfolg : {true, false}) {
    SCOPED_TRACE(erfolg);
    Aufbau a;
    ok(a.store().enqueue("t1", "a", lesen_json("m1"), 1));
    ok(a.store().enqueue("t2", "a", lesen_json("m2"), 2));
    bool einmal = false;
    a.stoer->vor_apply = [&] {
      if (!std::exchange(einmal, true)) ok(a.store().outbox_verwerfen("t1"));
    };
    a.fake->apply_einreihen({erfolg ? angewandt() : abgelehnt("Später", true)});

    auto r = a.engine.flush_outbox(jetzt, 50);

    EXPECT_EQ(r.has_value(), erfolg);
    if (erfolg) {
      EXPECT_EQ(*r, (FlushReport{.applied = 2}));
    } else {
      EXPECT_TRUE(r.error().ist_store());
      EXPECT_TRUE(r.error().text().starts_with("Speicher: ")) << r.error().text();
      EXPECT_EQ(a.fake->anzahl("apply"), 1u);
    }
    EXPECT_FALSE(ok(a.store().outbox_stand_von("t1")).has_value());
  }
}

// A mail reaches the backend byte for byte in every stored form: its MIME text beside the job, Base64 in the
// payload, or the older array of byte values; through a failed first attempt, whose bookkeeping keeps the text.
TEST(FlushOutboxTest, MailInJederAblageformBytegenau) {
  std::string mime = "Subject: Alle Bytes\r\n\r\n";
  for (int i = 0; i < 70'000; ++i) mime.push_back(static_cast<char>(i % 256));
  std::string bytezahlen;
  for (const unsigned char b : mime) bytezahlen += (bytezahlen.empty() ? "" : ",") + std::to_string(b);
  const auto leer = [](bool entwurf) {
    return kb::mutation_json(entwurf ? kb::Mutation{kb::Mutation::SaveDraft{"t", {}}}
                                     : kb::Mutation{kb::Mutation::Send{"t", {}}});
  };
  struct Fall {
    std::string name;
    bool entwurf;
    std::function<void(korbel_store::Store&)> einreihen;
  };
  const std::vector<Fall> faelle = {
      {"daneben", false,
       [&](auto& s) {
         ok(s.enqueue("t", "a", leer(false), 1, {mime, "x", "", ""}));
       }},
      {"Entwurf daneben", true,
       [&](auto& s) {
         ok(s.enqueue("t", "a", leer(true), 1, {mime, "x", "", ""}));
       }},
      {"Base64", false,
       [&](auto& s) {
         ok(s.enqueue("t", "a", kb::mutation_json({kb::Mutation::Send{"t", mime}}), 1));
       }},
      {"Bytezahlen", false,
       [&](auto& s) {
         ok(s.enqueue("t", "a", R"({"Send":{"client_token":"t","raw_mime":[)" + bytezahlen + "]}}", 1));
       }},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Aufbau a;
    f.einreihen(a.store());
    a.stoer->fehler_bei("apply", 1, Error::network("Verbindung abgebrochen"));

    EXPECT_EQ(spuelen(a), nur(Zaehlung::wartet));
    EXPECT_EQ(spuelen(a), nur(Zaehlung::applied));

    const auto m = a.fake->angewandt();
    ASSERT_EQ(m.size(), 1u);
    const kb::Mutation::Wert erwartet = f.entwurf ? kb::Mutation::Wert{kb::Mutation::SaveDraft{"t", mime}}
                                                  : kb::Mutation::Wert{kb::Mutation::Send{"t", mime}};
    EXPECT_TRUE(m[0].wert == erwartet);
  }
}

// A mail without any MIME text (its job discarded meanwhile, or an empty payload) is given up, never sent empty.
TEST(FlushOutboxTest, MailOhneTextGehtNichtHinaus) {
  Aufbau a;
  ok(a.store().enqueue("t", "a", kb::mutation_json({kb::Mutation::Send{"t", {}}}), 1));

  EXPECT_EQ(spuelen(a), nur(Zaehlung::failed));

  EXPECT_EQ(a.fake->anzahl("apply"), 0u);
  EXPECT_EQ(stand(a.store(), "t").last_error, "Auftrag unlesbar: die Nachricht fehlt");
}

kb::Mutation markierung(const std::string& id, bool an) {
  return kb::Mutation{kb::Mutation::Flag{ids::ItemId(id), an}};
}

bool versucht(korbel_store::Store& s, const std::string& token) {
  return ok(s.verbindung().erste(
                "SELECT versucht FROM outbox WHERE client_token = ?1",
                [](sqlite::Anweisung& st) {
                  sqlite::Zeile z(st);
                  const bool v = z.ganzzahl() != 0;
                  return z.ergebnis(v);
                },
                token))
      .value_or(false);
}

// Changes of one message reach the server in queue order: a change that did not get through holds back the
// later changes of that message (only of that one) until it is through.
TEST(FlushOutboxTest, SpaetereAenderungWartetHinterDerFehlgeschlagenen) {
  Aufbau a;
  ok(a.store().enqueue("stern", "a", kb::mutation_json(markierung("m1", true)), 1));
  ok(a.store().enqueue("lesen", "a", lesen_json("m1"), 2));
  ok(a.store().enqueue("anders", "a", lesen_json("m2"), 3));
  a.stoer->fehler_bei("apply", 1, Error::server(500, "kaputt"));

  EXPECT_EQ(spuelen(a), (FlushReport{.applied = 1, .retry = 1, .held = 1}));
  EXPECT_FALSE(stand(a.store(), "lesen").done_at.has_value());
  EXPECT_EQ(stand(a.store(), "lesen").attempts, 0u);
  EXPECT_EQ(spuelen(a), (FlushReport{.applied = 2}));

  const auto m = a.fake->angewandt();  // the first call failed before reaching the fake
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].wert, (kb::Mutation::Wert{kb::Mutation::MarkRead{ids::ItemId("m2"), true}}));
  EXPECT_EQ(m[1].wert, markierung("m1", true).wert);
  EXPECT_EQ(m[2].wert, (kb::Mutation::Wert{kb::Mutation::MarkRead{ids::ItemId("m1"), true}}));
}

// A later change of the same kind to the same message decides alone: the earlier one is done without a call.
TEST(FlushOutboxTest, SpaetereGleichartigeAenderungErsetztDieFruehere) {
  Aufbau a;
  ok(a.store().enqueue("an", "a", kb::mutation_json(markierung("m1", true)), 1));
  a.stoer->fehler_bei("apply", 1, Error::server(500, "kaputt"));
  EXPECT_EQ(spuelen(a), nur(Zaehlung::retry));
  ok(a.store().enqueue("aus", "a", kb::mutation_json(markierung("m1", false)), 2));

  EXPECT_EQ(spuelen(a), (FlushReport{.applied = 2}));

  EXPECT_EQ(a.fake->angewandt(), std::vector<kb::Mutation>{markierung("m1", false)});
  EXPECT_TRUE(stand(a.store(), "an").done_at.has_value());
  EXPECT_TRUE(stand(a.store(), "aus").done_at.has_value());
}

// A given-up change holds back the changes of its message queued after it, not those queued before.
TEST(FlushOutboxTest, AufgegebeneAenderungHaeltSpaetereZurueck) {
  Aufbau a;
  const auto json = [](kb::Mutation::Wert w) { return kb::mutation_json(kb::Mutation{std::move(w)}); };
  ok(a.store().enqueue("vorher", "a", lesen_json("m1"), 1));
  ok(a.store().enqueue("zug", "a", json(kb::Mutation::Move{ids::ItemId("m1"), ids::FolderId("archiv")}), 2));
  ok(a.store().enqueue("nachher", "a", kb::mutation_json(markierung("m1", true)), 3));
  vorbelasten(a.store(), "zug", 5);

  EXPECT_EQ(spuelen(a), (FlushReport{.applied = 1, .held = 1}));
  EXPECT_EQ(a.fake->angewandt(), std::vector<kb::Mutation>{*kb::mutation_aus_json(lesen_json("m1"))});

  ok(a.store().outbox_verwerfen("zug"));
  EXPECT_EQ(spuelen(a), nur(Zaehlung::applied));
}

// Whether an earlier attempt may have reached the server stays recorded only while no clear answer said it did
// not; a mail the backend cannot decide on waits for the user, who can release it.
TEST(FlushOutboxTest, UngewisserVersuchUndRueckfrage) {
  struct Fall {
    std::string name;
    Error fehler;
    bool bleibt_versucht;
  };
  for (const Fall& f : std::vector<Fall>{{"Antwort verloren", Error::network("abgebrochen"), true},
                                         {"Zeitüberschreitung", Error::timeout(100), true},
                                         {"Server lehnt ab", Error::server(503, "beschäftigt"), false},
                                         {"gedrosselt", Error::rate_limited(1), false}}) {
    SCOPED_TRACE(f.name);
    Aufbau a;
    ok(a.store().enqueue("s", "a", lesen_json("m1"), 1));
    a.stoer->fehler_bei("apply", 1, f.fehler);
    spuelen(a);
    EXPECT_EQ(versucht(a.store(), "s"), f.bleibt_versucht);
  }

  Aufbau a;
  const kb::Mutation senden{kb::Mutation::Send{.client_token = "s", .raw_mime = "Subject: x\r\n\r\ny"}};
  ok(a.store().enqueue("s", "a", kb::mutation_json(senden), 1));
  a.stoer->antwort_verlieren_bei(1, Error::network("abgebrochen"));
  a.fake->apply_einreihen({kb::MutationResult{kb::MutationResult::Applied{}}});
  a.fake->apply_einreihen({kb::MutationResult{kb::MutationResult::Failed{
      .message = std::string(kb::rueckfrage_senden), .retryable = true, .rueckfrage = true}}});
  EXPECT_EQ(spuelen(a), nur(Zaehlung::retry));
  EXPECT_EQ(spuelen(a), nur(Zaehlung::failed));
  // One attempt went out, and one is counted: the question does not count attempts up.
  EXPECT_EQ(stand(a.store(), "s").attempts, 1u);
  EXPECT_EQ(stand(a.store(), "s").last_error, std::string(kb::rueckfrage_senden));
  EXPECT_TRUE(versucht(a.store(), "s"));
  EXPECT_EQ(ok(a.store().outbox_stand()), (korbel_store::OutboxZaehler{1, 1}));

  ok(a.store().outbox_zuruecksetzen("s"));
  EXPECT_FALSE(versucht(a.store(), "s"));
  EXPECT_EQ(spuelen(a), nur(Zaehlung::applied));
  const auto m = a.fake->angewandt();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_FALSE(m[0].frueher_versucht);
  EXPECT_TRUE(m[1].frueher_versucht);
  EXPECT_FALSE(m[2].frueher_versucht);
}

// A mail that waits with the question is looked for by every replay: looking sends nothing and counts nothing, a
// failed look keeps the question, and a copy that turns up late ends it without the user.
TEST(FlushOutboxTest, FrageEndetWennDieKopieAuftaucht) {
  const auto frage = [] {
    return kb::MutationResult{kb::MutationResult::Failed{
        .message = std::string(kb::rueckfrage_senden), .retryable = true, .rueckfrage = true}};
  };
  Aufbau a;
  const kb::Mutation senden{kb::Mutation::Send{.client_token = "s", .raw_mime = "Subject: x\r\n\r\ny"}};
  ok(a.store().enqueue("s", "a", kb::mutation_json(senden), 1));
  a.stoer->antwort_verlieren_bei(1, Error::timeout(60'000));
  a.fake->apply_einreihen({angewandt()});
  a.fake->apply_einreihen({frage()});
  a.fake->apply_einreihen({frage()});
  a.stoer->fehler_bei("apply", 4, Error::network("weg"));
  a.fake->apply_einreihen({abgelehnt("Sendeprobe (FindItem): Der Server ist nicht erreichbar", true)});
  a.fake->apply_einreihen({angewandt()});

  struct Schritt {
    FlushReport bericht;
    bool fragt;
  };
  const std::vector<Schritt> schritte = {
      {nur(Zaehlung::retry), false},  // the answer was lost
      {nur(Zaehlung::failed), true},  // no copy found: the question
      {nur(Zaehlung::failed), true},  // still none
      {nur(Zaehlung::wartet), true},  // the look itself finds no server
      {nur(Zaehlung::retry), true},   // the server cannot search now
  };
  for (std::size_t i = 0; i < schritte.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(spuelen(a), schritte[i].bericht);
    EXPECT_EQ(stand(a.store(), "s").attempts, 1u);
    EXPECT_EQ(stand(a.store(), "s").last_error == std::string(kb::rueckfrage_senden), schritte[i].fragt);
    EXPECT_EQ(ok(a.store().outbox_ungewiss("a")).size(), 1u);
  }
  EXPECT_EQ(spuelen(a), nur(Zaehlung::applied));
  EXPECT_TRUE(stand(a.store(), "s").done_at.has_value());
  EXPECT_TRUE(ok(a.store().outbox_ungewiss("a")).empty());
  // Only the first call could deliver; every later one only looked.
  const auto m = a.fake->angewandt();
  ASSERT_EQ(m.size(), 5u);
  EXPECT_FALSE(m.front().frueher_versucht);
  for (std::size_t i = 1; i < m.size(); ++i) EXPECT_TRUE(m[i].frueher_versucht) << i;
}

// A mail whose copy the server refuses to look for, now and later, does not wait for an answer that never comes: it
// waits for the user's word with the reason and what they can do, counting nothing. A look that fails only for now
// leaves that note; the user's "send again" sends; a copy found meanwhile ends it.
TEST(FlushOutboxTest, EineSucheDieNieGehtWartetAufDenNutzer) {
  const kb::Mutation senden{kb::Mutation::Send{.client_token = "s", .raw_mime = "Subject: x\r\n\r\ny"}};
  const std::string verweigert = "Sendeprobe (FindItem): Zugriff verweigert";
  for (const bool nutzer_sendet : {true, false}) {
    SCOPED_TRACE(nutzer_sendet ? "erneut senden" : "Kopie taucht auf");
    Aufbau a;
    ok(a.store().enqueue("s", "a", kb::mutation_json(senden), 1));
    a.stoer->antwort_verlieren_bei(1, Error::network("abgebrochen"));
    a.fake->apply_einreihen({angewandt()});
    for (int i = 0; i < 3; ++i) a.fake->apply_einreihen({nicht_gesucht(verweigert, false)});
    a.fake->apply_einreihen({nicht_gesucht("Sendeprobe (FindItem): Der Server ist nicht erreichbar", true)});
    a.fake->apply_einreihen({angewandt()});

    EXPECT_EQ(spuelen(a), nur(Zaehlung::retry));
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(spuelen(a), nur(i < 3 ? Zaehlung::failed : Zaehlung::retry));
      const auto z = stand(a.store(), "s");
      EXPECT_EQ(z.attempts, 1u);
      ASSERT_TRUE(z.last_error);
      EXPECT_TRUE(kb::ist_rueckfrage(*z.last_error)) << *z.last_error;
      EXPECT_EQ(*z.last_error,
                std::string(kb::rueckfrage_senden) + "\nDer Server lässt sich nicht fragen, ob sie schon hinausging (" +
                    verweigert +
                    "). Sieh in „Gesendete Elemente“ oder beim Empfänger nach: Ist sie angekommen, verwirf den "
                    "Auftrag, sonst sende sie erneut.");
      EXPECT_EQ(ok(a.store().outbox_stand()), (korbel_store::OutboxZaehler{1, 1}));
      EXPECT_EQ(ok(a.store().outbox_ungewiss("a")).size(), 1u);
    }
    if (nutzer_sendet) {
      ok(a.store().outbox_zuruecksetzen("s"));
      EXPECT_FALSE(versucht(a.store(), "s"));
    }
    EXPECT_EQ(spuelen(a), nur(Zaehlung::applied));
    EXPECT_TRUE(stand(a.store(), "s").done_at.has_value());
    const auto m = a.fake->angewandt();
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m.back().frueher_versucht, !nutzer_sendet);
  }
}

// A look that fails for a reason that may clear (a lapsed sign-in, an answer that could not be read, a server
// error) only shows its text: the mail is looked for again and never waits for the user's word on it, since its sent
// copy may simply not be in view yet. A refusal answered by the server is final.
TEST(FlushOutboxTest, NurEineBeantworteteAblehnungDerSucheIstEndgueltig) {
  struct Fall {
    const char* name;
    Error fehler;
    bool fragt;
  };
  for (const auto& f :
       {Fall{"Anmeldung abgelaufen", Error::auth("abgelaufen"), false},
        Fall{"unlesbare Antwort", Error::protocol("kein XML"), false}, Fall{"sonstiges", Error::other("weg"), false},
        Fall{"Server 503", Error::server(503, "Wartung"), false},
        Fall{"Zugriff verweigert", Error::server(403, "verweigert"), true},
        Fall{"nicht unterstützt", Error::unsupported("Suche"), true}}) {
    SCOPED_TRACE(f.name);
    Aufbau a;
    const kb::Mutation senden{kb::Mutation::Send{.client_token = "s", .raw_mime = "Subject: x\r\n\r\ny"}};
    ok(a.store().enqueue("s", "a", kb::mutation_json(senden), 1));
    a.stoer->antwort_verlieren_bei(1, Error::network("abgebrochen"));
    a.fake->apply_einreihen({angewandt()});
    spuelen(a);
    a.stoer->fehler_bei("apply", 2, f.fehler);
    EXPECT_EQ(spuelen(a), nur(f.fragt                     ? Zaehlung::failed
                              : f.fehler.nicht_erreicht() ? Zaehlung::wartet
                                                          : Zaehlung::retry));
    const auto z = stand(a.store(), "s");
    EXPECT_EQ(z.attempts, 1u);
    ASSERT_TRUE(z.last_error);
    EXPECT_EQ(kb::ist_rueckfrage(*z.last_error), f.fragt) << *z.last_error;
    EXPECT_NE(z.last_error->find(f.fehler.text()), std::string::npos) << *z.last_error;
  }
}

// A gateway that answered 502 or 503 for the server after a mail's request left may have passed it on: the next
// try has the backend look for it first and deliver it only when no copy turns up, and no attempt is spent while the
// gateway keeps answering so. One that gave up waiting (504) leaves the server perhaps still sending: that counts as
// an answer lost. An answer before the request left, or a server asking to wait, leaves nothing to look for; an
// answer lost before still counts as that (the backend then asks the user rather than sending).
TEST(FlushOutboxTest, ZustellungDieEinGatewayBeantworteteWirdZuerstGesucht) {
  struct Stoerung {
    bool hinaus;  // the request reached the backend before the answer failed
    Error fehler;
  };
  struct Fall {
    const char* name;
    std::vector<Stoerung> stoerungen;
    bool vermittelt;
    bool versucht;
    std::uint32_t versuche;
  };
  const std::vector<Fall> faelle{
      {"Gateway 502 nach dem Absenden", {{true, Error::server(502, "Bad Gateway")}}, true, false, 0},
      {"Gateway antwortet weiter so",
       {{true, Error::server(503, "weg")}, {true, Error::server(502, "weg")}, {true, Error::server(503, "weg")}},
       true,
       false,
       0},
      {"Gateway gibt das Warten auf", {{true, Error::server(504, "Gateway Timeout")}}, false, true, 1},
      {"Server scheitert nach dem Absenden", {{true, Error::server(500, "Internal Server Error")}}, false, true, 1},
      {"Gateway vor dem Absenden", {{false, Error::server(502, "Bad Gateway")}}, false, false, 0},
      {"gedrosselt nach dem Absenden", {{true, Error::rate_limited(1)}}, false, false, 0},
      {"Antwort verloren, dann Gateway",
       {{true, Error::network("abgebrochen")}, {true, Error::server(502, "Bad Gateway")}},
       false,
       true,
       1},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Aufbau a;
    const kb::Mutation senden{kb::Mutation::Send{.client_token = "s", .raw_mime = "Subject: x\r\n\r\ny"}};
    ok(a.store().enqueue("s", "a", kb::mutation_json(senden), 1));
    for (std::size_t i = 0; i < f.stoerungen.size(); ++i) {
      const Stoerung& st = f.stoerungen[i];
      const int n = static_cast<int>(i) + 1;
      if (st.hinaus) {
        a.stoer->antwort_verlieren_bei(n, st.fehler);
      } else {
        a.stoer->fehler_bei("apply", n, st.fehler);
      }
      const bool offen = st.fehler.ausgang_ungewiss() || (st.hinaus && korbel_core::error::antwort_verloren(st.fehler));
      EXPECT_EQ(spuelen(a).wartet, offen ? 0u : 1u) << i;
    }
    // Its outcome is open: the follow-up looks for it, as for an answer lost.
    EXPECT_EQ(ok(a.store().outbox_ungewiss("a")).size(), f.vermittelt || f.versucht ? 1u : 0u);
    EXPECT_EQ(spuelen(a), nur(Zaehlung::applied));
    EXPECT_EQ(stand(a.store(), "s").attempts, f.versuche);
    const auto m = a.fake->angewandt();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back().frueher_vermittelt, f.vermittelt);
    EXPECT_EQ(m.back().frueher_versucht, f.versucht);
  }
}

// A gateway that gave up waiting (504) after a change left, or a server that failed on it (500), leaves open whether
// the server carried it out: the row keeps its mark, so that the next try counts "not there" as done. One that
// answered for a server it could not reach (502, 503) judged nothing. A gateway's answer waits without spending an
// attempt; the server's own failure is an answer and spends one.
TEST(FlushOutboxTest, EineAenderungHinterEinemAufgebendenGatewayGiltAlsVielleichtGetan) {
  struct Fall {
    std::uint16_t status;
    bool ungewiss;
    bool wartet;
  };
  for (const auto& f :
       {Fall{504, true, true}, Fall{502, false, true}, Fall{503, false, true}, Fall{500, true, false}}) {
    SCOPED_TRACE(f.status);
    Aufbau a;
    ok(a.store().enqueue("t", "a", lesen_json("m1"), 1));
    a.stoer->fehler_bei("apply", 1, Error::server(f.status, "weg"));
    EXPECT_EQ(spuelen(a).wartet, f.wartet ? 1u : 0u);
    EXPECT_EQ(ok(a.store().outbox_ungewiss("a")).size(), f.ungewiss ? 1u : 0u);
    EXPECT_EQ(stand(a.store(), "t").attempts, f.wartet ? 0u : 1u);
  }
}

// A plain retry of a row given up for other reasons keeps the uncertain attempt: the backend still looks first.
TEST(FlushOutboxTest, ErneutVersuchenBehaeltDenUngewissenVersuch) {
  Aufbau a;
  ok(a.store().enqueue("s", "a", lesen_json("m1"), 1));
  a.stoer->fehler_bei("apply", 1, Error::network("abgebrochen"));
  spuelen(a);
  vorbelasten(a.store(), "s", 5);
  ok(a.store().outbox_zuruecksetzen("s"));
  EXPECT_TRUE(versucht(a.store(), "s"));
  EXPECT_EQ(stand(a.store(), "s").attempts, 0u);
}

// A server that cannot be reached, or asks to wait, judges nothing: however many passes meet it (an outage of a
// minute or of hours, replayed after each local change or with the program started anew over the same store), no
// change spends an attempt or is given up, and a server that asks to wait ends the pass at the first row instead of
// being asked for each row behind it. Once the server is back every change reaches it exactly once, in queue order.
TEST(FlushOutboxTest, AbwesenderServerVerbrauchtKeineVersuche) {
  const std::vector<kb::Mutation> auftraege{
      kb::Mutation{kb::Mutation::Move{ids::ItemId("m1"), ids::FolderId("archiv")}},
      kb::Mutation{kb::Mutation::MarkRead{ids::ItemId("m2"), false}},
      markierung("m2", true),
      kb::Mutation{kb::Mutation::Delete{ids::ItemId("m3")}},
  };
  struct Fall {
    std::string name;
    std::vector<Error> ausfaelle;  // one per pass while the server is away
  };
  std::vector<Error> stunde;
  for (int i = 0; i < 60; ++i) stunde.push_back(i % 3 == 0 ? Error::timeout(30'000) : Error::network("abgelehnt"));
  for (const Fall& f : {
           Fall{"abgelehnte Verbindungen", std::vector<Error>(12, Error::network("Verbindung abgelehnt"))},
           Fall{"gedrosselt", {Error::rate_limited(30), Error::rate_limited(120), Error::server(503, "Wartung")}},
           Fall{"eine Stunde mit Zeitüberschreitungen", stunde},
       }) {
    SCOPED_TRACE(f.name);
    Aufbau a;
    for (std::size_t i = 0; i < auftraege.size(); ++i) {
      ok(a.store().enqueue("t" + std::to_string(i), "a", kb::mutation_json(auftraege[i]),
                           static_cast<std::int64_t>(i + 1)));
    }
    vorbelasten(a.store(), "t0", 4);  // one answered refusal short of being given up
    std::uint64_t laengste_pause = 0;
    for (std::size_t n = 0; n < f.ausfaelle.size(); ++n) {
      a.stoer->abwesend = f.ausfaelle[n];
      const FlushReport r = spuelen(a);
      // A server that asks to wait ends the pass at once; one that gives no answer is asked row by row (the flag
      // of m2 waits behind its read mark).
      const bool bittet =
          !f.ausfaelle[n].ist<korbel_core::error::Network>() && !f.ausfaelle[n].ist<korbel_core::error::Timeout>();
      EXPECT_EQ(r, (FlushReport{.held = bittet ? 0u : 1u,
                                .wartet = bittet ? auftraege.size() : auftraege.size() - 1,
                                .pause_s = r.pause_s}))
          << n;
      if (const auto* g = f.ausfaelle[n].als<korbel_core::error::RateLimited>()) {
        EXPECT_EQ(r.pause_s, g->retry_after_secs);
      }
      laengste_pause = std::max(laengste_pause, r.pause_s);
    }
    EXPECT_EQ(laengste_pause, f.name == "gedrosselt" ? 120u : 0u);
    EXPECT_TRUE(a.fake->angewandt().empty());
    EXPECT_EQ(stand(a.store(), "t0").attempts, 4u);
    // A server that asks every request to wait is asked one row a pass, each in turn: the move's last answer is
    // then the first pass's.
    EXPECT_EQ(stand(a.store(), "t0").last_error,
              (f.name == "gedrosselt" ? f.ausfaelle.front() : f.ausfaelle.back()).text());
    for (std::size_t i = 1; i < auftraege.size(); ++i)
      EXPECT_EQ(stand(a.store(), "t" + std::to_string(i)).attempts, 0u);
    EXPECT_EQ(ok(a.store().outbox_stand()).aufgegeben, 0u);

    a.stoer->abwesend.reset();
    EXPECT_EQ(spuelen(a), (FlushReport{.applied = auftraege.size()}));
    EXPECT_EQ(spuelen(a), FlushReport{});
    const auto angewandt = a.fake->angewandt();
    ASSERT_EQ(angewandt.size(), auftraege.size());
    for (std::size_t i = 0; i < auftraege.size(); ++i) EXPECT_EQ(angewandt[i].wert, auftraege[i].wert) << i;
  }
}

// A mark the server refused for good does not stay on show as carried out: the message is taken as the server has
// it once the mark is given up, and not before.
TEST(FlushOutboxTest, AufgegebeneMarkierungZeigtWiederDenStandDesServers) {
  Aufbau a;
  model::Message m;
  m.id = ids::ItemId("m1");
  m.account = ids::AccountId("a");
  m.folder = ids::FolderId("INBOX");
  m.subject = "Angebot";
  m.from = model::Address{.name = std::nullopt, .email = "absender@example.org"};
  m.received_at = 1000;
  m.body_text = "Text";
  m.is_read = true;
  a.fake->item_setzen(m);  // the server has it read
  m.is_read = false;       // here it shows the mark the user set
  ok(a.store().upsert_message(m));
  ok(a.store().enqueue("tok", "a", kb::mutation_json(kb::Mutation{kb::Mutation::MarkRead{m.id, false}}), 1));
  vorbelasten(a.store(), "tok", 3);
  const auto gelesen = [&] { return ok(a.store().message_row("a", "m1"))->is_read; };

  a.fake->apply_einreihen({abgelehnt("Der Server meldet einen Fehler (400): ungültig", false)});
  EXPECT_EQ(spuelen(a), nur(Zaehlung::failed));
  EXPECT_FALSE(gelesen());
  EXPECT_EQ(a.fake->anzahl("fetch"), 0u);

  a.fake->apply_einreihen({abgelehnt("Der Server meldet einen Fehler (400): ungültig", false)});
  EXPECT_EQ(spuelen(a), nur(Zaehlung::failed));
  EXPECT_EQ(stand(a.store(), "tok").attempts, 5u);
  EXPECT_TRUE(gelesen());
  EXPECT_EQ(spuelen(a), FlushReport{});
  EXPECT_EQ(a.fake->anzahl("fetch"), 1u);
}

// A server that takes a change's request and never answers it (the answer stalls every time) may have carried it out:
// the change is not sent blindly for ever. Each such silence counts as an attempt, across passes; after the fifth the
// change waits for the user's word like one the server refused, and stays kept. A request that never reached the
// server (no connection, or a time-out before it) still counts nothing.
TEST(FlushOutboxTest, ImmerVerstummenderServerUeberlaesstDieAenderungDemNutzer) {
  const Error verstummt = korbel_core::error::Network{.text = "Der Server antwortet nicht.", .stillstand = true};
  struct Fall {
    const char* name;
    Error fehler;
    std::uint32_t versuche;  // after eight passes
  };
  for (const Fall& f : {Fall{"verstummt", verstummt, korbel_store::versuche_grenze},
                        Fall{"keine Verbindung", Error::network("Keine Verbindung."), 0},
                        Fall{"Zeit abgelaufen", Error::timeout(30'000), 0}}) {
    SCOPED_TRACE(f.name);
    Aufbau a;
    ok(a.store().enqueue("tok", "a", lesen_json("m1"), 1));
    a.stoer->abwesend = f.fehler;
    for (int i = 0; i < 8; ++i) spuelen(a);
    EXPECT_EQ(stand(a.store(), "tok").attempts, f.versuche);
    EXPECT_EQ(stand(a.store(), "tok").last_error,
              f.versuche > 0 ? fmt::format("{} ({})", verstummt_text, f.fehler.text()) : f.fehler.text());
    EXPECT_EQ(ok(a.store().outbox_stand()).aufgegeben, f.versuche >= korbel_store::versuche_grenze ? 1u : 0u);
    EXPECT_EQ(ok(a.store().outbox_stand()).offen, 1u);  // kept
  }
}

// One change the server keeps asking to wait for (a 429, ErrorServerBusy in its own answer, a gateway's 502 or 503
// for that one request) while it carries out the others: the pass that meets it still ends there, but the next
// pass tries the others first, so they go; the changes of its item keep their order behind it. It spends no attempt
// while it waits, and after `zurueckstell_grenze` passes that found the server answering other requests it is given
// up with the server's words, for the user to try again or discard. Nothing reaches the server twice.
TEST(FlushOutboxTest, EinImmerZurueckgestellterAuftragHaeltDieAnderenNichtAuf) {
  const std::string mime = "Subject: Bericht\r\n\r\nAnbei.\r\n";
  struct Art {
    const char* name;
    kb::Mutation aenderung;  // on message "x", or a delivery
  };
  const std::vector<Art> arten{
      {"senden", kb::Mutation{kb::Mutation::Send{.client_token = "fest", .raw_mime = mime}}},
      {"Entwurf", kb::Mutation{kb::Mutation::SaveDraft{.client_token = "fest", .raw_mime = mime}}},
      {"verschieben", kb::Mutation{kb::Mutation::Move{ids::ItemId("x"), ids::FolderId("ablage")}}},
      {"archivieren", kb::Mutation{kb::Mutation::Move{ids::ItemId("x"), ids::FolderId("archiv")}}},
      {"löschen", kb::Mutation{kb::Mutation::Delete{ids::ItemId("x")}}},
      {"gelesen", kb::Mutation{kb::Mutation::MarkRead{ids::ItemId("x"), true}}},
      {"ungelesen", kb::Mutation{kb::Mutation::MarkRead{ids::ItemId("x"), false}}},
      {"markieren", markierung("x", true)},
      {"Kategorie", kb::Mutation{kb::Mutation::SetCategories{ids::ItemId("x"), {"Projekt"}}}},
  };
  const std::vector<std::pair<const char*, Error>> fehler{
      {"429", Error::rate_limited(7)},
      {"ErrorServerBusy", Error::rate_limited(0)},
      {"502 eines Gateways", Error::server(502, "<html><body>Bad Gateway</body></html>")},
      {"503 eines Gateways", Error::server(503, "<html><body>Service Unavailable</body></html>")},
  };
  // Behind it: a change of another message, a mail, and a later change of its own message (when it has one).
  const kb::Mutation andere{kb::Mutation::MarkRead{ids::ItemId("m2"), true}};
  const kb::Mutation mail{kb::Mutation::Send{.client_token = "mail", .raw_mime = mime}};
  const kb::Mutation danach{kb::Mutation::MarkAnswered{ids::ItemId("x"), model::Antwort::geantwortet}};
  const auto ist_fest = [&](const kb::Mutation& m) {
    if (m.wert == danach.wert) return false;
    if (const auto* s = std::get_if<kb::Mutation::Send>(&m.wert)) return s->client_token == "fest";
    if (const auto* d = std::get_if<kb::Mutation::SaveDraft>(&m.wert)) return d->client_token == "fest";
    return std::visit(
        [](const auto& v) {
          if constexpr (requires { v.id; }) {
            return v.id.text() == "x";
          } else {
            return false;
          }
        },
        m.wert);
  };
  const auto werte = [](Aufbau& a) {
    std::vector<kb::Mutation::Wert> r;
    for (const kb::Mutation& m : a.fake->angewandt()) r.push_back(m.wert);
    return r;
  };
  for (const Art& art : arten) {
    for (const auto& [fehlername, f] : fehler) {
      SCOPED_TRACE(fmt::format("{} × {}", art.name, fehlername));
      const bool mit_gegenstand = !std::holds_alternative<kb::Mutation::Send>(art.aenderung.wert) &&
                                  !std::holds_alternative<kb::Mutation::SaveDraft>(art.aenderung.wert);
      Aufbau a;
      ok(a.store().enqueue("fest", "a", kb::mutation_json(art.aenderung), 1));
      ok(a.store().enqueue("andere", "a", kb::mutation_json(andere), 2));
      ok(a.store().enqueue("mail", "a", kb::mutation_json(mail), 3));
      if (mit_gegenstand) ok(a.store().enqueue("danach", "a", kb::mutation_json(danach), 4));
      const std::size_t zeilen = mit_gegenstand ? 4 : 3;
      a.stoer->ablehnen = [&](const kb::Mutation& m) -> std::optional<Error> {
        if (ist_fest(m)) return f;
        return std::nullopt;
      };

      // The first pass meets it at once and ends: the server asked to wait.
      FlushReport r = spuelen(a);
      EXPECT_EQ(r.wartet, zeilen);
      EXPECT_EQ(a.stoer->applies, 1);
      ASSERT_TRUE(a.engine.wartet_auf_server());
      if (const auto* g = f.als<korbel_core::error::RateLimited>()) {
        EXPECT_EQ(*a.engine.wartet_auf_server(), g->retry_after_secs);
      }

      // The next one carries out the others, then asks for it again; its later change waits behind it.
      r = spuelen(a);
      EXPECT_EQ(r.applied, 2u);
      EXPECT_EQ(r.wartet, mit_gegenstand ? 2u : 1u);
      EXPECT_EQ(werte(a), (std::vector<kb::Mutation::Wert>{andere.wert, mail.wert}));
      EXPECT_EQ(stand(a.store(), "fest").attempts, 0u);
      EXPECT_EQ(stand(a.store(), "fest").last_error, f.text());

      // Passes that find the server answering other requests meanwhile (a synchronisation lists the folders) count,
      // up to the bound.
      for (std::uint32_t n = 2; n < zurueckstell_grenze; ++n) {
        a.engine.server_antwortete();
        r = spuelen(a);
        EXPECT_EQ(r.wartet, mit_gegenstand ? 2u : 1u) << n;
        EXPECT_EQ(ok(a.store().outbox_stand()).aufgegeben, 0u) << n;
      }
      EXPECT_EQ(stand(a.store(), "fest").attempts, 0u);
      a.engine.server_antwortete();
      r = spuelen(a);
      EXPECT_EQ(r.failed, 1u);
      EXPECT_EQ(r.wartet, mit_gegenstand ? 1u : 0u);
      EXPECT_EQ(stand(a.store(), "fest").attempts, korbel_store::versuche_grenze);
      EXPECT_EQ(stand(a.store(), "fest").last_error, fmt::format("{}\n{}", zurueckgestellt_text, f.text()));
      EXPECT_EQ(ok(a.store().outbox_stand()).aufgegeben, 1u);
      EXPECT_EQ(a.stoer->applies, static_cast<int>(zurueckstell_grenze) + 3);
      // Given up, it holds back its item's later change, and nothing tries it on its own.
      EXPECT_EQ(spuelen(a).held, mit_gegenstand ? 1u : 0u);
      EXPECT_EQ(a.fake->angewandt().size(), 2u);

      // "Erneut versuchen" once the server takes it: it goes once, then its item's later change.
      a.stoer->ablehnen = nullptr;
      ok(a.store().outbox_zuruecksetzen("fest"));
      r = spuelen(a);
      EXPECT_EQ(r.applied, mit_gegenstand ? 2u : 1u);
      const auto m = werte(a);
      ASSERT_EQ(m.size(), mit_gegenstand ? 4u : 3u);
      EXPECT_EQ(m[2], art.aenderung.wert);
      if (mit_gegenstand) {
        EXPECT_EQ(m[3], danach.wert);
      }
      EXPECT_EQ(ok(a.store().outbox_stand()).offen, 0u);
    }
  }
}

// A server that asks every request to wait is busy or away, not refusing one change: however many passes meet it,
// each sends one request and ends, and nothing is given up. A change it keeps putting off while it answers a
// synchronisation counts from then on; "Verwerfen" removes it and lets its item's later change go.
TEST(FlushOutboxTest, EinServerDerAllesZurueckstelltGibtNichtsAuf) {
  Aufbau a;
  ok(a.store().enqueue(
      "t0", "a", kb::mutation_json(kb::Mutation{kb::Mutation::Move{ids::ItemId("x"), ids::FolderId("archiv")}}), 1));
  ok(a.store().enqueue("t1", "a", kb::mutation_json(markierung("x", true)), 2));
  ok(a.store().enqueue("t2", "a", lesen_json("m2"), 3));
  a.stoer->ablehnen = [](const kb::Mutation&) -> std::optional<Error> { return Error::rate_limited(30); };
  for (int n = 0; n < 30; ++n) {
    const FlushReport r = spuelen(a);
    EXPECT_EQ(r.wartet, 3u) << n;
    EXPECT_EQ(r.pause_s, 30u) << n;
  }
  EXPECT_EQ(a.stoer->applies, 30);
  EXPECT_EQ(ok(a.store().outbox_stand()).aufgegeben, 0u);
  for (const char* t : {"t0", "t1", "t2"}) EXPECT_EQ(stand(a.store(), t).attempts, 0u) << t;

  // Now it answers everything else (the read mark goes, a synchronisation lists the folders), and only the move
  // is put off: it is given up after the bound, and its flag waits behind it.
  a.stoer->ablehnen = [](const kb::Mutation& m) -> std::optional<Error> {
    if (std::holds_alternative<kb::Mutation::Move>(m.wert)) return Error::rate_limited(30);
    return std::nullopt;
  };
  for (std::uint32_t n = 0; n < zurueckstell_grenze; ++n) {
    a.engine.server_antwortete();
    spuelen(a);
  }
  EXPECT_EQ(stand(a.store(), "t0").attempts, korbel_store::versuche_grenze);
  ASSERT_EQ(a.fake->angewandt().size(), 1u);
  EXPECT_EQ(a.fake->angewandt()[0].wert, kb::mutation_aus_json(lesen_json("m2"))->wert);
  ok(a.store().outbox_verwerfen("t0"));
  EXPECT_EQ(spuelen(a), nur(Zaehlung::applied));
  EXPECT_EQ(a.fake->angewandt().back().wert, markierung("x", true).wert);
}

// A server that answered once and then asks every request to wait (maintenance, throttling of the whole mailbox)
// gives nothing up however many passes meet it: only passes after it answered something else count.
TEST(FlushOutboxTest, EinEinmalAntwortenderServerDerDannAllesZurueckstelltGibtNichtsAuf) {
  Aufbau a;
  ok(a.store().enqueue(
      "t0", "a", kb::mutation_json(kb::Mutation{kb::Mutation::Move{ids::ItemId("x"), ids::FolderId("archiv")}}), 1));
  ok(a.store().enqueue("t1", "a", lesen_json("m2"), 2));
  a.stoer->ablehnen = [](const kb::Mutation& m) -> std::optional<Error> {
    if (std::holds_alternative<kb::Mutation::Move>(m.wert)) return Error::server(503, "Wartung");
    return std::nullopt;
  };
  spuelen(a);  // meets the move and ends
  spuelen(a);  // the read mark goes, the move waits again
  ASSERT_EQ(a.fake->angewandt().size(), 1u);
  a.stoer->ablehnen = [](const kb::Mutation&) -> std::optional<Error> { return Error::server(503, "Wartung"); };
  for (std::uint32_t n = 0; n < 3 * zurueckstell_grenze; ++n) EXPECT_EQ(spuelen(a).wartet, 1u) << n;
  EXPECT_EQ(ok(a.store().outbox_stand()).aufgegeben, 0u);
  EXPECT_EQ(stand(a.store(), "t0").attempts, 0u);
}

// A mail or draft whose first look for an earlier copy meets no server (refused connection, a time-out, a request to
// wait) waits for it like any change the server did not take: the pass reports it waiting, so that the replay comes
// back as soon as the server answers, and nothing is counted. A look the server refused stays a failed look.
TEST(FlushOutboxTest, EineSucheOhneServerWartetAufIhn) {
  struct Fall {
    const char* name;
    std::optional<Error> ursache;
    bool wartet;
    std::uint64_t pause_s;
  };
  for (const bool entwurf : {false, true}) {
    for (const Fall& f :
         {Fall{"keine Verbindung", Error::network("Verbindung abgelehnt"), true, 0},
          Fall{"Zeit abgelaufen", Error::timeout(30'000), true, 0},
          Fall{"gedrosselt", Error::rate_limited(45), true, 45}, Fall{"Gateway", Error::server(503, "weg"), true, 0},
          Fall{"abgelehnt", Error::server(400, "ungültig"), false, 0}, Fall{"ohne Ursache", std::nullopt, false, 0}}) {
      SCOPED_TRACE(fmt::format("{} {}", entwurf ? "Entwurf" : "Mail", f.name));
      Aufbau a;
      const std::string mime = "Subject: x\r\n\r\ny";
      const kb::Mutation m = entwurf ? kb::Mutation{kb::Mutation::SaveDraft{.client_token = "s", .raw_mime = mime}}
                                     : kb::Mutation{kb::Mutation::Send{.client_token = "s", .raw_mime = mime}};
      ok(a.store().enqueue("s", "a", kb::mutation_json(m), 1));
      const std::string text = f.ursache ? f.ursache->text() : "Sendeprobe (FindItem): ?";
      a.fake->apply_einreihen({kb::MutationResult{
          kb::MutationResult::Failed{.message = text, .retryable = true, .nur_gesucht = true, .ursache = f.ursache}}});
      const FlushReport r = spuelen(a);
      EXPECT_EQ(r.wartet, f.wartet ? 1u : 0u);
      EXPECT_EQ(r.retry, f.wartet ? 0u : 1u);
      EXPECT_EQ(r.pause_s, f.pause_s);
      EXPECT_EQ(a.engine.wartet_auf_server(), f.wartet ? std::optional<std::uint64_t>(f.pause_s) : std::nullopt);
      EXPECT_EQ(stand(a.store(), "s").attempts, 0u);
      EXPECT_EQ(stand(a.store(), "s").last_error, text);
      EXPECT_EQ(spuelen(a), nur(Zaehlung::applied));
    }
  }
}

}  // namespace
}  // namespace korbel_sync
