// Desktop test of the document editor: the real dispatcher over an in-memory core and the stand-in editor
// package named by KORBEL_PLUGINS, in the desktop windows under a virtual display. The main window creates a
// document; the editor window shows it in its frame on the `editor` scheme, saves it from the frame back to
// the core and hands it to a new compose window, which shows the document as a taken-over attachment.
//
//   korbel_editorprobe BILDORDNER     screenshots of the editor and the compose window go there
//
// Ends with 0 when every step went well, 1 with the failed step on standard error.
#include <cairo.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "shell/editor/zustand.hpp"
#include "shell/einrichten.hpp"
#include "shell/front/desktop/desktop.hpp"
#include "shell/front/probe/probenlauf.hpp"
#include "shell/laufzeit.hpp"
#include "app/uebernahme.hpp"
#include "shell/mcp/mcp.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"

namespace korbel::front {
namespace {

namespace fs = std::filesystem;

struct Lauf {
  GtkWindow* haupt = nullptr;
  std::string schluessel;
  fs::path bilder;
  int runden = 0;
  int status = 1;
};

void ende(Lauf* l, int status, const std::string& text) {
  std::fprintf(status == 0 ? stdout : stderr, "editorprobe: %s\n", text.c_str());
  std::fflush(status == 0 ? stdout : stderr);
  l->status = status;
  if (l->haupt != nullptr) gtk_widget_destroy(GTK_WIDGET(std::exchange(l->haupt, nullptr)));
}

// Helpers every step's script starts with: waiting for a condition, the bridge, a button by its name.
constexpr std::string_view kVorspann = R"JS(
  const warten = async (f, ms = 20000) => { for (let i = 0; i < ms / 50 && !f(); i++) await new Promise((r) => setTimeout(r, 50)); return f(); };
  const rufen = (cmd, args) => window.webkit.messageHandlers.korbel.postMessage({ cmd, args });
  const knopf = (name) => [...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") || b.textContent).trim() === name);
  const text = () => document.body.innerText;
)JS";

// In the main window: a new document from the package's template, opened in an editor window.
constexpr std::string_view kNeu = R"JS(
  if (!(await warten(() => document.querySelector("nav.leiste")))) return "Hauptfenster ohne Rahmen";
  const s = await rufen("bearbeitung_neu", { endung: "docx", name: "Brief.docx" });
  if (!s.ok) return "bearbeitung_neu: " + JSON.stringify(s);
  const f = await rufen("fenster_oeffnen", { pfad: "index.html?fenster=bearbeiten&schluessel=" + encodeURIComponent(s.ok.schluessel), titel: "Brief.docx – Vexo Pavon", art: "bearbeiten" });
  if (!("ok" in f)) return "fenster_oeffnen: " + JSON.stringify(f);
  return "gut " + s.ok.schluessel;
)JS";

// In the editor window: the frame has loaded the document and the font list from the editor scheme; saving
// posts the document from the frame; the result goes to a new compose window.
constexpr std::string_view kBearbeiten = R"JS(
  if (!(await warten(() => text().includes("Bereit. „Speichern“ legt die bearbeitete Fassung hier ab")))) return "Editor nicht bereit: " + text().slice(0, 400);
  const rahmen = document.querySelector("iframe.editor-rahmen");
  if (!rahmen || !rahmen.src.startsWith("editor://localhost/web/index.html?schluessel=")) return "Editor-Rahmen: " + (rahmen ? rahmen.src : "fehlt");
  const speichern = knopf("Speichern");
  if (!speichern) return "kein Knopf „Speichern“";
  speichern.click();
  if (!(await warten(() => text().includes("Gespeichert (")))) return "nicht gespeichert: " + text().slice(0, 400);
  const stand = await rufen("bearbeitung_stand", { schluessel });
  if (!stand.ok || stand.ok.gespeichert !== true || stand.ok.groesse !== 16) return "Stand nach dem Speichern: " + JSON.stringify(stand);
  return "gut";
)JS";

constexpr std::string_view kAnhaengen = R"JS(
  const anhaengen = knopf("An neue Nachricht anhängen");
  if (!anhaengen || anhaengen.disabled) return "„An neue Nachricht anhängen“ nicht bereit";
  anhaengen.click();
  return "gut";
)JS";

// In the compose window: the saved document arrives as a taken-over attachment; the session is gone.
constexpr std::string_view kVerfassen = R"JS(
  const da = () => [...document.querySelectorAll(".anhang")].some((e) => e.textContent.includes("Brief.docx")) && text().includes("übernommen");
  if (!(await warten(da))) return "kein übernommener Anhang: " + text().slice(0, 400);
  const stand = await rufen("bearbeitung_stand", { schluessel });
  if (stand.ok || !String(stand.err).includes("Vielleicht wurde sie schon angehängt oder verworfen.")) return "Sitzung nach dem Anhängen: " + JSON.stringify(stand);
  return "gut";
)JS";

using Weiter = void (*)(Lauf*, const std::string&);

struct Schritt {
  Lauf* lauf;
  WebKitWebView* ansicht;
  Weiter weiter;
  std::string name;
};

void skript_fertig(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  auto* s = static_cast<Schritt*>(daten);
  GError* fehler = nullptr;
  JSCValue* wert = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(quelle), ergebnis, &fehler);
  std::string text;
  if (wert == nullptr) {
    text = std::string("Skript scheiterte: ") + (fehler ? fehler->message : "?");
    if (fehler) g_error_free(fehler);
  } else {
    char* t = jsc_value_to_string(wert);
    text = t;
    g_free(t);
    g_object_unref(wert);
  }
  auto* lauf = s->lauf;
  auto weiter = s->weiter;
  const auto name = s->name;
  delete s;
  if (!text.starts_with("gut")) return ende(lauf, 1, name + ": " + text);
  weiter(lauf, text);
}

void ausfuehren(Lauf* l, WebKitWebView* ansicht, std::string_view skript, std::string name, Weiter weiter) {
  const std::string ganz = std::string(kVorspann) + std::string(skript);
  GVariantBuilder argumente;
  g_variant_builder_init(&argumente, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&argumente, "{sv}", "schluessel", g_variant_new_string(l->schluessel.c_str()));
  webkit_web_view_call_async_javascript_function(ansicht, ganz.c_str(), -1, g_variant_builder_end(&argumente), nullptr,
                                                 nullptr, nullptr, skript_fertig,
                                                 new Schritt{l, ansicht, weiter, std::move(name)});
}

struct Warten {
  Lauf* lauf;
  std::string teil;
  void (*dann)(Lauf*, WebKitWebView*);
  int runden = 0;
};

/// Waits (up to 30 s) for a window showing `teil`, then runs `dann` with its web view.
void warten_auf_fenster(Lauf* l, std::string teil, void (*dann)(Lauf*, WebKitWebView*)) {
  g_timeout_add(
      100,
      [](gpointer d) -> gboolean {
        auto* w = static_cast<Warten*>(d);
        if (auto* ansicht = ansicht_mit(w->teil)) {
          w->dann(w->lauf, ansicht);
        } else if (++w->runden < 300) {
          return G_SOURCE_CONTINUE;
        } else {
          ende(w->lauf, 1, "kein Fenster mit " + w->teil);
        }
        delete w;
        return G_SOURCE_REMOVE;
      },
      new Warten{l, std::move(teil), dann});
}

void verfassen_da(Lauf* l, WebKitWebView* ansicht) {
  ausfuehren(l, ansicht, kVerfassen, "Verfassen", [](Lauf* lauf, const std::string&) {
    bild_ablegen(lauf, ansicht_mit("fenster=verfassen"), "desktop-editor-verfassen.png", [](Lauf* x) {
      ende(x, 0, "Dokument im Editor geöffnet, gespeichert und an eine neue Nachricht angehängt");
    });
  });
}

void editor_da(Lauf* l, WebKitWebView* ansicht) {
  ausfuehren(l, ansicht, kBearbeiten, "Editor", [](Lauf* lauf, const std::string&) {
    bild_ablegen(lauf, ansicht_mit("fenster=bearbeiten"), "desktop-editor-gespeichert.png", [](Lauf* x) {
      ausfuehren(x, ansicht_mit("fenster=bearbeiten"), kAnhaengen, "Anhängen",
                 [](Lauf* y, const std::string&) { warten_auf_fenster(y, "fenster=verfassen", verfassen_da); });
    });
  });
}

int editorprobe(const fs::path& bilder) {
  // A private home for everything the core and the web view write.
  char vorlage[] = "/tmp/korbel-editorprobe-XXXXXX";
  const char* heim = ::mkdtemp(vorlage);
  if (heim == nullptr) return 1;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "KORBEL_SCHRIFTEN"}) {
    fs::create_directories(fs::path(heim) / name);
    ::setenv(name, (fs::path(heim) / name).c_str(), 1);
  }

  ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);  // the web processes may outlive the private home

  auto zustand = testhilfe::zustand();
  zustand->verzeichnis = fs::path(heim) / "daten";  // the agent's own database goes there
  fs::create_directories(zustand->verzeichnis);
  zustand->editor_paket = std::make_shared<const EditorPaket>(editor::paket_suchen());
  if (const auto* fehler = std::get_if<std::string>(zustand->editor_paket.get())) {
    std::fprintf(stderr, "editorprobe: kein Editor-Paket: %s\n", fehler->c_str());
    return 1;
  }
  zustand->schriften = geteilt<editor::Schriften>();
  zustand->bearbeitungen = korbel_app::bearbeitung::Bearbeitungen::neu();
  zustand->uebernahmen = korbel_app::uebernahme::Uebernahmen::neu();
  zustand->mcp = std::make_shared<mcp::Zustand>(mcp::programm_umfeld(*zustand));
  // Jobs may still work on the state and the dispatcher after the windows have closed: both live until the
  // process ends, as in the program itself.
  static AppState* bleibt = zustand.release();
  static auto* verteiler_bleibt = new Verteiler(bleibt, Laufzeit::gemeinsam());
  programmzustand_setzen(bleibt);
  auto& verteiler = *verteiler_bleibt;

  Lauf lauf;
  lauf.bilder = bilder;
  g_timeout_add_seconds(
      120,
      [](gpointer d) -> gboolean {
        auto* l = static_cast<Lauf*>(d);
        if (l->haupt != nullptr) ende(l, 1, "Zeit abgelaufen");
        return G_SOURCE_REMOVE;
      },
      &lauf);
  desktop::Beobachter beobachter;
  beobachter.geladen = [&lauf](GtkWindow* fenster, WebKitWebView* ansicht) {
    lauf.haupt = fenster;
    ausfuehren(&lauf, ansicht, kNeu, "Neues Dokument", [](Lauf* l, const std::string& antwort) {
      l->schluessel = antwort.substr(4);
      warten_auf_fenster(l, "fenster=bearbeiten", editor_da);
    });
  };
  DesktopOptionen optionen;
  optionen.datenordner = fs::path(heim) / "webansicht";
  optionen.eingerichtet = [&verteiler](Oberflaeche& o) { verteiler.einrichten(o); };
  const int status = desktop::laufen(verteiler, optionen, std::move(beobachter));
  anwendung_beendet();
  Laufzeit::gemeinsam().abwarten();
  std::error_code f;
  fs::remove_all(heim, f);
  return status != 0 ? status : lauf.status;
}

}  // namespace
}  // namespace korbel::front

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Aufruf: korbel_editorprobe BILDORDNER\n");
    return 2;
  }
  return korbel::front::editorprobe(argv[1]);
}
