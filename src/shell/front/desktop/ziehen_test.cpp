// Needs a display: runs under xvfb-run (CTest korbel_desktop_ziehen); skipped without one.
#include "shell/front/desktop/ziehen.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// After the test framework: X11's macros (None, Bool) collide with its names.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

extern char** environ;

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

// ---- a real file manager as the drop target ----

namespace fs = std::filesystem;

struct Rechteck {
  int x = 0, y = 0, breite = 0, hoehe = 0;
};

/// The mapped top-level window whose class names `klasse`, on the root's coordinates.
std::optional<Rechteck> fenster_der_klasse(Display* anzeige, std::string_view klasse) {
  Window wurzel = 0, eltern = 0;
  Window* kinder = nullptr;
  unsigned int anzahl = 0;
  std::optional<Rechteck> gefunden;
  if (XQueryTree(anzeige, DefaultRootWindow(anzeige), &wurzel, &eltern, &kinder, &anzahl) == 0) return gefunden;
  for (unsigned int i = 0; i < anzahl && !gefunden; ++i) {
    XClassHint hinweis{};
    if (XGetClassHint(anzeige, kinder[i], &hinweis) == 0) continue;
    const bool passt = hinweis.res_class != nullptr && std::string_view(hinweis.res_class) == klasse;
    XFree(hinweis.res_name);
    XFree(hinweis.res_class);
    XWindowAttributes a{};
    if (!passt || XGetWindowAttributes(anzeige, kinder[i], &a) == 0 || a.map_state != IsViewable) continue;
    if (a.width < 200 || a.height < 200) continue;
    gefunden = Rechteck{a.x, a.y, a.width, a.height};
  }
  if (kinder != nullptr) XFree(kinder);
  return gefunden;
}

void warten_bis(const std::function<bool()>& fertig, std::chrono::milliseconds frist) {
  const auto ende = std::chrono::steady_clock::now() + frist;
  while (!fertig() && std::chrono::steady_clock::now() < ende) {
    while (gtk_events_pending()) gtk_main_iteration();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void zeiger(Display* anzeige, int x, int y) {
  XTestFakeMotionEvent(anzeige, -1, x, y, CurrentTime);
  XFlush(anzeige);
  warten_bis([] { return false; }, std::chrono::milliseconds(60));
}

struct Quelle {
  std::string uri;
  bool begonnen = false;
  std::string fehler;
};

gboolean gedrueckt(GtkWidget* fenster, GdkEventButton*, Quelle* q) {
  auto kontext = ziehen_beginnen(fenster, q->uri, nullptr);
  q->begonnen = kontext.has_value();
  if (!kontext) q->fehler = kontext.error();
  return TRUE;
}

TEST(Ziehen, AFileDraggedOutIsCopiedByARealFileManager) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "kein Bildschirm";
  gchar* programm = g_find_program_in_path("pcmanfm");
  if (programm == nullptr) GTEST_SKIP() << "kein Dateimanager (pcmanfm) installiert";
  char vorlage[] = "/tmp/korbel-ablage-XXXXXX";
  const fs::path ort = ::mkdtemp(vorlage);
  const fs::path von = ort / "anhaenge", nach = ort / "ziel", heim = ort / "heim";
  for (const auto& d : {von, nach, heim / "laufzeit"}) fs::create_directories(d);
  fs::permissions(heim / "laufzeit", fs::perms::owner_all);
  const std::string inhalt = "Angebot über 12 Paletten\n";
  std::ofstream(von / "Angebot März.pdf", std::ios::binary) << inhalt;

  // The file manager shows the empty target folder, with a home of its own.
  std::vector<std::string> umgebung;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (!v.starts_with("HOME=") && !v.starts_with("XDG_") && !v.starts_with("DBUS_SESSION_BUS_ADDRESS="))
      umgebung.emplace_back(v);
  }
  umgebung.push_back("HOME=" + heim.string());
  umgebung.push_back("XDG_CONFIG_HOME=" + (heim / "konfig").string());
  umgebung.push_back("XDG_CACHE_HOME=" + (heim / "cache").string());
  umgebung.push_back("XDG_RUNTIME_DIR=" + (heim / "laufzeit").string());
  std::vector<char*> env_zeiger;
  for (auto& e : umgebung) env_zeiger.push_back(e.data());
  env_zeiger.push_back(nullptr);
  std::string ziel_text = nach.string();
  char* argumente[] = {programm, ziel_text.data(), nullptr};
  pid_t dateimanager = 0;
  ASSERT_EQ(posix_spawn(&dateimanager, programm, nullptr, nullptr, argumente, env_zeiger.data()), 0);
  g_free(programm);
  struct Aufraeumen {
    pid_t prozess;
    fs::path ort;
    ~Aufraeumen() {
      ::kill(prozess, SIGKILL);
      int status = 0;
      ::waitpid(prozess, &status, 0);
      std::error_code f;
      fs::remove_all(ort, f);
    }
  } aufraeumen{dateimanager, ort};

  Display* anzeige = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  std::optional<Rechteck> ablage;
  warten_bis([&] { return (ablage = fenster_der_klasse(anzeige, "Pcmanfm")).has_value(); }, std::chrono::seconds(20));
  ASSERT_TRUE(ablage) << "das Fenster des Dateimanagers erschien nicht";

  // The app's side: a window that begins dragging the attachment when pressed, away from the file manager.
  Quelle q;
  q.uri = g_filename_to_uri((von / "Angebot März.pdf").c_str(), nullptr, nullptr);
  GtkWidget* fenster = gtk_window_new(GTK_WINDOW_POPUP);
  const int qx = std::max(ablage->x + ablage->breite + 100, 1200), qy = 300;
  gtk_window_move(GTK_WINDOW(fenster), qx, qy);
  gtk_window_set_default_size(GTK_WINDOW(fenster), 160, 160);
  gtk_widget_add_events(fenster, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(fenster, "button-press-event", G_CALLBACK(gedrueckt), &q);
  gtk_widget_show_all(fenster);
  warten_bis([&] { return gtk_widget_get_mapped(fenster); }, std::chrono::seconds(5));
  warten_bis([] { return false; }, std::chrono::milliseconds(300));

  // Press on the window, travel over the file manager's folder view, linger, let go.
  const int von_x = qx + 80, von_y = qy + 80;
  const int ziel_x = ablage->x + ablage->breite / 2, ziel_y = ablage->y + ablage->hoehe * 2 / 3;
  zeiger(anzeige, von_x, von_y);
  XTestFakeButtonEvent(anzeige, 1, True, CurrentTime);
  XFlush(anzeige);
  warten_bis([&] { return q.begonnen || !q.fehler.empty(); }, std::chrono::seconds(5));
  ASSERT_TRUE(q.begonnen) << q.fehler;
  for (int i = 1; i <= 20; ++i) zeiger(anzeige, von_x + (ziel_x - von_x) * i / 20, von_y + (ziel_y - von_y) * i / 20);
  for (int i = 0; i < 8; ++i) zeiger(anzeige, ziel_x + (i % 2), ziel_y);
  XTestFakeButtonEvent(anzeige, 1, False, CurrentTime);
  XFlush(anzeige);

  // The file manager copied the file into the folder it shows, under its name, byte for byte.
  const fs::path kopie = nach / "Angebot März.pdf";
  auto gelesen = [&] {
    std::ifstream ein(kopie, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(ein), {});
  };
  warten_bis([&] { return fs::exists(kopie) && gelesen() == inhalt; }, std::chrono::seconds(20));
  EXPECT_EQ(gelesen(), inhalt);
  EXPECT_TRUE(fs::exists(von / "Angebot März.pdf")) << "die Quelle wurde verschoben statt kopiert";

  gtk_widget_destroy(fenster);
}

}  // namespace
}  // namespace korbel::front::desktop
