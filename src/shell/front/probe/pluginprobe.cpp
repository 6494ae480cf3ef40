// Desktop test of plug-in pages: a signed plug-in package laid out as the installer leaves it, its rail entry opened
// in the main window, and a reading request of the framed page answered through the main window's bridge. The
// framed page passes on what it got as a second request, which the stand-in dispatcher records: so the answer did
// reach the frame, and the bridge knew the frame by the origin WebKitGTK reports for the plug-in's scheme.
#include <cairo.h>
#include <sodium.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "app/plugin/ablage.hpp"
#include "app/plugin/pruefliste.hpp"
#include "basis/base64.hpp"
#include "basis/json/baum.hpp"
#include "basis/sha256.hpp"
#include "shell/front/desktop/desktop.hpp"
#include "shell/front/probe/attrappe.hpp"
#include "shell/front/probe/probenlauf.hpp"

namespace korbel::front {

namespace {

namespace fs = std::filesystem;
using oj = nlohmann::ordered_json;

constexpr const char* kKennung = "werkprobe";
constexpr const char* kSchema = "plugwerkprobe";
constexpr const char* kEintrag = "plugin:werkprobe:start";
constexpr const char* kWerkzeuge = R"([{"name":"mail.liste","titel":"Mails auflisten","schreibt":false}])";

constexpr const char* kSeite = R"(<!doctype html><html><head><meta charset="utf-8"><title>Werkprobe</title></head>
<body><h1>Werkprobe</h1><p id="stand">Fragt nach den Werkzeugen …</p><script src="app.js"></script></body></html>)";

// The page asks for its tools as soon as it runs and hands the answer back as a tool call.
constexpr const char* kSkript = R"("use strict";
KORBEL.werkzeuge().then(
  (w) => { document.getElementById("stand").textContent = "Werkzeuge: " + w.length; return KORBEL.rufen("probe.erhalten", { werkzeuge: w, ursprung: location.origin }); },
  (f) => KORBEL.rufen("probe.fehler", { text: f.message, ursprung: location.origin }));
)";

/// The plug-in's one contribution: a rail entry opening its page.
oj ui_block() {
  return {
      {"vertrag", 1},
      {"beitraege",
       {{{"id", "start"}, {"ort", "sidebar"}, {"titel", "Werkprobe"}, {"icon", "flask"}, {"seite", "index.html"}}}}};
}

void schreiben(const fs::path& pfad, std::string_view inhalt) {
  fs::create_directories(pfad.parent_path());
  std::ofstream(pfad, std::ios::binary) << inhalt;
}

/// Lays out a signed package as PLUGINS/KENNUNG/aktuell.txt and the version folder.
void paket_ablegen(const fs::path& plugins) {
  namespace pl = korbel_app::plugin;
  const fs::path ordner = plugins / kKennung / "1.0";
  const std::map<std::string, std::string> dateien = {{"index.html", kSeite}, {"app.js", kSkript}};
  std::string liste;
  for (const auto& [name, inhalt] : dateien) {
    schreiben(ordner / name, inhalt);
    liste += korbel_basis::sha256::hex(inhalt) + "  " + name + "\n";
  }
  const oj manifest = {{"kennung", kKennung},
                       {"name", "Werkprobe"},
                       {"fassung", "1.0"},
                       {"vertrag", 2},
                       {"schema", kSchema},
                       {"einstieg", "index.html"},
                       {"rechte", {"mail-lesen"}},
                       {"ui", ui_block()},
                       {"pruefsumme", "sha256:" + korbel_basis::sha256::hex(liste)}};
  const std::string roh = manifest.dump();
  unsigned char oeffentlich[crypto_sign_PUBLICKEYBYTES];
  unsigned char geheim[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(oeffentlich, geheim);
  const std::string text = pl::zu_unterschreiben(roh, liste);
  unsigned char signatur[crypto_sign_BYTES];
  crypto_sign_detached(signatur, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), geheim);
  auto b64 = [](const unsigned char* d, std::size_t n) {
    return korbel_basis::base64::kodieren(std::string_view(reinterpret_cast<const char*>(d), n));
  };
  schreiben(ordner / "plugin.json", roh);
  schreiben(ordner / pl::kPrueflisteName, liste);
  schreiben(ordner / pl::kHerausgeberName, b64(oeffentlich, sizeof oeffentlich) + "\n");
  schreiben(ordner / pl::kSignaturName, b64(signatur, sizeof signatur));
  schreiben(plugins / kKennung / "aktuell.txt", "1.0\n");
}

/// The plug-in list as the core gives it for the package above.
std::string plugin_liste() {
  const oj eintrag = {{"ui", ui_block()},
                      {"kennung", kKennung},
                      {"name", "Werkprobe"},
                      {"fassung", "1.0"},
                      {"lizenz", ""},
                      {"quelltext", ""},
                      {"endungen", oj::array()},
                      {"ordner", ""},
                      {"laeuft", true},
                      {"klage", ""},
                      {"lizenzdateien", oj::array()},
                      {"nachschub", ""},
                      {"ursprung", korbel_app::plugin::ursprung(kSchema)},
                      {"rechte", {{"mail-lesen", "Mails lesen"}}}};
  return oj::array({eintrag}).dump();
}

struct Lauf : Probenlauf {
  Attrappe* ziel = nullptr;
  std::string bild;
  int runden = 0;
};

void ende(Lauf* l, int status, const std::string& text) { beenden(l, status, text); }

// In the main window: the rail shows the plug-in's entry; a click frames its page on the plug-in's scheme.
constexpr const char* kOeffnen = R"JS(
  const warten = async (f) => { for (let i = 0; i < 300 && !f(); i++) await new Promise((r) => setTimeout(r, 50)); return f(); };
  const knopf = await warten(() => document.querySelector(`nav.leiste [data-eintrag="${eintrag}"]`));
  if (!knopf) return "kein Eintrag in der Leiste: " + (document.querySelector("nav.leiste")?.innerHTML ?? "").slice(0, 300);
  knopf.click();
  const rahmen = await warten(() => document.querySelector("iframe.plugin-rahmen"));
  if (!rahmen) return "kein Rahmen für die Plugin-Seite";
  if (!rahmen.src.startsWith(ursprung + "/")) return "Rahmen auf " + rahmen.src;
  return "gut";
)JS";

void bild_fertig(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  auto* l = static_cast<Lauf*>(daten);
  if (cairo_surface_t* bild = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(quelle), ergebnis, nullptr)) {
    cairo_surface_write_to_png(bild, l->bild.c_str());
    cairo_surface_destroy(bild);
  }
  ende(l, 0, "Plugin-Seite im Rahmen, Werkzeuge über die Brücke beantwortet");
}

// Waits for the framed page's second request: it carries the tool list the bridge answered the first with.
gboolean beantwortet(gpointer daten) {
  auto* l = static_cast<Lauf*>(daten);
  bool gefragt = false;
  for (const Aufruf& a : l->ziel->aufrufe()) {
    const auto argumente = korbel_basis::json::lesen(a.argumente).value_or(nlohmann::json());
    if (!argumente.is_object() || argumente.value("plugin", "") != kKennung) continue;
    if (a.befehl == "werkzeug_liste") gefragt = true;
    if (a.befehl != "werkzeug_rufen") continue;
    const auto& mit = argumente.value("argumente", nlohmann::json::object());
    if (argumente.value("werkzeug", "") == "probe.fehler") {
      ende(l, 1, "die Seite bekam einen Fehler: " + mit.dump());
    } else if (mit.value("werkzeuge", nlohmann::json()) != korbel_basis::json::aus_eigenem_text(kWerkzeuge)) {
      ende(l, 1, "die Seite bekam andere Werkzeuge: " + mit.dump());
    } else if (mit.value("ursprung", "") != korbel_app::plugin::ursprung(kSchema)) {
      ende(l, 1, "die Seite läuft unter " + mit.dump());
    } else {
      webkit_web_view_get_snapshot(l->ansicht, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                   bild_fertig, l);
    }
    return G_SOURCE_REMOVE;
  }
  if (++l->runden < 300) return G_SOURCE_CONTINUE;
  ende(l, 1,
       gefragt ? "die Antwort auf „werkzeuge“ kam im Rahmen nicht an"
               : "die Brücke gab die Frage des Rahmens nicht an den Kern weiter (Ursprung nicht erkannt?)");
  return G_SOURCE_REMOVE;
}

void geoeffnet(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  auto* l = static_cast<Lauf*>(daten);
  auto text = skript_text(quelle, ergebnis);
  if (!text) return ende(l, 1, "Öffnen scheiterte: " + text.error());
  if (*text != "gut") return ende(l, 1, *text);
  g_timeout_add(100, beantwortet, l);
}

}  // namespace

int pluginprobe(Attrappe& ziel, const char* bild) {
  if (sodium_init() < 0) return 1;
  std::string muster = (fs::temp_directory_path() / "korbel-pluginprobe-XXXXXX").string();
  if (::mkdtemp(muster.data()) == nullptr) return 1;
  const fs::path ordner = muster;
  paket_ablegen(ordner / "plugins");
  ::setenv("KORBEL_PLUGINS", (ordner / "plugins").c_str(), 1);
  ziel.festlegen("plugin_liste", plugin_liste());
  ziel.festlegen("werkzeug_liste", kWerkzeuge);
  ziel.festlegen("werkzeug_rufen", R"({"ergebnis":null})");

  Lauf lauf;
  lauf.name = "pluginprobe";
  lauf.ziel = &ziel;
  lauf.bild = bild;
  frist_setzen(&lauf, 240);
  desktop::Beobachter beobachter;
  beobachter.geladen = [&](GtkWindow* fenster, WebKitWebView* ansicht) {
    lauf.fenster = fenster;
    lauf.ansicht = ansicht;
    GVariantBuilder argumente;
    g_variant_builder_init(&argumente, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&argumente, "{sv}", "eintrag", g_variant_new_string(kEintrag));
    g_variant_builder_add(&argumente, "{sv}", "ursprung",
                          g_variant_new_string(korbel_app::plugin::ursprung(kSchema).c_str()));
    webkit_web_view_call_async_javascript_function(ansicht, kOeffnen, -1, g_variant_builder_end(&argumente), nullptr,
                                                   nullptr, nullptr, geoeffnet, &lauf);
  };
  const int status = desktop::laufen(ziel, {}, std::move(beobachter));
  std::error_code ec;
  fs::remove_all(ordner, ec);
  ::unsetenv("KORBEL_PLUGINS");
  return status != 0 ? status : lauf.status;
}

}  // namespace korbel::front
