#include "desktop/platform/backdrop.hpp"

#include <fmt/format.h>

namespace velmo_app_lib::platform {

void dress(GtkWidget* window, WebKitWebView* view, bool transparent) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  GdkRGBA background{0, 0, 0, 0};
  if (transparent && rgba && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
  } else {
    gdk_rgba_parse(&background, kBackdrop);
    // The window's own background comes from the theme; until the web view
    // has its first frame, that is what shows.
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = fmt::format("window {{ background-color: {}; }}", kBackdrop);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  webkit_web_view_set_background_color(view, &background);
}

}  // namespace velmo_app_lib::platform
