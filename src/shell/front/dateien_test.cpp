#include "shell/front/dateien.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "basis/base64.hpp"
#include "basis/sha256.hpp"
#include "shell/front/konfiguration.hpp"

namespace korbel::front {
namespace {

std::string packen(const std::string& roh) {
  std::string aus(BrotliEncoderMaxCompressedSize(roh.size()) + 16, '\0');
  std::size_t laenge = aus.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, roh.size(),
                                    reinterpret_cast<const std::uint8_t*>(roh.data()), &laenge,
                                    reinterpret_cast<std::uint8_t*>(aus.data())));
  aus.resize(laenge);
  return aus;
}

// A small table like the generated one: sorted keys, compressed bytes back to back.
struct Probetabelle {
  std::vector<std::pair<std::string, std::string>> inhalt;
  std::string daten;
  std::vector<std::string> pfade;
  std::vector<Datei> dateien;
  std::vector<std::string_view> hashes{"'sha256-eins'", "'sha256-zwei'"};
  Dateitabelle tabelle;

  Probetabelle(std::initializer_list<std::pair<std::string, std::string>> dateien_inhalt) : inhalt(dateien_inhalt) {
    std::ranges::sort(inhalt);
    pfade.reserve(inhalt.size());
    for (const auto& [pfad, roh] : inhalt) {
      const auto gepackt = packen(roh);
      pfade.push_back(pfad);
      dateien.push_back({pfade.back(), daten.size(), gepackt.size(), roh.size()});
      daten += gepackt;
    }
    tabelle = {dateien, reinterpret_cast<const unsigned char*>(daten.data()), hashes};
  }
};

TEST(Dateien, LookupFallsBackThroughHtmlIndexAndEntryPage) {
  Probetabelle p{{"/index.html", "<!doctype html>start"},
                 {"/assets/index-abc.js", "console.log(1)"},
                 {"/hilfe.html", "hilfe"},
                 {"/handbuch/index.html", "handbuch"},
                 {"/leer.txt", ""}};
  const struct {
    std::string_view ziel;
    std::string_view erwartet;
  } faelle[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/index.html?fenster=mail&id=a%01b", "/index.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"assets/index-abc.js?v=1", "/assets/index-abc.js"},
      {"/hilfe", "/hilfe.html"},
      {"/hilfe?x=1", "/hilfe.html"},
      {"/handbuch", "/handbuch/index.html"},
      {"/gibt/es/nicht", "/index.html"},
      {"/assets/", "/index.html"},
      {"/leer.txt", "/leer.txt"},
  };
  for (const auto& f : faelle) {
    const Datei* d = datei_suchen(p.tabelle, f.ziel);
    ASSERT_NE(d, nullptr) << f.ziel;
    EXPECT_EQ(d->pfad, f.erwartet) << f.ziel;
  }
  EXPECT_EQ(entpacken(p.tabelle, *datei_suchen(p.tabelle, "/hilfe")), "hilfe");
  EXPECT_EQ(entpacken(p.tabelle, *datei_suchen(p.tabelle, "/leer.txt")), "");
}

TEST(Dateien, WithoutEntryPageAnUnknownPathIsNotFound) {
  Probetabelle p{{"/a.js", "a"}};
  EXPECT_EQ(datei_suchen(p.tabelle, "/fehlt"), nullptr);
  EXPECT_EQ(ausliefern(p.tabelle, "/fehlt"), std::nullopt);
}

TEST(Dateien, DamagedBytesDoNotUnpack) {
  Probetabelle p{{"/index.html", std::string(1000, 'x')}};
  Datei falsch = p.dateien[0];
  falsch.groesse = 999;
  EXPECT_EQ(entpacken(p.tabelle, falsch), std::nullopt);
  falsch = p.dateien[0];
  falsch.laenge -= 2;
  EXPECT_EQ(entpacken(p.tabelle, falsch), std::nullopt);
}

TEST(Dateien, OnlyHtmlPagesCarryThePolicyWithTheScriptHashes) {
  Probetabelle p{{"/index.html", "<html></html>"}, {"/assets/a.js", "x"}, {"/assets/a.css", "y"}};
  const auto seite = ausliefern(p.tabelle, "/irgendwo?fenster=notizen");
  ASSERT_TRUE(seite);
  EXPECT_EQ(seite->art, "text/html; charset=utf-8");
  EXPECT_EQ(seite->sicherheitsregel,
            std::string(kSicherheitsregel) + "; script-src 'self' 'sha256-eins' 'sha256-zwei'");
  const auto skript = ausliefern(p.tabelle, "/assets/a.js");
  ASSERT_TRUE(skript);
  EXPECT_EQ(skript->art, "text/javascript; charset=utf-8");
  EXPECT_EQ(skript->sicherheitsregel, "");
  EXPECT_EQ(ausliefern(p.tabelle, "/assets/a.css")->art, "text/css; charset=utf-8");
  EXPECT_EQ(inhaltsart("/a.woff2"), "font/woff2");
  EXPECT_EQ(inhaltsart("/unbekannt.xyz"), "application/octet-stream");
}

TEST(Dateien, OnlyTheMainWindowGetsTheEntryPagesStaticFrame) {
  const std::string seite =
      "<html><body><div id=\"root\"><!-- rahmen: Rahmen -->\n<div class=\"app\">R</div>\n<!-- /rahmen "
      "--></div></body></html>";
  const std::string ohne = "<html><body><div id=\"root\"></div></body></html>";
  Probetabelle p{{"/index.html", seite}, {"/assets/a.js", "x"}};
  const std::pair<std::string_view, std::string_view> faelle[] = {
      {"/", seite},
      {"/index.html", seite},
      {"/index.html?ansicht=einstellungen", seite},
      {"/index.html?fenster=", seite},
      {"/index.html?xfenster=mail", seite},
      {"/index.html#fenster=mail", seite},
      {"/index.html?fenster=mail&id=a%26b", ohne},
      {"/index.html?konto=x&fenster=notizen", ohne},
      {"/irgendwo?fenster=verfassen&token=1-ab", ohne},
  };
  for (const auto& [ziel, erwartet] : faelle) {
    const auto a = ausliefern(p.tabelle, ziel);
    ASSERT_TRUE(a) << ziel;
    EXPECT_EQ(a->inhalt, erwartet) << ziel;
    EXPECT_FALSE(a->sicherheitsregel.empty()) << ziel;
  }
  // Only pages: a script asked for with such a query is sent as it is.
  EXPECT_EQ(ausliefern(p.tabelle, "/assets/a.js?fenster=mail")->inhalt, "x");
  // A page without the closing comment is sent whole.
  Probetabelle offen{{"/index.html", "<div id=\"root\"><!-- rahmen -->R</div>"}};
  EXPECT_EQ(ausliefern(offen.tabelle, "/?fenster=mail")->inhalt, "<div id=\"root\"><!-- rahmen -->R</div>");
}

TEST(Dateien, TheEmbeddedWebUiHoldsItsEntryPageScriptsAndIcon) {
  const Dateitabelle& t = eingebettete_oberflaeche();
  const auto index = ausliefern(t, "/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->pfad, "/index.html");
  EXPECT_NE(index->inhalt.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(index->inhalt.find("<title>Vexo Pavon</title>"), std::string::npos);
  EXPECT_NE(index->inhalt.find("<div id=\"root\"><!-- rahmen"), std::string::npos) << "the main window's frame";
  const auto neben = ausliefern(t, "/index.html?fenster=mail&id=1");
  ASSERT_TRUE(neben);
  EXPECT_NE(neben->inhalt.find("<div id=\"root\"></div>"), std::string::npos) << "another window's page is empty";
  EXPECT_EQ(index->inhalt.find("<script>"), std::string::npos) << "the entry page has no inline script";
  EXPECT_TRUE(datei_suchen(t, "/vexo-pavon.png")->pfad == "/vexo-pavon.png");

  // Every script's hash is the hash of its unpacked bytes: the main bundle, the screens' chunks, pdf.js and its
  // worker.
  std::vector<std::string> erwartet;
  std::size_t gepackt = 0, entpackt = 0;
  for (const Datei& d : t.dateien) {
    gepackt += d.laenge;
    entpackt += d.groesse;
    if (!d.pfad.ends_with(".js") && !d.pfad.ends_with(".mjs")) continue;
    const auto roh = entpacken(t, d);
    ASSERT_TRUE(roh) << d.pfad;
    erwartet.push_back(
        "'sha256-" + korbel_basis::base64::kodieren(korbel_basis::sha256::als_bytes(korbel_basis::sha256::hash(*roh))) +
        "'");
  }
  ASSERT_GE(erwartet.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(t.skript_hashes.begin(), t.skript_hashes.end()), erwartet);
  EXPECT_LT(gepackt * 2, entpackt);
  EXPECT_TRUE(std::ranges::is_sorted(t.dateien, {}, &Datei::pfad));

  const auto symbol = fenster_symbol();
  ASSERT_EQ(symbol.size(), 512u * 512u * 4u);
  EXPECT_TRUE(std::ranges::any_of(symbol, [](std::uint8_t b) { return b != 0; }));
}

TEST(Konfiguration, PolicyIdentityAndMainWindow) {
  EXPECT_EQ(kSicherheitsregel.size(), 304u);
  EXPECT_EQ(sicherheitsregel_mit({}), kSicherheitsregel);
  EXPECT_EQ(kSicherheitsregel.find("script-src"), std::string_view::npos);
  const auto f = laufende_fassung();
  EXPECT_EQ((std::tuple{f.haupt, f.neben, f.flick}), (std::tuple{0, 3, 40}));
  EXPECT_EQ(kHauptfenster.label, "main");
  EXPECT_EQ((std::tuple{kHauptfenster.breite, kHauptfenster.hoehe, kHauptfenster.min_breite, kHauptfenster.min_hoehe}),
            (std::tuple{1440, 900, 1100, 700}));
  EXPECT_EQ(aktualisierung().schluessel.size(), 152u);
  EXPECT_TRUE(aktualisierung().feed.starts_with("https://"));
}

}  // namespace
}  // namespace korbel::front
