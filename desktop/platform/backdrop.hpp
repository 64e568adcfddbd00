#pragma once
// What the window shows before the page has painted: nothing where a
// compositor blends the transparent window with the desktop, and the default
// background #1d2021 otherwise, in the window and in the web view alike, so
// that GTK's light theme never shows for a frame.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velmo_app_lib::platform {

// The default background, the theme's `bg`.
inline constexpr const char* kBackdrop = "#1d2021";

// Sets up `window` (not yet realised) and `view`: transparent when
// `transparent` is asked and the screen is composited, else dark.
void dress(GtkWidget* window, WebKitWebView* view, bool transparent);

}  // namespace velmo_app_lib::platform
