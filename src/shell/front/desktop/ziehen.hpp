// Dragging a file out of a desktop window into other programs: a GTK drag source that offers the file as a URI
// (text/uri-list), started from the window on the UI thread.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <string>

namespace korbel::front::desktop {

/// On the UI thread: begins dragging `uri` from `quelle` (a realised window), with `symbol` (may be null) as the
/// drag image. The drag that has begun, else why it could not.
std::expected<GdkDragContext*, std::string> ziehen_beginnen(GtkWidget* quelle, const std::string& uri,
                                                            GdkPixbuf* symbol);

}  // namespace korbel::front::desktop
