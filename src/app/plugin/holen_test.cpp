#include "app/plugin/holen.hpp"

#include <gtest/gtest.h>

#include "app/plugin/datei.hpp"
#include "shell/dienste/https_attrappe.hpp"

namespace korbel_app::plugin {
namespace {

using korbel::testhilfe::HttpsAttrappe;
namespace fs = std::filesystem;

// Short enough that a server that hangs costs the test little, long enough that a slow machine (a sanitizer build
// under load) sends a 64 KiB answer over TLS within them.
const Fristen kKurz{std::chrono::milliseconds(2000), std::chrono::milliseconds(1500), std::chrono::milliseconds(6000)};

class PluginHolen : public ::testing::Test {
 protected:
  HttpsAttrappe server;
  std::shared_ptr<korbel_plattform::http::HttpClient> client = server.client();

  std::string laden(const std::string& adresse, std::string* inhalt = nullptr, fs::path* pfad = nullptr) {
    auto platz = Ladeplatz::anlegen();
    if (!platz) return platz.error().text();
    if (pfad) *pfad = platz->datei();
    std::uint64_t zuletzt = 0;
    auto r = herunterladen(
        *client, adresse, *platz, [&](std::uint64_t n, std::uint64_t) { zuletzt = n; }, kKurz);
    if (!r) return r.error().text();
    if (inhalt) *inhalt = datei::lesen(platz->datei(), datei::kPaketdatei).value();
    return "ok " + std::to_string(*r) + " " + std::to_string(zuletzt);
  }
};

TEST_F(PluginHolen, HerunterladenNurUeberHttps) {
  const std::string paket(300'000, 'P');
  server.setzen("/paket.zip", {.rumpf = paket, .art = "application/zip"});
  server.setzen("/weiter", {.status = 302, .kopfzeilen = {{"Location", "/paket.zip"}}});
  server.setzen("/unsicher", {.status = 302, .kopfzeilen = {{"Location", "http://127.0.0.1:1/paket.zip"}}});
  server.setzen("/haengt", {.rumpf = "", .haengt = true});
  std::string inhalt;
  fs::path pfad;
  EXPECT_EQ(laden(server.url("/paket.zip"), &inhalt, &pfad), "ok 300000 300000");
  EXPECT_EQ(inhalt, paket);
  EXPECT_FALSE(fs::exists(pfad.parent_path()));  // the download place is gone with its object
  EXPECT_EQ(laden(server.url("/weiter")), "ok 300000 300000");
  EXPECT_EQ(laden(server.url("/unsicher")), "Ablage: " + server.url("/unsicher") +
                                                " leitet nach http://127.0.0.1:1/paket.zip um — ein Plugin wird nur "
                                                "über `https` geholt.");
  EXPECT_EQ(laden(server.url("/fehlt")), "Ablage: " + server.url("/fehlt") +
                                             " antwortete mit 404 Not Found — dort "
                                             "liegt kein Paket.");
  EXPECT_TRUE(laden(server.url("/haengt")).starts_with("Ablage: Die Verbindung brach ab: "));
  const std::string https_text =
      "Ablage: Ein Plugin wird nur über `https` geholt. Die Prüfsummen liegen im Archiv — sie zeigen, dass nichts "
      "verrutscht ist, nicht von wem es kommt. Wer eine Datei schon heruntergeladen hat, gibt hier ihren Pfad an.";
  for (auto a : {"http://127.0.0.1/paket.zip", "HTTPS://127.0.0.1/paket.zip", "https:/", "/tmp/paket.zip"})
    EXPECT_EQ(laden(a), https_text) << a;
  for (const auto& e : server.eingang()) EXPECT_NE(e.pfad, "/tmp/paket.zip");
}

TEST_F(PluginHolen, Nachschub) {
  auto frage = [&](const std::string& pfad, HttpsAttrappe::Seite s) {
    server.setzen(pfad, std::move(s));
    auto r = nachschub_fragen(*client, server.url(pfad), "plugtest", "1.0", kKurz);
    if (!r) return r.error().text();
    if (!*r) return std::string("kein Angebot");
    return (*r)->fassung + " " + (*r)->paket + " [" + (*r)->hinweise + "]";
  };
  auto doc = [](const std::string& glieder) { return HttpsAttrappe::Seite{.rumpf = "{" + glieder + "}"}; };
  const std::string gut = R"("kennung":"plugtest","paket":"https://example.org/p.zip")";
  EXPECT_EQ(frage("/a", doc(gut + R"(,"fassung":"1.1","hinweise":"Neu")")), "1.1 https://example.org/p.zip [Neu]");
  EXPECT_EQ(frage("/b", doc(gut + R"(,"fassung":"1.0")")), "kein Angebot");
  EXPECT_EQ(frage("/c", doc(gut + R"(,"fassung":"0.9")")), "kein Angebot");
  EXPECT_EQ(frage("/d", doc(R"("kennung":"PlugTest","paket":"https://e/p.zip","fassung":"2")")),
            "Ablage: Die Auskunft unter " + server.url("/d") +
                " gilt für „PlugTest“, installiert ist aber „plugtest“ — das wäre ein anderes Paket und keine neue "
                "Fassung.");
  EXPECT_EQ(frage("/e", doc(R"("kennung":"plugtest","paket":"http://e/p.zip","fassung":"2")")),
            "Ablage: Die Auskunft unter " + server.url("/e") + " nennt ein Archiv, das nicht über https liegt.");
  EXPECT_EQ(frage("/f", doc(gut + R"(,"fassung":"..")")),
            "Ablage: Das Plugin-Manifest ist unbrauchbar: „fassung“ muss mit einem Buchstaben oder einer Ziffer "
            "beginnen (..).");
  EXPECT_TRUE(frage("/g", doc(R"("kennung":"plugtest","fassung":"2")"))
                  .starts_with("Ablage: Die Auskunft unter " + server.url("/g") +
                               " ist unlesbar: Das Feld „paket“ fehlt (Zeile "));
  auto gross = gut + R"(,"fassung":"2","x":")";
  const auto genau = HttpsAttrappe::Seite{.rumpf = "{" + gross + std::string(65'536 - gross.size() - 3, ' ') + "\"}"};
  ASSERT_EQ(genau.rumpf.size(), 65'536u);
  EXPECT_EQ(frage("/h", genau), "2 https://example.org/p.zip []");
  EXPECT_EQ(frage("/i", {.rumpf = genau.rumpf + " "}),
            "Ablage: Die Auskunft unter " + server.url("/i") + " ist zu gross.");
  EXPECT_EQ(frage("/j", {.status = 503}),
            "Ablage: " + server.url("/j") + " antwortete mit 503 Service Unavailable — dort steht keine Auskunft.");
  EXPECT_EQ(frage("/k", {.status = 301, .kopfzeilen = {{"Location", "http://example.org/"}}}),
            "Ablage: " + server.url("/k") +
                " leitet nach http://example.org/ um — ein Plugin wird nur über `https` "
                "geholt.");
  EXPECT_EQ(frage("/m", doc(gut + ",\"fassung\":\"2\",\"hinweise\":\"Gr\xfc"
                                  "\xdf"
                                  "e\"")),
            "Ablage: " + server.url("/m") + " liess sich nicht lesen: Der Text ist kein gültiges UTF-8");
  EXPECT_TRUE(frage("/l", {.haengt = true}).starts_with("Ablage: " + server.url("/l") + " liess sich nicht lesen: "));
  EXPECT_EQ(nachschub_fragen(*client, "http://x/", "plugtest", "1", kKurz).error().text(),
            "Ablage: Die Nachschubadresse von „plugtest“ ist keine https-Adresse — es wird nicht gefragt.");
}

TEST_F(PluginHolen, AnUpdateQuestionGivesUpConnectingAfterEightSecondsADownloadAfterTwenty) {
  server.setzen("/auskunft", {.rumpf = R"({"kennung":"plugtest","paket":"https://e/p.zip","fassung":"1.0"})"});
  server.setzen("/paket.zip", {.rumpf = "PK", .art = "application/zip"});
  auto merk = std::make_shared<korbel::testhilfe::Verbindungsfristen>(client);
  ASSERT_TRUE(nachschub_fragen(*merk, server.url("/auskunft"), "plugtest", "1.0"));
  auto platz = Ladeplatz::anlegen();
  ASSERT_TRUE(platz);
  ASSERT_TRUE(herunterladen(*merk, server.url("/paket.zip"), *platz, [](std::uint64_t, std::uint64_t) {}));
  EXPECT_EQ(merk->fristen(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(8'000),
                                                                     std::chrono::milliseconds(20'000)}));
}

}  // namespace
}  // namespace korbel_app::plugin
