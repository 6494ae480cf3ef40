// What the desktop probes share: the run's window and outcome, its deadline, and reading the text a script in the
// page answered.
#pragma once

#include <cairo.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace korbel::front {

struct Probenlauf {
  /// Prefix of the probe's output lines.
  const char* name = "probe";
  int status = 1;
  GtkWindow* fenster = nullptr;
  WebKitWebView* ansicht = nullptr;
};

/// Ends the run with `status`: says `text` and closes the window (which ends the main loop). Only the first end counts:
/// a script's answer that arrives after the deadline ended the run is dropped.
inline void beenden(Probenlauf* l, int status, const std::string& text) {
  if (l->fenster == nullptr) return;
  std::fprintf(status == 0 ? stdout : stderr, "%s: %s\n", l->name, text.c_str());
  l->status = status;
  gtk_widget_destroy(GTK_WIDGET(std::exchange(l->fenster, nullptr)));
}

/// Ends the run as failed after `sekunden`, or the main loop when no window ever loaded.
inline void frist_setzen(Probenlauf* l, unsigned sekunden) {
  g_timeout_add_seconds(
      sekunden,
      [](gpointer d) -> gboolean {
        auto* lauf = static_cast<Probenlauf*>(d);
        if (lauf->fenster != nullptr)
          beenden(lauf, 1, "Zeit abgelaufen");
        else
          gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      l);
}

/// The text a function called in the page answered, or why the call failed.
inline std::expected<std::string, std::string> skript_text(GObject* quelle, GAsyncResult* ergebnis) {
  GError* fehler = nullptr;
  JSCValue* wert = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(quelle), ergebnis, &fehler);
  if (wert == nullptr) {
    std::string grund = fehler ? fehler->message : "?";
    if (fehler) g_error_free(fehler);
    return std::unexpected(grund);
  }
  char* text = jsc_value_to_string(wert);
  std::string aus = text;
  g_free(text);
  g_object_unref(wert);
  return aus;
}

/// Saves what `ansicht` shows as the PNG file `datei` in the run's picture folder (`l->bilder`), then goes on with
/// `dann` (also when no picture came).
template <class Lauf>
void bild_ablegen(Lauf* l, WebKitWebView* ansicht, std::string datei, std::type_identity_t<void (*)(Lauf*)> dann) {
  struct Bild {
    Lauf* lauf;
    std::string datei;
    void (*dann)(Lauf*);
  };
  webkit_web_view_get_snapshot(
      ansicht, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
        auto* b = static_cast<Bild*>(daten);
        if (cairo_surface_t* bild = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(quelle), ergebnis, nullptr)) {
          cairo_surface_write_to_png(bild, (b->lauf->bilder / b->datei).c_str());
          cairo_surface_destroy(bild);
        }
        b->dann(b->lauf);
        delete b;
      },
      new Bild{l, std::move(datei), dann});
}

/// The loaded web view of the window whose page address contains `teil`, if it is open.
inline WebKitWebView* ansicht_mit(std::string_view teil) {
  WebKitWebView* gefunden = nullptr;
  GList* fenster = gtk_window_list_toplevels();
  for (GList* f = fenster; f != nullptr && gefunden == nullptr; f = f->next) {
    if (!GTK_IS_BIN(f->data)) continue;
    GtkWidget* kind = gtk_bin_get_child(GTK_BIN(f->data));
    if (kind == nullptr || !WEBKIT_IS_WEB_VIEW(kind)) continue;
    auto* ansicht = WEBKIT_WEB_VIEW(kind);
    const char* uri = webkit_web_view_get_uri(ansicht);
    if (uri != nullptr && std::string_view(uri).find(teil) != std::string_view::npos &&
        !webkit_web_view_is_loading(ansicht)) {
      gefunden = ansicht;
    }
  }
  g_list_free(fenster);
  return gefunden;
}

}  // namespace korbel::front
