// The Graph transport and the frame helpers against the fake Graph server over TLS.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <variant>

#include "graph/backend.hpp"
#include "graph/testhilfe.hpp"
#include "plattform/http_server.hpp"
#include "testing/durchreiche.hpp"
#include "testing/tiefe.hpp"

namespace korbel_graph {
namespace {

using korbel_testing::GraphStoerung;
using testhilfe::Umgebung;
using transport::Methode;
namespace ke = korbel_core::error;
namespace kb = korbel_core::backend;
namespace ki = korbel_core::ids;

TEST(GraphTransport, AntwortenUndIhreFehlerarten) {
  Umgebung u;
  const std::string eingang = u.server.ordner_id("inbox");
  // 204 without body: null with the real status.
  auto geloescht = u.transport->anfrage(Methode::DELETE, "/me/mailFolders/" + backend::segment(eingang), std::nullopt);
  ASSERT_TRUE(geloescht);
  EXPECT_EQ(geloescht->status, 204);
  EXPECT_TRUE(geloescht->wert.is_null());
  EXPECT_EQ(u.server.anfragen().back().autorisierung, "Bearer zugangs-token");

  // An HTML page of a proxy in place of a result: not JSON. The user reads that in German; the reader's own words and
  // the body shortened to 200 characters follow on the next line, shown only behind the details.
  u.server.einspeisen("GET /v1.0/me/mailFolders",
                      GraphStoerung::roh_antwort(200, "<html><body>" + std::string(300, 'x') + "</body></html>"));
  auto html = u.transport->anfrage(Methode::GET, "/me/mailFolders?$top=100", std::nullopt);
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().art, transport::TransportFehler::Art::Unverstaendlich);
  const std::string& text = html.error().text;
  EXPECT_EQ(text.substr(0, text.find('\n')), "Microsoft 365 hat eine Antwort geschickt, die sich nicht lesen lässt.")
      << text;
  EXPECT_TRUE(text.ends_with(" \u2026")) << text;
  EXPECT_NE(text.find("\nexpected value at line 1 column 1: <html>"), std::string::npos) << text;

  // A body that breaks off is a failure of its own, never an empty answer.
  u.server.einspeisen("GET /v1.0/me/mailFolders", GraphStoerung::abbrechen());
  auto halb = u.transport->anfrage(Methode::GET, "/me/mailFolders?$top=100", std::nullopt);
  ASSERT_FALSE(halb);
  EXPECT_EQ(halb.error().art, transport::TransportFehler::Art::Netz);
  EXPECT_TRUE(halb.error().als_fehler().ist<ke::Network>());

  // Error statuses are answers; the message comes from the Graph error object.
  auto fehlt = u.transport->anfrage(Methode::GET, "/me/messages/gibts-nicht", std::nullopt);
  ASSERT_TRUE(fehlt);
  EXPECT_EQ(fehlt->status, 404);
  EXPECT_EQ(fehlt->meldung(), "Das Element wurde nicht gefunden.");
  EXPECT_EQ((transport::Antwort{nlohmann::json{{"error", {{"message", 5}}}}, 404}.meldung()), "HTTP 404");
  EXPECT_EQ((transport::Antwort{nullptr, 503}.meldung()), "HTTP 503");
}

// A gateway's or proxy's HTML page in place of Graph's answer is judged by its status on every path, reads and
// writes alike: 502, 503 and 504 say that the service was not reached, 429 asks for the pause its Retry-After names.
TEST(GraphTransport, DerStatusEntscheidetVorDemRumpf) {
  Umgebung u;
  auto b = u.backend();
  struct Fall {
    int status;
    std::optional<int> retry_after;
    std::function<ke::Error(const std::string&)> erwartet;  // by the path the error names
  };
  const std::vector<Fall> faelle = {
      {502, {}, [](const std::string& p) { return ke::Error::server(502, p + ": HTTP 502"); }},
      {503, {}, [](const std::string& p) { return ke::Error::server(503, p + ": HTTP 503"); }},
      {504, {}, [](const std::string& p) { return ke::Error::server(504, p + ": HTTP 504"); }},
      {429, 7, [](const std::string&) { return ke::Error::rate_limited(7); }},
      {429, {}, [](const std::string&) { return ke::Error::rate_limited(30); }},
  };
  const auto von_seite = [](transport::SeitenErgebnis s, const std::string& pfad) {
    if (!s) return s.error().als_fehler();
    return backend::pruefen(transport::Antwort{std::move(s->kopf), s->status, s->warten_s}, pfad).error();
  };
  const auto von_antwort = [](transport::TransportErgebnis a, const std::string& pfad) {
    if (!a) return a.error().als_fehler();
    return backend::pruefen(std::move(*a), pfad).error();
  };
  struct Weg {
    std::string name;
    std::string muster;  // what the server's failure waits for
    std::string pfad;    // what the error names
    std::function<ke::Error()> gehen;
  };
  const nlohmann::json stapel{{"requests", {{{"id", "1"}, {"method", "GET"}, {"url", "/me/events"}}}}};
  const std::vector<Weg> wege = {
      {"Seite ganz", "GET /v1.0/me/events", "/me/events",
       [&] {
         auto s = b->hole_seite("/me/events");
         return s ? ke::Error() : s.error();
       }},
      {"Seite im Strom gekürzt", "GET /v1.0/me/events", "/me/events",
       [&] {
         return von_seite(u.transport->seite_mit_koepfen("/me/events", {}, transport::Lesart::TexteGekuerzt),
                          "/me/events");
       }},
      {"Gerüst einer Seite", "GET /v1.0/me/events", "/me/events",
       [&] {
         return von_seite(u.transport->seite_mit_koepfen("/me/events", {}, transport::Lesart::Geruest), "/me/events");
       }},
      {"Stapel", "POST /v1.0/$batch", "/$batch",
       [&] {
         return von_seite(
             u.transport->liste_senden(Methode::POST, "/$batch", stapel, "responses", transport::Lesart::Ganz),
             "/$batch");
       }},
      {"Termin anlegen", "POST /v1.0/me/events", "/me/events",
       [&] {
         auto r = b->schreiben(Methode::POST, "/me/events", nlohmann::json{{"subject", "Neu"}});
         return r ? ke::Error() : r.error();
       }},
      {"Post senden", "POST /v1.0/me/sendMail", "/me/sendMail",
       [&] {
         return von_antwort(u.transport->anfrage_roh(Methode::POST, "/me/sendMail", "text/plain", "TUlNRQ=="),
                            "/me/sendMail");
       }},
  };
  for (const auto& w : wege) {
    for (const auto& f : faelle) {
      SCOPED_TRACE(w.name + " " + std::to_string(f.status));
      u.server.einspeisen(w.muster, GraphStoerung::html_seite(f.status, f.retry_after));
      const ke::Error fehler = w.gehen();
      EXPECT_EQ(fehler, f.erwartet(w.pfad)) << fehler.text();
      EXPECT_TRUE(fehler.nicht_erreicht()) << fehler.text();
      u.server.einspeisungen_leeren();
    }
  }
}

// Behind a gateway that passes a request on, drops the answer and closes the kept-alive connection: a write reached
// the service once and its caller learns that the answer was lost (it then looks before it writes again); a read,
// a batch of reads too, is sent again and answered.
TEST(GraphTransport, EinSchreibenErreichtDenDienstEinmal) {
  korbel_testing::FakeGraph::Optionen o;
  o.anfragen_je_verbindung = 100;
  korbel_testing::FakeGraph server(o);
  korbel_testing::Durchreiche gateway({.ziel_port = korbel_testing::Durchreiche::port_aus(server.basis_url())});
  auto t = transport::HttpTransport::neu(
      std::make_shared<testhilfe::FesteQuelle>(o.token),
      transport::Optionen{.basis_url = gateway.umleiten(server.basis_url()),
                          .client = korbel_plattform::http::curl_client({.ca_datei = server.ca_datei()})});
  auto termin = t->anfrage(Methode::POST, "/me/events", nlohmann::json{{"subject", "Vorhanden"}});
  ASSERT_TRUE(termin && termin->status == 201) << (termin ? termin->wert.dump() : termin.error().text);
  const std::string id = backend::segment(termin->wert.value("id", ""));
  ASSERT_FALSE(id.empty());
  const auto geht = [](auto ergebnis) -> std::expected<void, transport::TransportFehler> {
    if (!ergebnis) return std::unexpected(ergebnis.error());
    return {};
  };
  const nlohmann::json lesestapel{{"requests", {{{"id", "1"}, {"method", "GET"}, {"url", "/me/events/" + id}}}}};
  const nlohmann::json schreibstapel{{"requests",
                                      {{{"id", "1"}, {"method", "GET"}, {"url", "/me/events/" + id}},
                                       {{"id", "2"},
                                        {"method", "PATCH"},
                                        {"url", "/me/events/" + id},
                                        {"body", {{"subject", "Neu"}}},
                                        {"headers", {{"Content-Type", "application/json"}}}}}}};
  struct Weg {
    std::string anfrage;  // "METHOD /path" as the service gets it
    bool liest;
    std::function<std::expected<void, transport::TransportFehler>()> gehen;
  };
  const std::vector<Weg> wege = {
      {"POST /v1.0/me/events", false,
       [&] {
         return geht(t->anfrage(Methode::POST, "/me/events", nlohmann::json{{"subject", "Neu"}}));
       }},
      {"PATCH /v1.0/me/events/" + id, false,
       [&] {
         return geht(t->anfrage(Methode::PATCH, "/me/events/" + id, nlohmann::json{{"subject", "Neu"}}));
       }},
      {"POST /v1.0/me/events/" + id + "/accept", false,
       [&] {
         return geht(t->anfrage(Methode::POST, "/me/events/" + id + "/accept", nlohmann::json{{"sendResponse", true}}));
       }},
      {"POST /v1.0/$batch", false,
       [&] {
         return geht(t->liste_senden(Methode::POST, "/$batch", schreibstapel, "responses", transport::Lesart::Ganz));
       }},
      {"POST /v1.0/me/sendMail", false,
       [&] { return geht(t->anfrage_roh(Methode::POST, "/me/sendMail", "text/plain", "TUlNRQ==")); }},
      {"POST /v1.0/me/messages/m1/send", false,
       [&] { return geht(t->anfrage(Methode::POST, "/me/messages/m1/send", std::nullopt)); }},
      {"DELETE /v1.0/me/events/" + id, false,
       [&] { return geht(t->anfrage(Methode::DELETE, "/me/events/" + id, std::nullopt)); }},
      {"GET /v1.0/me/events", true,
       [&] { return geht(t->seite_mit_koepfen("/me/events", {}, transport::Lesart::Ganz)); }},
      {"POST /v1.0/$batch", true,
       [&] {
         return geht(t->liste_senden(Methode::POST, "/$batch", lesestapel, "responses", transport::Lesart::Ganz));
       }},
  };
  const auto angekommen = [&](const std::string& was) {
    std::size_t n = 0;
    for (const auto& a : server.anfragen()) n += a.methode + " " + a.ziel.substr(0, a.ziel.find('?')) == was;
    return n;
  };
  for (const auto& w : wege) {
    SCOPED_TRACE(w.anfrage);
    // The connection the request goes over is one an answered request left open.
    auto auf = t->anfrage(Methode::GET, "/me/mailFolders?$top=1", std::nullopt);
    ASSERT_TRUE(auf && auf->status == 200) << (auf ? auf->wert.dump() : auf.error().text);
    const std::size_t vorher = angekommen(w.anfrage);
    const int verworfen = gateway.verworfen();
    gateway.antworten_verwerfen(1);
    auto r = w.gehen();
    gateway.antworten_verwerfen(0);
    EXPECT_EQ(gateway.verworfen(), verworfen + 1);
    if (w.liest) {
      EXPECT_TRUE(r) << r.error().text;
      EXPECT_EQ(angekommen(w.anfrage), vorher + 2);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              transport::TransportFehler::netz("Die Verbindung zu 127.0.0.1 brach ab, bevor eine Antwort kam."));
    EXPECT_TRUE(r.error().als_fehler().ausgang_ungewiss());
    EXPECT_EQ(angekommen(w.anfrage), vorher + 1);
  }
}

TEST(GraphTransport, OhneTokenGehtNichtsHinaus) {
  Umgebung u;
  u.quelle->versagen = true;
  auto r = u.transport->anfrage(Methode::GET, "/me/mailFolders", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().art, transport::TransportFehler::Art::Anmeldefehler);
  EXPECT_EQ(r.error().als_fehler().text(), "Anmeldung erforderlich: Die Anmeldung ist abgelaufen.");
  EXPECT_TRUE(u.server.anfragen().empty());
}

TEST(GraphTransport, FremdeVerweiseBekommenDasTokenNie) {
  Umgebung u;
  for (const std::string& fremd :
       std::vector<std::string>{"https://127.0.0.2:1/v1.0/me/messages", "http://" + u.server.basis_url().substr(8),
                                transport::ursprung_von(u.server.basis_url()) + "@127.0.0.2/v1.0/me",
                                "https://127.0.0.1.example.org/v1.0", "kein-url"}) {
    EXPECT_FALSE(u.transport->eigener_ursprung(fremd)) << fremd;
    auto r = u.transport->anfrage_absolut(fremd);
    ASSERT_FALSE(r) << fremd;
    EXPECT_TRUE(r.error().als_fehler().ist<ke::Protocol>()) << fremd;
  }
  EXPECT_EQ(u.quelle->abrufe, 0);
  EXPECT_TRUE(u.server.anfragen().empty());
  EXPECT_TRUE(u.transport->eigener_ursprung(u.server.basis_url() + "/me/mailFolders?$skip=3"));
  auto eigen = u.transport->anfrage_absolut(u.server.basis_url() + "/me/mailFolders?$top=100");
  ASSERT_TRUE(eigen);
  EXPECT_EQ(eigen->status, 200);
}

TEST(GraphTransport, KurzZaehltZeichen) {
  const std::string zweihundert(200, 'a');
  EXPECT_EQ(transport::kurz(zweihundert), zweihundert);
  EXPECT_EQ(transport::kurz(zweihundert + "b"), zweihundert + " \u2026");
  std::string umlaute;
  for (int i = 0; i < 200; ++i) umlaute += "ä";
  EXPECT_EQ(transport::kurz(umlaute), umlaute);
  EXPECT_EQ(backend::kurz(std::string(81, 'x')), std::string(80, 'x') + " \u2026");
  auto leer = transport::json_lesen("  \n ");
  ASSERT_TRUE(leer);
  EXPECT_TRUE(leer->is_null());
  EXPECT_FALSE(transport::json_lesen(std::string(100000, '[')));
  // Closed nesting past the limit is refused before the value tree (and its recursive destructor) exists.
  const auto tief = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(transport::json_lesen(tief(100)));
  for (const auto& eingabe : korbel_testing::millionenfach_verschachtelt()) {
    auto zu_tief = transport::json_lesen(eingabe.text);
    ASSERT_FALSE(zu_tief) << eingabe.name;
    // Said in German: the reader's own English never reaches the user.
    EXPECT_TRUE(
        zu_tief.error().text.starts_with("Die Antwort ist tiefer verschachtelt, als das Programm liest (128 Ebenen): "))
        << zu_tief.error().text;
    EXPECT_EQ(zu_tief.error().text.find("recursion"), std::string::npos) << zu_tief.error().text;
  }
}

TEST(GraphRahmen, SegmentUndPruefen) {
  EXPECT_EQ(backend::segment("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(backend::segment("a b/c=d+e"), "a%20b%2Fc%3Dd%2Be");
  EXPECT_EQ(backend::segment("ü"), "%C3%BC");
  EXPECT_EQ(backend::segment(""), "");

  struct Fall {
    std::uint16_t status;
    nlohmann::json wert;
    std::string text;
  };
  const nlohmann::json meldung{{"error", {{"message", "Verboten"}}}};
  for (const auto& f : std::vector<Fall>{
           {429, meldung, "Zu viele Anfragen, frühestens in 30 s erneut"},
           {401, meldung, "Anmeldung erforderlich: /pfad: Verboten"},
           {404, nullptr, "Nicht gefunden: /pfad: HTTP 404"},
           {403, meldung, "Der Server meldet einen Fehler (403): /pfad: Verboten"},
           {500, nullptr, "Der Server meldet einen Fehler (500): /pfad: HTTP 500"},
           {410, meldung, "Der Server meldet einen Fehler (410): /pfad: Verboten"},
       }) {
    auto r = backend::pruefen(transport::Antwort{f.wert, f.status}, "/pfad");
    ASSERT_FALSE(r) << f.status;
    EXPECT_EQ(r.error().text(), f.text);
  }
  auto ok = backend::pruefen(transport::Antwort{nullptr, 204}, "/pfad");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->is_null());
}

TEST(GraphRahmen, WurzelFaehigkeitenUndKopierrumpf) {
  Umgebung u;
  auto eigen = u.backend();
  EXPECT_EQ(eigen->wurzel(), "/me");
  backend::GraphBackend geteilt =
      std::move(backend::GraphBackend(u.transport, "team@example.org")).mit_postfach("team@example.org");
  EXPECT_EQ(geteilt.wurzel(), "/users/team%40example.org");
  ASSERT_TRUE(geteilt.folders());
  EXPECT_TRUE(u.server.anfragen().front().ziel.starts_with("/v1.0/users/team%40example.org/mailFolders?$top=100"));
  auto c = eigen->capabilities();
  EXPECT_TRUE(c.notes && c.rules && c.abwesenheit && c.mail && c.einladungen);
  EXPECT_EQ(c.push, korbel_core::backend::PushKind::Poll);
  auto g = geteilt.capabilities();
  EXPECT_FALSE(g.notes || g.rules || g.abwesenheit);
  EXPECT_TRUE(g.mail && g.calendar && g.contacts && g.tasks && g.writable);
  EXPECT_FALSE(eigen->estimate(korbel_core::ids::CollectionId("x"), {}));

  const nlohmann::json rumpf{{"@odata.etag", "x"}, {"id", "1"}, {"subject", "s"}, {"parentFolderId", "p"}, {"", 1}};
  EXPECT_EQ(backend::kopierrumpf(rumpf), (nlohmann::json{{"subject", "s"}, {"", 1}}));
}

// A transport that answers every request with a page of `je_seite` entries linking to a page never read before,
// up to `gesamt` entries, or, with `kreis`, from a table of links.
class Endlos final : public transport::Transport {
 public:
  int anfragen = 0;
  std::size_t je_seite = 1;
  std::optional<std::size_t> gesamt;
  std::map<std::string, std::string> kreis;  // the link a page was asked with -> its next link
  transport::TransportErgebnis anfrage_mit_koepfen(Methode, std::string_view pfad, const std::optional<nlohmann::json>&,
                                                   const transport::Koepfe&) override {
    return seite(pfad);
  }
  transport::TransportErgebnis anfrage_absolut_mit_koepfen(std::string_view url, const transport::Koepfe&) override {
    return seite(url);
  }
  transport::TransportErgebnis anfrage_roh(Methode, std::string_view pfad, std::string_view, std::string) override {
    return seite(pfad);
  }
  bool eigener_ursprung(std::string_view) const override { return true; }

 private:
  transport::TransportErgebnis seite(std::string_view verweis) {
    ++anfragen;
    const std::size_t gelesen = (static_cast<std::size_t>(anfragen) - 1) * je_seite;
    const std::size_t n = gesamt ? std::min(je_seite, *gesamt - std::min(*gesamt, gelesen)) : je_seite;
    nlohmann::json antwort{{"value", nlohmann::json::array()}};
    for (std::size_t i = 0; i < n; ++i) antwort["value"].push_back(gelesen + i);
    if (const auto it = kreis.find(std::string(verweis)); it != kreis.end()) {
      antwort["@odata.nextLink"] = it->second;
    } else if (!gesamt || gelesen + n < *gesamt) {
      antwort["@odata.nextLink"] = "https://graph/v1.0/weiter/" + std::to_string(anfragen);
    }
    return transport::Antwort{std::move(antwort), 200};
  }
};

// A transport that answers GETs from a table of paths.
class Skript final : public transport::Transport {
 public:
  std::map<std::string, nlohmann::json> antworten;
  std::vector<std::string> pfade;
  transport::TransportErgebnis anfrage_mit_koepfen(Methode, std::string_view pfad, const std::optional<nlohmann::json>&,
                                                   const transport::Koepfe&) override {
    pfade.emplace_back(pfad);
    const auto it = antworten.find(std::string(pfad));
    if (it == antworten.end()) return transport::Antwort{{{"value", nlohmann::json::array()}}, 200};
    return transport::Antwort{it->second, 200};
  }
  transport::TransportErgebnis anfrage_absolut_mit_koepfen(std::string_view url, const transport::Koepfe& k) override {
    return anfrage_mit_koepfen(Methode::GET, url, std::nullopt, k);
  }
  transport::TransportErgebnis anfrage_roh(Methode, std::string_view, std::string_view, std::string) override {
    return std::unexpected(transport::TransportFehler::netz("nicht vorgesehen"));
  }
  bool eigener_ursprung(std::string_view) const override { return true; }
};

TEST(GraphRahmen, OrdnerbaumMitKreisUndGrenze) {
  auto t = std::make_shared<Skript>();
  const auto ordner = [](std::string id) { return nlohmann::json{{"id", id}, {"displayName", id}}; };
  t->antworten["/me/mailFolders?$top=100"] = {{"value", {ordner("A"), ordner("B")}}};
  t->antworten["/me/mailFolders/A/childFolders?$top=100"] = {{"value", {ordner("C"), ordner("A")}}};
  t->antworten["/me/mailFolders/C/childFolders?$top=100"] = {{"value", {ordner("B"), ordner("A")}}};
  backend::GraphBackend b(t, "ich@example.org");
  auto baum = b.folders();
  ASSERT_TRUE(baum) << baum.error().text();
  ASSERT_EQ(baum->size(), 3u);
  EXPECT_EQ((*baum)[2].parent->text(), "A");
  EXPECT_EQ(t->pfade.size(), 4u);  // one per folder plus the top level

  nlohmann::json viele = nlohmann::json::array();
  for (int i = 0; i < 2001; ++i) viele.push_back(ordner("F" + std::to_string(i)));
  t->antworten["/me/mailFolders?$top=100"] = {{"value", viele}};
  EXPECT_EQ(b.folders().error().text(),
            "Unerwartete Antwort des Anbieters: Das Postfach hat mehr als 2.000 Ordner "
            "oder zyklische Ordnerverweise.");
  viele.erase(viele.end() - 1);
  t->antworten["/me/mailFolders?$top=100"] = {{"value", viele}};
  EXPECT_TRUE(b.folders());
}

// A listing ends at a link it followed before, at the first repeat, and names the circle; one that goes on and on
// ends after 500 pages, and one of pages of 100 that holds more than 50,000 entries says just that.
TEST(GraphRahmen, SeitenSindBegrenztUndKreiseWerdenErkannt) {
  struct Fall {
    std::string name;
    std::size_t je_seite = 1;
    std::optional<std::size_t> gesamt;
    std::map<std::string, std::string> kreis;
    int anfragen = 0;
    std::string fehler;  // empty: the listing reads
  };
  const std::string a = "https://graph/v1.0/a";
  const std::string b = "https://graph/v1.0/b";
  const std::vector<Fall> faelle = {
      {"ein Verweis auf sich selbst",
       1,
       std::nullopt,
       {{"/me/liste", a}, {a, a}},
       2,
       a + ": der Anbieter verweist im Kreis — nach Seite 2 käme wieder Seite 2"},
      {"ein Kreis über zwei Seiten",
       1,
       std::nullopt,
       {{"/me/liste", a}, {a, b}, {b, a}},
       3,
       a + ": der Anbieter verweist im Kreis — nach Seite 3 käme wieder Seite 2"},
      {"ein Verweis auf sich selbst mit wechselndem Zusatz",
       1,
       std::nullopt,
       {{"/me/liste", a + "?$skiptoken=s&x=1"}, {a + "?$skiptoken=s&x=1", a + "?$skiptoken=s&x=2"}},
       2,
       a + "?$skiptoken=s&x=2: der Anbieter verweist im Kreis — nach Seite 2 käme wieder Seite 2"},
      {"immer neue leere Seiten",
       0,
       std::nullopt,
       {},
       20,
       "https://graph/v1.0/weiter/19: der Anbieter verweist im Kreis — 20 Seiten in Folge ohne einen Eintrag und noch "
       "immer weiter"},
      {"immer neue Seiten",
       1,
       std::nullopt,
       {},
       500,
       "https://graph/v1.0/weiter/500: mehr als 500 Seiten mit zusammen nur 500 Einträgen — der Anbieter bietet "
       "immer weitere an"},
      {"50.000 Einträge auf 500 Seiten", 100, 50'000, {}, 500, ""},
      {"50.001 Einträge in Seiten von 100", 100, 50'001, {}, 500, "/me/liste: mehr als 50.000 Einträge in einer Liste"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto t = std::make_shared<Endlos>();
    t->je_seite = f.je_seite;
    t->gesamt = f.gesamt;
    t->kreis = f.kreis;
    backend::GraphBackend g(t, "ich@example.org");
    std::size_t gesehen = 0;
    auto r = g.alle_seiten("/me/liste", [&](nlohmann::json&&) -> kb::Ergebnis<void> {
      ++gesehen;
      return {};
    });
    EXPECT_EQ(t->anfragen, f.anfragen);
    if (f.fehler.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(gesehen, *f.gesamt);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ke::Error::protocol(f.fehler)) << r.error().text();
  }
}

TEST(GraphRahmen, AlleSeitenFolgtDenVerweisenUndVerlangtValue) {
  Umgebung u(korbel_testing::FakeGraph::Optionen{.token = "zugangs-token", .seitengroesse = 2});
  auto b = u.backend();
  for (int i = 0; i < 3; ++i) u.server.ordner_anlegen("", "Projekt " + std::to_string(i));
  std::vector<nlohmann::json> alle;
  const auto sammeln = [&](nlohmann::json&& e) -> kb::Ergebnis<void> {
    alle.push_back(std::move(e));
    return {};
  };
  auto r = b->alle_seiten("/me/mailFolders?$top=100", sammeln);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(alle.size(), 9u);
  EXPECT_EQ(u.server.anfragen().size(), 5u);

  u.server.einspeisen("GET /v1.0/me/mailFolders", GraphStoerung::fehler(200, ""));
  auto ohne = b->alle_seiten("/me/mailFolders?$top=100", sammeln);
  ASSERT_FALSE(ohne);
  EXPECT_EQ(ohne.error().text(), "Unerwartete Antwort des Anbieters: /me/mailFolders?$top=100: Antwort ohne value");
}

// A listing hands its entries on page by page and takes no more than a listing of 500 pages of 100 can hold, also
// when a server packs them into fewer, larger pages.
TEST(GraphRahmen, ListenSindAufFuenfzigtausendEintraegeBegrenzt) {
  Umgebung u;
  auto b = u.backend();
  const auto seite = [&](std::size_t n, std::optional<int> weiter) {
    std::string s = "{\"value\":[";
    for (std::size_t i = 0; i < n; ++i) s += i > 0 ? ",{}" : "{}";
    s += "]";
    if (weiter)
      s += ",\"@odata.nextLink\":\"" + u.server.basis_url() + "/me/liste?seite=" + std::to_string(*weiter) + "\"";
    return s + "}";
  };
  struct Fall {
    std::string name;
    std::vector<std::string> seiten;
    bool liest;
  };
  const std::vector<Fall> faelle = {
      {"fünfzigtausend auf einer Seite", {seite(50'000, std::nullopt)}, true},
      {"fünfzigtausendundeins auf einer Seite", {seite(50'001, std::nullopt)}, false},
      {"fünfzigtausend auf zwei Seiten", {seite(30'000, 2), seite(20'000, std::nullopt)}, true},
      {"fünfzigtausendundeins auf zwei Seiten", {seite(30'000, 2), seite(20'001, std::nullopt)}, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    u.server.einspeisen("GET /v1.0/me/liste?$top", GraphStoerung::roh_antwort(200, f.seiten[0]));
    if (f.seiten.size() > 1)
      u.server.einspeisen("GET /v1.0/me/liste?seite=2", GraphStoerung::roh_antwort(200, f.seiten[1]));
    std::size_t gesehen = 0;
    auto r = b->alle_seiten("/me/liste?$top=100", [&](nlohmann::json&& e) -> kb::Ergebnis<void> {
      EXPECT_EQ(e, nlohmann::json::object());
      ++gesehen;
      return {};
    });
    if (f.liest) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(gesehen, 50'000u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), ke::Error::protocol("/me/liste?$top=100: mehr als 50.000 Einträge in einer Liste"));
    }
  }
}

// An entry of more values than one entry may hold comes as far as it goes: its small members whole, its longest
// list cut after its first elements (within a member too, as in a batch's sub-answer), and the entry says what it
// lost; the entries beside it come whole.
TEST(GraphTransport, EinZuGrosserEintragKommtSoWeitErReicht) {
  const auto empfaenger = [](std::size_t n) {
    nlohmann::json liste = nlohmann::json::array();
    for (std::size_t i = 0; i < n; ++i) {
      liste.push_back({{"emailAddress", {{"name", "N"}, {"address", std::to_string(i) + "@example.org"}}}});
    }
    return liste;
  };
  const auto nullen = [](std::size_t n) { return nlohmann::json(std::vector<int>(n, 0)); };
  const nlohmann::json brief{
      {"id", "m"}, {"subject", "s"}, {"body", {{"content", "x"}}}, {"toRecipients", empfaenger(5'000)}};
  const auto gekuerzt = [](nlohmann::json j, const std::string& pfad, std::size_t n) {
    nlohmann::json* liste = &j;
    for (std::size_t von = 0; von <= pfad.size();) {
      const auto bis = std::min(pfad.find('/', von), pfad.size());
      liste = &(*liste)[pfad.substr(von, bis - von)];
      von = bis + 1;
    }
    liste->erase(liste->begin() + static_cast<std::ptrdiff_t>(n), liste->end());
    return j;
  };
  struct Fall {
    std::string name;
    nlohmann::json eintrag;
    nlohmann::json erwartet;
    std::vector<transport::Kuerzung> verlust;
  };
  // 20,000 values: the object, id, subject, the body's two, the list itself, and 4,998 recipients of four each.
  const std::vector<Fall> faelle = {
      {"eine Nachricht an 5.000", brief, gekuerzt(brief, "toRecipients", 4'998), {{"toRecipients", 4'998, 5'000}}},
      {"dieselbe in einer Teilantwort",
       {{"id", "3"}, {"status", 200}, {"body", brief}},
       gekuerzt({{"id", "3"}, {"status", 200}, {"body", brief}}, "body/toRecipients", 4'997),
       {{"body/toRecipients", 4'997, 5'000}}},
      {"zwei lange Listen",
       {{"a", nullen(15'000)}, {"b", nullen(15'000)}},
       {{"a", nullen(15'000)}, {"b", nullen(4'997)}},
       {{"b", 4'997, 15'000}}},
      {"eine Liste ohne Platz",
       {{"a", nullen(20'000)}, {"b", nullen(20'001)}},
       {{"a", nullen(19'998)}},
       {{"a", 19'998, 20'000}, {"b", 0, 20'001}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const nlohmann::json seite{{"value", {{{"id", "vorher"}}, f.eintrag, {{"id", "nachher"}}}}};
    auto s = transport::seite_lesen(seite.dump(), 200);
    ASSERT_TRUE(s) << s.error().text;
    for (const auto& [erwartet, verlust] : std::vector<std::pair<nlohmann::json, std::vector<transport::Kuerzung>>>{
             {{{"id", "vorher"}}, {}}, {f.erwartet, f.verlust}, {{{"id", "nachher"}}, {}}}) {
      auto e = s->naechster();
      ASSERT_TRUE(e && *e);
      EXPECT_EQ(**e, erwartet);
      EXPECT_EQ(s->gekuerzt(), verlust);
    }
  }
}

// A number no double holds refuses neither the page nor its other entries: the entry holding it comes without that
// member and says so.
TEST(GraphTransport, EineZahlJenseitsVonDoubleKostetNurIhrenEintrag) {
  const std::string riesig = "1" + std::string(400, '0');
  const std::string text = R"({"value":[{"id":"a"},{"id":"b","subject":"s","groesse":1e400,"liste":[1,)" + riesig +
                           R"(,2]},{"id":"c"}],"@odata.deltaLink":"x"})";
  auto s = transport::seite_lesen(text, 200);
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->anzahl, 3u);
  const std::vector<std::pair<nlohmann::json, std::vector<transport::Kuerzung>>> erwartet = {
      {{{"id", "a"}}, {}},
      {{{"id", "b"}, {"subject", "s"}, {"liste", {1}}}, {{"groesse", 0, 1}, {"liste", 1, 3}}},
      {{{"id", "c"}}, {}}};
  for (const auto& [eintrag, verlust] : erwartet) {
    auto e = s->naechster();
    ASSERT_TRUE(e && *e);
    EXPECT_EQ(**e, eintrag);
    EXPECT_EQ(s->gekuerzt(), verlust);
  }
}

// Every entry of a page made into a tree one at a time.
std::vector<nlohmann::json> eintraege(transport::Seite& seite) {
  std::vector<nlohmann::json> alle;
  while (true) {
    auto e = seite.naechster();
    EXPECT_TRUE(e) << e.error().text;
    if (!e || !*e) return alle;
    alle.push_back(std::move(**e));
  }
}

// A page read from its text, entry by entry, gives what the tree of the whole answer gives: the same entries in
// the same order, the same count and the same links, whatever the white space, escapes and repeated members.
TEST(GraphTransport, SeiteAusDemTextGleichtDemBaum) {
  const std::vector<std::string> texte = {
      R"({"value":[]})",
      " \n{ \"value\" : [ ] } \t",
      R"({"value":[{"id":"a"},{"id":"b","x":[1,[2,{"y":null}]]}],"@odata.nextLink":"https://g/v1.0/n"})",
      "{\"value\":[ \"],[\\\"{\" , 1.5e3 ,\n true,false,null,{} ,[]\r\n],\"@odata.deltaLink\":\"d\"}",
      R"({"@odata.nextLink":"erst","value":["\u00e4\ud83d\ude00"],"@odata.nextLink":"dann"})",
      R"({"value":[1],"value":[2,3]})",
      R"({"@odata.deltaLink":{"a":1},"@odata.nextLink":null,"@odata.count":3,"value":[]})",
      R"({"@odata.deltaLink":"d","@odata.deltaLink":[1],"value":[1]})",
      R"({"value":[1],"value":null})",
      R"({"value":{"id":"a"}})",
      R"({"a":{"value":[1]},"b":[{},{}],"c":-0,"d":"\"}"})",
      R"([{"value":[1]}])",
      R"("value")",
      "{\"value\":[\"a\xff\"]}",
  };
  for (const auto& text : texte) {
    SCOPED_TRACE(text);
    auto baum = transport::json_lesen(text);
    ASSERT_TRUE(baum) << baum.error().text;
    auto erwartet = transport::Seite::aus_antwort(transport::Antwort{std::move(*baum), 200});
    auto seite = transport::seite_lesen(text, 200);
    ASSERT_TRUE(seite) << seite.error().text;
    EXPECT_EQ(seite->status, 200);
    EXPECT_EQ(seite->anzahl, erwartet.anzahl);
    // From the text only the links are kept beside the entries, when they are neither list nor object.
    nlohmann::json kopf = erwartet.kopf;
    if (kopf.is_object()) {
      for (auto it = kopf.begin(); it != kopf.end();) {
        const bool verweis = it.key() == "@odata.nextLink" || it.key() == "@odata.deltaLink";
        it = it->is_structured() || !verweis ? kopf.erase(it) : std::next(it);
      }
    }
    EXPECT_EQ(seite->kopf, kopf.is_object() ? kopf : nlohmann::json(nullptr));
    EXPECT_EQ(eintraege(*seite), eintraege(erwartet));
  }
}

// Pages of a listing through the real transport: a page is read entry by entry and keeps the refusals of a whole
// answer (a page refused for its size is asked for again with fewer entries before the refusal stands); an entry
// that holds more values than one entry may, or is nested deeper than a tree may be, comes as far as it goes, and
// the others whole.
TEST(GraphTransport, SeitenWerdenEintragFuerEintragGelesen) {
  Umgebung u;
  auto b = u.backend();
  const std::string pfad = "/me/liste?$top=100";
  const auto eintrag = [](std::size_t n) {  // an entry of n values
    std::string e = "[";
    for (std::size_t i = 0; i + 1 < n; ++i) e += i > 0 ? ",0" : "0";
    return e + "]";
  };
  const std::string gross = "{\"value\":[1," + eintrag(20'001) + "]}";
  const std::string grenze = "{\"value\":[" + eintrag(20'000) + "," + eintrag(20'000) + "]}";
  std::string viele = "{\"value\":[],\"x\":[";
  for (int i = 0; i < 999'998; ++i) viele += i > 0 ? ",{}" : "{}";
  viele += "]}";
  const std::string kaputt = R"({"value":[{"id":"a"},]})";
  std::string tief = "{\"value\":[{\"id\":\"t\",\"a\":";
  for (int i = 0; i < 200; ++i) tief += "[";
  for (int i = 0; i < 200; ++i) tief += "]";
  tief += "},2]}";
  std::string glieder = "{\"value\":[1]";
  for (int i = 0; i < 100'000; ++i) glieder += ",\"m" + std::to_string(i) + "\":0";
  glieder += "}";
  struct Fall {
    std::string name;
    int status;
    std::string rumpf;
    std::variant<std::vector<nlohmann::json>, ke::Error> ergebnis;
    int mal = 1;  // answers alike in a row
  };
  const std::vector<Fall> faelle = {
      {"Leerraum und ein Verweis, der kein Text ist", 200,
       " \n{ \"value\" : [ {\"id\":\"a\"} , \n [\"]\"] ] , \"@odata.nextLink\" : 5 }\n",
       std::vector<nlohmann::json>{{{"id", "a"}}, nlohmann::json::array({"]"})}},
      {"hunderttausend Glieder neben den Einträgen", 200, glieder, std::vector<nlohmann::json>{1}},
      {"value zweimal: das letzte gilt", 200, R"({"value":[{"id":"a"}],"value":[{"id":"b"},"c"]})",
       std::vector<nlohmann::json>{{{"id", "b"}}, "c"}},
      {"value zuletzt keine Liste", 200, R"({"value":[{"id":"a"}],"value":{}})",
       ke::Error::protocol(pfad + ": Antwort ohne value")},
      {"eine Zahl als Antwort", 200, "5", ke::Error::protocol(pfad + ": Antwort ohne value")},
      {"ungültiges UTF-8 wird ersetzt", 200, "{\"value\":[\"a\xff\"]}", std::vector<nlohmann::json>{"a\xef\xbf\xbd"}},
      {"zweimal 20.000 Werte", 200, grenze,
       std::vector<nlohmann::json>{nlohmann::json::parse(eintrag(20'000)), nlohmann::json::parse(eintrag(20'000))}},
      {"ein Eintrag von 20.001 Werten, bis dahin gelesen", 200, gross,
       std::vector<nlohmann::json>{1, nlohmann::json::parse(eintrag(20'000))}},
      {"eine Million Werte neben den Einträgen", 200, viele + " ",
       ke::Error::protocol("Die Antwort enthält mehr als 1.000.000 Werte: " + transport::kurz(viele + " ")), 3},
      {"ein Eintrag 200 Ebenen tief", 200, tief,
       std::vector<nlohmann::json>{{{"id", "t"}, {"a", nlohmann::json::array()}}, 2}},
      {"kein JSON", 200, kaputt, ke::Error::protocol(transport::json_lesen(kaputt).error().text)},
      {"Fehlerstatus mit Meldung", 503, R"({"error":{"message":"Wartung"},"value":[1]})",
       ke::Error::server(503, pfad + ": Wartung")},
      // The status speaks; a body too large to read tells nothing more.
      {"Fehlerstatus mit einer Million Werte", 500, viele, ke::Error::server(500, pfad + ": HTTP 500")},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    u.server.einspeisen("GET /v1.0/me/liste?$top", GraphStoerung::roh_antwort(f.status, f.rumpf), f.mal);
    std::vector<nlohmann::json> gesehen;
    auto r = b->alle_seiten(pfad, [&](nlohmann::json&& e) -> kb::Ergebnis<void> {
      gesehen.push_back(std::move(e));
      return {};
    });
    if (const auto* fehler = std::get_if<ke::Error>(&f.ergebnis)) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *fehler) << r.error().text();
      EXPECT_TRUE(gesehen.empty());
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(gesehen, std::get<std::vector<nlohmann::json>>(f.ergebnis));
  }
}

// An HTTP client that answers every request with one body, whole or opened in pieces of 64 KiB, refusing it as the
// real client does when it is larger than the request takes, and noting each request's page size and cap.
class Stueckweise final : public korbel_plattform::http::HttpClient {
 public:
  explicit Stueckweise(std::string rumpf) : rumpf_(std::move(rumpf)) {}
  std::expected<korbel_plattform::http::Antwort, korbel_plattform::http::Fehler> senden(
      const korbel_plattform::http::Anfrage& a) override {
    notieren(a, 0);
    if (a.hoechstgroesse && rumpf_.size() > *a.hoechstgroesse) return std::unexpected(zu_gross());
    korbel_plattform::http::Antwort antwort;
    antwort.status = 200;
    antwort.rumpf = rumpf_;
    return antwort;
  }
  std::expected<std::unique_ptr<korbel_plattform::http::Antwortstrom>, korbel_plattform::http::Fehler> oeffnen(
      const korbel_plattform::http::Anfrage& a) override {
    notieren(a, a.hoechstgroesse.value_or(0));
    return std::make_unique<Strom>(rumpf_, a.hoechstgroesse);
  }
  std::vector<std::pair<std::string, std::size_t>> anfragen;  // Prefer header, cap of a streamed read (0: none)

 private:
  static korbel_plattform::http::Fehler zu_gross() {
    return {korbel_plattform::http::Fehlerart::ZuGross, "Die Antwort ist größer als erlaubt.", {}};
  }
  void notieren(const korbel_plattform::http::Anfrage& a, std::size_t deckel) {
    std::string prefer;
    for (const auto& [name, wert] : a.kopfzeilen) {
      if (name == "Prefer") prefer = wert;
    }
    anfragen.emplace_back(prefer, deckel);
  }
  class Strom final : public korbel_plattform::http::Antwortstrom {
   public:
    Strom(std::string_view rumpf, std::optional<std::size_t> deckel) : rumpf_(rumpf), deckel_(deckel) {}
    std::uint16_t status() const override { return 200; }
    const korbel_plattform::http::Kopfzeilen& kopfzeilen() const override { return kopf_; }
    std::expected<korbel_plattform::http::Stueck, korbel_plattform::http::Fehler> lesen(
        std::chrono::milliseconds) override {
      if (stelle_ >= rumpf_.size()) return korbel_plattform::http::Stueck{};
      auto stueck = rumpf_.substr(stelle_, 65'536);
      if (deckel_ && stelle_ + stueck.size() > *deckel_) return std::unexpected(zu_gross());
      stelle_ += stueck.size();
      return korbel_plattform::http::Stueck{korbel_plattform::http::Stueck::Art::Daten, std::string(stueck)};
    }

   private:
    std::string_view rumpf_;
    std::optional<std::size_t> deckel_;
    std::size_t stelle_ = 0;
    korbel_plattform::http::Kopfzeilen kopf_;
  };
  std::string rumpf_;
};

// A page of one entry larger than the HTTP client takes (a body of some 70 MiB) is asked for with fewer entries, then
// once more read as it streams in: its long texts are cut at 8 MiB and the entry says so, its other members and the
// link after it come whole. A link that would have to be cut, or a text that is no JSON, refuses the page in German.
TEST(GraphTransport, EinRiesigerEintragWirdImStromGekuerzt) {
  const std::size_t gross = std::size_t{65} << 20;
  const std::string verweis = "https://graph.example/v1.0/me/mailFolders/a/messages/delta?$deltatoken=7";
  struct Fall {
    std::string name;
    std::string vorn;  // the answer before and after a text of `gross` bytes
    std::string hinten;
    std::variant<transport::Kuerzung, std::string> ergebnis;  // what the entry lost, or the error
  };
  const std::string kaputt_vorn = R"({"value":[{"id":"r","body":")";
  const std::string kaputt_hinten = R"("}]}})";
  const std::vector<Fall> faelle = {
      {"Inhalt gekürzt", R"({"value":[{"id":"r","subject":"Riesig","body":{"contentType":"html","content":")",
       R"("}}],"@odata.deltaLink":")" + verweis + R"("})",
       transport::Kuerzung{"body/content", transport::text_hoechstens, gross, transport::Kuerzung::Einheit::Zeichen}},
      {"Verweis zu lang", R"({"value":[{"id":"r"}],"@odata.deltaLink":")", R"("})",
       std::string("Der Verweis auf die nächste Seite ist länger als 8.388.608 Bytes.")},
      {"kein JSON", kaputt_vorn, kaputt_hinten,
       fmt::format("Die Antwort ist kein gültiges JSON: nach dem Wert folgt noch etwas (Byte {}).",
                   kaputt_vorn.size() + gross + kaputt_hinten.size())},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    std::string rumpf = f.vorn;
    rumpf.append(gross, 'x');
    rumpf += f.hinten;
    auto client = std::make_shared<Stueckweise>(std::move(rumpf));
    auto b = backend::GraphBackend::neu(
        transport::HttpTransport::neu(std::make_shared<testhilfe::FesteQuelle>("t"),
                                      transport::Optionen{.basis_url = "https://graph.example/v1.0", .client = client}),
        "nutzer@example.org");
    auto seite = b->hole_seite("/me/mailFolders/a/messages/delta");
    EXPECT_EQ(client->anfragen, (std::vector<std::pair<std::string, std::size_t>>{
                                    {"", 0},
                                    {"odata.maxpagesize=4", 0},
                                    {"odata.maxpagesize=1", 0},
                                    {"odata.maxpagesize=1", transport::gekuerzt_roh_hoechstens}}));
    if (const auto* fehler = std::get_if<std::string>(&f.ergebnis)) {
      ASSERT_FALSE(seite);
      EXPECT_EQ(seite.error(), ke::Error::protocol(*fehler)) << seite.error().text();
      continue;
    }
    ASSERT_TRUE(seite) << seite.error().text();
    EXPECT_EQ(seite->kopf, (nlohmann::json{{"@odata.deltaLink", verweis}}));
    auto e = seite->naechster();
    ASSERT_TRUE(e && *e);
    EXPECT_EQ((**e)["subject"], "Riesig");
    EXPECT_EQ((**e)["body"]["contentType"], "html");
    EXPECT_TRUE((**e)["body"]["content"] == std::string(transport::text_hoechstens, 'x'));
    EXPECT_EQ(seite->gekuerzt(), std::vector<transport::Kuerzung>{std::get<transport::Kuerzung>(f.ergebnis)});
    auto ende = seite->naechster();
    ASSERT_TRUE(ende);
    EXPECT_FALSE(*ende);
  }
}

// A listing whose taker cannot carry what an entry lost (tasks, notes) never gets an entry with a text cut short: it
// would store and, once edited, write back the cut text as the whole. The listing is refused, saying why.
TEST(GraphTransport, EineListeOhneKuerzungenNimmtKeinenGekuerztenText) {
  std::string rumpf = R"({"value":[{"id":"n","body":{"content":")";
  rumpf.append(std::size_t{65} << 20, 'x');
  rumpf += R"("}}]})";
  auto client = std::make_shared<Stueckweise>(std::move(rumpf));
  auto b = backend::GraphBackend::neu(
      transport::HttpTransport::neu(std::make_shared<testhilfe::FesteQuelle>("t"),
                                    transport::Optionen{.basis_url = "https://graph.example/v1.0", .client = client}),
      "nutzer@example.org");
  int genommen = 0;
  auto r = b->alle_seiten("/me/onenote/pages", [&](nlohmann::json&&) -> kb::Ergebnis<void> {
    ++genommen;
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            ke::Error::protocol(
                "/me/onenote/pages: Ein Eintrag ist größer, als sich lesen lässt (8.388.608 von 68.157.440 Zeichen in "
                "„body/content“)."))
      << r.error().text();
  EXPECT_EQ(genommen, 0);
}

// A hostile answer read as it streams in still tells each entry what it lost, so that no entry cut short passes for
// whole: a list named with escapes, a list named twice (the last one counts, with its own cuts only), a number or a
// member name longer than any a reader takes, and more cut entries than the filter names one by one.
TEST(GraphTransport, JederGekuerzteEintragSagtEs) {
  const transport::Grenzen grenzen{.rumpf = 1'024,
                                   .text = 128,
                                   .gekuerzt_roh = std::size_t{1} << 20,
                                   .gekuerzt = std::size_t{64} << 10,
                                   .schluessel = 1'024};
  const std::string lang(2'000, 'x');
  const std::string link =
      R"("@odata.deltaLink":"https://graph.example/v1.0/me/mailFolders/a/messages/delta?$deltatoken=7")";
  const auto text = [](std::size_t behalten, std::size_t gesamt, std::string pfad = "body/content") {
    return transport::Kuerzung{std::move(pfad), behalten, gesamt, transport::Kuerzung::Einheit::Zeichen};
  };
  const auto mail = [&](std::string_view id, std::string_view inhalt, std::string_view zusatz = "") {
    return fmt::format(R"({{"id":"{}","body":{{"content":"{}"}}{}}})", id, inhalt, zusatz);
  };
  std::string viele;
  std::vector<std::vector<transport::Kuerzung>> viele_erwartet;
  for (int i = 0; i < 300; ++i) {
    viele += (i > 0 ? "," : "") + mail(std::to_string(i), i % 2 == 0 ? lang : "kurz");
    viele_erwartet.push_back(i % 2 != 0 ? std::vector<transport::Kuerzung>{} : std::vector{text(128, 2'000)});
    // Past the cuts named one by one an entry is named once more, saying that it may have lost more.
    if (i % 2 == 0 && i >= 200) viele_erwartet.back().push_back(transport::Kuerzung{"body/\u2026", 0, 1});
  }
  struct Fall {
    std::string name;
    std::string liste;  // "value": a delta page, "responses": a batch
    std::string rumpf;
    std::vector<std::vector<transport::Kuerzung>> erwartet;  // what each entry lost
  };
  const std::string kette(3'000, '7');
  const std::string name(3'000, 'n');
  const std::vector<Fall> faelle = {
      {"Liste mit Escape benannt",
       "value",
       R"({"\u0076alue":[)" + mail("r", lang) + "]," + link + "}",
       {{text(128, 2'000)}}},
      {"Stapel mit Escape benannt",
       "responses",
       R"({"r\u0065sponses":[{"id":"0","status":200,"b\u006fdy":)" + mail("r", lang) + "}]}",
       {{text(128, 2'000, "body/body/content")}}},
      {"Liste zweimal, die letzte zählt",
       "value",
       R"({"value":[)" + mail("a", lang) + R"(],"value":[)" + mail("b", "kurz") + "," + mail("c", lang) + "]," + link +
           "}",
       {{}, {text(128, 2'000)}}},
      {"überlange Zahl",
       "value",
       R"({"value":[)" + mail("r", "kurz", R"(,"groesse":)" + kette) + "]," + link + "}",
       {{transport::Kuerzung{"groesse", 0, 1}}}},
      {"überlanger Name",
       "value",
       R"({"value":[)" + mail("r", "kurz", ",\"" + name + "\":1") + "]," + link + "}",
       {{text(1'024, 3'000, std::string(256, 'n'))}}},
      {"mehr gekürzte Einträge als einzeln benannt", "value", R"({"value":[)" + viele + "]," + link + "}",
       viele_erwartet},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto client = std::make_shared<Stueckweise>(f.rumpf);
    auto t = transport::HttpTransport::neu(
        std::make_shared<testhilfe::FesteQuelle>("t"),
        transport::Optionen{.basis_url = "https://graph.example/v1.0", .client = client, .grenzen = grenzen});
    kb::Ergebnis<transport::Seite> seite = std::unexpected(ke::Error());
    if (f.liste == "value") {
      seite = backend::GraphBackend::neu(t, "nutzer@example.org")->hole_seite("/me/mailFolders/a/messages/delta");
    } else if (auto s = t->liste_senden(Methode::POST, "/$batch", nlohmann::json::object(), "responses",
                                        transport::Lesart::TexteGekuerzt)) {
      seite = std::move(*s);
    } else {
      seite = std::unexpected(s.error().als_fehler());
    }
    ASSERT_TRUE(seite) << seite.error().text();
    std::vector<std::vector<transport::Kuerzung>> gesehen;
    while (true) {
      auto e = seite->naechster();
      ASSERT_TRUE(e);
      if (!*e) break;
      gesehen.push_back(seite->gekuerzt());
    }
    EXPECT_EQ(gesehen, f.erwartet);
  }
}

// A delta page over a slow line: it keeps coming in small pieces for longer than any single stall may last, and
// arrives whole, with all its mail. A page whose answer stalls is asked for again in smaller pages, as one refused
// for its size is, and its mail arrives too. (A limit of one and a half seconds, so that this runs in seconds.)
TEST(GraphTransport, EineLangsameLeitungBringtIhreSeiteDoch) {
  namespace hs = korbel_plattform::http_server;
  const auto mail = [](int i) {
    return fmt::format(R"({{"id":"m{}","subject":"Mail {}","receivedDateTime":"2024-03-01T10:00:00Z","isRead":false,)"
                       R"("from":{{"emailAddress":{{"address":"a@example.org"}}}},"body":{{"contentType":"text",)"
                       R"("content":"{}"}}}})",
                       i, i, std::string(1'000, 'x'));
  };
  std::atomic<bool> stockt{false};
  std::atomic<int> anfragen{0};
  std::string basis;
  auto server = hs::HttpServer::starten([&](const hs::Anfrage& a) {
    ++anfragen;
    const bool klein = a.kopf("Prefer").find("odata.maxpagesize=") != std::string::npos;
    std::string seite = R"({"value":[)";
    for (int i = 0; i < (klein ? 4 : 100); ++i) seite += (i > 0 ? "," : "") + mail(i);
    seite += R"(],"@odata.deltaLink":")" + basis + R"(/v1.0/me/mailFolders/a/messages/delta?$deltatoken=1"})";
    hs::Antwort r;
    // Not a type the server packs: packed, its pieces would be held back until enough came together.
    r.art = "application/octet-stream";
    const bool still = stockt && !klein;
    r.strom = [seite, still, klein](hs::Schreiber& w) {
      // Some 2 seconds for the large page, in pieces 20 ms apart, or half of it, then nothing; a small one at once.
      const std::size_t stueck = klein ? seite.size() : seite.size() / 100 + 1;
      for (std::size_t i = 0; i < seite.size(); i += stueck) {
        if (still && i > seite.size() / 2) {
          w.warten(std::chrono::seconds(10));
          return;
        }
        if (!w.schreiben(std::string_view(seite).substr(i, stueck)) || !w.warten(std::chrono::milliseconds(20))) return;
      }
    };
    return r;
  });
  ASSERT_TRUE(server) << server.error();
  basis = (*server)->basis_url();
  auto b = backend::GraphBackend::neu(
      transport::HttpTransport::neu(
          std::make_shared<testhilfe::FesteQuelle>("t"),
          transport::Optionen{.basis_url = basis + "/v1.0", .stillstandsfrist = std::chrono::milliseconds(1'500)}),
      "nutzer@example.org");

  auto langsam = b->sync(ki::CollectionId("a"), kb::SyncOptions{});
  ASSERT_TRUE(langsam) << langsam.error().text();
  EXPECT_EQ(langsam->changes.size(), 100u);
  EXPECT_EQ(anfragen, 1);

  stockt = true;
  anfragen = 0;
  auto gestockt = b->sync(ki::CollectionId("a"), kb::SyncOptions{});
  ASSERT_TRUE(gestockt) << gestockt.error().text();
  EXPECT_EQ(gestockt->changes.size(), 4u);
  EXPECT_EQ(anfragen, 2);
}

// An answer that trickles in a byte at a time, each just within the stall limit, does not hold a call for ever:
// the whole call, a write as much as a read, has a bound of its own, and the user reads the time-out in German.
// (Limits of seconds, so that this runs in seconds; the server would go on for twenty.)
TEST(GraphTransport, EineTroepfelndeAntwortHaeltDenRufNichtEwig) {
  namespace hs = korbel_plattform::http_server;
  auto server = hs::HttpServer::starten([&](const hs::Anfrage&) {
    hs::Antwort r;
    r.art = "application/octet-stream";
    r.strom = [](hs::Schreiber& w) {
      for (int i = 0; i < 100; ++i) {
        if (!w.schreiben(" ") || !w.warten(std::chrono::milliseconds(200))) return;
      }
      w.schreiben("{}");
    };
    return r;
  });
  ASSERT_TRUE(server) << server.error();
  auto t = transport::HttpTransport::neu(std::make_shared<testhilfe::FesteQuelle>("t"),
                                         transport::Optionen{.basis_url = (*server)->basis_url() + "/v1.0",
                                                             .stillstandsfrist = std::chrono::milliseconds(1'500),
                                                             .gesamtfrist = std::chrono::milliseconds(2'000)});
  for (const Methode m : {Methode::GET, Methode::POST}) {
    auto r = t->anfrage(m, "/me/sendMail", m == Methode::POST ? std::optional(nlohmann::json::object()) : std::nullopt);
    ASSERT_FALSE(r) << "die Antwort kam nach zwanzig Sekunden doch";
    EXPECT_EQ(r.error().art, transport::TransportFehler::Art::Netz);
    EXPECT_TRUE(r.error().text.starts_with("Zeitüberschreitung")) << r.error().text;
    // Over a slow line a smaller answer comes within the limit.
    EXPECT_TRUE(r.error().kleiner_erfragen());
  }
}

}  // namespace
}  // namespace korbel_graph
