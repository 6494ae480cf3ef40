// The outbox's writes through the real HTTP transports of both protocols against their fake servers, as one table:
// the kinds of change a user makes (send, draft, move, archive, delete, read, unread, flag, category) × a server that
// keeps asking one of them to wait (429 every time, ErrorServerBusy in its own answer, a gateway's 502 or 503 for that
// one request) while it carries out the others, and × a server that is away and comes back. (Here, beside the Graph
// tests, because this test binary links both backends.)
//
// Every cell checks: the other changes, a mail among them, reach the server once, in the second pass; the refused one
// spends no attempt while it waits, is asked for once a pass, and after the bound waits for the user, named with the
// server's reason; "Erneut versuchen" then carries it out once. A server that is away leaves every change waiting
// for it, each pass saying so (which brings the replay back on its own), and once it answers each goes once.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/lauf_testhilfe.hpp"
#include "app/sicht/leser.hpp"
#include "ews/backend.hpp"
#include "ews/transport.hpp"
#include "graph/testhilfe.hpp"
#include "sync/outbox.hpp"
#include "testing/durchreiche.hpp"
#include "testing/fake_ews.hpp"

namespace korbel_graph {
namespace {

using korbel_app::api::Api;
namespace kb = korbel_core::backend;

constexpr std::int64_t jetzt = 1'700'000'000'000;
constexpr int immer = 1'000'000;

enum class Art { senden, entwurf, verschieben, archivieren, loeschen, gelesen, ungelesen, markieren, kategorie };

struct Zeile {
  const char* name;
  Art art;
};
const std::vector<Zeile> zeilen{
    {"senden", Art::senden},           {"Entwurf", Art::entwurf},     {"verschieben", Art::verschieben},
    {"archivieren", Art::archivieren}, {"löschen", Art::loeschen},    {"gelesen", Art::gelesen},
    {"ungelesen", Art::ungelesen},     {"markieren", Art::markieren}, {"Kategorie", Art::kategorie},
};

bool ist_zustellung(Art a) { return a == Art::senden || a == Art::entwurf; }

// How the server refuses the one change.
enum class Weigerung { zu_viele, beschaeftigt, gateway_502, gateway_503 };

struct Spalte {
  const char* name;
  Weigerung weigerung;
};
const std::vector<Spalte> spalten{{"429", Weigerung::zu_viele},
                                  {"ErrorServerBusy", Weigerung::beschaeftigt},
                                  {"502 eines Gateways", Weigerung::gateway_502},
                                  {"503 eines Gateways", Weigerung::gateway_503}};

constexpr std::string_view gateway_seite =
    "<html><head><title>Bad Gateway</title></head><body><h1>Gateway</h1>"
    "<p>The server is temporarily unavailable.</p></body></html>";

// A message as the server has it: where it lies (a well-known folder's name) and its marks.
struct Befund {
  std::string ordner;
  bool gelesen = false;
  bool markiert = false;
  std::vector<std::string> kategorien;
};

// One side of the table: a mailbox at a fake server behind a relay, and a core over the real transport.
class Seite {
 public:
  virtual ~Seite() = default;
  // Files a message into the inbox; its id at the server.
  virtual std::string ablegen(const std::string& betreff, bool gelesen) = 0;
  // The id of the folder an `art` moves to.
  virtual std::string ziel(Art art) = 0;
  // From now on every request that carries the change `art` of message `id` (or the delivery `art`) is refused.
  virtual void verweigern(Art art, const std::string& id, Weigerung w) = 0;
  virtual void heilen() = 0;
  // Requests that carried the change so far.
  virtual std::size_t anfragen(Art art, const std::string& id) = 0;
  virtual std::optional<Befund> befund(const std::string& betreff) = 0;
  virtual std::vector<std::string> gesendet() = 0;
  virtual std::vector<std::string> entwuerfe() = 0;
  virtual korbel_testing::Durchreiche& relais() = 0;
  // Whether the cell runs: a refusal this side's server cannot answer has none.
  virtual bool kann(Weigerung) const { return true; }

  korbel_app::api::testhilfe::Verzeichnis dir;
  std::string ich = "nutzer@example.org";
  std::optional<Api> api;

  void starten(std::unique_ptr<kb::Backend> backend) {
    auto a = Api::mit_backend(dir.pfad(), std::move(backend), ich, ich);
    ASSERT_TRUE(a) << a.error().text();
    api.emplace(std::move(*a));
  }
  korbel_store::Store& store() { return api->store(); }
};

class EwsSeite final : public Seite {
 public:
  EwsSeite() {
    uebergang_ = korbel_ews::transport::HttpUebergang::neu(
        durch_.umleiten(server_.url()), server_.optionen().benutzer, server_.optionen().passwort,
        korbel_ews::transport::Optionen{.client = nullptr, .frist = std::chrono::milliseconds(20'000), .stopp = {}});
    ich = server_.optionen().adresse;
    archiv_ = server_.ordner_anlegen(server_.ordner_id("msgfolderroot"), "Archiv");
    starten(std::make_unique<kb::Geteilt>(korbel_ews::backend::EwsBackend::neu(uebergang_, ich)));
  }
  ~EwsSeite() override {
    for (const auto& v : server_.verstoesse()) ADD_FAILURE() << "Anfrage verstoesst: " << v;
  }
  std::string ablegen(const std::string& betreff, bool gelesen) override {
    korbel_testing::FakeNachricht n;
    n.betreff = betreff;
    n.von = {"Absender", "absender@example.org"};
    n.an = {{"Nutzer", ich}};
    n.text = "Hallo.";
    n.empfangen = jetzt - 3'600'000;
    n.gelesen = gelesen;
    return server_.nachricht_ablegen(server_.ordner_id("inbox"), std::move(n));
  }
  std::string ziel(Art art) override {
    if (art == Art::archivieren) return archiv_;
    return server_.ordner_id("junkemail");
  }
  void verweigern(Art art, const std::string& id, Weigerung w) override {
    korbel_testing::Stoerung s;
    switch (w) {
      case Weigerung::zu_viele:
        s = korbel_testing::Stoerung::http_antwort(429, "Too Many Requests", "text/plain");
        break;
      case Weigerung::beschaeftigt: s = korbel_testing::Stoerung::beschaeftigt(0); break;
      case Weigerung::gateway_502: s = korbel_testing::Stoerung::http_antwort(502, std::string(gateway_seite)); break;
      case Weigerung::gateway_503: s = korbel_testing::Stoerung::http_antwort(503, std::string(gateway_seite)); break;
    }
    const auto [operation, enthaelt] = traeger(art, id);
    server_.einspeisen_bei(operation, enthaelt, s, immer);
  }
  void heilen() override { server_.einspeisungen_aufheben(); }
  std::size_t anfragen(Art art, const std::string& id) override {
    const auto [operation, enthaelt] = traeger(art, id);
    std::size_t n = 0;
    for (const auto& a : server_.anfragen(operation)) n += a.rumpf.find(enthaelt) != std::string::npos;
    return n;
  }
  std::optional<Befund> befund(const std::string& betreff) override {
    for (const auto& o : server_.alle_ordner()) {
      for (const auto& n : server_.nachrichten(o.id)) {
        if (n.betreff != betreff) continue;
        const auto flagge = n.erweitert.find(korbel_testing::schluessel_flagge);
        return Befund{.ordner = o.id == archiv_ ? "archive" : o.rolle,
                      .gelesen = n.gelesen,
                      .markiert = flagge != n.erweitert.end() && flagge->second.wert == "2",
                      .kategorien = n.kategorien};
      }
    }
    return std::nullopt;
  }
  std::vector<std::string> gesendet() override {
    std::vector<std::string> r;
    for (const auto& n : server_.gesendet()) r.push_back(n.betreff);
    return r;
  }
  std::vector<std::string> entwuerfe() override {
    std::vector<std::string> r;
    for (const auto& n : server_.nachrichten(server_.ordner_id("drafts"))) r.push_back(n.betreff);
    return r;
  }
  korbel_testing::Durchreiche& relais() override { return durch_; }

 private:
  // The operation that carries a change and what its body names of it.
  static std::pair<std::string, std::string> traeger(Art art, const std::string& id) {
    switch (art) {
      case Art::senden: return {"CreateItem", "SendAndSaveCopy"};
      case Art::entwurf: return {"CreateItem", "SaveOnly"};
      // Deleting moves into "Gelöschte Elemente".
      case Art::verschieben:
      case Art::archivieren:
      case Art::loeschen: return {"MoveItem", "Id=\"" + id + "\""};
      default: return {"UpdateItem", "Id=\"" + id + "\""};
    }
  }

  korbel_testing::FakeEws server_;
  korbel_testing::Durchreiche durch_{{.ziel_port = static_cast<std::uint16_t>(server_.port())}};
  std::shared_ptr<korbel_ews::transport::HttpUebergang> uebergang_;
  std::string archiv_;
};

class GraphSeite final : public Seite {
 public:
  GraphSeite() {
    const std::string basis = durch_.umleiten(server_.basis_url());
    server_.verweis_ursprung(basis.substr(0, basis.rfind("/v1.0")));
    starten(std::make_unique<kb::Geteilt>(backend::GraphBackend::neu(transport_, ich)));
  }
  std::string ablegen(const std::string& betreff, bool gelesen) override {
    korbel_testing::GraphPost p;
    p.betreff = betreff;
    p.text = "Hallo.";
    p.gelesen = gelesen;
    p.empfangen = jetzt - 3'600'000;
    return server_.ablegen(server_.ordner_id("inbox"), std::move(p));
  }
  std::string ziel(Art art) override { return server_.ordner_id(art == Art::archivieren ? "archive" : "junkemail"); }
  void verweigern(Art art, const std::string& id, Weigerung w) override {
    korbel_testing::GraphStoerung s;
    switch (w) {
      case Weigerung::zu_viele: s = korbel_testing::GraphStoerung::fehler(429, "Too many requests"); break;
      // A gateway in front of the service answers with its own HTML page.
      case Weigerung::gateway_502: s = korbel_testing::GraphStoerung::html_seite(502); break;
      case Weigerung::gateway_503: s = korbel_testing::GraphStoerung::html_seite(503); break;
      case Weigerung::beschaeftigt: return;
    }
    server_.einspeisen(muster(art, id), s, immer);
  }
  bool kann(Weigerung w) const override { return w != Weigerung::beschaeftigt; }
  void heilen() override { server_.einspeisungen_leeren(); }
  std::size_t anfragen(Art art, const std::string& id) override {
    std::size_t n = 0;
    const std::string m = muster(art, id);
    for (const auto& a : server_.anfragen()) n += (a.methode + " " + a.ziel).find(m) != std::string::npos;
    return n;
  }
  std::optional<Befund> befund(const std::string& betreff) override {
    for (const char* name : {"inbox", "drafts", "sentitems", "deleteditems", "archive", "junkemail"}) {
      for (const auto& j : server_.nachrichten(server_.ordner_id(name))) {
        if (j.value("subject", "") != betreff) continue;
        return Befund{.ordner = name,
                      .gelesen = j.value("isRead", false),
                      .markiert = j.contains("flag") && j["flag"].value("flagStatus", "") == "flagged",
                      .kategorien = j.value("categories", std::vector<std::string>{})};
      }
    }
    return std::nullopt;
  }
  std::vector<std::string> gesendet() override { return server_.gesendet(); }
  std::vector<std::string> entwuerfe() override {
    std::vector<std::string> r;
    for (const auto& j : server_.nachrichten(server_.ordner_id("drafts"))) r.push_back(j.value("subject", ""));
    return r;
  }
  korbel_testing::Durchreiche& relais() override { return durch_; }

 private:
  // What the request line that carries a change contains.
  static std::string muster(Art art, const std::string& id) {
    switch (art) {
      case Art::senden: return "POST /v1.0/me/sendMail";
      case Art::entwurf: return "POST /v1.0/me/messages";
      case Art::verschieben:
      case Art::archivieren:
      case Art::loeschen: return "POST /v1.0/me/messages/" + backend::segment(id) + "/move";
      default: return "PATCH /v1.0/me/messages/" + backend::segment(id);
    }
  }

  korbel_testing::FakeGraph server_{korbel_testing::FakeGraph::Optionen{.token = "zugangs-token", .seitengroesse = 20}};
  korbel_testing::Durchreiche durch_{{.ziel_port = korbel_testing::Durchreiche::port_aus(server_.basis_url())}};
  std::shared_ptr<transport::HttpTransport> transport_ = transport::HttpTransport::neu(
      std::make_shared<testhilfe::FesteQuelle>(server_.optionen().token),
      transport::Optionen{.basis_url = durch_.umleiten(server_.basis_url()),
                          .client = korbel_plattform::http::curl_client({.ca_datei = server_.ca_datei()}),
                          .verbindungsfrist = std::chrono::seconds(5),
                          .stillstandsfrist = std::chrono::seconds(10)});
};

std::unique_ptr<Seite> seite(bool ews) {
  if (ews) return std::make_unique<EwsSeite>();
  return std::make_unique<GraphSeite>();
}

const korbel_app::sicht::NeueSendung antwort{{"empfaenger@example.org"}, {}, {}, "Antwort", "<p>Gern</p>", {}};
const korbel_app::sicht::NeueSendung bericht{{"empfaenger@example.org"}, {}, {}, "Bericht", "<p>Anbei</p>", {}};

// Makes the change `art` of message `id` ("Angebot") as the user makes it; a delivery is the mail or draft "Antwort".
void tun(korbel_app::sicht::Leser& l, Seite& s, Art art, const std::string& id) {
  switch (art) {
    case Art::senden: ASSERT_TRUE(l.senden_voll(s.ich, antwort, jetzt)); return;
    case Art::entwurf: ASSERT_TRUE(l.entwurf_speichern(s.ich, antwort, jetzt)); return;
    case Art::verschieben:
    case Art::archivieren: ASSERT_TRUE(l.verschieben(s.ich, id, s.ziel(art), jetzt)); return;
    case Art::loeschen: ASSERT_TRUE(l.loeschen(s.ich, id, jetzt)); return;
    case Art::gelesen: ASSERT_TRUE(l.gelesen_setzen(s.ich, id, true, jetzt)); return;
    case Art::ungelesen: ASSERT_TRUE(l.gelesen_setzen(s.ich, id, false, jetzt)); return;
    case Art::markieren: ASSERT_TRUE(l.markiert_setzen(s.ich, id, true, jetzt)); return;
    case Art::kategorie: {
      const std::vector<std::string> kategorien{"Projekt"};
      ASSERT_TRUE(l.kategorien_setzen(s.ich, id, kategorien, jetzt));
      return;
    }
  }
}

// Whether the server has the change `art` of "Angebot" (seeded read for "ungelesen", unread otherwise).
bool angekommen(Seite& s, Art art) {
  const auto b = s.befund("Angebot");
  switch (art) {
    case Art::senden: return std::ranges::count(s.gesendet(), std::string("Antwort")) == 1;
    case Art::entwurf: return std::ranges::count(s.entwuerfe(), std::string("Antwort")) == 1;
    case Art::verschieben: return b && b->ordner == "junkemail";
    case Art::archivieren: return b && b->ordner == "archive";
    case Art::loeschen: return b && b->ordner == "deleteditems";
    case Art::gelesen: return b && b->gelesen;
    case Art::ungelesen: return b && !b->gelesen;
    case Art::markieren: return b && b->markiert;
    case Art::kategorie: return b && b->kategorien == std::vector<std::string>{"Projekt"};
  }
  return false;
}

// The message "Angebot" and the message "Andere" (unread) at the server, both stored by a first synchronisation.
struct Ausgangslage {
  std::string angebot;
  std::string andere;
};
Ausgangslage anlegen(Seite& s, Art art) {
  Ausgangslage a{s.ablegen("Angebot", art == Art::ungelesen), s.ablegen("Andere", false)};
  const auto erster = s.api->sync_now(jetzt);
  EXPECT_TRUE(erster) << erster.error().text();
  if (erster) {
    EXPECT_FALSE(erster->teilFehler) << *erster->teilFehler;
  }
  return a;
}

class Zurueckgestellt : public ::testing::TestWithParam<bool> {};

TEST_P(Zurueckgestellt, EinAuftragDenDerServerImmerZurueckstelltHaeltDieAnderenNichtAuf) {
  const bool ews = GetParam();
  for (const Zeile& z : zeilen) {
    for (const Spalte& sp : spalten) {
      auto s = seite(ews);
      if (!s->kann(sp.weigerung)) continue;
      SCOPED_TRACE(fmt::format("{} × {}", z.name, sp.name));
      const Ausgangslage lage = anlegen(*s, z.art);
      s->verweigern(z.art, lage.angebot, sp.weigerung);

      // The refused change first, then a read mark of another message and a mail (a draft behind a refused mail).
      auto leser = korbel_app::sicht::Leser::oeffnen(s->dir.pfad());
      ASSERT_TRUE(leser) << leser.error().text();
      tun(*leser, *s, z.art, lage.angebot);
      ASSERT_TRUE(leser->gelesen_setzen(s->ich, lage.andere, true, jetzt));
      if (z.art == Art::senden) {
        ASSERT_TRUE(leser->entwurf_speichern(s->ich, bericht, jetzt));
      } else {
        ASSERT_TRUE(leser->senden_voll(s->ich, bericht, jetzt));
      }
      const auto andere_da = [&] {
        const auto b = s->befund("Andere");
        const bool bericht_da = z.art == Art::senden ? std::ranges::count(s->entwuerfe(), std::string("Bericht")) == 1
                                                     : std::ranges::count(s->gesendet(), std::string("Bericht")) == 1;
        return b && b->gelesen && bericht_da;
      };

      std::size_t paesse = 0;
      for (; paesse < korbel_sync::zurueckstell_grenze + 1; ++paesse) {
        // A synchronisation between the passes: the server answers its listings while it puts the change off.
        (void)s->api->sync_now(jetzt + 1 + static_cast<std::int64_t>(paesse));
        // The first pass ends at the refusal; the second carries out the others.
        if (paesse >= 1) {
          EXPECT_TRUE(andere_da()) << paesse;
        }
        EXPECT_EQ(s->anfragen(z.art, lage.angebot), paesse + 1);
        if (paesse < korbel_sync::zurueckstell_grenze) {
          EXPECT_TRUE(s->api->postausgang_wartet()) << paesse;
          const auto offen = s->store().outbox_offen(s->ich).value();
          ASSERT_FALSE(offen.empty());
          EXPECT_EQ(offen.front().attempts, 0u) << paesse << " " << offen.front().last_error.value_or("");
        }
      }
      EXPECT_FALSE(angekommen(*s, z.art));
      // Given up: it waits for the user, named with its mail and the server's reason.
      const auto liste = leser->postausgang().value();
      ASSERT_EQ(liste.size(), 1u);
      EXPECT_TRUE(liste[0].haengt);
      ASSERT_TRUE(liste[0].fehler);
      EXPECT_TRUE(liste[0].fehler->starts_with(korbel_sync::zurueckgestellt_text)) << *liste[0].fehler;
      if (z.art == Art::senden) {
        EXPECT_EQ(liste[0].betreff, "Antwort");
      }
      if (z.art == Art::senden) {
        EXPECT_EQ(liste[0].an, "empfaenger@example.org");
      }
      // Nothing more goes for it on its own.
      (void)s->api->postausgang_leeren(jetzt + 100);
      EXPECT_EQ(s->anfragen(z.art, lage.angebot), paesse);

      // "Erneut versuchen" once the server takes it: it goes once.
      s->heilen();
      ASSERT_TRUE(leser->postausgang_erneut(liste[0].marke));
      (void)s->api->postausgang_leeren(jetzt + 200);
      EXPECT_TRUE(leser->postausgang().value().empty());
      EXPECT_TRUE(angekommen(*s, z.art));
      EXPECT_TRUE(andere_da());
      (void)s->api->postausgang_leeren(jetzt + 300);
      EXPECT_TRUE(angekommen(*s, z.art));
    }
  }
}

// A server that is away: every change waits for it, and every pass says so, which brings the replay back on its own
// after its pause (a mail too, whose first look for an earlier copy meets no server); once it answers, each change
// goes once, and the pass no longer waits.
TEST_P(Zurueckgestellt, AllesWartetAufDenAbwesendenServerUndGehtWennErAntwortet) {
  const bool ews = GetParam();
  for (const Zeile& z : zeilen) {
    SCOPED_TRACE(z.name);
    auto s = seite(ews);
    const Ausgangslage lage = anlegen(*s, z.art);
    s->relais().abwesend(true);
    auto leser = korbel_app::sicht::Leser::oeffnen(s->dir.pfad());
    ASSERT_TRUE(leser) << leser.error().text();
    tun(*leser, *s, z.art, lage.angebot);
    for (int i = 0; i < 3; ++i) {
      (void)s->api->postausgang_leeren(jetzt + 1 + i);
      // The replay comes back on its own: the pass waits for the server, or a delivery whose request may have left
      // as the connection broke is looked for (it counts that one attempt, and is never delivered twice).
      EXPECT_TRUE(s->api->postausgang_wartet() || !s->store().outbox_ungewiss(s->ich).value().empty()) << i;
      const auto offen = s->store().outbox_offen(s->ich).value();
      ASSERT_EQ(offen.size(), 1u);
      EXPECT_LE(offen[0].attempts, ist_zustellung(z.art) ? 1u : 0u) << offen[0].last_error.value_or("");
    }
    s->relais().abwesend(false);
    (void)s->api->postausgang_leeren(jetzt + 10);
    EXPECT_TRUE(s->store().outbox_offen(s->ich).value().empty());
    EXPECT_FALSE(s->api->postausgang_wartet());
    EXPECT_TRUE(angekommen(*s, z.art));
  }
}

INSTANTIATE_TEST_SUITE_P(Protokolle, Zurueckgestellt, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Ews" : "Graph"; });

}  // namespace
}  // namespace korbel_graph
