#include "agent/provider.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/strom.hpp"
#include "testing/fake_llm.hpp"
#include "testing/tiefe.hpp"

namespace korbel_agent::provider {
namespace {

using korbel_testing::FakeLlm;
using korbel_testing::LlmSchritt;
using korbel_testing::LlmTeil;
using std::chrono::milliseconds;

constexpr const char* kSchluessel = "sk-streng-geheim";

JsonRequest anfrage(std::uint32_t max_tokens = 6000) {
  return JsonRequest{"S", "U", nlohmann::json{{"type", "object"}}, max_tokens};
}

std::shared_ptr<OpenAiCompatible> anbieter(const FakeLlm& fake, milliseconds gesamt = milliseconds{20'000},
                                           milliseconds still = milliseconds{20'000},
                                           std::optional<std::string> schluessel = kSchluessel) {
  return OpenAiCompatible::mit_grenzen(fake.basis_url(), "m", std::move(schluessel), gesamt, still);
}

LlmSchritt roh(std::vector<std::string> teile) {
  LlmSchritt s;
  for (auto& t : teile) s.teile.push_back({std::move(t), {}});
  return s;
}

TEST(OpenAiCompatible, AnfrageBytegenau) {
  FakeLlm fake;
  auto p = OpenAiCompatible::mit_grenzen(fake.basis_url() + "///", "m", kSchluessel, milliseconds{20'000},
                                         milliseconds{20'000});
  ASSERT_TRUE(p->complete_json(anfrage()));
  p->set_denken(false);
  ASSERT_TRUE(p->complete_json(anfrage(8000)));

  const auto aufrufe = fake.aufrufe();
  ASSERT_EQ(aufrufe.size(), 2U);
  EXPECT_EQ(aufrufe[0].methode, "POST");
  EXPECT_EQ(aufrufe[0].pfad, "/v1/chat/completions");
  EXPECT_EQ(aufrufe[0].kopf("Content-Type"), std::optional<std::string>("application/json"));
  EXPECT_EQ(aufrufe[0].kopf("Authorization"), std::optional<std::string>(std::string("Bearer ") + kSchluessel));
  EXPECT_EQ(aufrufe[0].rumpf,
            R"({"max_tokens":6000,"messages":[{"content":"S","role":"system"},{"content":"U","role":"user"}],)"
            R"("model":"m","response_format":{"json_schema":{"name":"antwort","schema":{"type":"object"},)"
            R"("strict":true},"type":"json_schema"},"stream":true,"stream_options":{"include_usage":true},)"
            R"("temperature":0.2})");
  EXPECT_EQ(nlohmann::json::parse(aufrufe[0].rumpf).size(), 7U);
  EXPECT_EQ(aufrufe[1].rumpf,
            R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":8000,"messages":[{"content":"S",)"
            R"("role":"system"},{"content":"U","role":"user"}],"model":"m","reasoning_effort":"none",)"
            R"("response_format":{"json_schema":{"name":"antwort","schema":{"type":"object"},"strict":true},)"
            R"("type":"json_schema"},"stream":true,"stream_options":{"include_usage":true},"temperature":0.2})");
  EXPECT_EQ(nlohmann::json::parse(aufrufe[1].rumpf).size(), 9U);
}

TEST(OpenAiCompatible, SchluesselLeerOderAbwesend) {
  FakeLlm fake;
  ASSERT_TRUE(anbieter(fake, milliseconds{20'000}, milliseconds{20'000}, std::string())->complete_json(anfrage()));
  ASSERT_TRUE(anbieter(fake, milliseconds{20'000}, milliseconds{20'000}, std::nullopt)->complete_json(anfrage()));
  const auto aufrufe = fake.aufrufe();
  ASSERT_EQ(aufrufe.size(), 2U);
  const auto leer = aufrufe[0].kopf("Authorization");
  ASSERT_TRUE(leer.has_value());
  EXPECT_TRUE(leer->starts_with("Bearer")) << *leer;
  EXPECT_EQ(leer->find_first_not_of("Bearer "), std::string::npos) << *leer;
  EXPECT_FALSE(aufrufe[1].kopf("Authorization").has_value());
}

TEST(OpenAiCompatible, GestreamteAntwort) {
  FakeLlm fake;
  // A character split between two network pieces, keep-alive comments, CRLF lines, a usage-only chunk.
  const std::string ganz = FakeLlm::inhalt("{\"antwort\":\"Grüße\"}");
  const auto mitte = ganz.find("ü") + 1;
  LlmSchritt s;
  s.teile = {{": keep-alive\r\n\r\n", {}},
             {ganz.substr(0, mitte), {}},
             {ganz.substr(mitte), milliseconds{30}},
             {FakeLlm::schluss("stop"), {}},
             {FakeLlm::nutzung(21, 8), milliseconds{30}},
             {FakeLlm::fertig(), {}}};
  fake.planen(s);
  auto r = anbieter(fake)->complete_json(anfrage());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, "{\"antwort\":\"Grüße\"}");
  EXPECT_EQ(r->verbrauch, (Verbrauch{21, 8}));

  fake.planen(FakeLlm::einfach("  {\"a\":[1,2]}  ", 3, 4));
  r = anbieter(fake)->complete_json(anfrage());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, "{\"a\":[1,2]}");
  EXPECT_EQ(r->verbrauch, (Verbrauch{3, 4}));

  fake.planen(FakeLlm::strom("<think>erst denken</think>\n```json\n{\"b\":true}\n```"));
  r = anbieter(fake)->complete_json(anfrage());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, "{\"b\":true}");
}

TEST(OpenAiCompatible, DoneBeendetAuchBeiOffenerVerbindung) {
  FakeLlm fake;
  auto s = FakeLlm::strom("{\"x\":1}");
  s.offen_halten = true;
  fake.planen(s);
  auto r = anbieter(fake)->complete_json(anfrage());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, "{\"x\":1}");
  EXPECT_EQ(fake.offen_gehalten(), 1);  // the server still holds the stream; the client did not wait for its end
}

TEST(OpenAiCompatible, VorschauNachJedemStueck) {
  FakeLlm fake;
  const std::string text = "{\"antwort\":\"Hallo Welt, wie geht es?\",\"x\":1}";
  auto s = FakeLlm::strom(text, 4);
  for (auto& t : s.teile) t.vorher = milliseconds{5};
  fake.planen(s);
  std::vector<std::string> vorschauen;
  auto r = anbieter(fake)->complete_json_live(anfrage(), [&](std::string v) { vorschauen.push_back(std::move(v)); });
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_FALSE(vorschauen.empty());
  EXPECT_EQ(vorschauen.back(), "Hallo Welt, wie geht es?");
  for (std::size_t i = 1; i < vorschauen.size(); ++i) EXPECT_TRUE(vorschauen[i].starts_with(vorschauen[i - 1]));
  EXPECT_GT(vorschauen.size(), 3U);
}

TEST(OpenAiCompatible, UnbrauchbareAntworten) {
  struct Fall {
    const char* name;
    LlmSchritt schritt;
    std::string text;
  };
  const std::string halt = "Antwort des Modells unlesbar: ";
  std::vector<Fall> faelle;
  faelle.push_back(
      {"length trotz vollständigem JSON",
       roh({FakeLlm::inhalt("{\"a\":1}"), FakeLlm::schluss("length"), FakeLlm::nutzung(5, 6), FakeLlm::fertig()}),
       halt + "Die KI-Antwort wurde am Ausgabelimit abgeschnitten."});
  faelle.push_back({"beschädigt trotz gültigem JSON",
                    roh({FakeLlm::inhalt("{\"a\":1}"), FakeLlm::nutzung(5, 6), "\xFF\n" + FakeLlm::fertig()}),
                    halt + "Die KI-Antwort wurde nicht vollständig und fehlerfrei übertragen."});
  faelle.push_back({"kein JSON", roh({FakeLlm::inhalt("{\"a\":"), FakeLlm::nutzung(5, 6), FakeLlm::fertig()}),
                    halt + "Die KI hat keine vollständige, gültige JSON-Antwort geliefert."});
  faelle.push_back({"nur Denken bis zum Limit",
                    roh({FakeLlm::gedanke("hm", "reasoning"), FakeLlm::schluss("length"), FakeLlm::nutzung(5, 6),
                         FakeLlm::fertig()}),
                    halt + "Das Modell hat nur nachgedacht und keine Antwort mehr geschrieben — sein Denkschritt hat "
                           "das ganze Token-Budget verbraucht. Entweder das Budget erhöhen oder den Denkmodus am "
                           "Endpunkt abschalten (bei Qwen3 etwa `enable_thinking: false`)."});
  faelle.push_back(
      {"think ohne Ende",
       roh({FakeLlm::inhalt("<think>und dann"), FakeLlm::schluss("stop"), FakeLlm::nutzung(5, 6), FakeLlm::fertig()}),
       halt + "Das Modell hat nur seinen Gedankengang geliefert, keine Antwort. Am Endpunkt den "
              "Denkmodus abschalten oder ein Modell ohne ihn wählen."});
  faelle.push_back({"leer mit stop", roh({FakeLlm::schluss("stop"), FakeLlm::nutzung(5, 6), FakeLlm::fertig()}),
                    halt + "Das Modell hat keine Antwort geliefert (Grund: stop)."});
  // Hostile nesting, as an event of the stream and as the answer's JSON (as deep as its 4 MiB allow).
  for (const auto& tief : korbel_testing::millionenfach_verschachtelt()) {
    faelle.push_back(
        {"Ereignis 1.000.000 tief",
         roh({"data: " + tief.text + "\n\n", FakeLlm::inhalt("{\"a\":1}"), FakeLlm::nutzung(5, 6), FakeLlm::fertig()}),
         halt + "Die KI-Antwort wurde nicht vollständig und fehlerfrei übertragen."});
  }
  for (const auto& tief : {korbel_testing::tiefe_liste(1'000'000), korbel_testing::tiefes_objekt(500'000)}) {
    faelle.push_back({"Antwort tief verschachtelt",
                      roh({FakeLlm::inhalt(tief), FakeLlm::nutzung(5, 6), FakeLlm::fertig()}),
                      halt + "Die KI hat keine vollständige, gültige JSON-Antwort geliefert."});
  }
  FakeLlm fake;
  for (auto& f : faelle) fake.planen(f.schritt);
  for (const auto& f : faelle) {
    auto r = anbieter(fake)->complete_json(anfrage());
    ASSERT_FALSE(r) << f.name;
    EXPECT_EQ(r.error().art, LlmError::Art::Unlesbar) << f.name;
    EXPECT_EQ(r.error().text(), f.text) << f.name;
    EXPECT_EQ(r.error().verbrauch, (Verbrauch{5, 6})) << f.name;
  }
}

// Lines and chunks far larger than any endpoint sends: refused without reading the line into a value tree, while
// one line carrying the whole answer of a few MiB still reads.
TEST(OpenAiCompatible, UebergrosseZeilenUndHaeppchen) {
  std::string zeile = "data: [{}";
  while (zeile.size() <= zeile_hoechstens) zeile += ",{}";
  std::string viele_werte = R"({"choices":[{"delta":{"content":""}}],"x":[0)";
  for (std::size_t i = 0; i < haeppchen_werte_hoechstens; ++i) viele_werte += ",0";
  viele_werte += "]}";
  const std::string ganz = "{\"antwort\":\"" + std::string(3 * 1024 * 1024, 'x') + "\"}";
  const std::string zu_gross = "Antwort des Modells unlesbar: Die KI-Antwort ist länger als 4 MB und wurde verworfen.";
  struct Fall {
    const char* name;
    LlmSchritt schritt;
    std::string fehler;  // empty: the answer reads
    Verbrauch verbrauch;
  };
  const std::vector<Fall> faelle = {
      {"eine Zeile über der Grenze, ohne Zeilenende", roh({FakeLlm::nutzung(5, 6), zeile}), zu_gross, {5, 6}},
      {"eine Zeile über der Grenze, dann eine Antwort",
       roh({zeile + "\n\n", FakeLlm::inhalt("{\"a\":1}"), FakeLlm::nutzung(5, 6), FakeLlm::fertig()}),
       zu_gross,
       {}},
      {"ein Häppchen mit zu vielen Werten",
       roh({FakeLlm::ereignis(viele_werte), FakeLlm::inhalt("{\"a\":1}"), FakeLlm::nutzung(5, 6), FakeLlm::fertig()}),
       "Antwort des Modells unlesbar: Die KI-Antwort wurde nicht vollständig und fehlerfrei übertragen.",
       {5, 6}},
      {"die ganze Antwort in einer Zeile",
       roh({FakeLlm::inhalt(ganz), FakeLlm::nutzung(5, 6), FakeLlm::fertig()}),
       "",
       {5, 6}},
  };
  FakeLlm fake;
  for (const auto& f : faelle) fake.planen(f.schritt);
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto r = anbieter(fake)->complete_json(anfrage());
    if (f.fehler.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->text, ganz);
      EXPECT_EQ(r->verbrauch, f.verbrauch);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), f.fehler);
    EXPECT_EQ(r.error().verbrauch, f.verbrauch);
  }
}

TEST(OpenAiCompatible, Fehlerstatus) {
  struct Fall {
    LlmSchritt schritt;
    std::uint16_t status;
    std::string anfang;
  };
  const std::string lang = "{\"error\":\"" + std::string(1000, 'y') + "\"}";
  const std::string html = "<html><body><h1>Fehler</h1></body></html>";
  const std::vector<Fall> faelle = {
      {FakeLlm::fehler(401, R"({"error":{"message":"Invalid API key"}})"), 401,
       R"({"error":{"message":"Invalid API key"}})"},
      {FakeLlm::fehler(400, lang), 400, lang.substr(0, 300) + " …"},
      {FakeLlm::fehler(500, R"({"error":"This model's maximum context length is 8192 tokens"})"), 500,
       "Die Nachricht passt samt Antwortbudget nicht in das Fenster des Modells."},
      {FakeLlm::fehler(404, html, "text/html"), 404,
       "Der Endpunkt hat eine HTML-Seite geschickt statt einer Antwort (404)."},
      {FakeLlm::fehler(502, html, "text/html"), 502, "Ein vorgelagerter Server hat die Verbindung abgebrochen (502)"},
      {FakeLlm::fehler(504, "Gateway Timeout", "text/plain"), 504,
       "Ein vorgelagerter Server hat die Verbindung abgebrochen (504)"},
  };
  FakeLlm fake;
  for (const auto& f : faelle) fake.planen(f.schritt);
  for (const auto& f : faelle) {
    auto r = anbieter(fake)->complete_json(anfrage());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().art, LlmError::Art::Fehlermeldung);
    EXPECT_EQ(r.error().status, f.status);
    EXPECT_TRUE(r.error().inhalt.starts_with(f.anfang)) << r.error().inhalt;
    EXPECT_TRUE(r.error().text().starts_with(fmt::format("Modell meldet einen Fehler ({}): ", f.status)));
    EXPECT_EQ(r.error().text().find(kSchluessel), std::string::npos);
  }
}

TEST(OpenAiCompatible, Zeitgrenzen) {
  FakeLlm fake;
  const auto text = [&](milliseconds gesamt, milliseconds still) {
    auto r = anbieter(fake, gesamt, still)->complete_json(anfrage());
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error().art, LlmError::Art::Unerreichbar);
    }
    return r ? std::string("Erfolg") : r.error().text();
  };

  // Silence in the middle of the stream.
  LlmSchritt still = roh({FakeLlm::inhalt("{\"a\":")});
  still.teile.push_back({FakeLlm::inhalt("1}"), milliseconds{5'000}});
  fake.planen(still);
  EXPECT_EQ(text(milliseconds{125'000}, milliseconds{300}),
            "Modell nicht erreichbar: Vom Modell kam 0 Sekunden lang nichts mehr — der Strom steht. (Spätestens "
            "nach 2 Minuten wird ohnehin abgebrochen.)");

  // Keep-alive comments restart the stall clock; only the total limit ends such a stream.
  LlmSchritt wach = roh({FakeLlm::inhalt("{\"a\":")});
  for (int i = 0; i < 100; ++i) wach.teile.push_back({": ping\n\n", milliseconds{100}});
  fake.planen(wach);
  EXPECT_EQ(text(milliseconds{1'200}, milliseconds{400}),
            "Modell nicht erreichbar: Das Modell hat nicht innerhalb von 1 Sekunden zu Ende geantwortet; die Antwort "
            "wurde abgebrochen.");

  // No answer head: the stall limit and the total limit are named as such.
  LlmSchritt stumm = FakeLlm::strom("{}");
  stumm.kopf_verzoegerung = milliseconds{5'000};
  fake.planen(stumm);
  EXPECT_EQ(text(milliseconds{60'000}, milliseconds{300}),
            "Modell nicht erreichbar: Das Modell hat 0 Sekunden lang nichts geschickt, nicht einmal den Anfang einer "
            "Antwort.");
  fake.planen(stumm);
  EXPECT_EQ(text(milliseconds{1'300}, milliseconds{60'000}),
            "Modell nicht erreichbar: Das Modell hat innerhalb von 1 Sekunden nicht geantwortet.");
}

TEST(OpenAiCompatible, KeepAliveHaeltDenStromAm) {
  FakeLlm fake;
  LlmSchritt s = roh({FakeLlm::inhalt("{\"a\":")});
  for (int i = 0; i < 8; ++i) s.teile.push_back({": ping\n\n", milliseconds{100}});
  for (auto t : {FakeLlm::inhalt("1}"), FakeLlm::nutzung(1, 2), FakeLlm::fertig()}) s.teile.push_back({t, {}});
  fake.planen(s);
  auto r = anbieter(fake, milliseconds{20'000}, milliseconds{350})->complete_json(anfrage());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, "{\"a\":1}");
}

TEST(OpenAiCompatible, VerbindungsaufbauUndUngueltigeGrenzen) {
  // A listening socket whose queue is full: the connection attempt is never answered.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 0), 0);
  socklen_t laenge = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &laenge);
  std::vector<int> fueller;
  for (int i = 0; i < 4; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fueller.push_back(c);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/v1";
  auto p = OpenAiCompatible::mit_grenzen(url, "m", kSchluessel, milliseconds{400}, milliseconds{60'000});
  auto r = p->complete_json(anfrage());
  ASSERT_FALSE(r);
  // Depending on the kernel the attempt either hangs (connect limit) or is answered and then silent (total).
  EXPECT_TRUE(r.error().text() ==
                  "Modell nicht erreichbar: Das Modell war innerhalb von 0 Sekunden nicht zu erreichen — die "
                  "Verbindung kam nicht zustande." ||
              r.error().text() == "Modell nicht erreichbar: Das Modell hat innerhalb von 0 Sekunden nicht geantwortet.")
      << r.error().text();
  for (int c : fueller) ::close(c);
  ::close(s);

  auto ohne = OpenAiCompatible::mit_grenzen(url, "m", kSchluessel, milliseconds{0}, milliseconds{90'000});
  r = ohne->complete_json(anfrage());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Modell nicht erreichbar: Die Verbindung zum Modell lässt sich mit diesen Zeitgrenzen nicht einrichten (0 "
            "ms insgesamt, 90000 ms ohne Daten).");
}

TEST(OpenAiCompatible, NichtErreichbarOhneGeheimnisImText) {
  int port = 0;
  {
    FakeLlm weg;
    port = std::stoi(weg.basis_url().substr(weg.basis_url().rfind(':') + 1));
  }
  auto p = OpenAiCompatible::mit_grenzen("http://127.0.0.1:" + std::to_string(port) + "/v1", "m", kSchluessel,
                                         milliseconds{5'000}, milliseconds{5'000});
  auto r = p->complete_json(anfrage());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().art, LlmError::Art::Unerreichbar);
  EXPECT_EQ(r.error().text().find(kSchluessel), std::string::npos);
  EXPECT_EQ(p->name(), "m");
}

}  // namespace
}  // namespace korbel_agent::provider
