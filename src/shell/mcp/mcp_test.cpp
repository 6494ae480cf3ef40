#include "shell/mcp/mcp.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/api/testhilfe.hpp"
#include "basis/base64.hpp"
#include "auth/speicher.hpp"
#include "plattform/schluesselbund.hpp"
#include "shell/laufzeit.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"
#include "testing/besetzer.hpp"
#include "testing/fake_backend.hpp"
#include "testing/tiefe.hpp"

namespace korbel::mcp {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// "ok", or the error text of a result.
template <class R>
std::string fehler_von(const R& r) {
  return r ? std::string("ok") : r.error();
}

struct Uhr {
  std::shared_ptr<std::atomic<std::int64_t>> s = std::make_shared<std::atomic<std::int64_t>>(0);
  std::function<Zeitpunkt()> funktion() const {
    return [s = s] { return Zeitpunkt{} + std::chrono::seconds(s->load()); };
  }
};

class McpTest : public ::testing::Test {
 protected:
  McpTest() {
    Umfeld u;
    u.port = 0;
    u.speicher = speicher;
    u.jetzt = uhr.funktion();
    u.fenster_oeffnen = [this](const std::string& label, const std::string& pfad,
                               const std::string& titel) -> std::expected<void, std::string> {
      std::lock_guard sperre(fenster_mutex);
      if (fenster_kaputt) return std::unexpected(std::string("kein Bildschirm"));
      geoeffnet.push_back(label + "|" + pfad + "|" + titel);
      return {};
    };
    u.fenster_schliessen = [this](const std::string& label) {
      std::lock_guard sperre(fenster_mutex);
      geschlossen.push_back(label);
    };
    zustand->mcp = std::make_shared<Zustand>(std::move(u));
    programmzustand_setzen(zustand.get());
  }
  ~McpTest() override {
    laufzeit.abwarten();
    if (auto l = zustand->mcp->lauf.sperren(); l && (*l)->server) (*l)->server->shutdown();
    programmzustand_setzen(nullptr);
  }

  Zustand& z() { return *zustand->mcp; }

  Antwort befehl(std::string fenster, std::string name, std::string argumente = "{}") {
    testhilfe::Empfang e;
    verteiler.aufrufen(Aufruf{std::move(fenster), std::move(name), std::move(argumente)}, e.antworten());
    return e.warten();
  }

  void ein(std::vector<Recht> rechte, std::vector<std::string> automatisch = {}) {
    auto r = anwenden(*zustand, Konfig{true, std::move(rechte), std::move(automatisch)}, false);
    ASSERT_TRUE(r) << r.error();
  }

  std::optional<std::string> token() {
    auto e = speicher->lesen(kTokenKonto);
    if (!e || !*e) return std::nullopt;
    return (*e)->refresh_token;
  }

  std::vector<std::string> namen() {
    auto liste = Backend(*zustand).tools();
    std::vector<std::string> n;
    if (liste)
      for (auto& w : *liste) n.push_back(w["name"]);
    return n;
  }

  // Waits until `n` questions are open.
  json fragen_abwarten(std::size_t n) {
    for (int i = 0; i < 5000; ++i) {
      auto f = mcp_fragen(z(), "main");
      if (f && f->size() >= n) return json::parse(f->dump());
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "keine Frage";
    return json::array();
  }

  std::shared_ptr<korbel_plattform::schluesselbund::Speicherschluesselbund> bund =
      std::make_shared<korbel_plattform::schluesselbund::Speicherschluesselbund>();
  std::shared_ptr<korbel_auth::speicher::Anmeldespeicher> speicher =
      std::make_shared<korbel_auth::speicher::Anmeldespeicher>(bund);
  Uhr uhr;
  std::unique_ptr<AppState> zustand = testhilfe::zustand();
  Laufzeit laufzeit{2, 8};
  Verteiler verteiler{zustand.get(), laufzeit};
  std::mutex fenster_mutex;
  bool fenster_kaputt = false;
  std::vector<std::string> geoeffnet;
  std::vector<std::string> geschlossen;
};

TEST(McpKonfig, LesenStrengMitVorgabenUndFehlern) {
  auto k = konfig_lesen(R"({"rechte":["mail-lesen","mail-lesen"],"aktiv":true,"weiter":1})");
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->rechte, (std::vector<Recht>{Recht::MailLesen, Recht::MailLesen}));
  EXPECT_TRUE(k->automatisch.empty());
  EXPECT_EQ(als_json(*k).dump(), R"({"aktiv":true,"rechte":["mail-lesen","mail-lesen"],"automatisch":[]})");
  for (const char* schlecht : {R"({"aktiv":true})", R"({"rechte":[]})", R"({"aktiv":1,"rechte":[]})",
                               R"({"aktiv":true,"rechte":["alles"]})", R"({"aktiv":true,"aktiv":false,"rechte":[]})",
                               R"({"aktiv":true,"rechte":[],"automatisch":[1]})", "kein json"}) {
    EXPECT_FALSE(konfig_lesen(schlecht)) << schlecht;
  }
  for (const auto& tief : korbel_testing::millionenfach_verschachtelt()) {
    EXPECT_EQ(konfig_lesen(tief.text).error(), "Die MCP-Einstellungen sind kein gültiges JSON.") << tief.name;
  }
}

TEST_F(McpTest, OhneEinstellungenAusUndStandFuerDenHauptfensterAufruf) {
  auto s = mcp_stand(*zustand, "main");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["config"].dump(), R"({"aktiv":false,"rechte":[],"automatisch":[]})");
  EXPECT_EQ((*s)["laeuft"], false);
  EXPECT_EQ((*s)["url"], "http://127.0.0.1:38473/mcp");
  EXPECT_TRUE((*s)["fehler"].is_null());
  EXPECT_EQ((*s)["rechte"].size(), 10u);
  EXPECT_EQ((*s)["rechte"][1].dump(),
            R"(["mail-schreiben","Nachrichten verfassen, senden, verschieben und löschen. Senden geht nach aussen."])");
  const auto& w = (*s)["werkzeuge"];
  EXPECT_EQ(w[w.size() - 3]["name"], "mail.fenster");
  EXPECT_EQ(w[w.size() - 1]["name"], "mail.anhang_speichern");
  for (const auto& e : w) EXPECT_FALSE(std::string(e["recht"]).starts_with("quarantaene")) << e.dump();
  EXPECT_EQ((*s)["auto_optionen"][1].dump(),
            R"x(["mail.markieren","Nachrichten kennzeichnen (ohne Gelesen-Status)"])x");

  for (const char* name : {"mcp_stand", "mcp_schluessel", "mcp_fragen"}) {
    auto a = befehl("verfassen-1", name);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.json, R"("MCP wird im Hauptfenster verwaltet.")") << name;
  }
  EXPECT_EQ(befehl("mail-1", "mcp_antworten", R"({"marke":"x","ja":true})").json,
            R"("MCP wird im Hauptfenster verwaltet.")");
  EXPECT_EQ(befehl("mail-1", "mcp_einstellen", R"({"config":{"aktiv":true,"rechte":[]},"neuerSchluessel":false})").json,
            R"("MCP wird im Hauptfenster verwaltet.")");
  EXPECT_FALSE(befehl("main", "mcp_einstellen", R"({"config":{"aktiv":true}, "neuerSchluessel":false})").ok);
  EXPECT_FALSE(befehl("main", "mcp_einstellen", R"({"config":{"aktiv":true,"rechte":[]}})").ok);
  EXPECT_EQ(befehl("main", "mcp_schluessel").json, R"("MCP wurde noch nicht aktiviert.")");
  EXPECT_FALSE((*zustand->kern->sperren())->store().meta(kKonfigSchluessel).value());
}

TEST_F(McpTest, SchluesselLebenslauf) {
  auto a =
      befehl("main", "mcp_einstellen", R"({"config":{"aktiv":true,"rechte":["mail-lesen"]},"neuerSchluessel":false})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  auto erster = token();
  ASSERT_TRUE(erster);
  EXPECT_EQ(erster->size(), 64u);
  EXPECT_EQ(befehl("main", "mcp_schluessel").json, "\"" + *erster + "\"");
  EXPECT_EQ(bund->eintraege().begin()->first.first, "KORBEL");
  EXPECT_EQ(json::parse(befehl("main", "mcp_stand").json)["laeuft"], true);

  ein({Recht::MailLesen});
  EXPECT_EQ(token(), erster);
  ASSERT_TRUE(anwenden(*zustand, Konfig{false, {}, {}}, true));  // off with a renewal: the token stays
  EXPECT_EQ(token(), erster);
  EXPECT_EQ(json::parse(befehl("main", "mcp_stand").json)["laeuft"], false);
  EXPECT_EQ(befehl("main", "mcp_schluessel").json, "\"" + *erster + "\"");
  ASSERT_TRUE(anwenden(*zustand, Konfig{true, {}, {}}, true));
  auto zweiter = token();
  EXPECT_NE(zweiter, erster);
  // A stored token too short to be safe is replaced.
  ASSERT_TRUE(speicher->schreiben({std::string(kTokenKonto), "", "kurz", 0}));
  ein({});
  EXPECT_EQ(token()->size(), 64u);
  EXPECT_EQ(*(*zustand->kern->sperren())->store().meta(kKonfigSchluessel).value(),
            R"({"aktiv":true,"rechte":[],"automatisch":[]})");
}

TEST_F(McpTest, PruefungVorDemAnwendenUndBelegterPort) {
  EXPECT_EQ(anwenden(*zustand, Konfig{true, {Recht::MailLesen, Recht::DateienLesen}, {}}, false).error(),
            "MCP bietet nur Postfach-Werkzeuge an.");
  EXPECT_EQ(anwenden(*zustand, Konfig{true, {}, {"mail.senden"}}, false).error(),
            "Diese MCP-Aktion darf nicht automatisch freigegeben werden.");
  EXPECT_FALSE(token());
  EXPECT_TRUE(anwenden(*zustand, Konfig{true, {}, {"kontakte.speichern"}}, false));

  // Another program holds the port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t l = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  Umfeld u = zustand->mcp->umfeld;
  u.port = ntohs(a.sin_port);
  zustand->mcp = std::make_shared<Zustand>(u);
  auto r = anwenden(*zustand, Konfig{true, {Recht::MailLesen}, {}}, false);
  EXPECT_EQ(r.error(), "MCP konnte nicht gestartet werden: Address already in use");
  auto s = mcp_stand(*zustand, "main");
  EXPECT_EQ((*s)["laeuft"], false);
  EXPECT_EQ((*s)["fehler"], "Address already in use");
  EXPECT_EQ((*s)["config"]["aktiv"], true);
  ::close(fd);
}

// Its clients are given an address with 127.0.0.1, which never leads to [::1]: another program that binds [::1] on
// the same port gets nothing, and a client following the address reaches this server.
TEST_F(McpTest, EinProgrammAufDemIpv6LoopbackBekommtNichts) {
  ein({});
  auto s = mcp_stand(*zustand, "main");
  ASSERT_TRUE(s);
  ASSERT_EQ((*s)["laeuft"], true);
  const std::string url = (*s)["url"];
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(17)));
  if (!korbel_testing::hat_v6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback [::1]";
  korbel_testing::Besetzer daneben("::1", port);
  ASSERT_TRUE(daneben.haelt()) << daneben.fehler();
  httplib::Client client(url.substr(0, url.rfind('/')));
  const auto antwort = client.Post("/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json");
  ASSERT_TRUE(antwort);
  EXPECT_EQ(antwort->status, 401) << "this server's answer to a client without its key";
  const auto beute = daneben.beenden();
  EXPECT_EQ(beute.verbindungen, 0u);
}

TEST_F(McpTest, WerkzeuglisteJeRecht) {
  ein({});
  EXPECT_TRUE(namen().empty());
  ein({Recht::MailLesen});
  EXPECT_EQ(namen(),
            (std::vector<std::string>{"zeit.umrechnen", "mail.aktionsstand", "mail.postausgang", "mail.gespraech",
                                      "buero.funktionen", "mail.suchen", "mail.lesen", "mail.liste", "mail.ordner",
                                      "mail.anhang_laden", "mail.anhang_speichern"}));
  ein({Recht::MailSchreiben});
  auto n = namen();
  EXPECT_EQ(n.size(), 8u);
  EXPECT_EQ(n.back(), "mail.fenster");
  ein({Recht::MailSchreiben, Recht::MailLesen});
  n = namen();
  EXPECT_EQ(std::vector<std::string>(n.end() - 3, n.end()),
            (std::vector<std::string>{"mail.fenster", "mail.anhang_laden", "mail.anhang_speichern"}));
  ein({Recht::NotizenSchreiben, Recht::KontakteLesen});
  EXPECT_EQ(namen(), (std::vector<std::string>{"kontakte.lesen", "kontakte.liste", "kontakte.ordner",
                                               "notizen.entfernen", "notizen.ordner_anlegen", "notizen.verschieben",
                                               "notizen.ordner_entfernen", "kontakte.suchen", "notizen.speichern"}));
  ein({Recht::MailLesen, Recht::MailSchreiben});
  auto liste = *Backend(*zustand).tools();
  for (const auto& w : liste) {
    if (w["name"] == "mail.senden") {
      EXPECT_EQ(w["annotations"].dump(), R"({"destructiveHint":true,"readOnlyHint":false})");
    }
    if (w["name"] == "mail.lesen") {
      EXPECT_EQ(w["annotations"].dump(), R"({"destructiveHint":false,"readOnlyHint":true})");
    }
    if (w["name"] == "mail.fenster") {
      EXPECT_EQ(
          w["inputSchema"].dump(),
          R"({"properties":{"an":{"description":"Optional; ohne Empfänger im Fenster ergänzen","items":{"type":"string"},"type":"array"},"betreff":{"type":"string"},"konto":{"description":"Optionales Postfach aus mail.ordner; ohne Auswahl das Hauptpostfach","type":"string"},"text":{"type":"string"}},"required":["betreff","text"],"type":"object"})");
    }
  }
  ASSERT_TRUE(anwenden(*zustand, Konfig{false, {Recht::MailLesen}, {}}, false));
  EXPECT_EQ(Backend(*zustand).tools().error(), "MCP ist ausgeschaltet.");
}

TEST_F(McpTest, AutomatischNurFuerDieFuenfUndNurMitPassendenArgumenten) {
  const std::vector<std::string> alle{"mail.markieren", "mail.entwurf"};
  EXPECT_TRUE(darf_automatisch(alle, "mail.markieren", {{"markiert", true}}));
  EXPECT_TRUE(darf_automatisch(alle, "mail.markieren", {{"markiert", false}}));
  EXPECT_FALSE(darf_automatisch(alle, "mail.markieren", {{"markiert", true}, {"gelesen", false}}));
  EXPECT_FALSE(darf_automatisch(alle, "mail.markieren", {{"markiert", "true"}}));
  EXPECT_TRUE(darf_automatisch(alle, "mail.entwurf", json::object()));
  EXPECT_FALSE(darf_automatisch({"mail.senden"}, "mail.senden", json::object()));
  EXPECT_FALSE(darf_automatisch({}, "mail.entwurf", json::object()));
}

TEST_F(McpTest, FreigabenFragenAntwortenUndVerfallen) {
  ein({Recht::MailSchreiben, Recht::MailLesen}, {"mail.entwurf"});
  Backend b(*zustand);
  std::stop_source quelle;
  // A writing tool asks; the answer "no" comes back as the refusal text.
  auto abgelehnt = std::async(std::launch::async, [&] {
    return b.call("mail.senden", {{"an", "a@b.de"}, {"betreff", "Hallo"}}, quelle.get_token());
  });
  auto f = fragen_abwarten(1);
  EXPECT_EQ(f[0]["werkzeug"], "mail.senden");
  EXPECT_EQ(std::string(f[0]["marke"]).size(), 64u);
  EXPECT_EQ(befehl("main", "mcp_antworten", json{{"marke", f[0]["marke"]}, {"ja", false}}.dump()).json, "null");
  EXPECT_EQ(abgelehnt.get().error(), kAbgelehnt);
  EXPECT_EQ(befehl("main", "mcp_antworten", json{{"marke", f[0]["marke"]}, {"ja", true}}.dump()).json,
            R"("Die MCP-Rückfrage ist abgelaufen oder bereits beantwortet.")");

  // An automatic tool and a reading tool ask nothing.
  EXPECT_NE(fehler_von(b.call("mail.entwurf", {{"an", "a@b.de"}}, quelle.get_token())), kAbgelehnt);
  (void)b.call("mail.lesen", {{"kennung", "M"}}, quelle.get_token());
  EXPECT_TRUE(mcp_fragen(z(), "main")->empty());

  // Sixteen wait, the seventeenth is refused; the list keeps the order of asking.
  std::vector<std::future<std::expected<json, std::string>>> wartend;
  for (int i = 0; i < 16; ++i) {
    wartend.push_back(std::async(std::launch::async, [&, i] {
      return b.call("mail.verschieben", {{"kennung", "M" + std::to_string(i)}}, quelle.get_token());
    }));
    fragen_abwarten(static_cast<std::size_t>(i + 1));
  }
  EXPECT_EQ(b.call("mail.senden", json::object(), quelle.get_token()).error(), "Zu viele offene MCP-Rückfragen.");
  auto liste = fragen_abwarten(16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(liste[i]["argumente"]["kennung"], "M" + std::to_string(i));
  EXPECT_EQ(mcp_fragen(z(), "main")->at(0).begin().key(), "marke");

  // Approved, then the settings change before the tool runs: the run is refused.
  EXPECT_EQ(fehler_von(mcp_antworten(z(), "main", std::string(liste[0]["marke"]), true)), "ok");
  // Saving the settings drops every other open question.
  ein({Recht::MailSchreiben});
  (void)wartend[0].get();  // approved: it ran or met the new settings, whichever came first
  for (std::size_t i = 1; i < wartend.size(); ++i) EXPECT_EQ(fehler_von(wartend[i].get()), kAbgelehnt);
  EXPECT_TRUE(mcp_fragen(z(), "main")->empty());
  EXPECT_EQ(mcp_antworten(z(), "main", std::string(liste[1]["marke"]), true).error(),
            "Die MCP-Rückfrage ist abgelaufen oder bereits beantwortet.");

  // A call the server abandons takes its question with it.
  std::stop_source weg;
  auto verlassen =
      std::async(std::launch::async, [&] { return b.call("mail.senden", json::object(), weg.get_token()); });
  auto offen = fragen_abwarten(1);
  weg.request_stop();
  (void)verlassen.get();
  EXPECT_TRUE(mcp_fragen(z(), "main")->empty());
  EXPECT_EQ(mcp_antworten(z(), "main", std::string(offen[0]["marke"]), true).error(),
            "Die MCP-Rückfrage ist abgelaufen oder bereits beantwortet.");
}

TEST_F(McpTest, GenehmigtAberFassungGewechselt) {
  ein({Recht::MailSchreiben});
  Backend b(*zustand);
  std::stop_source quelle;
  auto lauf = std::async(std::launch::async, [&] { return b.call("mail.senden", json::object(), quelle.get_token()); });
  auto f = fragen_abwarten(1);
  // The settings are put into force between the question and the answer's effect.
  (*z().lauf.sperren())->fassung += 1;
  ASSERT_TRUE(mcp_antworten(z(), "main", std::string(f[0]["marke"]), true));
  EXPECT_EQ(lauf.get().error(), kAufgehoben);
  const auto fassung = (*z().lauf.sperren())->fassung;
  EXPECT_EQ(pruefen(z(), "mail.senden", std::nullopt).value(), fassung);
  EXPECT_EQ(pruefen(z(), "mail.anhang_laden", std::nullopt).error(), "Das erforderliche MCP-Mailrecht fehlt.");
  EXPECT_TRUE(
      pruefen(z(), "quarantaene.liste", std::nullopt).error().starts_with("„quarantaene.liste\" braucht das Recht"));
}

// An attachment travels in the answer only up to 5 MiB; text that is valid UTF-8 as itself, anything else as
// Base64. A server that sends more than the size it announced is held to the same limit.
TEST_F(McpTest, AnhangLadenBisFuenfMibAlsTextOderBase64) {
  korbel_app::api::testhilfe::Verzeichnis dir;
  auto fake = std::make_shared<korbel_testing::FakeBackend>();
  zustand->kern = std::make_shared<Kern>(korbel_app::api::testhilfe::kern(fake, "ich@firma.de", dir.pfad()));
  auto leser = Leser::oeffnen(dir.pfad());
  ASSERT_TRUE(leser) << leser.error().text();
  ASSERT_TRUE(leser->store().set_meta("ms_konto", "ich@firma.de"));
  zustand->leser = std::make_shared<korbel_basis::Geschuetzt<Leser>>(std::move(*leser));
  ein({Recht::MailLesen});

  const std::string grenze(kInlineGrenze, 'a');
  struct Fall {
    std::string id, name, art;
    std::uint64_t angesagt;
    std::string inhalt;
    std::string erwartet;  // "utf-8", "base64" or the error text
  };
  const std::string zu_gross =
      "Der Anhang ist für die MCP-Antwort zu groß (maximal 5 MiB). Bitte mail.anhang_speichern verwenden.";
  const std::vector<Fall> faelle{
      {"A1", "genau.txt", "text/plain", kInlineGrenze, grenze, "utf-8"},
      {"A2", "eins-mehr.txt", "text/plain", kInlineGrenze + 1, grenze + "a", zu_gross},
      {"A3", "luegt.txt", "text/plain", 10, grenze + "a", zu_gross},
      {"A4", "bild.png", "image/png", 4, std::string("\x89PNG", 4), "base64"},
      {"A5", "kaputt.txt", "text/plain", 3,
       "a\xff"
       "b",
       "base64"},
      {"A6", "liste.csv", "application/octet-stream", 6, "a;b\n1;", "utf-8"},
  };
  korbel_core::model::Message m;
  m.id = korbel_core::ids::ItemId(std::string("M1"));
  m.account = korbel_core::ids::AccountId(std::string("ich@firma.de"));
  m.folder = korbel_core::ids::FolderId(std::string("INBOX"));
  m.subject = "Anhänge";
  m.has_attachments = true;
  for (const auto& f : faelle) {
    m.anhaenge.push_back({f.id, f.name, f.art, f.angesagt});
    fake->anhang_setzen(m.id, f.id, {f.art, f.inhalt});
  }
  ASSERT_TRUE((*zustand->leser->sperren())->store().upsert_message(m));

  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    std::stop_source quelle;
    auto r = Backend(*zustand).call("mail.anhang_laden", json{{"kennung", "M1"}, {"anhang", f.id}}, quelle.get_token());
    if (f.erwartet != "utf-8" && f.erwartet != "base64") {
      EXPECT_EQ(fehler_von(r), f.erwartet);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    const json a = r->is_object() && r->contains("structuredContent") ? (*r)["structuredContent"] : *r;
    ASSERT_TRUE(a.contains("kodierung")) << a.dump().substr(0, 300);
    EXPECT_EQ(a["kodierung"], f.erwartet);
    EXPECT_EQ(a["groesse"], f.inhalt.size());
    EXPECT_EQ(a["inhalt"], f.erwartet == "utf-8" ? f.inhalt : korbel_basis::base64::kodieren(f.inhalt));
  }

  // A download held up at the server leaves the core free: a command that waits for the core answers meanwhile,
  // and the download's result is the same as without the wait.
  auto halt = fake->anhang_anhalten();
  std::stop_source quelle;
  auto laden = std::async(std::launch::async, [&] {
    return Backend(*zustand).call("mail.anhang_laden", json{{"kennung", "M1"}, {"anhang", "A1"}}, quelle.get_token());
  });
  const bool gehalten = halt.erreicht(10s);
  testhilfe::Empfang nebenher;
  verteiler.aufrufen(Aufruf{"main", "trennen_verlust", "{}"}, nebenher.antworten());
  const bool beantwortet = nebenher.zukunft.wait_for(10s) == std::future_status::ready;
  halt.freigeben();
  EXPECT_TRUE(gehalten);
  EXPECT_TRUE(beantwortet);
  EXPECT_TRUE(nebenher.warten().ok);
  auto r = laden.get();
  ASSERT_TRUE(r) << r.error();
  const json a = r->contains("structuredContent") ? (*r)["structuredContent"] : *r;
  EXPECT_EQ(a["groesse"], kInlineGrenze);
  EXPECT_EQ(a["inhalt"], grenze);

  // A download that breaks down below (memory run out over a large attachment) ends the call with the tool's text;
  // the core stays usable, and the next call gets the attachment.
  fake->anhang_vorher([] { throw std::runtime_error("Speicher erschöpft"); });
  EXPECT_EQ(fehler_von(Backend(*zustand).call("mail.anhang_laden", json{{"kennung", "M1"}, {"anhang", "A4"}},
                                              quelle.get_token())),
            "Das Holen des Anhangs brach ab: Speicher erschöpft");
  // Memory run out itself is said in German, not in the runtime's word for it.
  fake->anhang_vorher([] { throw std::bad_alloc(); });
  EXPECT_EQ(fehler_von(Backend(*zustand).call("mail.anhang_laden", json{{"kennung", "M1"}, {"anhang", "A4"}},
                                              quelle.get_token())),
            "Das Holen des Anhangs brach ab: Nicht genug Arbeitsspeicher");
  fake->anhang_vorher({});
  EXPECT_TRUE(
      Backend(*zustand).call("mail.anhang_laden", json{{"kennung", "M1"}, {"anhang", "A4"}}, quelle.get_token()));
}

// mail.anhang_speichern through the MCP transport, called by the official SDK client (anhang_sdk_test.mjs), while
// this thread answers the approval questions in the main window's place: approved and written; approved, but a
// file of that name is kept; refused; over the cap, announced or only delivered; and the folder swapped for a link
// elsewhere between the approval and the write.
TEST_F(McpTest, AnhangSpeichernUeberDasSdk) {
  korbel_app::api::testhilfe::Verzeichnis dir;
  auto fake = std::make_shared<korbel_testing::FakeBackend>();
  zustand->kern = std::make_shared<Kern>(korbel_app::api::testhilfe::kern(fake, "ich@firma.de", dir.pfad()));
  auto leser = Leser::oeffnen(dir.pfad());
  ASSERT_TRUE(leser) << leser.error().text();
  ASSERT_TRUE(leser->store().set_meta("ms_konto", "ich@firma.de"));
  zustand->leser = std::make_shared<korbel_basis::Geschuetzt<Leser>>(std::move(*leser));
  korbel_core::model::Message m;
  m.id = korbel_core::ids::ItemId(std::string("M1"));
  m.account = korbel_core::ids::AccountId(std::string("ich@firma.de"));
  m.folder = korbel_core::ids::FolderId(std::string("INBOX"));
  m.subject = "Anhänge";
  m.has_attachments = true;
  const std::string gross(kSpeicherGrenze + 1, 'g');
  const struct {
    const char *id, *name;
    std::uint64_t angesagt;
    std::string inhalt;
  } anhaenge[] = {{"A1", "bericht.txt", 11, "Hallo Welt!"},
                  {"A2", "anders.txt", 6, "Anders"},
                  {"A3", "gross.bin", kSpeicherGrenze + 1, "klein"},
                  {"A4", "luegt.bin", 10, gross}};
  for (const auto& a : anhaenge) {
    m.anhaenge.push_back({a.id, a.name, "application/octet-stream", a.angesagt});
    fake->anhang_setzen(m.id, a.id, {"application/octet-stream", a.inhalt});
  }
  ASSERT_TRUE((*zustand->leser->sperren())->store().upsert_message(m));
  ein({Recht::MailLesen});
  const auto adresse = (*z().lauf.sperren())->server->adresse();
  const auto geheim = token();
  ASSERT_TRUE(geheim);

  korbel_app::api::testhilfe::Verzeichnis ablage;
  const auto ordner = fs::canonical(ablage.pfad()) / "ziel";
  const auto anderer = fs::canonical(ablage.pfad()) / "anderer";
  fs::create_directories(ordner);
  fs::create_directories(anderer);

  std::atomic<bool> fertig{false};
  std::vector<std::string> gefragt;
  std::thread antworter([&] {
    std::set<std::string> beantwortet;
    while (!fertig) {
      auto fragen = mcp_fragen(z(), "main");
      for (const auto& f : fragen ? *fragen : nlohmann::ordered_json::array()) {
        const std::string marke = f.at("marke");
        if (!beantwortet.insert(marke).second) continue;
        const std::string name = f.at("argumente").at("dateiname");
        gefragt.push_back(name + " in " + f.at("argumente").at("ordner").get<std::string>());
        if (name == "umweg.txt") {
          fs::rename(ordner, ordner.string() + ".alt");
          fs::create_directory_symlink(anderer, ordner);
        }
        (void)mcp_antworten(z(), "main", marke, name != "abgelehnt.txt");
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  const std::string befehl = std::string(KORBEL_NODE) + " " + KORBEL_MCP_ANHANG_SKRIPT + " http://" + adresse +
                             "/mcp " + *geheim + " " + ordner.string();
  const int r = std::system(befehl.c_str());
  fertig = true;
  antworter.join();
  ASSERT_TRUE(WIFEXITED(r)) << befehl;
  if (WEXITSTATUS(r) == 77) GTEST_SKIP() << "Das MCP-SDK ist nicht installiert.";
  EXPECT_EQ(WEXITSTATUS(r), 0) << befehl;

  // Every write was asked for with its folder, the one announced too large was not.
  const std::string in = " in " + ordner.string();
  EXPECT_EQ(gefragt, (std::vector<std::string>{"bericht.txt" + in, "bericht.txt" + in, "abgelehnt.txt" + in,
                                               "luegt.bin" + in, "umweg.txt" + in}));
  // The first file stands as it was written; nothing else was written anywhere.
  const auto alt = fs::path(ordner.string() + ".alt");
  std::ifstream datei(alt / "bericht.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(datei)), {}), "Hallo Welt!");
  std::vector<std::string> da;
  for (const auto& e : fs::recursive_directory_iterator(ablage.pfad())) da.push_back(e.path().filename().string());
  std::sort(da.begin(), da.end());
  EXPECT_EQ(da, (std::vector<std::string>{"anderer", "bericht.txt", "ziel", "ziel.alt"}));
}

// Asked to end, the program refuses later MCP tool calls and withdraws the approval questions still open, whose calls
// are told that nothing was done; the calls of the official SDK client see both.
TEST_F(McpTest, BeimBeendenErfahrenLaufendeUndSpaetereAufrufeWasAusIhnenWurde) {
  ein({Recht::MailSchreiben});
  const auto adresse = (*z().lauf.sperren())->server->adresse();
  const auto geheim = token();
  ASSERT_TRUE(geheim);
  std::atomic<bool> fertig{false};
  std::atomic<bool> beendet{false};
  std::thread ende([&] {
    // The program is asked to end once the mail waits for its approval.
    while (!fertig) {
      auto fragen = mcp_fragen(z(), "main");
      if (fragen && !fragen->empty()) {
        beendet = verteiler.annahme_beenden(std::chrono::seconds(60));
        return;
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  const std::string befehl =
      std::string(KORBEL_NODE) + " " + KORBEL_MCP_ENDE_SKRIPT + " http://" + adresse + "/mcp " + *geheim;
  const int r = std::system(befehl.c_str());
  fertig = true;
  ende.join();
  ASSERT_TRUE(WIFEXITED(r)) << befehl;
  if (WEXITSTATUS(r) == 77) GTEST_SKIP() << "Das MCP-SDK ist nicht installiert.";
  EXPECT_EQ(WEXITSTATUS(r), 0) << befehl;
  EXPECT_TRUE(beendet);
  EXPECT_TRUE(mcp_fragen(z(), "main")->empty());
}

// What a client is told of a call still running when the program ends.
TEST(McpEnde, OffenerAusgangJeWerkzeug) {
  const std::string postausgang =
      "Vexo Pavon wurde beendet, bevor die Nachricht fertig übergeben war — ob sie übernommen wurde, ist offen. Nach "
      "dem nächsten Start steht sie dann im Postausgang; bitte dort nachsehen, bevor du es noch einmal versuchst.";
  const std::string offen =
      "Vexo Pavon wurde beendet, während dieser Auftrag noch lief — ob er ausgeführt wurde, ist offen.";
  const std::string nichts = "Vexo Pavon wurde beendet, bevor dieser Aufruf fertig war — er hat nichts geändert.";
  const std::pair<std::string, std::string> faelle[] = {
      {"mail.senden", postausgang},     {"mail.entwurf", postausgang}, {"mail.verschieben", offen},
      {"mail.anhang_speichern", offen}, {"mail.fenster", offen},       {"unbekannt", offen},
      {"mail.lesen", nichts},           {"mail.anhang_laden", nichts},
  };
  for (const auto& [werkzeug, text] : faelle) EXPECT_EQ(beim_ende_offen(werkzeug), text) << werkzeug;
}

TEST(McpFenster, InhaltUndHtml) {
  EXPECT_EQ(absatz_html("Hallo\n\nGruss <Team>"), "<div>Hallo</div><div><br></div><div>Gruss &lt;Team&gt;</div>");
  EXPECT_EQ(absatz_html("a\r\n\r\nc"), "<div>a\r</div><div><br></div><div>c</div>");
  EXPECT_EQ(absatz_html("a<b\n\nc & \"d\""), "<div>a&lt;b</div><div><br></div><div>c &amp; \"d\"</div>");
  struct Fall {
    json argumente;
    std::string fehler;
  };
  const std::string leer = "Betreff und Text sind erforderlich (maximal 500 bzw. 100.000 Zeichen).";
  const std::vector<Fall> faelle = {
      {{{"betreff", " "}, {"text", "x"}}, leer},
      {{{"betreff", std::string(501, 'a')}, {"text", "x"}}, leer},
      {{{"betreff", std::string(500, 'a')}, {"text", std::string(100001, 'b')}}, leer},
      {{{"betreff", "a"}, {"text", "b"}, {"an", nullptr}},
       "Empfänger müssen eine Liste mit höchstens 50 Adressen sein."},
      {{{"betreff", "a"}, {"text", "b"}, {"an", json::array({"x@y.de", 3})}}, "Ungültiger Empfänger."},
      {{{"betreff", "a"}, {"text", "b"}, {"an", json(std::vector<std::string>(51, "x"))}},
       "Empfänger müssen eine Liste mit höchstens 50 Adressen sein."},
      {{{"betreff", "a"}, {"text", "b"}, {"konto", std::string(321, 'k')}}, "Die Postfachkennung ist zu lang."},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(fenster_inhalt(f.argumente).error(), f.fehler) << f.argumente.dump().substr(0, 80);
  auto gut = fenster_inhalt({{"betreff", " Angebot "}, {"text", "Hallo"}, {"an", json::array({"a@b.de", "c@d.de"})}});
  ASSERT_TRUE(gut);
  EXPECT_EQ(
      gut->dump(),
      R"({"an":"a@b.de, c@d.de","cc":"","bcc":"","betreff":"Angebot","html":"<div>Hallo</div>","mailId":"","konto":"","modus":"antwort"})");
  EXPECT_EQ((*fenster_inhalt({{"betreff", "a"}, {"text", "b"}}))["an"], "");
}

TEST_F(McpTest, FensterOeffnenEinmalAbholenUndBegrenzen) {
  ein({Recht::MailSchreiben});
  Backend b(*zustand);
  std::stop_source q;
  auto r = b.call("mail.fenster", {{"betreff", " Titel "}, {"text", "Hallo"}}, q.get_token());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"fenster":"geoeffnet","gesendet":false,"gespeichert":false})");
  ASSERT_EQ(geoeffnet.size(), 1u);
  const auto label = geoeffnet[0].substr(0, geoeffnet[0].find('|'));
  const auto token = label.substr(std::string("verfassen-").size());
  EXPECT_EQ(geoeffnet[0], label + "|index.html?fenster=verfassen&token=" + token + "| Titel ");
  EXPECT_EQ(befehl("main", "mcp_fensterinhalt", json{{"token", token}}.dump()).json,
            R"("MCP-Fensterinhalt ist nur im zugehörigen Verfassen-Fenster verfügbar.")");
  auto inhalt = befehl(label, "mcp_fensterinhalt", json{{"token", token}}.dump());
  ASSERT_TRUE(inhalt.ok) << inhalt.json;
  EXPECT_EQ(json::parse(inhalt.json)["betreff"], "Titel");
  EXPECT_EQ(befehl(label, "mcp_fensterinhalt", json{{"token", token}}.dump()).json,
            R"("Der vorbereitete Fensterinhalt ist nicht mehr da.")");

  // At most sixteen MCP compose windows within ten minutes, even when each was fetched at once.
  for (int i = 1; i < 16; ++i) ASSERT_TRUE(b.call("mail.fenster", {{"betreff", "a"}, {"text", "b"}}, q.get_token()));
  EXPECT_EQ(b.call("mail.fenster", {{"betreff", "a"}, {"text", "b"}}, q.get_token()).error(),
            "Zu viele vorbereitete MCP-Fenster sind offen.");
  uhr.s->fetch_add(600);
  EXPECT_TRUE(b.call("mail.fenster", {{"betreff", "a"}, {"text", "b"}}, q.get_token()));

  fenster_kaputt = true;
  EXPECT_EQ(b.call("mail.fenster", {{"betreff", "a"}, {"text", "b"}}, q.get_token()).error(),
            "Das Verfassen-Fenster liess sich nicht öffnen: kein Bildschirm");
  // A settings change discards what was prepared.
  ein({Recht::MailSchreiben});
  EXPECT_TRUE((*z().fenster.sperren())->inhalte.empty());
  ein({Recht::MailLesen});
  EXPECT_EQ(b.call("mail.fenster", {{"betreff", "a"}, {"text", "b"}}, q.get_token()).error(),
            "Das erforderliche MCP-Mailrecht fehlt.");
}

TEST(McpDateien, AblegenNieUeberschreibenNieHinaus) {
  const fs::path basis = fs::temp_directory_path() / ("korbel-mcp-" + std::to_string(::getpid()));
  fs::remove_all(basis);
  fs::create_directories(basis / "ziel");
  fs::create_directories(basis / "anders");
  const auto ziel = fs::canonical(basis / "ziel").string();
  auto p = datei_ablegen(ziel, "a.txt", "Hallo");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, ziel + "/a.txt");
  struct stat st {};
  ASSERT_EQ(::stat(p->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);  // never executable
  EXPECT_EQ(datei_ablegen(ziel, "a.txt", "Neu").error(), "SCHON_DA:" + ziel + "/a.txt");
  std::ifstream ein(*p);
  std::string text((std::istreambuf_iterator<char>(ein)), {});
  EXPECT_EQ(text, "Hallo");
  // A link in the folder's place, or as the file, is never followed.
  fs::create_symlink(basis / "anders" / "b.txt", basis / "ziel" / "b.txt");
  EXPECT_FALSE(datei_ablegen(ziel, "b.txt", "x"));
  EXPECT_FALSE(fs::exists(basis / "anders" / "b.txt"));
  fs::create_directory_symlink(basis / "anders", basis / "verweis");
  EXPECT_FALSE(datei_ablegen((basis / "verweis").string(), "c.txt", "x"));
  EXPECT_FALSE(fs::exists(basis / "anders" / "c.txt"));
  fs::remove_all(basis);
}

}  // namespace
}  // namespace korbel::mcp
