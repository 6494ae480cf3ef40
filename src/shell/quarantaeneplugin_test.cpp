// The quarantine page scheme: its three paths, the one 404 with the installation hint, and the headers of every
// answer, with a package folder on disk and a stand-in for the plug-in module.
#include "shell/quarantaeneplugin.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/api/testhilfe.hpp"
#include "app/plugin/einspielen.hpp"
#include "app/plugin/testpaket.hpp"

namespace korbel::quarantaeneplugin {
namespace {

std::string text(const Seitenantwort& a) { return {a.rumpf.begin(), a.rumpf.end()}; }

class QuarantaeneSchemaTest : public ::testing::Test {
 protected:
  QuarantaeneSchemaTest() {
    for (const auto& [name, inhalt] : {std::pair{"index.html", "<!doctype html><p>Quarantäne</p>"},
                                       {"app.js", "console.log(1)"},
                                       {"style.css", "p{}"},
                                       {"icon.png", "PNG"}}) {
      std::ofstream(dir.pfad() / name) << inhalt;
    }
    pakete.laden = [this](std::string_view kennung) -> std::expected<Paket, std::string> {
      geladen.emplace_back(kennung);
      if (!installiert) return std::unexpected(std::string("nicht installiert"));
      return Paket{dir.pfad(), schema};
    };
    pakete.lesen = [this](const Paket& p, std::string_view datei) -> std::expected<std::string, std::string> {
      ++geprueft;
      if (p.ordner != dir.pfad() || veraendert) return std::unexpected(std::string("beschädigt"));
      std::ifstream ein(p.ordner / datei, std::ios::binary);
      if (!ein) return std::unexpected(std::string("fehlt"));
      return std::string((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());
    };
  }
  Seitenantwort holen(std::string uri, std::string methode = "GET") {
    return beantworten(Seitenanfrage{std::move(methode), std::move(uri), {}, {}}, pakete);
  }

  korbel_app::api::testhilfe::Verzeichnis dir;
  Pakete pakete;
  bool installiert = true;
  bool veraendert = false;
  std::string schema = "quarantaene";
  std::vector<std::string> geladen;
  int geprueft = 0;
};

TEST_F(QuarantaeneSchemaTest, ServesTheThreePageFilesWithTheirTypesWhateverTheQuery) {
  struct Fall {
    std::string uri, art, inhalt;
  };
  const std::string html = "text/html; charset=utf-8";
  for (const auto& f : std::vector<Fall>{
           {"quarantaene://localhost/", html, "<!doctype html><p>Quarantäne</p>"},
           {"quarantaene://localhost", html, "<!doctype html><p>Quarantäne</p>"},
           {"quarantaene://localhost/index.html", html, "<!doctype html><p>Quarantäne</p>"},
           {"quarantaene://localhost/index.html?host=http%3A%2F%2F127.0.0.1%3A4711&ansicht=einstellungen", html,
            "<!doctype html><p>Quarantäne</p>"},
           {"quarantaene://localhost/app.js", "text/javascript; charset=utf-8", "console.log(1)"},
           {"quarantaene://localhost/style.css?v=2", "text/css; charset=utf-8", "p{}"},
           {"/app.js", "text/javascript; charset=utf-8", "console.log(1)"},
       }) {
    const auto a = holen(f.uri);
    EXPECT_EQ(a.status, 200) << f.uri;
    EXPECT_EQ(text(a), f.inhalt) << f.uri;
    ASSERT_EQ(a.kopfzeilen.size(), 4u);
    EXPECT_EQ(a.kopfzeilen[0], (std::pair<std::string, std::string>{"Content-Type", f.art})) << f.uri;
  }
  EXPECT_EQ(geprueft, 7) << "the package is verified on every request";
  EXPECT_EQ(geladen.front(), "sendrik");
}

TEST_F(QuarantaeneSchemaTest, EveryFailureIsTheSameNotFoundWithTheInstallationHint) {
  const auto pruefen = [&](const std::string& wie, const Seitenantwort& a) {
    EXPECT_EQ(a.status, 404) << wie;
    EXPECT_EQ(text(a), "Sendrik-Plugin bitte zuerst unter Einstellungen > Plugins installieren.") << wie;
    EXPECT_EQ(a.kopfzeilen.front().second, "text/plain; charset=utf-8") << wie;
  };
  pruefen("other package file", holen("quarantaene://localhost/icon.png"));
  pruefen("path out of the package", holen("quarantaene://localhost/../index.html"));
  pruefen("index under a folder", holen("quarantaene://localhost/a/index.html"));
  pruefen("POST of the script", holen("quarantaene://localhost/app.js", "POST"));
  schema = "editor";
  pruefen("manifest names another scheme", holen("quarantaene://localhost/"));
  schema = "quarantaene";
  veraendert = true;
  pruefen("file changed after installation", holen("quarantaene://localhost/style.css"));
  veraendert = false;
  installiert = false;
  pruefen("removed while running", holen("quarantaene://localhost/"));
  installiert = true;
  EXPECT_EQ(holen("quarantaene://localhost/").status, 200) << "installed while running: served at once";
  std::filesystem::remove(dir.pfad() / "app.js");
  pruefen("file missing", holen("quarantaene://localhost/app.js"));
}

TEST_F(QuarantaeneSchemaTest, EveryAnswerCarriesThePolicyHeadersInOrder) {
  EXPECT_EQ(kRegel.size(), 128u);
  for (const auto& a : {holen("quarantaene://localhost/"), holen("quarantaene://localhost/nichts")}) {
    ASSERT_EQ(a.kopfzeilen.size(), 4u);
    EXPECT_EQ(a.kopfzeilen[0].first, "Content-Type");
    EXPECT_EQ(a.kopfzeilen[1], (std::pair<std::string, std::string>{"Content-Security-Policy", std::string(kRegel)}));
    EXPECT_EQ(a.kopfzeilen[2], (std::pair<std::string, std::string>{"X-Content-Type-Options", "nosniff"}));
    EXPECT_EQ(a.kopfzeilen[3], (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
  }
  // The handler answers exactly once, before it returns.
  int antworten = 0;
  bedienen(pakete)(Seitenanfrage{"GET", "quarantaene://localhost/app.js", {}, {}},
                   [&](Seitenantwort a) { antworten += a.status == 200 ? 1 : 100; });
  EXPECT_EQ(antworten, 1);
}

// The plug-in module's services over a really installed package: only files its check list names, and only as
// listed, whatever lies in the package folder later.
TEST(QuarantaeneInstalliert, ServesListedUnchangedFilesOnly) {
  namespace pt = korbel_app::plugin::testhilfe;
  pt::Wurzel w;
  pt::Herausgeber h;
  pt::Paket p;
  p.herausgeber = &h;
  p.manifest = R"({"kennung":"sendrik","name":"Sendrik","fassung":"1.0","vertrag":2,"schema":"quarantaene",)"
               R"("einstieg":"index.html","pruefsumme":"PRUEFSUMME"})";
  p.dateien = {{"index.html", "<!doctype html><p>Quarantäne</p>"}, {"app.js", "console.log(1)"}};
  auto r = korbel_app::plugin::einspielen(p.schreiben(w.neben("sendrik.zip")));
  ASSERT_TRUE(r) << r.error().text();
  const auto pakete = installierte();
  const auto holen = [&](std::string_view pfad) {
    return beantworten(Seitenanfrage{"GET", "quarantaene://localhost" + std::string(pfad), {}, {}}, pakete);
  };
  EXPECT_EQ(text(holen("/index.html")), "<!doctype html><p>Quarantäne</p>");
  EXPECT_EQ(text(holen("/app.js")), "console.log(1)");
  const auto ordner = pakete.laden("sendrik")->ordner;
  // Placed after the installation, not in the list: never served.
  pt::schreiben(ordner / "style.css", "body{background:url(//boese.example)}");
  EXPECT_EQ(holen("/style.css").status, 404);
  EXPECT_EQ(holen("/index.html").status, 200);
  // Changed after the installation: nothing of the package is served.
  pt::schreiben(ordner / "app.js", "fetch('//boese.example')");
  for (const auto* pfad : {"/app.js", "/index.html", "/style.css"}) EXPECT_EQ(holen(pfad).status, 404) << pfad;
}

}  // namespace
}  // namespace korbel::quarantaeneplugin
