// Needs a display: runs under xvfb-run (CTest korbel_desktop_ziehen); skipped without one.
#include "shell/front/desktop/ziehen.hpp"

#include <gtest/gtest.h>

namespace korbel::front::desktop {
namespace {

GdkDragContext* laufend = nullptr;

// What a drop target gets: the source's drag-data-get answer, read through a clipboard of the process itself
// (GTK hands its own selection to the answer function directly, so the real handler fills a real selection).
void antworten(GtkClipboard*, GtkSelectionData* daten, guint info, gpointer quelle) {
  g_signal_emit_by_name(quelle, "drag-data-get", laufend, daten, info, 0u);
}

TEST(Ziehen, TheWindowOffersTheFileAsAUriToDropTargets) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "kein Bildschirm";
  GtkWidget* fenster = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  EXPECT_EQ(ziehen_beginnen(fenster, "file:///tmp/x", nullptr).error(), "Das Fenster ist nicht auf dem Bildschirm.");
  gtk_widget_show_all(fenster);
  while (gtk_events_pending()) gtk_main_iteration();

  const std::string uri = "file:///run/user/0/korbel-anhaenge/0123456789abcdef/Angebot%20M%C3%A4rz.pdf";
  GdkPixbuf* symbol = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
  auto kontext = ziehen_beginnen(fenster, uri, symbol);
  ASSERT_TRUE(kontext) << kontext.error();
  laufend = *kontext;
  bool uri_liste = false;
  for (GList* z = gdk_drag_context_list_targets(laufend); z != nullptr; z = z->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(z->data));
    uri_liste |= g_strcmp0(name, "text/uri-list") == 0;
    g_free(name);
  }
  EXPECT_TRUE(uri_liste);

  GtkTargetList* ziele = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(ziele, 0);
  gint anzahl = 0;
  GtkTargetEntry* eintraege = gtk_target_table_new_from_list(ziele, &anzahl);
  GtkClipboard* ablage = gtk_clipboard_get(gdk_atom_intern_static_string("KORBEL_ZIEHPROBE"));
  ASSERT_TRUE(gtk_clipboard_set_with_data(ablage, eintraege, static_cast<guint>(anzahl), antworten, nullptr, fenster));
  gchar** uris = gtk_clipboard_wait_for_uris(ablage);
  ASSERT_NE(uris, nullptr);
  EXPECT_EQ(std::string(uris[0]), uri);
  EXPECT_EQ(uris[1], nullptr);
  g_strfreev(uris);

  // A second drag offers the new file, not the old one.
  gtk_drag_cancel(laufend);
  auto zweiter = ziehen_beginnen(fenster, "file:///tmp/zweite.txt", nullptr);
  ASSERT_TRUE(zweiter);
  laufend = *zweiter;
  gtk_clipboard_set_with_data(ablage, eintraege, static_cast<guint>(anzahl), antworten, nullptr, fenster);
  uris = gtk_clipboard_wait_for_uris(ablage);
  ASSERT_NE(uris, nullptr);
  EXPECT_EQ(std::string(uris[0]), "file:///tmp/zweite.txt");
  g_strfreev(uris);
  gtk_drag_cancel(laufend);

  gtk_target_table_free(eintraege, anzahl);
  gtk_target_list_unref(ziele);
  g_object_unref(symbol);
  gtk_widget_destroy(fenster);
}

}  // namespace
}  // namespace korbel::front::desktop
