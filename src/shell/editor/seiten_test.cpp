#include "shell/editor/seiten.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "basis/sha256.hpp"
#include "shell/dateien/testordner.hpp"

namespace korbel::editor {
namespace {
namespace fs = std::filesystem;
namespace sk = korbel_app::schriftkatalog;

const fs::path testplugins = KORBEL_TESTPLUGINS;

void schreiben(const fs::path& p, std::string_view t) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << t;
}

std::string kopf(const Seitenantwort& a, std::string_view name) {
  for (const auto& [k, v] : a.kopfzeilen) {
    if (k == name) return v;
  }
  return "<fehlt>";
}
std::string rumpf(const Seitenantwort& a) { return std::string(a.rumpf.begin(), a.rumpf.end()); }

std::string lesen(const fs::path& p) {
  std::ifstream ein(p, std::ios::binary);
  std::ostringstream s;
  s << ein.rdbuf();
  return s.str();
}

/// Lists every file of the package in its check list (what the publisher does) and names the list's digest in
/// the manifest.
void liste_erneuern(const fs::path& paket) {
  std::string liste;
  for (const auto& e : fs::recursive_directory_iterator(paket)) {
    const auto rel = e.path().lexically_relative(paket).generic_string();
    if (e.is_directory() || rel == "plugin.json" || rel == "dateien.sha256") continue;
    liste += korbel_basis::sha256::hex(lesen(e.path())) + "  " + rel + "\n";
  }
  schreiben(paket / "dateien.sha256", liste);
  const auto manifest = std::regex_replace(lesen(paket / "plugin.json"), std::regex(R"("pruefsumme": "[^"]*")"),
                                           "\"pruefsumme\": \"sha256:" + korbel_basis::sha256::hex(liste) + "\"");
  schreiben(paket / "plugin.json", manifest);
}

/// A copy of the stand-in editor package in a plug-in root of its own, with a few extra files.
struct Paket {
  Testordner ordner;
  fs::path wurzel = ordner.pfad() / "plugins";
  fs::path pfad = wurzel / "euro-office" / "1.0";
  Paket() {
    fs::copy(testplugins, wurzel, fs::copy_options::recursive);
    schreiben(pfad / "index.html", "<p>Wurzel</p>");
    schreiben(pfad / "a" / "b.js", "B");
    schreiben(pfad / "x.js", "KLAR");
    schreiben(pfad / "x.js.br", "BROTLI");
    schreiben(ordner.pfad() / "geheim.txt", "GEHEIM");
    fs::create_symlink(ordner.pfad() / "geheim.txt", pfad / "link.txt");
    liste_erneuern(pfad);
  }
};

struct Aufbau {
  Paket paket;
  Umfeld u;
  Aufbau() {
    auto g = laden(paket.wurzel);
    EXPECT_TRUE(g) << g.error();
    u.bearbeitungen = korbel_app::bearbeitung::Bearbeitungen::neu();
    u.paket = std::make_shared<const Paketstand>(std::make_shared<const Geladen>(*g));
    u.plugin_wurzel = paket.wurzel.string();
  }
  Seitenantwort holen(std::string pfad, std::vector<std::pair<std::string, std::string>> kopf = {},
                      std::string methode = "GET", std::string rumpf = "") {
    return antworten(u, Seitenanfrage{methode, "editor://localhost" + pfad, std::move(kopf),
                                      std::vector<std::uint8_t>(rumpf.begin(), rumpf.end())});
  }
};

const std::pair<std::string, std::string> vom_editor{"Referer", "editor://localhost/web/index.html?schluessel=x"};

TEST(EditorSeiten, PackageFilesByPathRule) {
  Aufbau a;
  struct Fall {
    std::string pfad;
    int status;
    std::string inhalt;
    std::string art;
  };
  const Fall faelle[] = {
      {"/", 200, "<p>Wurzel</p>", "text/html; charset=utf-8"},
      {"/a/./b.js", 200, "B", "text/javascript"},
      {"/a//b.js?v=1", 200, "B", "text/javascript"},
      {"/web/", 200, "", "text/html; charset=utf-8"},
      {"/a/../x.js", 400, "Kein gültiger Pfad im Paket.", "text/plain; charset=utf-8"},
      {"/a\\b.js", 400, "Kein gültiger Pfad im Paket.", "text/plain; charset=utf-8"},
      {"/c:/b.js", 400, "Kein gültiger Pfad im Paket.", "text/plain; charset=utf-8"},
      {"/%2e%2e/x.js", 404, "Nicht im Editor-Paket: /%2e%2e/x.js", "text/plain; charset=utf-8"},
      {"/gibt/es/nicht.js", 404, "Nicht im Editor-Paket: /gibt/es/nicht.js", "text/plain; charset=utf-8"},
      {"/link.txt", 404, "Nicht im Editor-Paket: /link.txt", "text/plain; charset=utf-8"},
      {"/sdkjs/common/AllFonts.js", 200, "", "text/javascript"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad);
    auto r = a.holen(f.pfad);
    EXPECT_EQ(r.status, f.status);
    if (!f.inhalt.empty()) {
      EXPECT_EQ(rumpf(r), f.inhalt);
    }
    EXPECT_EQ(kopf(r, "Content-Type"), f.art);
    EXPECT_EQ(kopf(r, "Cache-Control"), r.status == 200 ? "no-cache" : "no-store");
    EXPECT_EQ(kopf(r, "Content-Security-Policy") != "<fehlt>", f.art.starts_with("text/html"));
  }
  EXPECT_EQ(kopf(a.holen("/"), "Content-Security-Policy").size(), 289u);
}

TEST(EditorSeiten, PrecompressedFilesOnlyForBrotliClients) {
  Aufbau a;
  const std::tuple<std::string, std::string, bool> faelle[] = {
      {"gzip, br", "BROTLI", true},     {"gzip", "KLAR", false}, {"br;q=0", "BROTLI", true},
      {" gzip ,\tbr ", "BROTLI", true}, {"b", "KLAR", false},    {"gzip, br\xC3\xA4", "KLAR", false},
  };
  for (const auto& [wert, inhalt, br] : faelle) {
    SCOPED_TRACE(wert);
    auto r = a.holen("/x.js", {{"Accept-Encoding", wert}});
    EXPECT_EQ(rumpf(r), inhalt);
    EXPECT_EQ(kopf(r, "Content-Type"), "text/javascript");
    EXPECT_EQ(kopf(r, "Content-Encoding"), br ? "br" : "<fehlt>");
  }
}

TEST(EditorSeiten, OnlyListedUnchangedFilesAreServed) {
  Aufbau a;
  // Added after the installation: not in the check list, not served (a precompressed variant neither).
  schreiben(a.paket.pfad / "web" / "neu.js", "NEU");
  schreiben(a.paket.pfad / "web" / "editor.js.br", "UNGEPRUEFT");
  auto r = a.holen("/web/neu.js");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(rumpf(r), "Nicht im Editor-Paket: /web/neu.js");
  r = a.holen("/web/editor.js", {{"Accept-Encoding", "br"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(kopf(r, "Content-Encoding"), "<fehlt>");
  EXPECT_EQ(rumpf(r), lesen(a.paket.pfad / "web" / "editor.js"));

  // Changed after the installation: refused as the check refuses it, for the page and for the package's key.
  schreiben(a.paket.pfad / "web" / "editor.js", "alert('fremd')");
  r = a.holen("/web/editor.js");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(rumpf(r), "Ablage: web/editor.js stimmt nicht mit der Prüfliste überein — das Paket ist beschädigt.");
  schreiben(a.paket.pfad / "x.js.br", "ANDERS");
  r = a.holen("/x.js", {{"Accept-Encoding", "br"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(rumpf(r), "Ablage: x.js.br stimmt nicht mit der Prüfliste überein — das Paket ist beschädigt.");
  // The package's own fonts, also when a catalogue names them, and the key that scrambles the user's fonts.
  Schriften slot;
  slot.abloesen(std::make_shared<const Schriftstand>(Schriftstand{
      "LISTE", {{"k1/arial.ttf", {"k1/arial.ttf", (a.paket.pfad / "fonts" / "arial.ttf").string(), true}}}, 0, 1}));
  a.u.schriften = {slot.aktuell, {}};
  EXPECT_EQ(a.holen("/fonts/k1/arial.ttf").status, 200);
  schreiben(a.paket.pfad / "fonts" / "arial.ttf", "andere Schrift");
  r = a.holen("/fonts/k1/arial.ttf");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(rumpf(r), "Ablage: fonts/arial.ttf stimmt nicht mit der Prüfliste überein — das Paket ist beschädigt.");
  EXPECT_TRUE(schriftschluessel(**std::get_if<std::shared_ptr<const Geladen>>(a.u.paket.get())));
  schreiben(a.paket.pfad / "fonts" / "schluessel.txt", "00000000000000000000000000000000");
  EXPECT_FALSE(schriftschluessel(**std::get_if<std::shared_ptr<const Geladen>>(a.u.paket.get())));
}

TEST(EditorSeiten, MediaTypes) {
  const std::pair<std::string_view, std::string_view> faelle[] = {
      {"a.MJS", "text/javascript"},
      {"a.htm", "text/html; charset=utf-8"},
      {"a.css", "text/css"},
      {"a.json", "application/json"},
      {"a.wasm", "application/wasm"},
      {"a.JPEG", "image/jpeg"},
      {"a.svg", "image/svg+xml"},
      {"a.ico", "image/x-icon"},
      {"a.woff2", "font/woff2"},
      {"a.otf", "font/otf"},
      {"de.dic", "text/plain; charset=utf-8"},
      {"a.pdf", "application/pdf"},
      {"README", "application/octet-stream"},
      {"a.\xC3\xA4", "application/octet-stream"},
  };
  for (const auto& [n, art] : faelle) EXPECT_EQ(art_von(n), art) << n;
  EXPECT_EQ(bytes_antwort("text/plain\r\nX: y", "").status, 500);
  EXPECT_EQ(rumpf(bytes_antwort("a\nb", "")), "Kopfzeile liess sich nicht bauen.");
}

TEST(EditorSeiten, SessionDocumentsAndResultsOnlyForTheEditorPage) {
  Aufbau a;
  auto k =
      *a.u.bearbeitungen->beginnen("Der \"Plan\".docx", "application/x-test", std::nullopt, std::nullopt, "QUELLE", 1);
  for (const auto* weg : {"/dokument/", "/downloadfile/"}) {
    auto r = a.holen(weg + k, {vom_editor});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(rumpf(r), "QUELLE");
    EXPECT_EQ(r.kopfzeilen, (std::vector<std::pair<std::string, std::string>>{
                                {"Content-Type", "application/x-test"},
                                {"Cache-Control", "no-cache"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Content-Disposition", "inline; filename=\"Der 'Plan'.docx\""}}));
  }
  const std::vector<std::pair<std::string, std::string>> fremde[] = {
      {},
      {{"Origin", "http://127.0.0.1:8080"}},
      {{"Referer", "editor://localhostx/web/index.html"}},
      {{"Origin", "null"}, {"Referer", "https://example.org/editor://localhost/"}},
  };
  for (const auto& kopfzeilen : fremde) {
    EXPECT_EQ(a.holen("/dokument/" + k, kopfzeilen).status, 403);
    auto r = a.holen("/ergebnis/" + k, kopfzeilen, "POST", "FREMD");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(rumpf(r), "Diese Anfrage kommt nicht aus dem Editor.");
  }
  EXPECT_FALSE(a.u.bearbeitungen->stand(k)->gespeichert);

  EXPECT_EQ(a.holen("/ergebnis/" + k, {vom_editor}).status, 405);
  EXPECT_EQ(rumpf(a.holen("/ergebnis/" + k, {vom_editor})), "Das Ergebnis kommt per POST.");
  auto gespeichert = a.holen("/ergebnis/" + k, {{"Origin", "editor://localhost"}}, "POST", "NEU");
  EXPECT_EQ(gespeichert.status, 204);
  EXPECT_TRUE(gespeichert.rumpf.empty());
  EXPECT_EQ(a.u.bearbeitungen->ergebnis(k)->second, "NEU");
  EXPECT_EQ(rumpf(a.holen("/dokument/" + k, {vom_editor})), "QUELLE");  // always the source as opened
  auto leer = a.holen("/ergebnis/" + k, {vom_editor}, "POST", "");
  EXPECT_EQ(leer.status, 400);
  EXPECT_EQ(rumpf(leer),
            "Ablage: Der Editor hat für „Der \"Plan\".docx“ eine leere Datei abgeliefert — das wird nicht angehängt.");
  auto fremd = a.holen("/dokument/unbekannt", {vom_editor});
  EXPECT_EQ(fremd.status, 404);
  EXPECT_TRUE(rumpf(fremd).starts_with("Ablage: Zu diesem Editor-Fenster liegt keine Sitzung mehr vor (unbekannt)."));
}

std::shared_ptr<const Schriftstand> stand(std::string gen, std::vector<sk::Eintrag> e) {
  auto s = std::make_shared<Schriftstand>();
  s->text = "LISTE " + gen;
  for (auto& x : e) s->eintraege.emplace(x.id, x);
  return s;
}

TEST(EditorSeiten, FontsOfTheCatalogueAndItsEarlierGenerations) {
  Aufbau a;
  const auto schrift = a.paket.ordner.pfad() / "Eigene.ttf";
  std::string roh(40, 'S');
  schreiben(schrift, roh);
  schreiben(a.paket.ordner.pfad() / "planted.txt", "KEINE SCHRIFT");
  EXPECT_EQ(rumpf(a.holen("/sdkjs/common/AllFonts.js")).substr(0, 39), "window[\"__all_fonts_js_version__\"] = 2;");

  Schriften slot;
  slot.abloesen(stand("k1", {{"k1/000", schrift.string(), false},
                             {"k1/arial.ttf", (a.paket.pfad / "fonts" / "arial.ttf").string(), true},
                             {"k1/001", (a.paket.ordner.pfad() / "planted.txt").string(), false}}));
  a.u.schriften = {slot.aktuell, {}};
  EXPECT_EQ(rumpf(a.holen("/sdkjs/common/AllFonts.js")), "LISTE k1");
  auto r = a.holen("/fonts/k1/000");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(kopf(r, "Content-Type"), "application/octet-stream");
  std::string erwartet = roh;
  sk::verkleiden(erwartet, *schriftschluessel(**std::get_if<std::shared_ptr<const Geladen>>(a.u.paket.get())));
  EXPECT_EQ(rumpf(r), erwartet);
  EXPECT_EQ(static_cast<unsigned char>(rumpf(r)[1]), 'S' ^ 0x01);
  EXPECT_EQ(rumpf(a.holen("/fonts/k1/arial.ttf")), "verkleidete Ersatzschrift des Pakets\n");
  EXPECT_EQ(a.holen("/fonts/k1/001").status, 404);     // a record naming something that is no font file
  EXPECT_EQ(a.holen("/fonts/arial.ttf").status, 200);  // the package's own folder

  Schriften verworfen(slot.aktuell);
  verworfen.abloesen(nullptr);  // discarding keeps the current catalogue as the newest earlier one
  EXPECT_EQ(verworfen.frueher.front(), slot.aktuell);
  EXPECT_FALSE(verworfen.aktuell);
  for (int i = 2; i <= 5; ++i) {
    slot.abloesen(stand("k" + std::to_string(i), {}));
    a.u.schriften = {slot.aktuell, {slot.frueher.begin(), slot.frueher.end()}};
    EXPECT_EQ(a.holen("/fonts/k1/000").status, 200) << i;
  }
  slot.abloesen(stand("k6", {}));
  a.u.schriften = {slot.aktuell, {slot.frueher.begin(), slot.frueher.end()}};
  auto weg = a.holen("/fonts/k1/000");
  EXPECT_EQ(weg.status, 404);
  EXPECT_EQ(rumpf(weg), "Nicht im Editor-Paket: /fonts/k1/000");
}

TEST(EditorSeiten, WithoutThePackageSessionsAndFontsStillWork) {
  Aufbau a;
  a.u.paket = std::make_shared<const Paketstand>(std::string("Ablage: „euro-office“ ist nicht installiert."));
  auto k = *a.u.bearbeitungen->beginnen("a.docx", "x", std::nullopt, std::nullopt, "Q", 1);
  EXPECT_EQ(a.holen("/dokument/" + k, {vom_editor}).status, 200);
  EXPECT_EQ(a.holen("/ergebnis/" + k, {vom_editor}, "POST", "E").status, 204);
  auto r = a.holen("/web/index.html");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(
      rumpf(r),
      "Das Editor-Plugin ist nicht geladen: Ablage: „euro-office“ ist nicht installiert.\n\nPlugins liegen unter " +
          a.paket.wurzel.string() + ".");
}

TEST(EditorSeiten, LoadingThePackage) {
  Paket p;
  auto g = laden(p.wurzel);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->pfad, p.pfad);
  EXPECT_EQ(g->manifest.einstieg, "web/index.html");
  EXPECT_TRUE(g->manifest.bearbeitet("Bericht.DOCX"));
  EXPECT_FALSE(g->manifest.bearbeitet("Bericht.doc"));
  EXPECT_EQ(g->manifest.vorlage("pptx"), "vorlagen/leer.pptx");
  EXPECT_FALSE(g->manifest.vorlage("odt"));

  EXPECT_TRUE(g->bestand.gelistet("web/editor.js"));

  // The check list must be the one the manifest names, and be there at all.
  const auto liste = lesen(p.pfad / "dateien.sha256");
  schreiben(p.pfad / "dateien.sha256",
            liste + "0000000000000000000000000000000000000000000000000000000000000000  web/neu.js\n");
  EXPECT_TRUE(laden(p.wurzel).error().starts_with(
      "Ablage: Die Prüfliste von „Euro-Office“ passt nicht zum Manifest (erwartet "))
      << laden(p.wurzel).error();
  fs::remove(p.pfad / "dateien.sha256");
  EXPECT_EQ(laden(p.wurzel).error(), "Ablage: " + (p.pfad / "dateien.sha256").string() +
                                         " liess sich nicht lesen: Datei oder Ordner nicht gefunden");
  schreiben(p.pfad / "dateien.sha256", liste);

  schreiben(
      p.pfad / "plugin.json",
      R"({"kennung":"euro-office","name":"Euro","fassung":"1.0","schema":"office","einstieg":"web/index.html","vertrag":2})");
  EXPECT_EQ(laden(p.wurzel).error(),
            "„Euro“ will das Protokoll „office“, Vexo Pavon meldet aber „editor“ an — ein Schema ist ein Ursprung und "
            "steht beim Start fest. Dieses Paket passt nicht zu dieser Fassung.");
  schreiben(p.wurzel / "euro-office" / "aktuell.txt", "1.0 neu");
  EXPECT_EQ(laden(p.wurzel).error(),
            "Ablage: Das Plugin-Manifest ist unbrauchbar: „aktuell.txt“ enthält Zeichen, die dort nicht stehen dürfen "
            "(1.0 neu).");
  EXPECT_TRUE(laden(p.ordner.pfad() / "leer").error().starts_with("Ablage: „euro-office“ ist nicht installiert ("));
}

TEST(EditorSeiten, RequestPaths) {
  const std::pair<std::string_view, std::string_view> faelle[] = {
      {"editor://localhost/a/b?x=1", "/a/b"},
      {"editor://localhost", "/"},
      {"editor://localhost?x", "/"},
      {"/dokument/abc?x#y", "/dokument/abc"},
      {"", "/"},
  };
  for (const auto& [uri, pfad] : faelle) EXPECT_EQ(anfragepfad(uri), pfad) << uri;
}

}  // namespace
}  // namespace korbel::editor
