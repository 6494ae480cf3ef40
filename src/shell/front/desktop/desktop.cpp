// The desktop front-end: GTK windows with a WebKitGTK web view each, the web UI served from the
// custom scheme `korbel:` with its security policy, and the command bridge. The bridge's message
// handler lives in an isolated script world; a script injected into top-level app documents only
// relays the page's calls to it, so that frames (plug-in, editor and quarantine pages) never
// reach the core. Calls are dispatched on worker threads and answered on the GTK main thread; a large answer is
// fetched by the page itself through the custom scheme, in pieces that only the calling window's page gets, once.
#include "shell/front/desktop/desktop.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <optional>
#include <string_view>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "basis/base64.hpp"
#include "shell/front/aufruf.hpp"
#include "shell/front/dateien.hpp"
#include "shell/front/erster_aufruf.hpp"
#include "shell/front/extern.hpp"
#include "shell/front/fensterlabel.hpp"
#include "shell/front/konfiguration.hpp"
#include "shell/front/packen.hpp"
#include "shell/front/desktop/seitenschemata_desktop.hpp"
#include "shell/front/desktop/ziehen.hpp"
#include "shell/front/seitenschemata.hpp"
#include "shell/startmessung.hpp"

namespace korbel::front::desktop {

// Not `g_main_context_invoke`: from another thread it runs the work on that thread whenever the main loop is between
// two turns.
void auf_ui(std::function<void()> arbeit) {
  if (g_main_context_is_owner(g_main_context_default())) return arbeit();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(arbeit)), [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

namespace {

constexpr const char* kSchema = "korbel";
constexpr const char* kWelt = kBrueckenwelt;
constexpr int kArbeiter = 8;
/// Answers from this size on are fetched by the page instead of crossing as one script value,
/// which would hold the UI thread while it is converted.
constexpr std::size_t kGrosseAntwort = 64 * 1024;
/// A large answer is packed and fetched in pieces of this size (at most kStueckeHoechstens of them).
constexpr std::size_t kStueck = 512 * 1024;
constexpr std::size_t kStueckeHoechstens = 8;
constexpr std::string_view kAbholPfad = "/__korbel/antwort/";
constexpr auto kAbholFrist = std::chrono::minutes(1);

// Relays a page's calls to the handler of the isolated world; answers come back as events.
constexpr const char* kSeitenSkript = R"JS((() => {
  let n = 0;
  const offen = new Map();
  // A large answer waits in gzip-packed pieces, each under a one-time mark for this window's page, fetched at once
  // through the app's own scheme: the web view carries megabytes slowly, and unpacks a tenth of them quickly.
  const abholen = (marken) => Promise.all(marken.map((m) => fetch("/__korbel/antwort/" + m)
    .then((a) => (a.ok ? new Response(a.body.pipeThrough(new DecompressionStream("gzip"))).arrayBuffer() : Promise.reject()))))
    .then((teile) => {
      const ganz = new Uint8Array(teile.reduce((n, s) => n + s.byteLength, 0));
      teile.reduce((o, s) => (ganz.set(new Uint8Array(s), o), o + s.byteLength), 0);
      return JSON.parse(new TextDecoder().decode(ganz));
    })
    .catch(() => ({ err: "Die Verbindung zum Kern ist abgerissen." }));
  document.addEventListener("korbel-antwort", (e) => {
    const d = String(e.detail), i = d.indexOf("\n"), ok = offen.get(d.slice(0, i));
    if (!ok) return;
    offen.delete(d.slice(0, i));
    const wert = JSON.parse(d.slice(i + 1));
    ok(Array.isArray(wert.abholen) ? abholen(wert.abholen) : wert);
  });
  const korbel = Object.freeze({
    postMessage(m) {
      return new Promise((ok) => {
        const id = String(++n);
        offen.set(id, ok);
        document.dispatchEvent(new CustomEvent("korbel-aufruf", { detail: id + "\n" + JSON.stringify(m) }));
      });
    },
  });
  Object.defineProperty(window, "webkit", { value: Object.freeze({ messageHandlers: Object.freeze({ korbel }) }) });
})();)JS";

// A compose window hands files dropped on it from outside (the file manager) to its form: the web view shows the page
// neither the files nor their addresses, so the window reads the dropped list itself and names the paths in an event.
constexpr const char* kDateienAbgelegt =
    R"JS(window.dispatchEvent(new CustomEvent("korbel-dateien-abgelegt", { detail: JSON.parse(pfade) }));)JS";

// The other windows (the main window, a mail's window) show the compose form as a dialog in the page: only the form
// under the pointer takes the files; a drop anywhere else is refused. Answers whether a form took them.
constexpr const char* kDateienAufFormular = R"JS(const unter = document.elementFromPoint(x, y);
const form = unter && unter.closest(".verfassen");
if (!form) return false;
form.dispatchEvent(new CustomEvent("korbel-dateien-abgelegt", { detail: JSON.parse(pfade), bubbles: true }));
return true;)JS";

// Compose windows take dropped files as ordinary drop events: the web view's own handling of a file dropped beside
// the compose form (opening it in place of the page) is switched off; the form's own handlers run first.
constexpr const char* kAblageSkript = R"JS((() => {
  const halten = (e) => {
    if (e.dataTransfer && Array.from(e.dataTransfer.types || []).includes("Files")) e.preventDefault();
  };
  window.addEventListener("dragover", halten);
  window.addEventListener("drop", halten);
})();)JS";

constexpr const char* kBrueckenSkript = R"JS((() => {
  const h = window.webkit.messageHandlers.korbel;
  document.addEventListener("korbel-aufruf", (e) => {
    const d = String(e.detail), i = d.indexOf("\n"), id = d.slice(0, i);
    const zurueck = (t) => document.dispatchEvent(new CustomEvent("korbel-antwort", { detail: id + "\n" + t }));
    const abgerissen = (f) => zurueck(JSON.stringify({ err: String((f && f.message) || f) }));
    h.postMessage(d.slice(i + 1)).then((r) => zurueck(String(r)), abgerissen);
  });
})();)JS";

/// A few threads that hand calls to the dispatcher, so that no command ever runs on the UI thread.
class Arbeiter {
 public:
  Arbeiter() {
    for (int i = 0; i < kArbeiter; ++i) {
      faeden_.emplace_back([this](std::stop_token halt) { schleife(halt); });
    }
  }
  ~Arbeiter() {
    for (auto& f : faeden_) f.request_stop();
    wecker_.notify_all();
  }
  void geben(std::function<void()> arbeit) {
    {
      std::lock_guard lock(sperre_);
      schlange_.push_back(std::move(arbeit));
    }
    wecker_.notify_one();
  }

 private:
  void schleife(std::stop_token halt) {
    while (true) {
      std::function<void()> arbeit;
      {
        std::unique_lock lock(sperre_);
        wecker_.wait(lock, halt, [this] { return !schlange_.empty(); });
        if (halt.stop_requested()) return;
        arbeit = std::move(schlange_.front());
        schlange_.pop_front();
      }
      arbeit();
    }
  }
  std::mutex sperre_;
  std::condition_variable_any wecker_;
  std::deque<std::function<void()>> schlange_;
  std::vector<std::jthread> faeden_;
};

class Desktop;

struct Fenster {
  Desktop* desktop = nullptr;
  std::string label;
  GtkWidget* fenster = nullptr;
  WebKitWebView* ansicht = nullptr;
  std::string pfad;
  /// The local files the drag now over the window carries (from outside the app's web views).
  GdkDragContext* zug = nullptr;
  std::vector<std::string> gezogene_dateien;
};

bool ist_app_adresse(const char* uri) { return uri != nullptr && g_str_has_prefix(uri, kUrsprung); }

/// Whether the machine has a GPU render node (looked up once).
bool mit_grafikprozessor() {
  static const bool da = [] {
    std::error_code f;
    for (std::filesystem::directory_iterator it("/dev/dri", f), ende; !f && it != ende; it.increment(f)) {
      if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
  }();
  return da;
}

/// Without a GPU the web view still sets up an EGL display on Mesa's software renderer when the first page load
/// starts, and holds the UI thread for as long as loading that driver takes (a few hundred milliseconds). A display
/// of our own, set up on a thread while GTK and the window start, loads the driver before the web view asks for it.
/// The display stays set up: terminating it would unload the driver again.
void software_renderer_vorladen() {
  if (mit_grafikprozessor()) return;
  std::thread([] {
    const char* erweiterungen = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (erweiterungen == nullptr ||
        std::string_view(erweiterungen).find("EGL_MESA_platform_surfaceless") == std::string_view::npos)
      return;
    auto holen = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (holen == nullptr) return;
    EGLDisplay anzeige = holen(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (anzeige != EGL_NO_DISPLAY) (void)eglInitialize(anzeige, nullptr, nullptr);
    startmessung::markieren("renderer");
  }).detach();
}

class Desktop final : public Oberflaeche {
 public:
  explicit Desktop(const DesktopOptionen& optionen) : datenordner_(optionen.datenordner) {
    const auto symbol = fenster_symbol();
    symbol_ = gdk_pixbuf_new_from_data(symbol.data(), GDK_COLORSPACE_RGB, TRUE, 8, kSymbolKante, kSymbolKante,
                                       kSymbolKante * 4, nullptr, nullptr);
    gtk_window_set_default_icon(symbol_);
  }

  ~Desktop() override {
    g_object_unref(symbol_);
    if (kontext_ != nullptr) g_object_unref(kontext_);
  }

  /// The dispatcher that answers the pages' calls; calls that came before it wait for it.
  void ziel_setzen(Befehlsziel& ziel) {
    ziel_ = &ziel;
    for (auto& aufruf : wartende_) arbeiter_.geben(std::move(aufruf));
    wartende_.clear();
  }

  /// After the first call of an app page that the commands answered, once the answer is handed to the page: its
  /// web view shows it and the program works (the answer may have come before this is asked).
  void beim_ersten_aufruf(std::function<void()> erst) override { erster_aufruf_.warten(std::move(erst)); }
  void nach_jeder_antwort(std::function<void()> jede) override { erster_aufruf_.jedes_mal(std::move(jede)); }

  /// The main window with its web view loading the app, shown while the rest of start-up runs (see vorbereiten).
  void hauptfenster_vorbereiten() {
    oeffnen(hauptlabel(), true);
    zeigen(fenster_.at("main")->fenster);
  }

  void hauptfenster(Beobachter beobachter) {
    beobachter_ = std::move(beobachter);
    auto it = fenster_.find("main");
    if (it == fenster_.end()) return oeffnen(hauptlabel(), false);
    // Prepared: the window may be on screen already.
    if (!gtk_widget_get_mapped(it->second->fenster)) return;
    if (auto gezeigt = std::exchange(beobachter_.gezeigt, nullptr)) gezeigt(GTK_WINDOW(it->second->fenster));
  }

  void fenster_oeffnen(const std::string& label, const std::string& pfad, const std::string& titel) override {
    if (!ist_fensterlabel(label) || label == "main") return;
    auf_ui([this, label, pfad, titel] {
      if (auto it = fenster_.find(label); it != fenster_.end())
        return gtk_window_present(GTK_WINDOW(it->second->fenster));
      // The document editor gets more room; every secondary window may shrink to 560 × 420.
      const bool editor = label.starts_with("bearbeiten-");
      oeffnen(label, pfad, titel, editor ? 1280 : 1080, editor ? 860 : 780);
      // A window opened for a call from outside (an MCP client) gets the focus as one the user opened.
      if (auto neu = fenster_.find(label); neu != fenster_.end()) gtk_window_present(GTK_WINDOW(neu->second->fenster));
    });
  }

  void fenster_schliessen(const std::string& label) override {
    auf_ui([this, label] {
      if (auto it = fenster_.find(label); it != fenster_.end()) gtk_widget_destroy(it->second->fenster);
    });
  }

  void nach_vorne() override {
    auf_ui([this] {
      if (auto it = fenster_.find("main"); it != fenster_.end()) gtk_window_present(GTK_WINDOW(it->second->fenster));
    });
  }

  void extern_oeffnen(const std::string& adresse) override { front::extern_oeffnen(adresse); }

  bool auf_hauptthread(std::function<void()> job) override {
    if (!laeuft_.load()) return false;
    auf_ui(std::move(job));
    return true;
  }

  std::optional<std::string> datei_ziehen(const std::string& label, const std::string& uri) override {
    auto it = fenster_.find(label);
    if (it == fenster_.end()) return "Das Fenster „" + label + "“ ist nicht mehr offen.";
    auto begonnen = ziehen_beginnen(it->second->fenster, uri, symbol_);
    if (!begonnen) return begonnen.error();
    return std::nullopt;
  }

  /// After the main loop has ended no job posted to it would run any more.
  void beendet() { laeuft_.store(false); }
  /// The prepared main window was closed before the main loop started.
  bool geschlossen() const { return geschlossen_; }

 private:
  /// The web context, made when the first web view needs it (after the main window is on screen: making it
  /// costs several hundred milliseconds).
  WebKitWebContext* kontext() {
    if (kontext_ != nullptr) return kontext_;
    if (!datenordner_.empty()) {
      const auto basis = datenordner_.string();
      const auto zwischen = (datenordner_ / "cache").string();
      WebKitWebsiteDataManager* daten = webkit_website_data_manager_new(
          "base-data-directory", basis.c_str(), "base-cache-directory", zwischen.c_str(), nullptr);
      kontext_ = webkit_web_context_new_with_website_data_manager(daten);
      g_object_unref(daten);
    } else {
      kontext_ = webkit_web_context_new();
    }
    // Every text is German: date and time fields show German formats whatever the process's locale says.
    const gchar* const sprachen[] = {"de-DE", "de", nullptr};
    webkit_web_context_set_preferred_languages(kontext_, sprachen);
    webkit_web_context_register_uri_scheme(kontext_, kSchema, &Desktop::schema_anfrage, this, nullptr);
    auto* sicherheit = webkit_web_context_get_security_manager(kontext_);
    webkit_security_manager_register_uri_scheme_as_secure(sicherheit, kSchema);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sicherheit, kSchema);
    front::seitenschemata_registrieren(kontext_);
    if (startmessung::an()) {
      g_signal_connect(kontext_, "initialize-web-extensions",
                       G_CALLBACK(+[](WebKitWebContext*, gpointer) { startmessung::markieren("webprozess"); }),
                       nullptr);
    }
    return kontext_;
  }

  static std::string hauptlabel() { return std::string(kHauptfenster.label); }

  void oeffnen(const std::string& label, bool vorbereiten) {
    oeffnen(label, std::string(kHauptfenster.seite), std::string(kHauptfenster.titel), kHauptfenster.breite,
            kHauptfenster.hoehe, vorbereiten);
  }

  /// Shows the main window; its web view is built (unless it was prepared) once the window is on screen.
  void zeigen(GtkWidget* fenster) {
    g_signal_connect(fenster, "map-event", G_CALLBACK(&Desktop::abgebildet), this);
    gtk_widget_show(fenster);
  }

  /// Opens a window. The main window is shown at once and receives its web view right after it is on
  /// screen, or, prepared, gets its web view now and is shown later; a secondary window gets its web view
  /// before it is shown.
  void oeffnen(const std::string& label, const std::string& pfad, const std::string& titel, int breite, int hoehe,
               bool vorbereiten = false) {
    auto f = std::make_unique<Fenster>();
    f->desktop = this;
    f->label = label;
    f->pfad = pfad;
    const bool haupt = label == "main";

    f->fenster = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(f->fenster), titel.c_str());
    gtk_window_set_default_size(GTK_WINDOW(f->fenster), breite, hoehe);
    GdkGeometry grenzen{};
    grenzen.min_width = haupt ? kHauptfenster.min_breite : 560;
    grenzen.min_height = haupt ? kHauptfenster.min_hoehe : 420;
    gtk_window_set_geometry_hints(GTK_WINDOW(f->fenster), nullptr, &grenzen, GDK_HINT_MIN_SIZE);
    g_signal_connect(f->fenster, "destroy", G_CALLBACK(&Desktop::zerstoert), f.get());
    Fenster* roh = f.get();
    fenster_[label] = std::move(f);
    if (haupt && vorbereiten) {
      ansicht_bauen(roh);
    } else if (haupt) {
      zeigen(roh->fenster);
    } else {
      ansicht_bauen(roh);
      gtk_widget_show_all(roh->fenster);
    }
  }

  void ansicht_bauen(Fenster* f) {
    if (f->ansicht != nullptr) return;
    if (f->label == "main") startmessung::markieren("ansicht");
    const std::string& label = f->label;
    WebKitUserContentManager* inhalte = webkit_user_content_manager_new();
    const char* nur_app[] = {"korbel://localhost/*", nullptr};
    auto* seite = webkit_user_script_new(kSeitenSkript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nur_app, nullptr);
    auto* bruecke =
        webkit_user_script_new_for_world(kBrueckenSkript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWelt, nur_app, nullptr);
    webkit_user_content_manager_add_script(inhalte, seite);
    webkit_user_content_manager_add_script(inhalte, bruecke);
    const bool verfassen = label.starts_with("verfassen-");
    if (verfassen) {
      auto* ablage = webkit_user_script_new(kAblageSkript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nur_app, nullptr);
      webkit_user_content_manager_add_script(inhalte, ablage);
      webkit_user_script_unref(ablage);
    }
    webkit_user_script_unref(seite);
    webkit_user_script_unref(bruecke);
    g_signal_connect(inhalte, "script-message-with-reply-received::korbel", G_CALLBACK(&Desktop::nachricht), f);
    webkit_user_content_manager_register_script_message_handler_with_reply(inhalte, "korbel", kWelt);

    f->ansicht = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", kontext(), "user-content-manager", inhalte, nullptr));
    g_object_unref(inhalte);
    auto* einstellungen = webkit_web_view_get_settings(f->ansicht);
    webkit_settings_set_enable_developer_extras(einstellungen, FALSE);
    webkit_settings_set_enable_javascript(einstellungen, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(einstellungen, FALSE);
    g_signal_connect(f->ansicht, "decide-policy", G_CALLBACK(&Desktop::entscheiden), f);
    g_signal_connect(f->ansicht, "permission-request", G_CALLBACK(&Desktop::erlaubnis), nullptr);
    g_signal_connect(f->ansicht, "create", G_CALLBACK(&Desktop::neue_ansicht), nullptr);
    if (label == "main") g_signal_connect(f->ansicht, "load-changed", G_CALLBACK(&Desktop::ladezustand), this);
    // Both run before the web view's own handlers of the same signals.
    g_signal_connect(f->ansicht, "drag-data-received", G_CALLBACK(&Desktop::zug_daten), f);
    g_signal_connect(f->ansicht, "drag-drop", G_CALLBACK(&Desktop::zug_ablegen), f);

    gtk_container_add(GTK_CONTAINER(f->fenster), GTK_WIDGET(f->ansicht));
    std::string ziel = f->pfad;
    while (!ziel.empty() && ziel.front() == '/') ziel.erase(0, 1);
    webkit_web_view_load_uri(f->ansicht, (std::string(kUrsprung) + ziel).c_str());
    gtk_widget_show(GTK_WIDGET(f->ansicht));
  }

  static void zerstoert(GtkWidget*, Fenster* f) {
    Desktop* d = f->desktop;
    const bool haupt = f->label == "main";
    d->fenster_.erase(f->label);
    if (!haupt) return;
    // Closed while start-up still ran: the main loop does not start at all.
    if (gtk_main_level() == 0) {
      d->geschlossen_ = true;
    } else {
      gtk_main_quit();
    }
  }

  static void ladezustand(WebKitWebView* ansicht, WebKitLoadEvent ereignis, Desktop* d) {
    if (ereignis == WEBKIT_LOAD_COMMITTED && startmessung::an()) {
      startmessung::markieren("zugesagt");
      bilder_messen(ansicht);
    }
    if (ereignis == WEBKIT_LOAD_FINISHED) startmessung::markieren("geladen");
    if (ereignis != WEBKIT_LOAD_FINISHED || !d->beobachter_.geladen) return;
    auto geladen = std::exchange(d->beobachter_.geladen, nullptr);
    geladen(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(ansicht))), ansicht);
  }

  /// For the start-up benchmark: marks the page's first contentful paint, the moment the page's script replaced the
  /// entry page's static frame, and the frame that first drew a row of the message list. The page answers how many
  /// milliseconds ago that was; the mark is set back by as much.
  static void bilder_messen(WebKitWebView* ansicht) {
    static constexpr const char* erstes_bild = R"JS(return new Promise((fertig) => {
  new PerformanceObserver((liste, beobachter) => {
    const e = liste.getEntriesByName("first-contentful-paint")[0];
    if (e) { beobachter.disconnect(); fertig(performance.now() - e.startTime); }
  }).observe({ type: "paint", buffered: true });
});)JS";
    static constexpr const char* liste = R"JS(return new Promise((fertig) => {
  const pruefen = (t) => document.querySelector(".zeile")
    ? requestAnimationFrame(() => fertig(performance.now() - t)) : requestAnimationFrame(pruefen);
  requestAnimationFrame(pruefen);
});)JS";
    // The entry page draws a static frame first; this is when the page's script put its own frame in its place.
    static constexpr const char* uebernahme = R"JS(return new Promise((fertig) => {
  const pruefen = () => {
    if (!document.querySelector("#root > .app:not([inert])")) return false;
    const t = performance.now();
    setTimeout(() => fertig(performance.now() - t));
    return true;
  };
  if (!pruefen()) new MutationObserver((_, beobachter) => pruefen() && beobachter.disconnect())
    .observe(document, { childList: true, subtree: true });
});)JS";
    for (const auto& [marke, rumpf] :
         {std::pair{"erstes_bild", erstes_bild}, std::pair{"uebernahme", uebernahme}, std::pair{"liste", liste}}) {
      webkit_web_view_call_async_javascript_function(
          ansicht, rumpf, -1, nullptr, kWelt, nullptr, nullptr,
          [](GObject* quelle, GAsyncResult* ergebnis, gpointer name) {
            JSCValue* vor =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(quelle), ergebnis, nullptr);
            if (vor == nullptr) return;
            const double ms = jsc_value_is_number(vor) ? jsc_value_to_double(vor) : 0;
            g_object_unref(vor);
            startmessung::markieren(static_cast<const char*>(name), ms);
          },
          const_cast<char*>(marke));
    }
  }

  static gboolean abgebildet(GtkWidget* fenster, GdkEvent*, Desktop* d) {
    startmessung::markieren("fenster");
    if (auto gezeigt = std::exchange(d->beobachter_.gezeigt, nullptr)) gezeigt(GTK_WINDOW(fenster));
    // The window is on screen: its web view follows once the frame has been drawn.
    g_idle_add_full(G_PRIORITY_LOW, &Desktop::hauptansicht_bauen, d, nullptr);
    return FALSE;
  }

  static gboolean hauptansicht_bauen(gpointer daten) {
    auto* d = static_cast<Desktop*>(daten);
    if (auto it = d->fenster_.find("main"); it != d->fenster_.end()) d->ansicht_bauen(it->second.get());
    return G_SOURCE_REMOVE;
  }

  /// Keeps the pieces of a large answer, each for one fetch by the window `label` under its own random mark (UI
  /// thread only); answers what the page is told of them.
  std::string ablegen(std::vector<std::string> stuecke, const std::string& label) {
    const auto jetzt = std::chrono::steady_clock::now();
    std::erase_if(abholung_, [&](const auto& e) { return jetzt - e.second.seit > kAbholFrist; });
    std::string hinweis = R"({"abholen":[)";
    for (auto& stueck : stuecke) {
      std::string marke(16, '\0');
      for (auto& c : marke) c = static_cast<char>(g_random_int());
      marke = korbel_basis::hex::kodieren(marke);
      hinweis += (hinweis.back() == '[' ? "\"" : ",\"") + marke + '"';
      abholung_[marke] = {std::move(stueck), label, jetzt};
    }
    return hinweis + "]}";
  }

  /// The large answer under `marke`, once, for the app's page of the window it belongs to; asked by another page
  /// or window, or a second time, there is none.
  std::optional<std::string> abholen(std::string_view marke, WebKitURISchemeRequest* anfrage) {
    auto it = abholung_.find(std::string(marke));
    if (it == abholung_.end()) return std::nullopt;
    auto fenster = fenster_.find(it->second.label);
    WebKitWebView* ansicht = webkit_uri_scheme_request_get_web_view(anfrage);
    if (fenster == fenster_.end() || ansicht == nullptr || fenster->second->ansicht != ansicht ||
        !ist_app_adresse(webkit_web_view_get_uri(ansicht))) {
      return std::nullopt;
    }
    // A frame of another origin (a plug-in or quarantine page) sends its origin along.
    SoupMessageHeaders* kopf = webkit_uri_scheme_request_get_http_headers(anfrage);
    const char* herkunft = kopf != nullptr ? soup_message_headers_get_one(kopf, "Origin") : nullptr;
    std::string_view app = kUrsprung;
    app.remove_suffix(1);  // the origin has no closing slash
    if (herkunft != nullptr && app != herkunft) {
      return std::nullopt;
    }
    std::string text = std::move(it->second.text);
    abholung_.erase(it);
    return text;
  }

  static void schema_anfrage(WebKitURISchemeRequest* anfrage, gpointer daten) {
    auto* d = static_cast<Desktop*>(daten);
    const char* roh_pfad = webkit_uri_scheme_request_get_path(anfrage);
    const std::string_view pfad = roh_pfad != nullptr ? roh_pfad : "/";
    if (startmessung::an()) {
      // For the start-up benchmark: the page's document and its script bundle asked for the first time.
      static bool seite = false, buendel = false;
      if (!std::exchange(seite, true)) startmessung::markieren("seite");
      if (pfad.ends_with(".js") && !std::exchange(buendel, true)) startmessung::markieren("buendel");
    }
    std::optional<Auslieferung> datei;
    if (pfad.starts_with(kAbholPfad)) {
      if (auto text = d->abholen(pfad.substr(kAbholPfad.size()), anfrage)) {
        datei = Auslieferung{std::string(pfad), "application/json", std::move(*text), {}};
      }
    } else {
      // With the query: the page for another window comes without the main window's static frame.
      const char* adresse = webkit_uri_scheme_request_get_uri(anfrage);
      const std::string_view voll = adresse != nullptr ? adresse : "";
      const auto frage = voll.find('?');
      datei = ausliefern(eingebettete_oberflaeche(), frage == std::string_view::npos
                                                         ? std::string(pfad)
                                                         : std::string(pfad) + std::string(voll.substr(frage)));
    }
    if (!datei) {
      GError* fehler = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Nicht gefunden.");
      webkit_uri_scheme_request_finish_error(anfrage, fehler);
      g_error_free(fehler);
      return;
    }
    auto* inhalt = new std::string(std::move(datei->inhalt));
    GBytes* bytes = g_bytes_new_with_free_func(
        inhalt->data(), inhalt->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, inhalt);
    GInputStream* strom = g_memory_input_stream_new_from_bytes(bytes);
    auto* antwort = webkit_uri_scheme_response_new(strom, static_cast<gint64>(g_bytes_get_size(bytes)));
    const std::string art(datei->art);
    webkit_uri_scheme_response_set_content_type(antwort, art.c_str());
    SoupMessageHeaders* kopf = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(kopf, "Content-Type", art.c_str());
    soup_message_headers_append(kopf, "X-Content-Type-Options", "nosniff");
    if (!datei->sicherheitsregel.empty()) {
      // Frames of the plug-in page schemes too (each scheme's own policy and the bridge decide what they may).
      const std::string regel = rahmenquellen_ergaenzen(datei->sicherheitsregel, seitenschemata_rahmenquellen());
      soup_message_headers_append(kopf, "Content-Security-Policy", regel.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(antwort, kopf);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(anfrage, antwort);
    g_object_unref(antwort);
    g_object_unref(strom);
    g_bytes_unref(bytes);
  }

  static gboolean entscheiden(WebKitWebView*, WebKitPolicyDecision* entscheidung, WebKitPolicyDecisionType art,
                              Fenster*) {
    if (art == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Page schemes are for frames of the app: a window's own page never becomes one of them.
      auto* antwort = WEBKIT_RESPONSE_POLICY_DECISION(entscheidung);
      if (webkit_response_policy_decision_is_main_frame_main_resource(antwort) &&
          front::ist_seitenschema_adresse(
              webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(antwort)))) {
        webkit_policy_decision_ignore(entscheidung);
        return TRUE;
      }
      return FALSE;
    }
    auto* aktion =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(entscheidung));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(aktion));
    const bool neues_fenster = art == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!neues_fenster && front::ist_seitenschema_adresse(uri)) {
      webkit_policy_decision_use(entscheidung);
      return TRUE;
    }
    if (!neues_fenster && (ist_app_adresse(uri) || g_strcmp0(uri, "about:blank") == 0 ||
                           g_str_has_prefix(uri != nullptr ? uri : "", "about:srcdoc"))) {
      webkit_policy_decision_use(entscheidung);
      return TRUE;
    }
    // Everything else leaves the app: links the user followed go to the system's handler.
    if (uri != nullptr && webkit_navigation_action_is_user_gesture(aktion) && ist_externe_adresse(uri)) {
      front::extern_oeffnen(uri);
    }
    webkit_policy_decision_ignore(entscheidung);
    return TRUE;
  }

  /// Notes the local files of a drag from outside the app's web views, as the web view receives its URI list.
  static void zug_daten(GtkWidget*, GdkDragContext* kontext, gint, gint, GtkSelectionData* daten, guint, guint,
                        Fenster* f) {
    if (kontext != f->zug) {
      f->zug = kontext;
      f->gezogene_dateien.clear();
    }
    GtkWidget* quelle = gtk_drag_get_source_widget(kontext);
    if (quelle != nullptr && WEBKIT_IS_WEB_VIEW(quelle)) return;  // links and text from the app's own pages
    gchar** uris = gtk_selection_data_get_uris(daten);
    if (uris == nullptr) return;
    std::vector<std::string> pfade;
    for (gchar** u = uris; *u != nullptr; ++u) {
      gchar* host = nullptr;
      gchar* pfad = g_filename_from_uri(*u, &host, nullptr);
      if (pfad != nullptr && (host == nullptr || g_strcmp0(host, "localhost") == 0)) pfade.emplace_back(pfad);
      g_free(pfad);
      g_free(host);
    }
    g_strfreev(uris);
    f->gezogene_dateien = std::move(pfade);
  }

  /// A drop of local files: a compose form attaches them; the web view does nothing of its own with them.
  static gboolean zug_ablegen(GtkWidget*, GdkDragContext* kontext, gint x, gint y, guint zeit, Fenster* f) {
    if (kontext != f->zug || f->gezogene_dateien.empty()) return FALSE;
    // Arguments cross as numbers, texts and dictionaries only: the list goes as JSON text.
    const std::string pfade =
        nlohmann::json(f->gezogene_dateien).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    f->zug = nullptr;
    f->gezogene_dateien.clear();
    GVariantBuilder argumente;
    g_variant_builder_init(&argumente, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&argumente, "{sv}", "pfade", g_variant_new_string(pfade.c_str()));
    if (f->label.starts_with("verfassen-")) {
      webkit_web_view_call_async_javascript_function(f->ansicht, kDateienAbgelegt, -1,
                                                     g_variant_builder_end(&argumente), nullptr, nullptr, nullptr,
                                                     nullptr, nullptr);
      gtk_drag_finish(kontext, TRUE, FALSE, zeit);
      return TRUE;
    }
    // The page's coordinates are the widget's divided by the page zoom.
    const double zoom = std::max(webkit_web_view_get_zoom_level(f->ansicht), 0.01);
    g_variant_builder_add(&argumente, "{sv}", "x", g_variant_new_double(x / zoom));
    g_variant_builder_add(&argumente, "{sv}", "y", g_variant_new_double(y / zoom));
    struct Ablage {
      GdkDragContext* kontext;
      guint zeit;
    };
    webkit_web_view_call_async_javascript_function(
        f->ansicht, kDateienAufFormular, -1, g_variant_builder_end(&argumente), nullptr, nullptr, nullptr,
        [](GObject* quelle, GAsyncResult* ergebnis, gpointer d) {
          auto* a = static_cast<Ablage*>(d);
          JSCValue* genommen =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(quelle), ergebnis, nullptr);
          const bool ja = genommen != nullptr && jsc_value_is_boolean(genommen) && jsc_value_to_boolean(genommen);
          if (genommen != nullptr) g_object_unref(genommen);
          gtk_drag_finish(a->kontext, ja, FALSE, a->zeit);
          g_object_unref(a->kontext);
          delete a;
        },
        new Ablage{GDK_DRAG_CONTEXT(g_object_ref(kontext)), zeit});
    return TRUE;
  }

  static gboolean erlaubnis(WebKitWebView*, WebKitPermissionRequest* anfrage, gpointer) {
    webkit_permission_request_deny(anfrage);
    return TRUE;
  }

  static GtkWidget* neue_ansicht(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean nachricht(WebKitUserContentManager*, JSCValue* wert, WebKitScriptMessageReply* antwort, Fenster* f) {
    Desktop* d = f->desktop;
    const char* uri = webkit_web_view_get_uri(f->ansicht);
    auto zurueck = [antwort,
                    kontext = JSC_CONTEXT(g_object_ref(jsc_value_get_context(wert)))](const std::string& text) {
      JSCValue* v = jsc_value_new_string(kontext, text.c_str());
      webkit_script_message_reply_return_value(antwort, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(antwort);
      g_object_unref(kontext);
    };
    webkit_script_message_reply_ref(antwort);
    if (!ist_app_adresse(uri) || !jsc_value_is_string(wert)) {
      zurueck(R"({"err":"Zugriff verweigert."})");
      return TRUE;
    }
    char* roh = jsc_value_to_string(wert);
    auto gelesen = aufruf_lesen(roh, f->label);
    g_free(roh);
    if (!gelesen) {
      zurueck(R"({"err":"Ungültiger Aufruf."})");
      return TRUE;
    }
    Aufruf aufruf = std::move(*gelesen);
    // For the start-up benchmark: the page's first call and the first answer it gets.
    static std::atomic<bool> erster_aufruf{false}, erste_antwort{false};
    if (startmessung::an() && !erster_aufruf.exchange(true)) startmessung::markieren("aufruf");
    auto einmal = std::make_shared<std::atomic<bool>>(false);
    auto antworten = [d, zurueck, einmal, label = f->label](Antwort a) {
      if (einmal->exchange(true)) return;
      if (startmessung::an() && !erste_antwort.exchange(true)) startmessung::markieren("antwort");
      const std::string_view kopf = a.ok ? R"({"ok":)" : R"({"err":)";
      const std::string_view rumpf = a.json.empty() ? std::string_view("null") : std::string_view(a.json);
      // Handed to the page: the commands work.
      if (rumpf.size() < kGrosseAntwort) {
        return auf_ui([d, zurueck, text = std::string(kopf).append(rumpf).append("}")] {
          zurueck(text);
          d->erster_aufruf_.gekommen();
        });
      }
      // Packed here, on the answering thread and beside it, so that the UI thread only hands the bytes over.
      auto stuecke = stueckweise_packen(kopf, rumpf, "}", kStueck, kStueckeHoechstens);
      auf_ui([d, zurueck, label, stuecke = std::move(stuecke)]() mutable {
        zurueck(d->ablegen(std::move(stuecke), label));
        d->erster_aufruf_.gekommen();
      });
    };
    auto arbeit = [d, aufruf = std::move(aufruf), antworten]() mutable {
      d->ziel_->aufrufen(std::move(aufruf), antworten);
    };
    if (d->ziel_ == nullptr) {
      d->wartende_.push_back(std::move(arbeit));
    } else {
      d->arbeiter_.geben(std::move(arbeit));
    }
    return TRUE;
  }

  Befehlsziel* ziel_ = nullptr;
  ErsterAufruf erster_aufruf_;
  std::vector<std::function<void()>> wartende_;  // calls before the dispatcher was set (UI thread only)
  std::filesystem::path datenordner_;
  WebKitWebContext* kontext_ = nullptr;
  std::atomic<bool> laeuft_{true};
  bool geschlossen_ = false;
  GdkPixbuf* symbol_ = nullptr;
  std::map<std::string, std::unique_ptr<Fenster>> fenster_;
  Beobachter beobachter_;
  struct Abholung {
    std::string text;
    std::string label;  // the window whose page called
    std::chrono::steady_clock::time_point seit;
  };
  std::map<std::string, Abholung> abholung_;
  Arbeiter arbeiter_;
};

// The desktop made by desktop_vorbereiten, until laufen takes it over (UI thread only).
Desktop* vorbereitet = nullptr;

bool gtk_starten() {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  startmessung::markieren("gtk");
  g_set_application_name(std::string(kProduktname).c_str());
  g_set_prgname(std::string(kAnwendungskennung).c_str());
  return true;
}

}  // namespace

void vorbereiten(const DesktopOptionen& optionen, const std::function<void()>& derweil) {
  if (vorbereitet == nullptr && gtk_starten()) {
    software_renderer_vorladen();
    vorbereitet = new Desktop(optionen);
    vorbereitet->hauptfenster_vorbereiten();
  }
  if (vorbereitet == nullptr) return derweil();
  // The main loop serves the page's files while `derweil` runs; the page's calls wait for the dispatcher.
  std::atomic<bool> fertig{false};
  std::exception_ptr fehler;
  std::thread arbeit([&] {
    try {
      derweil();
    } catch (...) {
      fehler = std::current_exception();
    }
    fertig.store(true);
    g_main_context_wakeup(nullptr);
  });
  while (!fertig.load()) g_main_context_iteration(nullptr, TRUE);
  arbeit.join();
  if (fehler) std::rethrow_exception(fehler);
}

int laufen(Befehlsziel& ziel, const DesktopOptionen& optionen, Beobachter beobachter) {
  std::unique_ptr<Desktop> desktop(std::exchange(vorbereitet, nullptr));
  if (!desktop) {
    if (!gtk_starten()) return 1;
    desktop = std::make_unique<Desktop>(optionen);
  }
  desktop->ziel_setzen(ziel);
  if (desktop->geschlossen()) {
    desktop->beendet();
    return 0;
  }
  if (optionen.eingerichtet) optionen.eingerichtet(*desktop);
  desktop->hauptfenster(std::move(beobachter));
  gtk_main();
  desktop->beendet();
  return 0;
}

}  // namespace korbel::front::desktop

namespace korbel {

bool desktop_verfuegbar() {
  if (g_getenv("DISPLAY") == nullptr && g_getenv("WAYLAND_DISPLAY") == nullptr) return false;
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

void desktop_umgebung_einstellen() {
  // Without a GPU, accelerated compositing runs on Mesa's software renderer in both the program and the web
  // process; starting it alone delays the page's first frame by seconds.
  if (front::desktop::mit_grafikprozessor()) return;
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  // Nor does GTK need OpenGL then (the web view draws without it): setting it up at start loads the software
  // renderer through GLX for nothing.
  ::setenv("GDK_GL", "disable", 0);
}

void desktop_vorbereiten(const DesktopOptionen& optionen, const std::function<void()>& derweil) {
  front::desktop::vorbereiten(optionen, derweil);
}

int desktop_starten(Befehlsziel& ziel, const DesktopOptionen& optionen) {
  return front::desktop::laufen(ziel, optionen);
}

}  // namespace korbel
