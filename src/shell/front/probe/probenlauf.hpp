// What the desktop probes share: the run's window and outcome, its deadline, and reading the text a script in the
// page answered.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdio>
#include <expected>
#include <string>

namespace korbel::front {

struct Probenlauf {
  /// Prefix of the probe's output lines.
  const char* name = "probe";
  int status = 1;
  GtkWindow* fenster = nullptr;
  WebKitWebView* ansicht = nullptr;
};

/// Ends the run with `status`: says `text` and closes the window (which ends the main loop).
inline void beenden(Probenlauf* l, int status, const std::string& text) {
  std::fprintf(status == 0 ? stdout : stderr, "%s: %s\n", l->name, text.c_str());
  l->status = status;
  gtk_widget_destroy(GTK_WIDGET(l->fenster));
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

}  // namespace korbel::front
