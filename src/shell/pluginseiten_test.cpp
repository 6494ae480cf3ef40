#include "shell/pluginseiten.hpp"

#include <gtest/gtest.h>

#include "app/plugin/einspielen.hpp"
#include "app/plugin/testpaket.hpp"
#include "shell/pluginseiten_bruecke.hpp"

namespace korbel::pluginseiten {
namespace {

namespace fs = std::filesystem;
namespace pt = korbel_app::plugin::testhilfe;

const std::string kUi =
    R"("ui":{"vertrag":1,"beitraege":[{"id":"chat","ort":"sidebar","titel":"Chat","icon":"chat","seite":"chat.html"}]})";

class Pluginseiten : public ::testing::Test {
 protected:
  pt::Wurzel w;
  pt::Herausgeber h;

  void einspielen(const std::string& kennung, const std::string& schema,
                  std::vector<std::pair<std::string, std::string>> dateien, const std::string& ui = kUi) {
    pt::Paket p;
    p.herausgeber = &h;
    p.manifest = "{\"kennung\":\"" + kennung + "\",\"name\":\"" + kennung + "\",\"fassung\":\"1\",\"vertrag\":2," +
                 "\"schema\":\"" + schema + "\",\"einstieg\":\"chat.html\"," + ui + ",\"pruefsumme\":\"PRUEFSUMME\"}";
    p.dateien = std::move(dateien);
    auto r = korbel_app::plugin::einspielen(p.schreiben(w.neben(kennung + ".zip")));
    ASSERT_TRUE(r) << r.error().text();
  }
  Seitenantwort holen(const std::map<std::string, Paket>& t, std::string schema, std::string uri,
                      std::string methode = "GET") {
    Seitenantwort aus;
    bedienen(t, schema, Seitenanfrage{methode, std::move(uri), {}, {}}, [&](Seitenantwort a) { aus = std::move(a); });
    return aus;
  }
  static std::string text(const Seitenantwort& a) { return std::string(a.rumpf.begin(), a.rumpf.end()); }
};

TEST_F(Pluginseiten, BedientGepruefteDateienMitBruecke) {
  einspielen("plugchat", "plugchat",
             {{"chat.html", "<html><HEAD><title>x</title></Head><body>Chat</body></html>"},
              {"ohne.html", "<p>ohne Kopf</p>"},
              {"alt.htm", "<html><head></head></html>"},
              {"bild.png", "PNG"}});
  pt::schreiben(w.pfad() / "plugchat/1/nachgelegt.html", "<p>nicht geprüft</p>");
  const auto t = laden();
  ASSERT_TRUE(t.contains("plugchat"));
  const std::string ein(kEinschub);
  const std::string nicht_da = "Plugin-Seite nicht verfuegbar. Nach dem Einspielen Vexo Pavon neu starten.";
  const struct {
    std::string uri, methode;
    int status;
    std::string art, rumpf;
  } faelle[] = {
      {"plugchat://localhost/chat.html?host=korbel%3A%2F%2Fapp", "GET", 200, "text/html; charset=utf-8",
       "<html><HEAD><title>x</title>" + ein + "</Head><body>Chat</body></html>"},
      {"plugchat://localhost//ohne.html", "GET", 200, "text/html; charset=utf-8", ein + "<p>ohne Kopf</p>"},
      {"plugchat://localhost/alt.htm", "GET", 200, "application/octet-stream", "<html><head></head></html>"},
      {"plugchat://localhost/bild.png", "GET", 200, "image/png", "PNG"},
      {"plugchat://localhost/chat.html", "POST", 404, "text/html; charset=utf-8", nicht_da},
      {"plugchat://localhost/nachgelegt.html", "GET", 404, "text/html; charset=utf-8", nicht_da},
      {"plugchat://localhost/plugin.json", "GET", 404, "application/json", nicht_da},
      {"plugchat://localhost/a/../chat.html", "GET", 404, "text/html; charset=utf-8", nicht_da},
      {"plugchat://localhost/chat%2ehtml", "GET", 404, "application/octet-stream", nicht_da},
      {"plugchat://localhost/", "GET", 404, "application/octet-stream", nicht_da},
      {"plugchat://localhost/_korbel/ui.css", "GET", 200, "text/css; charset=utf-8", std::string(kGrundstil)},
      {"plugfremd://localhost/_korbel/sdk.js", "GET", 200, "text/javascript; charset=utf-8", std::string(kBruecke)},
      {"plugfremd://localhost/chat.html", "GET", 404, "text/html; charset=utf-8", nicht_da},
  };
  for (const auto& f : faelle) {
    const auto schema = f.uri.substr(0, f.uri.find(':'));
    auto a = holen(t, schema, f.uri, f.methode);
    EXPECT_EQ(a.status, f.status) << f.uri;
    EXPECT_EQ(text(a), f.rumpf) << f.uri;
    ASSERT_EQ(a.kopfzeilen.size(), 4u);
    EXPECT_EQ(a.kopfzeilen[0], (std::pair<std::string, std::string>{"Content-Type", f.art})) << f.uri;
    EXPECT_EQ(a.kopfzeilen[1].second, kSicherheitsregel);
    EXPECT_EQ(a.kopfzeilen[2], (std::pair<std::string, std::string>{"X-Content-Type-Options", "nosniff"}));
    EXPECT_EQ(a.kopfzeilen[3], (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
  }
  EXPECT_EQ(kSicherheitsregel.size(), 185u);
}

TEST_F(Pluginseiten, UmstritteneUndUngepruefteSchemataBedientKeiner) {
  einspielen("erster", "plugdoppelt", {{"chat.html", "a"}});
  einspielen("zweiter", "plugdoppelt", {{"chat.html", "b"}});
  einspielen("allein", "plugallein", {{"chat.html", "c"}});
  auto ui_ohne = kUi;
  ui_ohne.replace(ui_ohne.find("chat.html"), 9, "fehlt.html");
  einspielen("ohneseite", "plugohne", {{"chat.html", "d"}}, ui_ohne);
  einspielen("korbelpfad", "plugkorbel", {{"chat.html", "e"}, {"_korbel/sdk.js", "böse"}});
  einspielen("verdorben", "plugverdorben", {{"chat.html", "f"}});
  pt::schreiben(w.pfad() / "verdorben/1/chat.html", "verändert");
  const auto t = laden();
  std::vector<std::string> schemata;
  for (const auto& [s, p] : t) schemata.push_back(s);
  EXPECT_EQ(schemata, std::vector<std::string>{"plugallein"});
}

TEST_F(Pluginseiten, GroessenGrenzen) {
  einspielen("genau", "pluggenau", {{"chat.html", std::string(kDateiGrenze, 'x')}});
  einspielen("drueber", "plugdrueber", {{"chat.html", std::string(kDateiGrenze + 1, 'x')}});
  const auto t = laden();
  EXPECT_TRUE(t.contains("pluggenau"));
  EXPECT_FALSE(t.contains("plugdrueber"));
}

TEST(PluginseitenPfad, Sicher) {
  for (auto gut : {"a.html", "a/b.js", "_korbel/sdk.js", "a b.html"}) EXPECT_TRUE(sicher(gut)) << gut;
  for (auto schlecht : {"", "/a", "a/", "a//b", "./a", "a/../b", "..", "a%2e", "c:a", "a\\b"})
    EXPECT_FALSE(sicher(schlecht)) << schlecht;
  EXPECT_FALSE(sicher(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace korbel::pluginseiten
