#include "shell/front/desktop/ziehen.hpp"

namespace korbel::front::desktop {
namespace {

constexpr const char* kUri = "korbel-ziehen-uri";
constexpr const char* kVerbunden = "korbel-ziehen-verbunden";

void daten_geben(GtkWidget* quelle, GdkDragContext*, GtkSelectionData* daten, guint, guint, gpointer) {
  auto* uri = static_cast<gchar*>(g_object_get_data(G_OBJECT(quelle), kUri));
  if (uri == nullptr) return;
  gchar* uris[] = {uri, nullptr};
  gtk_selection_data_set_uris(daten, uris);
}

}  // namespace

std::expected<GdkDragContext*, std::string> ziehen_beginnen(GtkWidget* quelle, const std::string& uri,
                                                            GdkPixbuf* symbol) {
  if (quelle == nullptr || !gtk_widget_get_realized(quelle)) {
    return std::unexpected(std::string("Das Fenster ist nicht auf dem Bildschirm."));
  }
  g_object_set_data_full(G_OBJECT(quelle), kUri, g_strdup(uri.c_str()), g_free);
  if (g_object_get_data(G_OBJECT(quelle), kVerbunden) == nullptr) {
    // The window itself is the source: the web view inside it answers its own drags.
    g_signal_connect(quelle, "drag-data-get", G_CALLBACK(daten_geben), nullptr);
    g_object_set_data(G_OBJECT(quelle), kVerbunden, GINT_TO_POINTER(1));
  }
  GtkTargetList* ziele = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(ziele, 0);
  GdkEvent* ereignis = gtk_get_current_event();
  GdkDragContext* kontext = gtk_drag_begin_with_coordinates(quelle, ziele, GDK_ACTION_COPY, 1, ereignis, -1, -1);
  if (ereignis != nullptr) gdk_event_free(ereignis);
  gtk_target_list_unref(ziele);
  if (kontext == nullptr)
    return std::unexpected(std::string("Die Arbeitsfläche hat den Ziehvorgang nicht angenommen."));
  if (symbol != nullptr) {
    GdkPixbuf* bild = gdk_pixbuf_scale_simple(symbol, 32, 32, GDK_INTERP_BILINEAR);
    gtk_drag_set_icon_pixbuf(kontext, bild, 16, 16);
    g_object_unref(bild);
  }
  return kontext;
}

}  // namespace korbel::front::desktop
