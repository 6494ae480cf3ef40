// Desktop test of what a user meets in the windows themselves, run with an English process locale:
//  - a due calendar reminder and the chat in the main window's lower right corner: the reminder stands beside the
//    chat and covers none of it;
//  - the appointment dialog of the main window: its selection box is drawn in the window's colours, the page
//    formats dates and times the German way (what the date and time fields show), and after Escape's question and a
//    second Escape the keys go on into the field the user was typing in;
//  - a compose window: a file dragged from another window with the pointer (XTest) and dropped on the form becomes an
//    attachment of the form, and the window keeps its page;
//  - the compose dialog of the main window: a file dropped beside it is refused (nothing read, the page stays), one
//    dropped on it becomes its attachment; then by the keyboard (key events through GDK): a typed address stays
//    beside an offered other person, an entry chosen with the arrow keys is taken, "Cc" puts the focus into its
//    line, a column pasted with Ctrl+V becomes one address per line, and after Escape with a typed address and
//    "Weiterschreiben" chosen with Tab and Enter the address is a chip and the focus is back in its line;
//  - the mail screen, the page loaded again before a core with a mailbox of 200 messages beside a team mailbox, at
//    1440×900 and at 1100×700: a row clicked with the pointer is open and has the focus; Page Down, Page Down, Page
//    Up, End and Home (key events through GDK) each move the focus and the open message by a page (the rows that fit,
//    less one) or to the last or first row, in view and shown in the reading pane; with the focus in the folder rail
//    End and Page Down leave the list alone. A row dragged with the pointer (XTest) onto the team mailbox's inbox
//    stays, nothing is moved, and the note over the list is exactly the refusal's (at the first size it replaces the
//    note "Zurückgenommen: Löschen." that Delete and Ctrl+Z left, after which the focus is on a row); at last a row
//    dragged onto the own "Projekte" moves there and takes the refusal's note away. At the first size also by keys:
//    Shift+F10 on a row opens its menu with the focus on the first entry, marked as such, ↓ moves it, Escape hands it
//    back to the row; the menu key, ↓, → and Enter move a row to "Projekte", after which the row after it is open
//    and has the focus, and Ctrl+Z brings it back, the focus in the list; in the Ctrl+K card Enter opens the first
//    hit, ↓ walks into the hits (the one with the focus marked) and Enter opens it, the opened row taking the focus
//    each time; Enter in the list's search searches and Escape leaves the search for the list.
// Screenshots of each go to the picture folder.
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <gdk/gdkx.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "basis/json/baum.hpp"
#include "shell/front/desktop/desktop.hpp"
#include "shell/front/probe/attrappe.hpp"
#include "shell/front/probe/probenlauf.hpp"

namespace korbel::front {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMarke = "fensterprobe";
constexpr int kQuelleX = 1400, kQuelleY = 200, kQuelleKante = 160;

struct Zug {
  enum Art { bewegen, druecken, loslassen } art;
  int x = 0, y = 0;
};

struct Lauf : Probenlauf {
  Attrappe* ziel = nullptr;
  Oberflaeche* oberflaeche = nullptr;
  fs::path bilder;
  fs::path datei;  // the file dragged onto the compose window
  WebKitWebView* verfassen = nullptr;
  GtkWidget* quelle = nullptr;
  std::vector<Zug> zuege;
  std::size_t zug = 0;
  void (*nach_zug)(Lauf*, const std::string&) = nullptr;
  int dialog_x = 0, dialog_y = 0;  // the main window's compose dialog, in page coordinates
  int runden = 0;
  std::size_t groesse = 0;  // which of the window sizes the mail screen is checked at
  std::size_t taste = 0;    // the next of the list's page keys
  gulong laden = 0;         // waiting for the page loaded again
  int gesendet = 0;         // keys pressed and let go at the main window since its page was loaded
};

void ende(Lauf* l, int status, const std::string& text) {
  // The source window goes first: closing the main window ends the main loop.
  if (l->quelle != nullptr) gtk_widget_destroy(std::exchange(l->quelle, nullptr));
  beenden(l, status, text);
}

constexpr const char* kVorspann = R"JS(
  const warten = async (f, ms = 20000) => { for (let i = 0; i < ms / 50 && !f(); i++) await new Promise((r) => setTimeout(r, 50)); return f(); };
  // The web view hands the page one key event at a time, after the page answered the one before, while a script
  // goes to the page at once: a script may run before the keys sent ahead of it arrived. Each script first waits
  // until the page saw every key let go that was sent to it (`gesendet`), counted from the first script on a page.
  if (window.__losgelassen === undefined) {
    window.__losgelassen = 0;
    window.addEventListener("keyup", (e) => e.isTrusted && window.__losgelassen++, true);
  }
  if (!(await warten(() => window.__losgelassen >= gesendet, 30000)))
    return "die Seite sah " + window.__losgelassen + " von " + gesendet + " gesendeten Tasten";
  const setzen = (feld, wert) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(feld, wert);
    feld.dispatchEvent(new Event("input", { bubbles: true }));
  };
)JS";

// The main window: German formats in the page, then the appointment dialog with a series, whose end is a selection box.
constexpr const char* kDialog = R"JS(
  if (!(await warten(() => document.querySelector("nav.leiste")))) return "Hauptfenster ohne Rahmen";
  // A core without account opens the first-run dialog; the user puts it aside.
  await warten(() => document.querySelector('[data-testid="ersteinrichtung"]'), 3000);
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
  if (navigator.language !== "de-DE") return "Sprache der Seite: " + navigator.language;
  const zeitpunkt = new Date(2026, 11, 24, 14, 30);
  const tag = zeitpunkt.toLocaleDateString(undefined, { day: "2-digit", month: "2-digit", year: "numeric" });
  const uhr = zeitpunkt.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
  if (tag !== "24.12.2026" || uhr !== "14:30") return "Formate der Seite: " + tag + " " + uhr;
  document.querySelector('[data-eintrag="kalender"]').click();
  const neu = await warten(() => [...document.querySelectorAll("button.pim-knopf.akzent")].find((b) => b.textContent.trim() === "Neu"));
  if (!neu) return "kein Knopf „Neu“ im Kalender";
  neu.click();
  const datum = await warten(() => document.querySelector('input[type="date"][aria-label="Beginn Datum"]'));
  const zeit = document.querySelector('input[type="time"][aria-label="Beginn Uhrzeit"]');
  if (!datum || !zeit) return "Termindialog ohne Datums- und Zeitfeld";
  setzen(datum, "2026-12-24");
  setzen(zeit, "14:30");
  const woechentlich = [...document.querySelectorAll('[role="radio"]')].find((b) => b.textContent.trim() === "Wöchentlich");
  if (!woechentlich) return "keine Wahl „Wöchentlich“";
  woechentlich.click();
  const wahl = await warten(() => document.querySelector('select[aria-label="Ende der Reihe"]'));
  if (!wahl) return "keine Auswahl „Ende der Reihe“";
  // The box takes the window's colours, those of the dialog's other fields, not the toolkit's light box.
  const feld = getComputedStyle(datum);
  const hinten = feld.backgroundColor, vorn = feld.color;
  const ist = getComputedStyle(wahl);
  const art = ist.appearance || ist.webkitAppearance;
  if (art !== "none") return "Auswahl mit eigener Zeichnung des Systems: " + art;
  if (!ist.backgroundImage.includes("gradient")) return "Auswahl ohne Pfeil: " + ist.backgroundImage;
  if (ist.backgroundColor !== hinten || ist.color !== vorn) return `Auswahl ${ist.backgroundColor} / ${ist.color}, Felder ${hinten} / ${vorn}`;
  const hell = (farbe) => (farbe.match(/\d+/g) || []).slice(0, 3).reduce((a, b) => a + Number(b), 0) > 600;
  if (hell(hinten) === hell(vorn)) return `Schrift ${vorn} auf ${hinten} ist kaum lesbar`;
  if (datum.value !== "2026-12-24" || zeit.value !== "14:30") return "Felder: " + datum.value + " " + zeit.value;
  // The draft a compose window of this test takes over.
  localStorage.setItem("zarn.fensterdraft.fensterprobe", JSON.stringify({ modus: "antwort", mailId: null, konto: null, betreff: "Mit Anlage" }));
  return "gut";
)JS";

// The compose window is ready: the centre of its form, where the file is dropped.
constexpr const char* kVerfassenBereit = R"JS(
  const form = await warten(() => document.querySelector(".verfassen"));
  if (!form) return "kein Formular: " + document.body.innerText.slice(0, 300);
  window.__gesehen = [];
  for (const art of ["dragenter", "dragover", "drop"]) window.addEventListener(art, (e) => window.__gesehen.length < 40 && window.__gesehen.push(art + ":" + [...(e.dataTransfer?.types || [])].join("|") + ":" + (e.dataTransfer?.files?.length ?? "-") + (art === "drop" ? ":" + JSON.stringify(e.dataTransfer.getData("text/uri-list")) + ":" + JSON.stringify(e.dataTransfer.getData("URL")) : "")), true);
  const r = form.getBoundingClientRect();
  return "gut " + Math.round(r.left + r.width / 2) + " " + Math.round(r.top + r.height / 2);
)JS";

// After the drop: the file is an attachment of the form, and the page is the compose window still.
constexpr const char* kAngehaengt = R"JS(
  const da = () => [...document.querySelectorAll(".verfassen .anhang")].some((a) => a.textContent.includes(name));
  if (!(await warten(da, 30000))) return "kein Anhang „" + name + "“: " + JSON.stringify((window.__gesehen || []).filter((g) => !g.startsWith("dragover"))) + document.body.innerText.slice(0, 600);
  if (!location.href.startsWith(window.__adresse ?? "korbel://localhost/index.html?fenster=verfassen")) return "Seite gewechselt: " + location.href;
  return "gut";
)JS";

// The main window: the compose dialog open over the mail module; where the file is dropped beside it and on it.
constexpr const char* kHauptDialog = R"JS(
  document.querySelector('[data-eintrag="mail"]')?.click();
  const neu = await warten(() => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Neue Nachricht"));
  if (!neu) return "kein Knopf „Neue Nachricht“: " + document.body.innerText.slice(0, 300);
  neu.click();
  const form = await warten(() => document.querySelector(".verfassen"));
  if (!form) return "kein Dialog zum Verfassen";
  const f = form.getBoundingClientRect(), l = document.querySelector("nav.leiste").getBoundingClientRect();
  window.__adresse = location.href;
  return "gut " + Math.round(l.left + l.width / 2) + " " + Math.round(l.top + l.height / 2) + " " +
    Math.round(f.left + f.width / 2) + " " + Math.round(f.top + f.height / 2);
)JS";

// After the drop beside the dialog: nothing attached, the page where it was.
constexpr const char* kDaneben = R"JS(
  await new Promise((r) => setTimeout(r, 800));
  if (document.querySelector(".verfassen .anhang")) return "neben dem Dialog abgelegt und doch angehängt";
  if (location.href !== window.__adresse) return "Seite gewechselt: " + location.href;
  return "gut";
)JS";

// The main window with a due reminder: the chat opened from the rail takes the lower right corner, the reminder moves
// beside it; no point of the chat (its input above all) lies under the reminder.
constexpr const char* kErinnerungUndChat = R"JS(
  const erinnerung = await warten(() => document.querySelector('aside[aria-label="Kalendererinnerungen"]'));
  if (!erinnerung || !erinnerung.textContent.includes("Telefonat mit Halle")) return "keine Erinnerung: " + document.body.innerText.slice(0, 300);
  document.querySelector('button.pavon-starter')?.click();
  const chat = await warten(() => document.querySelector('[role="dialog"][aria-label="Pavon-Chat"]'));
  const feld = chat && (await warten(() => chat.querySelector("textarea")));
  if (!feld) return "kein Chat mit Eingabe: " + document.body.innerText.slice(0, 300);
  await new Promise((r) => setTimeout(r, 300));
  const e = erinnerung.getBoundingClientRect(), c = chat.getBoundingClientRect();
  if (e.right > c.left - 8 && e.left < c.right && e.bottom > c.top && e.top < c.bottom)
    return `Erinnerung ${JSON.stringify(e)} über dem Chat ${JSON.stringify(c)}`;
  for (const el of [feld, ...chat.querySelectorAll("button")]) {
    const r = el.getBoundingClientRect();
    if (r.width === 0) continue;
    const oben = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!el.contains(oben)) return "verdeckt: " + (el.getAttribute("aria-label") || el.textContent || el.tagName);
  }
  const knopf = [...erinnerung.querySelectorAll("button")].find((b) => b.textContent.trim() === "Schließen");
  const k = knopf?.getBoundingClientRect();
  if (!k || !erinnerung.contains(document.elementFromPoint(k.left + k.width / 2, k.top + k.height / 2))) return "„Schließen“ der Erinnerung nicht erreichbar";
  return "gut";
)JS";

// The keyboard in the main window's compose dialog: the To line takes the focus for the first case.
constexpr const char* kAnFokus = R"JS(
  const an = await warten(() => document.querySelector('.verfassen input[aria-label="An"]'));
  if (!an) return "keine Zeile „An“";
  an.focus();
  return document.activeElement === an ? "gut" : "„An“ nimmt den Fokus nicht";
)JS";

// What the line's chips name, and where the focus is, once the keys were handled.
constexpr const char* kChipsVorspann = R"JS(
  const chips = (zeile) => [...(document.querySelector(`.verfassen input[aria-label="${zeile}"]`)?.parentElement.querySelectorAll(".chip button") ?? [])].map((b) => b.getAttribute("aria-label").replace(/ entfernen$/, ""));
  const fokus = () => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName;
  const gleich = (a, b) => JSON.stringify(a) === JSON.stringify(b);
)JS";

// After "roth@example.org" and Tab, with Sabine Roth offered: the typed address, the focus in the subject.
constexpr const char* kGetippt = R"JS(
  if (!(await warten(() => chips("An").length > 0 && fokus() === "Betreff", 30000)))
    return "nach Tab: An " + JSON.stringify(chips("An")) + " und „" + document.querySelector('.verfassen input[aria-label="An"]').value + "“, Fokus " + fokus() + ", Fenster " + (document.hasFocus() ? "mit" : "ohne") + " Fokus";
  if (!gleich(chips("An"), ["roth@example.org"])) return "getippte Adresse ersetzt: " + JSON.stringify(chips("An"));
  document.querySelector('.verfassen input[aria-label="An"]').focus();
  return "gut";
)JS";

// After "roth", two arrows down and Enter: the second offered entry, the focus still in the line; then "Cc".
constexpr const char* kGewaehlt = R"JS(
  if (!(await warten(() => chips("An").length > 1, 30000))) return "nach Enter: An " + JSON.stringify(chips("An"));
  if (!gleich(chips("An"), ["roth@example.org", "peter.roth@example.org"])) return "gewählt: " + JSON.stringify(chips("An"));
  if (fokus() !== "An") return "Fokus nach Enter: " + fokus();
  const cc = [...document.querySelectorAll(".verfassen button.klein-knopf")].find((b) => b.textContent.trim() === "Cc");
  if (!cc) return "kein Knopf „Cc“";
  cc.focus();
  cc.click();
  if (!(await warten(() => fokus() === "Cc", 30000))) return "Fokus nach „Cc“: " + fokus();
  return "gut";
)JS";

// After Ctrl+V of a column of five addresses into the Cc line: five chips, none marked.
constexpr const char* kEingefuegt = R"JS(
  if (!(await warten(() => chips("Cc").length === 5, 30000))) return "eingefügt: " + JSON.stringify(chips("Cc"));
  if (document.querySelector(".verfassen .chip.falsch")) return "eine Adresse als falsch markiert";
  return "gut";
)JS";

constexpr const char* kSpalte =
    "gerd.hahn@example.org\r\nina.jung@example.org\r\nkarl.lenz@example.org\r\nolga.berg@example.org\r\n"
    "paul.wirt@example.org\r\n";

/// One key event at the main window, as GDK hands a real one to GTK: the key's code from the keymap, the keyboard
/// of the display's seat.
void taste(Lauf* l, guint taste, GdkModifierType umschalt, GdkEventType art) {
  GdkDisplay* anzeige = gdk_display_get_default();
  GdkEvent* e = gdk_event_new(art);
  e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(l->fenster))));
  e->key.send_event = TRUE;
  e->key.time = GDK_CURRENT_TIME;
  e->key.keyval = taste;
  e->key.state = umschalt;
  GdkKeymapKey* codes = nullptr;
  gint anzahl = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(anzeige), taste, &codes, &anzahl) && anzahl > 0) {
    e->key.hardware_keycode = static_cast<guint16>(codes[0].keycode);
    e->key.group = static_cast<guint8>(codes[0].group);
    if (codes[0].level == 1) e->key.state = static_cast<GdkModifierType>(e->key.state | GDK_SHIFT_MASK);
  }
  g_free(codes);
  gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(anzeige)));
  gtk_main_do_event(e);
  gdk_event_free(e);
}

/// Presses and lets go of each key in turn at the main window.
void tasten(Lauf* l, std::initializer_list<std::pair<guint, GdkModifierType>> folge) {
  gtk_widget_grab_focus(GTK_WIDGET(l->ansicht));
  for (const auto& [t, umschalt] : folge) {
    taste(l, t, umschalt, GDK_KEY_PRESS);
    taste(l, t, umschalt, GDK_KEY_RELEASE);
    ++l->gesendet;
  }
}

void tippen(Lauf* l, std::string_view text) {
  for (const char c : text) tasten(l, {{gdk_unicode_to_keyval(static_cast<unsigned char>(c)), GdkModifierType{}}});
}

using Weiter = void (*)(Lauf*, const std::string&);

struct Schritt {
  Lauf* lauf;
  Weiter weiter;
  std::string name;
};

void ausfuehren(Lauf* l, WebKitWebView* ansicht, const char* skript, std::string name, Weiter weiter) {
  const std::string ganz = std::string(kVorspann) + skript;
  GVariantBuilder argumente;
  g_variant_builder_init(&argumente, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&argumente, "{sv}", "name", g_variant_new_string(l->datei.filename().c_str()));
  g_variant_builder_add(&argumente, "{sv}", "gesendet", g_variant_new_int32(ansicht == l->ansicht ? l->gesendet : 0));
  webkit_web_view_call_async_javascript_function(
      ansicht, ganz.c_str(), -1, g_variant_builder_end(&argumente), nullptr, nullptr, nullptr,
      [](GObject* quelle, GAsyncResult* ergebnis, gpointer d) {
        auto* s = static_cast<Schritt*>(d);
        auto text = skript_text(quelle, ergebnis);
        Lauf* lauf = s->lauf;
        const Weiter dann = s->weiter;
        const std::string schritt = s->name;
        delete s;
        if (!text) return ende(lauf, 1, schritt + ": Skript scheiterte: " + text.error());
        if (!text->starts_with("gut")) return ende(lauf, 1, schritt + ": " + *text);
        dann(lauf, *text);
      },
      new Schritt{l, weiter, std::move(name)});
}

// ---- the drag: a window offering the file, and the pointer driven through the X server ----

void daten_geben(GtkWidget*, GdkDragContext*, GtkSelectionData* daten, guint, guint, gpointer d) {
  auto* l = static_cast<Lauf*>(d);
  gchar* uri = g_filename_to_uri(l->datei.c_str(), nullptr, nullptr);
  gchar* uris[] = {uri, nullptr};
  gtk_selection_data_set_uris(daten, uris);
  g_free(uri);
}

void quelle_zeigen(Lauf* l) {
  l->quelle = gtk_window_new(GTK_WINDOW_POPUP);  // placed exactly where asked, without a window manager
  gtk_window_move(GTK_WINDOW(l->quelle), kQuelleX, kQuelleY);
  gtk_window_set_default_size(GTK_WINDOW(l->quelle), kQuelleKante, kQuelleKante);
  GtkWidget* feld = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(feld), gtk_label_new(l->datei.filename().c_str()));
  gtk_container_add(GTK_CONTAINER(l->quelle), feld);
  gtk_drag_source_set(feld, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(feld);
  g_signal_connect(feld, "drag-data-get", G_CALLBACK(daten_geben), l);
  gtk_widget_show_all(l->quelle);
}

void hauptdialog_bereit(Lauf* l, const std::string& antwort);
int gelesen(Lauf* l, std::string_view fenster);

void angekommen(Lauf* l, const std::string&) {
  // The form asked the core for exactly the dropped file, from the compose window.
  if (gelesen(l, "verfassen-fensterprobe") == 0) {
    return ende(l, 1, "anhang_von_platte nicht mit dem Pfad der abgelegten Datei gerufen");
  }
  const char* uri = webkit_web_view_get_uri(l->verfassen);
  if (uri == nullptr || !g_str_has_prefix(uri, "korbel://localhost/")) {
    return ende(l, 1, std::string("das Verfassen-Fenster zeigt ") + (uri ? uri : "nichts"));
  }
  bild_ablegen(l, l->verfassen, "desktop-verfassen-abgelegt.png", [](Lauf* x) {
    // The compose window goes; the main window's own dialog is next.
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(std::exchange(x->verfassen, nullptr))));
    ausfuehren(x, x->ansicht, kHauptDialog, "Dialog im Hauptfenster", hauptdialog_bereit);
  });
}

gboolean ziehen_schritt(gpointer d) {
  auto* l = static_cast<Lauf*>(d);
  Display* anzeige = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Zug& z = l->zuege[l->zug];
  if (z.art == Zug::bewegen) XTestFakeMotionEvent(anzeige, -1, z.x, z.y, CurrentTime);
  if (z.art == Zug::druecken) XTestFakeButtonEvent(anzeige, 1, True, CurrentTime);
  if (z.art == Zug::loslassen) XTestFakeButtonEvent(anzeige, 1, False, CurrentTime);
  XFlush(anzeige);
  if (++l->zug < l->zuege.size()) return G_SOURCE_CONTINUE;
  l->nach_zug(l, "");
  return G_SOURCE_REMOVE;
}

/// Screen coordinates of the page point (x, y) of `ansicht`.
std::pair<int, int> auf_schirm(WebKitWebView* ansicht, int x, int y) {
  int links = 0, oben = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(ansicht)), &links, &oben);
  return {links + x, oben + y};
}

/// Drives the pointer through `zuege`, one every 80 ms; then `dann`.
void zeiger_fuehren(Lauf* l, std::vector<Zug> zuege, Weiter dann) {
  l->zuege = std::move(zuege);
  l->zug = 0;
  l->nach_zug = dann;
  g_timeout_add(80, ziehen_schritt, l);
}

/// A drag from the screen point (`von_x`, `von_y`) to (`x`, `y`): press, leave the start past the drag threshold,
/// travel to the target, linger there, let go. The drag protocol sends the next position only once the target
/// answered the last one, so on a loaded machine the target may still think the pointer is over a place it crossed on
/// the way: lingering long lets it catch up.
std::vector<Zug> strecke(int von_x, int von_y, int x, int y) {
  std::vector<Zug> zuege = {{Zug::bewegen, von_x, von_y}, {Zug::druecken}};
  for (int i = 1; i <= 20; ++i)
    zuege.push_back({Zug::bewegen, von_x + (x - von_x) * i / 20, von_y + (y - von_y) * i / 20});
  for (int i = 0; i < 20; ++i) zuege.push_back({Zug::bewegen, x + (i % 2), y});
  zuege.push_back({Zug::loslassen});
  return zuege;
}

/// Drags the file from the source window to the page point (x, y) of `ansicht` and lets go; then `dann`.
void ziehen(Lauf* l, WebKitWebView* ansicht, int x, int y, Weiter dann) {
  const auto [ziel_x, ziel_y] = auf_schirm(ansicht, x, y);
  zeiger_fuehren(l, strecke(kQuelleX + kQuelleKante / 2, kQuelleY + kQuelleKante / 2, ziel_x, ziel_y), dann);
}

/// How often the form of window `fenster` asked the core for exactly the dragged file.
int gelesen(Lauf* l, std::string_view fenster) {
  int n = 0;
  for (const Aufruf& a : l->ziel->aufrufe()) {
    if (a.befehl != "anhang_von_platte" || a.fenster != fenster) continue;
    const auto argumente = korbel_basis::json::lesen(a.argumente).value_or(nlohmann::json());
    n += argumente.is_object() && argumente.value("pfad", "") == l->datei.string();
  }
  return n;
}

void postfaecher(Lauf* l);

void erinnerung_und_chat(Lauf* l) {
  ausfuehren(l, l->ansicht, kErinnerungUndChat, "Erinnerung neben dem Chat", [](Lauf* y, const std::string&) {
    bild_ablegen(y, y->ansicht, "desktop-erinnerung-chat.png", postfaecher);
  });
}

// Runs one of the keyboard checks in the main window, with the helpers they share.
void tastatur_pruefen(Lauf* l, const char* skript, std::string name, Weiter weiter) {
  ausfuehren(l, l->ansicht, (std::string(kChipsVorspann) + skript).c_str(), std::move(name), weiter);
}

// After "rosa.lind@example.net" typed into "An" and Escape with no offered list open: the keep-draft question, with the
// focus on one of its buttons; how many Tabs from there reach "Weiterschreiben".
constexpr const char* kEntwurfFrage = R"JS(
  const frage = await warten(() => document.querySelector('.verfassen [role="alertdialog"][aria-label="Entwurf behalten?"]'), 30000);
  if (!frage) return "keine Frage nach Escape: An " + JSON.stringify(chips("An")) + ", Fokus " + fokus();
  const knoepfe = [...frage.querySelectorAll("button")];
  const jetzt = knoepfe.indexOf(document.activeElement);
  if (jetzt < 0) return "die Frage hat den Fokus nicht: " + fokus();
  const ziel = knoepfe.findIndex((b) => b.textContent.trim() === "Weiterschreiben");
  return "gut " + ((ziel - jetzt + knoepfe.length) % knoepfe.length);
)JS";

// After "Weiterschreiben" by the keys: the typed text is a chip of "An", and the focus is back in that line.
constexpr const char* kWeitergeschrieben = R"JS(
  const frage = () => document.querySelector('.verfassen [role="alertdialog"]');
  if (!(await warten(() => !frage() && fokus() === "An", 30000)))
    return "nach „Weiterschreiben“: Fokus " + fokus() + ", Frage " + (frage() ? "noch da" : "fort");
  if (!chips("An").includes("rosa.lind@example.net")) return "„An“ nach Escape: " + JSON.stringify(chips("An"));
  return "gut";
)JS";

void eingefuegt(Lauf* l, const std::string&) {
  bild_ablegen(l, l->ansicht, "desktop-verfassen-tastatur.png", [](Lauf* x) {
    ausfuehren(x, x->ansicht, kAnFokus, "Fokus in „An“ vor Escape", [](Lauf* y, const std::string&) {
      tippen(y, "rosa.lind@example.net");
      tasten(y, {{GDK_KEY_Escape, GdkModifierType{}}});
      tastatur_pruefen(y, kEntwurfFrage, "Frage nach Escape mit getippter Adresse", [](Lauf* z, const std::string& a) {
        int tabs = -1;
        if (std::sscanf(a.c_str(), "gut %d", &tabs) != 1 || tabs < 0) return ende(z, 1, "Knöpfe der Frage: " + a);
        for (int i = 0; i < tabs; ++i) tasten(z, {{GDK_KEY_Tab, GdkModifierType{}}});
        tasten(z, {{GDK_KEY_Return, GdkModifierType{}}});
        tastatur_pruefen(z, kWeitergeschrieben, "Weiterschreiben",
                         [](Lauf* w, const std::string&) { erinnerung_und_chat(w); });
      });
    });
  });
}

void gewaehlt(Lauf* l, const std::string&) {
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), kSpalte, -1);
  tasten(l, {{GDK_KEY_v, GDK_CONTROL_MASK}});
  tastatur_pruefen(l, kEingefuegt, "Eingefügte Spalte", eingefuegt);
}

void getippt(Lauf* l, const std::string&) {
  tippen(l, "roth");
  tasten(l,
         {{GDK_KEY_Down, GdkModifierType{}}, {GDK_KEY_Down, GdkModifierType{}}, {GDK_KEY_Return, GdkModifierType{}}});
  tastatur_pruefen(l, kGewaehlt, "Gewählte Adresse und Cc", gewaehlt);
}

void tastatur(Lauf* l, const std::string&) {
  tippen(l, "roth@example.org");
  tasten(l, {{GDK_KEY_Tab, GdkModifierType{}}});
  tastatur_pruefen(l, kGetippt, "Getippte Adresse", getippt);
}

void im_hauptfenster_angekommen(Lauf* l, const std::string&) {
  if (gelesen(l, "main") != 1) return ende(l, 1, "anhang_von_platte nicht einmal aus dem Hauptfenster gerufen");
  bild_ablegen(l, l->ansicht, "desktop-dialog-abgelegt.png",
               [](Lauf* x) { ausfuehren(x, x->ansicht, kAnFokus, "Fokus in „An“", tastatur); });
}

void hauptdialog_bereit(Lauf* l, const std::string& antwort) {
  int daneben_x = 0, daneben_y = 0, x = 0, y = 0;
  if (std::sscanf(antwort.c_str(), "gut %d %d %d %d", &daneben_x, &daneben_y, &x, &y) != 4) {
    return ende(l, 1, "Lage des Dialogs: " + antwort);
  }
  l->dialog_x = x;
  l->dialog_y = y;
  ziehen(l, l->ansicht, daneben_x, daneben_y, [](Lauf* m, const std::string&) {
    ausfuehren(m, m->ansicht, kDaneben, "Daneben ablegen", [](Lauf* n, const std::string&) {
      if (gelesen(n, "main") != 0) return ende(n, 1, "neben dem Dialog abgelegt und doch gelesen");
      ziehen(n, n->ansicht, n->dialog_x, n->dialog_y, [](Lauf* o, const std::string&) {
        ausfuehren(o, o->ansicht, kAngehaengt, "Auf den Dialog ablegen", im_hauptfenster_angekommen);
      });
    });
  });
}

void verfassen_bereit(Lauf* l, const std::string& antwort) {
  int x = 0, y = 0;
  if (std::sscanf(antwort.c_str(), "gut %d %d", &x, &y) != 2) return ende(l, 1, "Mitte des Formulars: " + antwort);
  ziehen(l, l->verfassen, x, y,
         [](Lauf* m, const std::string&) { ausfuehren(m, m->verfassen, kAngehaengt, "Ablegen", angekommen); });
}

void verfassen_da(Lauf* l) {
  if (++l->runden > 300) return ende(l, 1, "kein Verfassen-Fenster");
  WebKitWebView* ansicht = ansicht_mit("fenster=verfassen");
  if (ansicht == nullptr) {
    g_timeout_add(
        100,
        [](gpointer d) -> gboolean {
          verfassen_da(static_cast<Lauf*>(d));
          return G_SOURCE_REMOVE;
        },
        l);
    return;
  }
  l->verfassen = ansicht;
  gtk_window_move(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(ansicht))), 0, 0);
  quelle_zeigen(l);
  ausfuehren(l, ansicht, kVerfassenBereit, "Verfassen", verfassen_bereit);
}

// The dialog scrolled to its selection box, for the second picture.
constexpr const char* kZurAuswahl = R"JS(
  const wahl = document.querySelector('select[aria-label="Ende der Reihe"]');
  wahl.scrollIntoView({ block: "center", behavior: "instant" });
  await warten(() => { const r = wahl.getBoundingClientRect(); return r.bottom < innerHeight - 120 && r.top > 0; }, 3000);
  await new Promise((r) => setTimeout(r, 200));
  return "gut";
)JS";

// The appointment dialog's place field takes the focus, for the keys that follow.
constexpr const char* kOrtFokus = R"JS(
  const ort = document.querySelector('input[placeholder="Raum, Adresse, Link"]');
  if (!ort) return "Termindialog ohne Ort";
  ort.focus();
  return document.activeElement === ort ? "gut" : "Ort ohne Fokus";
)JS";

// After "Raum 1", Escape (the question), Escape again and " Nord": the question is gone, the typing went on.
constexpr const char* kOrtWeiter = R"JS(
  const ort = document.querySelector('input[placeholder="Raum, Adresse, Link"]');
  if (!(await warten(() => ort.value === "Raum 1 Nord", 30000))) {
    return "Ort „" + ort.value + "“, Fokus auf " + (document.activeElement?.outerHTML.slice(0, 80) ?? "nichts");
  }
  if (document.querySelector('[role="alertdialog"]')) return "die Frage steht noch";
  return "gut";
)JS";

// The question the first Escape asks, before the second one answers it.
constexpr const char* kFrageDa = R"JS(
  return (await warten(() => document.querySelector('[role="alertdialog"][aria-label="Termin behalten?"]'), 30000)) ? "gut" : "keine Frage nach Escape";
)JS";

void ort_geprueft(Lauf* l, const std::string&) {
  l->oberflaeche->fenster_oeffnen("verfassen-fensterprobe", "index.html?fenster=verfassen&token=fensterprobe",
                                  "Neue Nachricht – Vexo Pavon");
  verfassen_da(l);
}

void dialog_geprueft(Lauf* l, const std::string&) {
  bild_ablegen(l, l->ansicht, "desktop-termindialog.png", [](Lauf* x) {
    ausfuehren(x, x->ansicht, kZurAuswahl, "Auswahl zeigen", [](Lauf* y, const std::string&) {
      bild_ablegen(y, y->ansicht, "desktop-termindialog-auswahl.png", [](Lauf* z) {
        ausfuehren(z, z->ansicht, kOrtFokus, "Ort im Termindialog", [](Lauf* a, const std::string&) {
          tippen(a, "Raum 1");
          tasten(a, {{GDK_KEY_Escape, GdkModifierType{}}});
          ausfuehren(a, a->ansicht, kFrageDa, "Frage nach Escape", [](Lauf* b, const std::string&) {
            tasten(b, {{GDK_KEY_Escape, GdkModifierType{}}});
            tippen(b, " Nord");
            ausfuehren(b, b->ansicht, kOrtWeiter, "Weiter im Ort nach der Frage", ort_geprueft);
          });
        });
      });
    });
  });
}

// ---- the mail screen: a mailbox of many messages beside a team mailbox, by keyboard and pointer ----

constexpr const char* kKonto = "postfach@example.org";
constexpr const char* kTeam = "team@example.org";
constexpr int kZeilen = 200;

/// A message row as the core writes it: the own inbox's `i`-th (newest first), or the team inbox's.
nlohmann::json nachricht(bool team, int i) {
  const std::string n = std::to_string(i + 1);
  return {{"id", (team ? "team-" : "lieferung-") + n},
          {"folder", team ? "team-eingang" : "eingang"},
          {"thread", (team ? "team-" : "faden-") + n},
          {"fromLabel", "Erika Mustermann"},
          {"fromEmail", "erika.mustermann@example.org"},
          {"initials", "EM"},
          {"an", team ? kTeam : kKonto},
          {"subject", (team ? "Dienstplan " : "Lieferung ") + n},
          {"preview", "Guten Tag, anbei der Stand der Unterlagen. " + n},
          {"receivedAt", 1765000000000LL - i * 60000LL},
          {"isRead", true},
          {"isFlagged", false},
          {"hasAttachments", false},
          {"antwort", ""},
          {"anlass", nullptr},
          {"kategorien", nlohmann::json::array()}};
}

nlohmann::json argumente_von(const Aufruf& a) {
  auto args = korbel_basis::json::lesen(a.argumente).value_or(nlohmann::json());
  return args.is_object() ? args : nlohmann::json::object();
}

bool vom_team(const nlohmann::json& args) { return args.contains("konto") && args["konto"] == kTeam; }

/// The stand-in dispatcher as a core with the own mailbox (Posteingang with `kZeilen` messages, Projekte) and a
/// team mailbox (Posteingang with two), answering the calls of the rail, the list and the reading pane. A moved message
/// goes from the inbox to "Projekte"; a deleted message leaves both lists, and its undo finds the order still waiting,
/// discards it and brings the message back.
void postfaecher_einrichten(Attrappe& ziel) {
  ziel.festlegen("konten", nlohmann::json::array({{{"adresse", kKonto},
                                                   {"name", "Postfach"},
                                                   {"ordner", 2},
                                                   {"nachrichten", kZeilen},
                                                   {"verbunden", true},
                                                   {"protokoll", "ews"}},
                                                  {{"adresse", kTeam},
                                                   {"name", "Team"},
                                                   {"ordner", 1},
                                                   {"nachrichten", 2},
                                                   {"verbunden", false},
                                                   {"protokoll", "ews-geteilt"}}})
                               .dump());
  ziel.festlegen("konto_aktuell", nlohmann::json(kKonto).dump());
  ziel.festlegen("erinnerungen", "[]");
  ziel.festlegen("folders", [](const Aufruf& a) {
    const auto ordner = [](const char* id, const char* name, const char* konto, const char* rolle, int anzahl) {
      return nlohmann::json{{"id", id},          {"name", name},    {"konto", konto}, {"parent", nullptr},
                            {"role", rolle},     {"total", anzahl}, {"unread", 0},    {"onlineTotal", anzahl},
                            {"onlineUnread", 0}, {"favorit", false}};
    };
    if (vom_team(argumente_von(a))) {
      return nlohmann::json::array({ordner("team-eingang", "Posteingang", kTeam, "inbox", 2)}).dump();
    }
    return nlohmann::json::array({ordner("eingang", "Posteingang", kKonto, "inbox", kZeilen),
                                  ordner("projekte", "Projekte", kKonto, "other", 0)})
        .dump();
  });
  ziel.festlegen("messages", [&ziel](const Aufruf& a) {
    const auto args = argumente_von(a);
    const bool team = vom_team(args);
    const std::string ordner = args.contains("folder") && args["folder"].is_string() ? args["folder"] : "";
    // The folder's rows: the inbox's less those moved out of it, "Projekte" holds those; a deleted row is gone from
    // both until it is brought back (its deletion taken back before it was sent).
    std::set<std::string> fort, geloescht;
    for (const Aufruf& b : ziel.aufrufe()) {
      if (b.befehl != "verschieben" && b.befehl != "loeschen" && b.befehl != "nachricht_zurueckholen") continue;
      const auto frueher = argumente_von(b);
      const std::string id =
          frueher.contains("id") && frueher["id"].is_string() ? frueher["id"].get<std::string>() : "";
      if (b.befehl == "verschieben") fort.insert(id);
      if (b.befehl == "loeschen") geloescht.insert(id);
      if (b.befehl == "nachricht_zurueckholen") {
        geloescht.erase(id);
        fort.erase(id);
      }
    }
    auto alle = nlohmann::json::array();
    for (int i = 0; i < (team ? 2 : kZeilen); ++i) {
      auto n = nachricht(team, i);
      const bool verschoben = fort.contains(n["id"].get<std::string>());
      if (geloescht.contains(n["id"].get<std::string>())) continue;
      if (ordner == (team ? "team-eingang" : "eingang") ? !verschoben : !team && ordner == "projekte" && verschoben) {
        if (verschoben) n["folder"] = "projekte";
        alle.push_back(std::move(n));
      }
    }
    // The rows the call asks for, as the core cuts them: `erste` rows from row `ab` on.
    const int anzahl = static_cast<int>(alle.size());
    const auto zahl = [&](const char* name, int sonst) {
      return args.contains(name) && args[name].is_number_unsigned() ? std::min(args[name].get<int>(), anzahl) : sonst;
    };
    const int ab = zahl("ab", 0);
    const int bis = std::min(anzahl, ab + zahl("erste", anzahl));
    auto zeilen = nlohmann::json::array();
    for (int i = ab; i < bis; ++i) zeilen.push_back(alle[static_cast<std::size_t>(i)]);
    return zeilen.dump();
  });
  ziel.festlegen("message", [](const Aufruf& a) {
    const auto args = argumente_von(a);
    const std::string id = args.contains("id") && args["id"].is_string() ? args["id"] : "";
    const bool team = id.starts_with("team-");
    const std::string nummer = id.substr(id.find('-') + 1);
    const int i =
        nummer.empty() || nummer.find_first_not_of("0123456789") != std::string::npos ? -1 : std::stoi(nummer) - 1;
    if (i < 0 || i >= (team ? 2 : kZeilen)) return std::string("null");
    auto m = nachricht(team, i);
    m["body"] = {"Guten Tag,", "anbei der Stand der Unterlagen."};
    m["html"] = nullptr;
    m["anListe"] = nlohmann::json::array();
    m["ccListe"] = nlohmann::json::array();
    m["anhaenge"] = nlohmann::json::array();
    return m.dump();
  });
  ziel.festlegen("loeschen", R"("loeschen-1")");
  ziel.festlegen("verschieben", R"("verschieben-1")");
  // Every order still waits in the outbox: taking one back discards it and brings its message back.
  ziel.festlegen("auftrag_stand", R"({"vorhanden":true,"erledigt":false,"kennung":""})");
  ziel.festlegen("auftrag_verwerfen", "true");
  ziel.festlegen("nachricht_zurueckholen", "true");
  // The search finds "Lieferung 5" and "Lieferung 7" in the own inbox, whatever is asked.
  ziel.festlegen("suche", [](const Aufruf& a) {
    const auto args = argumente_von(a);
    auto treffer = nlohmann::json::array();
    for (const int i : {4, 6}) {
      const auto n = nachricht(false, i);
      treffer.push_back({{"id", n["id"]},
                         {"konto", kKonto},
                         {"ordner", "eingang"},
                         {"ordnerName", "Posteingang"},
                         {"subject", n["subject"]},
                         {"fromLabel", n["fromLabel"]},
                         {"receivedAt", n["receivedAt"]},
                         {"gelesen", true},
                         {"ausschnitt", n["preview"]},
                         {"quelle", "volltext"},
                         {"hatAnhang", false},
                         {"anlass", nullptr}});
    }
    return nlohmann::json{{"treffer", treffer}, {"gesamt", 2},      {"bedeutung", "unverfuegbar"},
                          {"klage", ""},        {"aufbauOffen", 0}, {"bereich", args.value("bereich", "postfach")}}
        .dump();
  });
}

/// The stand-in's `verschieben` calls, as "id→ziel".
std::vector<std::string> verschoben(Lauf* l) {
  std::vector<std::string> aus;
  for (const Aufruf& a : l->ziel->aufrufe()) {
    if (a.befehl != "verschieben") continue;
    const auto args = argumente_von(a);
    aus.push_back(args.value("id", "?") + "→" + args.value("ziel", "?"));
  }
  return aus;
}

// What the mail scripts share: the two mailboxes' folders in the rail, the list's rows, the note over the list.
constexpr const char* kMailVorspann = R"JS(
  const abschnitt = (adresse) => [...document.querySelectorAll(".ordner-rollbar section")].find((s) => s.querySelector(".postfach-kopf")?.textContent.includes(adresse));
  const teamEingang = () => abschnitt("team@example.org")?.querySelector('[data-ordner="Posteingang"]');
  const eigenerOrdner = (name) => [...document.querySelectorAll(`.ordner-rollbar [data-ordner="${name}"]`)].find((o) => !abschnitt("team@example.org")?.contains(o));
  const zeilen = () => [...document.querySelectorAll("[data-zeile]")];
  const betreff = (z) => z?.querySelector(".zeile-betreff")?.textContent ?? null;
  const zeileMit = (b) => zeilen().find((z) => betreff(z) === b);
  const mitte = (el) => { const r = el.getBoundingClientRect(); return Math.round(r.left + r.width / 2) + " " + Math.round(r.top + r.height / 2); };
  // The notes over the list, each without its close button's text.
  const meldungen = () => [...document.querySelectorAll(".liste .meldung")].map((m) => [...m.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join(""));
  /** The drawn rows: which has the focus, which is open, whether the focused one is in view, what the reading pane shows. */
  const lage = () => {
    const alle = zeilen();
    const rollbar = document.querySelector(".liste-rollbar");
    const rahmen = rollbar.getBoundingClientRect();
    const fokus = alle.indexOf(document.activeElement);
    const r = fokus >= 0 ? alle[fokus].getBoundingClientRect() : null;
    const offen = alle.findIndex((z) => z.classList.contains("offen"));
    return {
      anzahl: alle.length, fokus, offen, betreff: betreff(alle[offen]),
      sichtbar: !!r && r.top >= rahmen.top - 1 && r.bottom <= rahmen.bottom + 1,
      // One page of the page keys: the rows of the open one's height that fit, less one.
      seite: offen >= 0 ? Math.floor(rollbar.clientHeight / alle[offen].offsetHeight) - 1 : 0,
      lesen: document.querySelector(".lesebereich h1")?.textContent ?? null,
      ordner: document.activeElement?.getAttribute("data-ordner") ?? null,
    };
  };
)JS";

// After the reload with both mailboxes: the team mailbox's inbox in the rail, the own inbox open at the window's
// size (`breite`); the centre of its first row, where the pointer clicks.
constexpr const char* kPostfaecher = R"JS(
  if (!(await warten(() => innerWidth === breite))) return "Fensterbreite " + innerWidth + " statt " + breite;
  await warten(() => document.querySelector('[data-testid="ersteinrichtung"]'), 1000);
  if (document.querySelector('[data-testid="ersteinrichtung"]')) window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
  if (!(await warten(() => teamEingang() && eigenerOrdner("Posteingang"))))
    return "keine zwei Postfächer in der Leiste: " + (document.querySelector(".ordner-rollbar")?.innerText ?? document.body.innerText.slice(0, 300));
  for (const knopf of document.querySelectorAll('.liste .meldung button[aria-label="Meldung schließen"]')) knopf.click();
  eigenerOrdner("Posteingang").click();
  // The whole list is in once the head counts it; the first screen's rows are drawn.
  const zaehler = () => document.querySelector(".liste .zaehler")?.textContent ?? "";
  if (!(await warten(() => zaehler() === "200 von 200" && betreff(zeilen()[0]) === "Lieferung 1")))
    return "die Liste kam nicht: „" + zaehler() + "“, " + zeilen().length + " Zeilen, erste " + betreff(zeilen()[0]);
  zeilen()[0].scrollIntoView({ block: "nearest" });
  return "gut " + mitte(zeilen()[0]);
)JS";

// After the click on the first row: it is open and has the focus.
constexpr const char* kGeklickt = R"JS(
  let l;
  if (!(await warten(() => (l = lage()).fokus === 0 && l.offen === 0 && l.lesen === "Lieferung 1", 30000)))
    return "nach dem Klick auf die erste Zeile: " + JSON.stringify(l) + ", Fokus auf " + (document.activeElement?.outerHTML.slice(0, 80) ?? "nichts");
  window.__lage = l;
  return "gut";
)JS";

// After the key `taste` in the list: the row it reaches (from the row before, `window.__lage`) is open, has the focus,
// is in view and stands in the reading pane.
constexpr const char* kSeitentaste = R"JS(
  const vorher = window.__lage;
  const ziel = {
    PageDown: (l) => Math.min(l.anzahl - 1, vorher.fokus + vorher.seite),
    PageUp: (l) => Math.max(0, vorher.fokus - vorher.seite),
    End: () => 199,
    Home: () => 0,
  }[taste];
  let l;
  const erreicht = () => { l = lage(); return l.fokus === ziel(l) && l.offen === l.fokus && l.sichtbar && l.lesen === "Lieferung " + (l.fokus + 1); };
  if (vorher.seite < 2) return "eine Seite von " + vorher.seite + " Zeilen";
  if (!(await warten(erreicht, 30000))) return taste + " von Zeile " + vorher.fokus + " erreichte " + JSON.stringify(l) + " statt Zeile " + ziel(l);
  window.__lage = l;
  return "gut";
)JS";

// The keys of the list are not the rail's: with the focus on a folder, End and PageDown leave the open row.
constexpr const char* kLeisteFokus = R"JS(
  eigenerOrdner("Projekte").focus();
  return lage().ordner === "Projekte" ? "gut" : "der Ordner „Projekte“ nimmt den Fokus nicht";
)JS";

constexpr const char* kLeisteTasten = R"JS(
  // End takes the focus to the rail's last entry, the team mailbox's inbox.
  if (!(await warten(() => document.activeElement === teamEingang(), 30000)))
    return "Fokus nach Ende in der Leiste: " + (document.activeElement?.outerHTML.slice(0, 80) ?? "nichts");
  await new Promise((r) => setTimeout(r, 300));
  const l = lage();
  if (l.offen !== 0 || l.lesen !== "Lieferung 1") return "die Tasten der Leiste bewegten die Liste: " + JSON.stringify(l);
  return "gut";
)JS";

// The open row takes the focus, for the deletion by key.
constexpr const char* kZeileFokus = R"JS(
  const z = zeileMit("Lieferung 1");
  if (!z) return "keine Zeile „Lieferung 1“";
  z.focus();
  return document.activeElement === z ? "gut" : "die Zeile nimmt den Fokus nicht";
)JS";

constexpr const char* kGeloescht = R"JS(
  return (await warten(() => !zeileMit("Lieferung 1"), 30000)) ? "gut" : "Entf löschte „Lieferung 1“ nicht: " + JSON.stringify(meldungen());
)JS";

// After Ctrl+Z: the deletion is taken back, and the note over the list says so.
constexpr const char* kZurueckgenommen = R"JS(
  const gleich = () => JSON.stringify(meldungen()) === JSON.stringify(["Zurückgenommen: Löschen."]);
  if (!(await warten(() => gleich() && zeileMit("Lieferung 1"), 30000)))
    return "nach Strg+Z: Meldungen " + JSON.stringify(meldungen()) + ", Zeile " + (zeileMit("Lieferung 1") ? "da" : "fort");
  if (!(await warten(() => document.activeElement?.matches("[data-zeile]"), 30000)))
    return "Fokus nach Strg+Z: " + (document.activeElement?.outerHTML.slice(0, 80) ?? "nichts");
  return "gut";
)JS";

// The keys of the context menu, of the Ctrl+K card and of the list's search. What they share: the open context menu,
// the text of the menu entry with the focus, the list's title, the search card.
constexpr const char* kTastenVorspann = R"JS(
  const menue = () => document.querySelector(".kontextmenue[role=menu]");
  const eintraege = () => [...(menue()?.querySelectorAll("button:not(:disabled), input:not(:disabled)") ?? [])];
  const imMenue = () => (document.activeElement?.closest('[role="menu"]') ? document.activeElement.textContent.trim() : null);
  const fokusText = () => imMenue() ?? document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.outerHTML.slice(0, 80) ?? "nichts";
  const titel = () => document.querySelector(".liste .liste-titel h2")?.textContent ?? null;
  const karte = () => document.querySelector('[role="dialog"][aria-label="Suche"]');
  const treffer = () => [...(karte()?.querySelectorAll("button.treffer") ?? [])];
  const imListenfokus = () => document.activeElement?.matches("[data-zeile]") ?? false;
  // Whether the element with the focus stands out from `andere` (an entry beside it the pointer is not over), without
  // the browser's guess whether the focus came from the keyboard.
  const hebtSichAb = (andere) => {
    const a = getComputedStyle(document.activeElement);
    const b = andere ? getComputedStyle(andere) : null;
    return !b || a.backgroundColor !== b.backgroundColor || (a.outlineStyle !== "none" && a.outlineWidth !== "0px");
  };
)JS";

// The row "Lieferung 4" takes the focus, for the menu by key; the open message (another) and the row after it are
// remembered.
constexpr const char* kMenueZeile = R"JS(
  const z = zeileMit("Lieferung 4");
  if (!z) return "keine Zeile „Lieferung 4“";
  window.__offen = lage().lesen;
  window.__danach = betreff(zeilen()[zeilen().indexOf(z) + 1]);
  if (window.__offen === "Lieferung 4") return "„Lieferung 4“ ist schon offen";
  z.focus();
  return document.activeElement === z ? "gut" : "Fokus " + fokusText();
)JS";

// After Shift+F10 (`erster`) or ↓ (`zweiter`) in the menu: the menu is open and its first or second entry has the focus.
constexpr const char* kMenueEintrag = R"JS(
  const ziel = eintrag === "erster" ? "Im eigenen Fenster öffnen" : "Antworten";
  if (!(await warten(() => menue() && imMenue() === ziel, 30000))) return "Menü " + (menue() ? "offen" : "zu") + ", Fokus " + fokusText() + " statt „" + ziel + "“";
  if (!hebtSichAb(eintraege().find((e) => e !== document.activeElement && !e.matches(":hover")))) return "„" + ziel + "“ hat den Fokus, sieht aber aus wie die anderen Einträge";
  return "gut";
)JS";

// After Escape in the menu: it is closed, the focus back on its row, the open message the one before.
constexpr const char* kMenueZu = R"JS(
  if (!(await warten(() => !menue() && document.activeElement === zeileMit("Lieferung 4"), 30000))) return "nach Escape im Menü: Menü " + (menue() ? "offen" : "zu") + ", Fokus " + fokusText();
  if (lage().lesen !== window.__offen) return "die Pfeile im Menü öffneten " + lage().lesen;
  return "gut";
)JS";

// After the menu key: the menu with the focus on its first entry; how many ↓ reach "Verschieben".
constexpr const char* kMenueVerschieben = R"JS(
  if (!(await warten(() => menue() && imMenue() === "Im eigenen Fenster öffnen", 30000))) return "nach der Menütaste: Fokus " + fokusText();
  const i = eintraege().findIndex((e) => e.textContent.trim().startsWith("Verschieben"));
  return i < 0 ? "kein Eintrag „Verschieben“: " + eintraege().map((e) => e.textContent.trim()).join(" | ") : "gut " + i;
)JS";

// After → on "Verschieben": the focus in its folders; how many ↓ from there reach "Projekte".
constexpr const char* kMenueOrdner = R"JS(
  if (!(await warten(() => document.activeElement?.closest(".untermenue"), 30000))) return "nach → auf „Verschieben“: Fokus " + fokusText();
  const alle = eintraege();
  const ziel = alle.findIndex((e) => e.textContent.trim() === "Projekte");
  const jetzt = alle.indexOf(document.activeElement);
  return ziel < jetzt ? "kein Ordner „Projekte“ unter dem Fokus: " + alle.map((e) => e.textContent.trim()).join(" | ") : "gut " + (ziel - jetzt);
)JS";

// After Enter on "Projekte": "Lieferung 4" left the inbox; the row after it is open and has the focus, as after
// Delete.
constexpr const char* kMenueVerschoben = R"JS(
  const danach = () => { const l = lage(); return l.fokus >= 0 && l.fokus === l.offen && l.betreff === window.__danach && l.lesen === window.__danach; };
  if (!(await warten(() => !menue() && !zeileMit("Lieferung 4") && danach(), 30000)))
    return "nach dem Verschieben: Menü " + (menue() ? "offen" : "zu") + ", Zeile " + (zeileMit("Lieferung 4") ? "da" : "fort") + ", Fokus " + fokusText() + ", offen „" + lage().betreff + "“ statt „" + window.__danach + "“";
  return "gut";
)JS";

// After Ctrl+Z: "Lieferung 4" is back, the note says so, the focus is on a row of the list.
constexpr const char* kVerschiebenZurueck = R"JS(
  const gleich = () => JSON.stringify(meldungen()) === JSON.stringify(["Zurückgenommen: Verschieben."]);
  if (!(await warten(() => gleich() && zeileMit("Lieferung 4") && imListenfokus(), 30000)))
    return "nach Strg+Z: Meldungen " + JSON.stringify(meldungen()) + ", Zeile " + (zeileMit("Lieferung 4") ? "da" : "fort") + ", Fokus " + fokusText();
  return "gut";
)JS";

// After Ctrl+K: the card is open, its field has the focus.
constexpr const char* kKarteOffen = R"JS(
  if (!(await warten(() => karte() && document.activeElement === karte().querySelector("input"), 30000))) return "nach Strg+K: Karte " + (karte() ? "offen" : "zu") + ", Fokus " + fokusText();
  return "gut";
)JS";

// After "Lieferung" and Enter or a hit chosen with the arrows and Enter: the card is closed, the hit `offen` stands
// in the reading pane and its row has the focus.
constexpr const char* kKarteGeoeffnet = R"JS(
  if (!(await warten(() => !karte() && lage().lesen === offen, 30000))) return "Karte " + (karte() ? "offen" : "zu") + ", Lesebereich „" + lage().lesen + "“ statt „" + offen + "“";
  if (!(await warten(() => imListenfokus() && betreff(document.activeElement) === offen, 30000))) return "„" + offen + "“ offen, Fokus " + fokusText();
  return "gut";
)JS";

// The card's hits are in (before ↓ may go to them).
constexpr const char* kKarteTreffer = R"JS(
  return (await warten(() => treffer().length === 2, 30000)) ? "gut" : "Treffer der Karte: " + treffer().length;
)JS";

// After ↓ (`nummer` times): the hit `nummer` has the focus.
constexpr const char* kKartePfeil = R"JS(
  if (!(await warten(() => document.activeElement === treffer()[nummer - 1], 30000))) return "nach ↓: Fokus " + fokusText() + " statt Treffer " + nummer;
  if (!hebtSichAb(treffer().find((t) => t !== document.activeElement && !t.matches(":hover")))) return "Treffer " + nummer + " hat den Fokus, sieht aber aus wie der andere";
  return "gut";
)JS";

// The list's search field, opened with its button, holds "Lieferung" and has the focus.
constexpr const char* kListensucheOffen = R"JS(
  document.querySelector('.liste button[aria-label="In den Nachrichten suchen"]')?.click();
  const feld = await warten(() => document.querySelector('.liste input[placeholder="Suchen und Eingabe drücken"]'));
  if (!feld) return "kein Suchfeld über der Liste";
  feld.focus();
  setzen(feld, "Lieferung");
  return document.activeElement === feld ? "gut" : "das Suchfeld nimmt den Fokus nicht";
)JS";

// After Enter in the list's search: the list is titled "Suche".
constexpr const char* kListensucheLaeuft = R"JS(
  return (await warten(() => titel() === "Suche", 30000)) ? "gut" : "die Liste heißt „" + titel() + "“ statt „Suche“";
)JS";

// After Escape in the list's search field: the search is left, the list is the inbox again, the focus on a row.
constexpr const char* kListensucheVerlassen = R"JS(
  const feld = () => document.querySelector('.liste input[placeholder="Suchen und Eingabe drücken"]');
  if (!(await warten(() => titel() === "Posteingang" && !feld() && imListenfokus(), 30000)))
    return "nach Escape in der Suche: Titel „" + titel() + "“, Suchfeld " + (feld() ? "da" : "fort") + ", Fokus " + fokusText();
  return "gut";
)JS";

// Where a row is taken from and where it is dropped: the row "Lieferung 3" and a folder (`ziel`: the team mailbox's
// inbox, or the own "Projekte").
constexpr const char* kZiehenBereit = R"JS(
  const z = zeileMit("Lieferung 3");
  const o = ziel === "team" ? teamEingang() : eigenerOrdner("Projekte");
  if (!z || !o) return "keine Zeile „Lieferung 3“ oder kein Ordner " + ziel;
  z.scrollIntoView({ block: "nearest" });
  // The drag's events as the page sees them, named when the drop does not do what it should.
  window.__zug = [];
  if (!window.__zugHoerer) {
    window.__zugHoerer = true;
    for (const art of ["dragstart", "dragenter", "dragover", "dragleave", "drop", "dragend"]) {
      // Seen first, on the window; noted once its handlers ran (whether one took the drop, what it offered).
      window.addEventListener(art, (e) => setTimeout(() => {
        const wo = e.target.closest?.("[data-ordner]")?.getAttribute("data-ordner") ?? e.target.closest?.("[data-zeile]")?.getAttribute("data-zeile") ?? e.target.tagName;
        const eintrag = art + "@" + wo + (e.defaultPrevented ? "!" + e.dataTransfer?.dropEffect : "") + (art === "dragend" ? ":" + e.dataTransfer?.dropEffect : "");
        if (window.__zug.length < 60 && window.__zug.at(-1) !== eintrag) window.__zug.push(eintrag);
      }), true);
    }
  }
  return "gut " + mitte(z) + " " + mitte(o);
)JS";

// After the drop on the team mailbox's inbox: the note says exactly why (an older note is gone), the row stays.
constexpr const char* kFremdAbgelegt = R"JS(
  const erwartet = ["Nachrichten lassen sich nur innerhalb eines Postfachs verschieben."];
  if (!(await warten(() => JSON.stringify(meldungen()) === JSON.stringify(erwartet), 30000)))
    return "nach dem Ablegen auf dem Teampostfach: Meldungen " + JSON.stringify(meldungen()) + " " + JSON.stringify(window.__zug);
  if (!zeileMit("Lieferung 3")) return "die Zeile „Lieferung 3“ verschwand";
  if (document.querySelector(".ordner-rollbar .ablage")) return "ein Ordner bleibt als Ablage markiert";
  return "gut";
)JS";

// After the drop on the own "Projekte": the row is gone from the inbox, and no note stands over the list.
constexpr const char* kEigenAbgelegt = R"JS(
  if (!(await warten(() => !zeileMit("Lieferung 3"), 30000))) return "„Lieferung 3“ blieb im Posteingang: " + JSON.stringify(meldungen()) + " " + JSON.stringify(window.__zug);
  if (meldungen().length > 0) return "über der Liste steht noch " + JSON.stringify(meldungen());
  return "gut";
)JS";

struct Groesse {
  int breite, hoehe;
};
constexpr Groesse kGroessen[] = {{1440, 900}, {1100, 700}};

void mail_pruefen(Lauf* l, const char* skript, std::string name, Weiter weiter, const std::string& vorweg = "") {
  ausfuehren(l, l->ansicht, (vorweg + kMailVorspann + skript).c_str(), std::move(name), weiter);
}

std::string breite_text(Lauf* l) { return std::to_string(kGroessen[l->groesse].breite); }

/// Drags with the pointer from the page point (`von_x`, `von_y`) of the main window to (`x`, `y`); then `dann`.
void in_seite_ziehen(Lauf* l, int von_x, int von_y, int x, int y, Weiter dann) {
  const auto [ax, ay] = auf_schirm(l->ansicht, von_x, von_y);
  const auto [zx, zy] = auf_schirm(l->ansicht, x, y);
  zeiger_fuehren(l, strecke(ax, ay, zx, zy), dann);
}

void gezogen_eigen(Lauf* l, const std::string&) {
  const auto zuege = verschoben(l);
  if (zuege != std::vector<std::string>{"lieferung-4→projekte", "lieferung-3→projekte"}) {
    std::string liste;
    for (const auto& z : zuege) liste += " " + z;
    return ende(l, 1, "verschoben nach dem Ablegen auf „Projekte“:" + liste);
  }
  bild_ablegen(l, l->ansicht, "desktop-gezogen-projekte.png", [](Lauf* x) {
    ende(x, 0,
         "Termindialog in den Farben des Fensters, abgelegte Dateien angehängt, daneben abgewiesen, Adressen mit "
         "der Tastatur, Erinnerung neben dem Chat, Bild↓/Bild↑/Ende/Pos1 in der Liste, gezogene Nachricht auf fremdem "
         "Postfach abgewiesen, im eigenen verschoben");
  });
}

void ziehen_bereit(Lauf* l, const std::string& antwort, Weiter dann) {
  int zx = 0, zy = 0, ox = 0, oy = 0;
  if (std::sscanf(antwort.c_str(), "gut %d %d %d %d", &zx, &zy, &ox, &oy) != 4) {
    return ende(l, 1, "Lage von Zeile und Ordner: " + antwort);
  }
  in_seite_ziehen(l, zx, zy, ox, oy, dann);
}

void groesse_setzen(Lauf* l);

void fremd_abgelegt(Lauf* l, const std::string&) {
  if (verschoben(l) != std::vector<std::string>{"lieferung-4→projekte"}) {
    return ende(l, 1, "verschieben trotz Ablegen auf dem Teampostfach gerufen");
  }
  bild_ablegen(l, l->ansicht, "desktop-fremdes-postfach-" + breite_text(l) + ".png", [](Lauf* x) {
    if (++x->groesse < std::size(kGroessen)) return groesse_setzen(x);
    mail_pruefen(
        x, kZiehenBereit, "Ziehen auf „Projekte“",
        [](Lauf* y, const std::string& antwort) {
          ziehen_bereit(y, antwort, [](Lauf* z, const std::string&) {
            mail_pruefen(z, kEigenAbgelegt, "Abgelegt auf „Projekte“", gezogen_eigen);
          });
        },
        "const ziel = \"eigen\";");
  });
}

void fremd_ziehen(Lauf* l) {
  mail_pruefen(
      l, kZiehenBereit, "Ziehen auf das Teampostfach",
      [](Lauf* x, const std::string& antwort) {
        ziehen_bereit(x, antwort, [](Lauf* y, const std::string&) {
          mail_pruefen(y, kFremdAbgelegt, "Abgelegt auf dem Teampostfach", fremd_abgelegt);
        });
      },
      "const ziel = \"team\";");
}

/// The ids of the stand-in's `befehl` calls, in order.
std::string kennungen(Lauf* l, std::string_view befehl) {
  std::string aus;
  for (const Aufruf& a : l->ziel->aufrufe()) {
    if (a.befehl != befehl) continue;
    const auto args = argumente_von(a);
    aus += (aus.empty() ? "" : " ") +
           (args.contains("id") && args["id"].is_string() ? args["id"].get<std::string>() : "?");
  }
  return aus;
}

void tasten_pruefen(Lauf* l, const char* skript, std::string name, Weiter weiter, const std::string& vorweg = "") {
  mail_pruefen(l, (std::string(kTastenVorspann) + skript).c_str(), std::move(name), weiter, vorweg);
}

void mehrmals(Lauf* l, guint taste, int anzahl) {
  for (int i = 0; i < anzahl; ++i) tasten(l, {{taste, GdkModifierType{}}});
}

int zahl_aus(const std::string& antwort) {
  int n = -1;
  return std::sscanf(antwort.c_str(), "gut %d", &n) == 1 ? n : -1;
}

// The list's search by keys: Enter searches, Escape leaves the search and hands the focus to the list.
void listensuche(Lauf* l) {
  tasten_pruefen(l, kListensucheOffen, "Suchfeld der Liste", [](Lauf* x, const std::string&) {
    tasten(x, {{GDK_KEY_Return, GdkModifierType{}}});
    tasten_pruefen(x, kListensucheLaeuft, "Enter in der Suche der Liste", [](Lauf* y, const std::string&) {
      tasten(y, {{GDK_KEY_Escape, GdkModifierType{}}});
      tasten_pruefen(y, kListensucheVerlassen, "Escape in der Suche der Liste",
                     [](Lauf* z, const std::string&) { fremd_ziehen(z); });
    });
  });
}

// The Ctrl+K card: Enter opens the first hit; ↓ walks into the hits, Enter opens the one with the focus.
void suchkarte(Lauf* l) {
  tasten(l, {{GDK_KEY_k, GDK_CONTROL_MASK}});
  tasten_pruefen(l, kKarteOffen, "Strg+K", [](Lauf* x, const std::string&) {
    tippen(x, "Lieferung");
    tasten(x, {{GDK_KEY_Return, GdkModifierType{}}});
    tasten_pruefen(
        x, kKarteGeoeffnet, "Enter in der Suchkarte",
        [](Lauf* y, const std::string&) {
          tasten(y, {{GDK_KEY_k, GDK_CONTROL_MASK}});
          tasten_pruefen(y, kKarteOffen, "Strg+K noch einmal", [](Lauf* z, const std::string&) {
            tippen(z, "Lieferung");
            tasten_pruefen(z, kKarteTreffer, "Treffer der Suchkarte", [](Lauf* a, const std::string&) {
              tasten(a, {{GDK_KEY_Down, GdkModifierType{}}});
              tasten_pruefen(
                  a, kKartePfeil, "↓ in der Suchkarte",
                  [](Lauf* b, const std::string&) {
                    tasten(b, {{GDK_KEY_Down, GdkModifierType{}}});
                    tasten_pruefen(
                        b, kKartePfeil, "↓↓ in der Suchkarte",
                        [](Lauf* c, const std::string&) {
                          bild_ablegen(c, c->ansicht, "desktop-suchkarte-pfeil.png", [](Lauf* d) {
                            tasten(d, {{GDK_KEY_Return, GdkModifierType{}}});
                            tasten_pruefen(
                                d, kKarteGeoeffnet, "Enter auf dem zweiten Treffer",
                                [](Lauf* e, const std::string&) { listensuche(e); }, "const offen = \"Lieferung 7\";");
                          });
                        },
                        "const nummer = 2;");
                  },
                  "const nummer = 1;");
            });
          });
        },
        "const offen = \"Lieferung 5\";");
  });
}

// The context menu of a row by keys: Shift+F10 puts the focus on its first entry, ↓ on the next, Escape back on the
// row; the menu key, ↓ to "Verschieben", → into its folders, ↓ to "Projekte" and Enter move the row, and the focus
// stays in the list, as after Ctrl+Z, which brings it back.
void menue_per_taste(Lauf* l) {
  tasten_pruefen(l, kMenueZeile, "Fokus auf „Lieferung 4“", [](Lauf* x, const std::string&) {
    tasten(x, {{GDK_KEY_F10, GDK_SHIFT_MASK}});
    tasten_pruefen(
        x, kMenueEintrag, "Umschalt+F10",
        [](Lauf* y, const std::string&) {
          tasten(y, {{GDK_KEY_Down, GdkModifierType{}}});
          tasten_pruefen(
              y, kMenueEintrag, "↓ im Menü",
              [](Lauf* z, const std::string&) {
                bild_ablegen(z, z->ansicht, "desktop-kontextmenue-taste.png", [](Lauf* a) {
                  tasten(a, {{GDK_KEY_Escape, GdkModifierType{}}});
                  tasten_pruefen(a, kMenueZu, "Escape im Menü", [](Lauf* b, const std::string&) {
                    tasten(b, {{GDK_KEY_Menu, GdkModifierType{}}});
                    tasten_pruefen(b, kMenueVerschieben, "Menütaste", [](Lauf* c, const std::string& antwort) {
                      const int ab = zahl_aus(antwort);
                      if (ab < 0) return ende(c, 1, "Menütaste: " + antwort);
                      mehrmals(c, GDK_KEY_Down, ab);
                      tasten(c, {{GDK_KEY_Right, GdkModifierType{}}});
                      tasten_pruefen(c, kMenueOrdner, "→ auf „Verschieben“", [](Lauf* d, const std::string& a2) {
                        const int runter = zahl_aus(a2);
                        if (runter < 0) return ende(d, 1, "Ordner im Menü: " + a2);
                        mehrmals(d, GDK_KEY_Down, runter);
                        tasten(d, {{GDK_KEY_Return, GdkModifierType{}}});
                        tasten_pruefen(d, kMenueVerschoben, "Enter auf „Projekte“", [](Lauf* e, const std::string&) {
                          if (verschoben(e) != std::vector<std::string>{"lieferung-4→projekte"}) {
                            return ende(e, 1, "mit der Tastatur nicht „Lieferung 4“ nach „Projekte“ verschoben");
                          }
                          tasten(e, {{GDK_KEY_z, GDK_CONTROL_MASK}});
                          tasten_pruefen(e, kVerschiebenZurueck, "Strg+Z nach dem Verschieben",
                                         [](Lauf* f, const std::string&) { suchkarte(f); });
                        });
                      });
                    });
                  });
                });
              },
              "const eintrag = \"zweiter\";");
        },
        "const eintrag = \"erster\";");
  });
}

void geloescht(Lauf* l, const std::string&) {
  if (const auto ids = kennungen(l, "loeschen"); ids != "lieferung-1") return ende(l, 1, "gelöscht nach Entf: " + ids);
  tasten(l, {{GDK_KEY_z, GDK_CONTROL_MASK}});
  mail_pruefen(l, kZurueckgenommen, "Strg+Z", [](Lauf* z, const std::string&) {
    const auto ids = kennungen(z, "nachricht_zurueckholen");
    if (ids != "lieferung-1") return ende(z, 1, "zurückgeholt nach Strg+Z: " + ids);
    menue_per_taste(z);
  });
}

void alte_meldung(Lauf* l) {
  mail_pruefen(l, kZeileFokus, "Fokus auf „Lieferung 1“", [](Lauf* x, const std::string&) {
    tasten(x, {{GDK_KEY_Delete, GdkModifierType{}}});
    mail_pruefen(x, kGeloescht, "Entf", geloescht);
  });
}

struct Seitentaste {
  guint taste;
  const char* name;
};
constexpr Seitentaste kSeitentasten[] = {
    {GDK_KEY_Page_Down, "PageDown"}, {GDK_KEY_Page_Down, "PageDown"}, {GDK_KEY_Page_Up, "PageUp"}, {GDK_KEY_End, "End"},
    {GDK_KEY_Home, "Home"},
};

void seitentaste(Lauf* l) {
  if (l->taste == std::size(kSeitentasten)) {
    mail_pruefen(l, kLeisteFokus, "Fokus in der Leiste", [](Lauf* x, const std::string&) {
      tasten(x, {{GDK_KEY_End, GdkModifierType{}}, {GDK_KEY_Page_Down, GdkModifierType{}}});
      mail_pruefen(x, kLeisteTasten, "Ende und Bild↓ in der Leiste", [](Lauf* y, const std::string&) {
        if (y->groesse == 0) return alte_meldung(y);
        fremd_ziehen(y);
      });
    });
    return;
  }
  const Seitentaste& t = kSeitentasten[l->taste];
  tasten(l, {{t.taste, GdkModifierType{}}});
  mail_pruefen(
      l, kSeitentaste, std::string(t.name) + " in der Liste",
      [](Lauf* x, const std::string&) {
        const bool ende_erreicht = kSeitentasten[x->taste++].taste == GDK_KEY_End;
        if (!ende_erreicht) return seitentaste(x);
        bild_ablegen(x, x->ansicht, "desktop-liste-ende-" + breite_text(x) + ".png", seitentaste);
      },
      std::string("const taste = \"") + t.name + "\";");
}

void groesse_setzen(Lauf* l) {
  const Groesse g = kGroessen[l->groesse];
  gtk_window_resize(l->fenster, g.breite, g.hoehe);
  mail_pruefen(
      l, kPostfaecher, "Zwei Postfächer bei " + breite_text(l),
      [](Lauf* x, const std::string& antwort) {
        int zx = 0, zy = 0;
        if (std::sscanf(antwort.c_str(), "gut %d %d", &zx, &zy) != 2)
          return ende(x, 1, "Lage der ersten Zeile: " + antwort);
        const auto [sx, sy] = auf_schirm(x->ansicht, zx, zy);
        zeiger_fuehren(x, {{Zug::bewegen, sx, sy}, {Zug::druecken}, {Zug::loslassen}}, [](Lauf* y, const std::string&) {
          mail_pruefen(y, kGeklickt, "Klick auf die erste Zeile", [](Lauf* z, const std::string&) {
            z->taste = 0;
            seitentaste(z);
          });
        });
      },
      "const breite = " + breite_text(l) + ";");
}

void geladen_mit_postfaechern(WebKitWebView* ansicht, WebKitLoadEvent ereignis, gpointer d) {
  auto* l = static_cast<Lauf*>(d);
  if (ereignis != WEBKIT_LOAD_FINISHED) return;
  g_signal_handler_disconnect(ansicht, std::exchange(l->laden, 0));
  l->groesse = 0;
  groesse_setzen(l);
}

/// The main window again, now before a core with two mailboxes.
void postfaecher(Lauf* l) {
  postfaecher_einrichten(*l->ziel);
  l->laden = g_signal_connect(l->ansicht, "load-changed", G_CALLBACK(geladen_mit_postfaechern), l);
  l->gesendet = 0;
  webkit_web_view_reload(l->ansicht);
}

/// A load of the main window the probe did not start, and an ended web process, are told on standard error: a script
/// running then ends without its answer.
void unerwartet_geladen(WebKitWebView* ansicht, WebKitLoadEvent ereignis, gpointer d) {
  if (ereignis == WEBKIT_LOAD_STARTED && static_cast<Lauf*>(d)->laden == 0) {
    std::fprintf(stderr, "%s: das Hauptfenster lädt unerwartet %s\n", kMarke, webkit_web_view_get_uri(ansicht));
  }
}

void prozess_beendet(WebKitWebView*, WebKitWebProcessTerminationReason grund, gpointer) {
  std::fprintf(stderr, "%s: der Webprozess des Hauptfensters endete (Grund %d)\n", kMarke, static_cast<int>(grund));
}

}  // namespace

int fensterprobe(Attrappe& ziel, const char* bilder) {
  char vorlage[] = "/tmp/korbel-fensterprobe-XXXXXX";
  const char* ort = ::mkdtemp(vorlage);
  if (ort == nullptr) return 1;
  Lauf lauf;
  lauf.name = kMarke;
  lauf.bilder = bilder;
  lauf.datei = fs::path(ort) / "Notiz März.txt";
  std::ofstream(lauf.datei) << "Kaffee, Papier, Toner\n";
  lauf.ziel = &ziel;
  // The core's answer for the dropped file (the stand-in reads no disk).
  ziel.festlegen("anhang_von_platte", nlohmann::json{{"name", lauf.datei.filename().string()},
                                                     {"art", "text/plain"},
                                                     {"groesse", 22},
                                                     {"daten", "S2FmZmVlLCBQYXBpZXIsIFRvbmVyCg=="}}
                                          .dump());
  // A reminder that is due, which the main window shows from its start.
  ziel.festlegen("erinnerungen", nlohmann::json::array({{{"schluessel", "probe-1"},
                                                         {"konto", "postfach@example.org"},
                                                         {"titel", "Telefonat mit Halle"},
                                                         {"beginnMs", 1'800'000'000'000LL},
                                                         {"ganztaegig", false},
                                                         {"ort", nullptr},
                                                         {"gemeldet", true}}})
                                     .dump());
  // Two people the address completion knows, both found by "roth@example.org".
  ziel.festlegen("adressen", R"([{"name":"Sabine Roth","email":"sabine.roth@example.org"},)"
                             R"({"name":"Peter Roth","email":"peter.roth@example.org"}])");
  frist_setzen(&lauf, 540);
  desktop::Beobachter beobachter;
  beobachter.geladen = [&lauf](GtkWindow* fenster, WebKitWebView* ansicht) {
    lauf.fenster = fenster;
    lauf.ansicht = ansicht;
    g_signal_connect(ansicht, "load-changed", G_CALLBACK(unerwartet_geladen), &lauf);
    g_signal_connect(ansicht, "web-process-terminated", G_CALLBACK(prozess_beendet), nullptr);
    ausfuehren(&lauf, ansicht, kDialog, "Termindialog", dialog_geprueft);
  };
  DesktopOptionen optionen;
  optionen.datenordner = fs::path(ort) / "webansicht";
  optionen.eingerichtet = [&lauf](Oberflaeche& o) { lauf.oberflaeche = &o; };
  const int status = desktop::laufen(ziel, optionen, std::move(beobachter));
  std::error_code f;
  fs::remove_all(ort, f);
  return status != 0 ? status : lauf.status;
}

}  // namespace korbel::front
