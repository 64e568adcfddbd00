/*
 * Checks that dress paints the window and the web view dark from the first frame when no
 * compositor runs. An undressed window is drawn first to learn the theme's own colour.
 */
#include "desktop/platform/backdrop.hpp"

#include <gtest/gtest.h>

namespace velmo_app_lib::platform {
namespace {

// The colour the window paints before any child has drawn, at its centre.
unsigned first_frame(GtkWidget* window) {
  gtk_window_set_default_size(GTK_WINDOW(window), 64, 64);
  gtk_widget_show(window);
  while (!gtk_widget_get_mapped(window)) gtk_main_iteration();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 64);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // Row 32, column 32 of the 64 x 64 image is its centre; the row offset uses the surface's
  // stride.
  auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface) +
                                                32 * cairo_image_surface_get_stride(surface));
  // RGB24 keeps the colour in the low 24 bits of each 32-bit pixel, so the mask drops the unused
  // byte.
  unsigned pixel = row[32] & 0xFFFFFF;
  cairo_surface_destroy(surface);
  return pixel;
}

// Needs a display: ctest runs it under xvfb-run, which has no compositor.
TEST(Backdrop, WithoutACompositorTheWindowAndTheViewAreDarkFromTheFirstFrame) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  if (gdk_screen_is_composited(gdk_screen_get_default())) GTEST_SKIP() << "a compositor runs";
  GtkWidget* plain = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  unsigned theme = first_frame(plain);
  gtk_widget_destroy(plain);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // Sinks the floating reference so that the view is owned here and g_object_unref below frees it.
  g_object_ref_sink(view);
  // Transparency is asked for, but without a compositor dress falls back to the dark backdrop.
  dress(window, view, true);
  EXPECT_EQ(theme, 0xf6f5f4u);  // the light theme, which must not show
  EXPECT_EQ(first_frame(window), 0x1d2021u);
  GdkRGBA color{};
  webkit_web_view_get_background_color(view, &color);
  EXPECT_EQ(color.alpha, 1.0);
  // Channels come back as fractions; multiplying by 255 and adding 0.5 rounds to the byte, so
  // 29/255 gives 0x1d.
  EXPECT_EQ(static_cast<int>(color.red * 255 + 0.5), 0x1d);
  EXPECT_EQ(static_cast<int>(color.green * 255 + 0.5), 0x20);
  EXPECT_EQ(static_cast<int>(color.blue * 255 + 0.5), 0x21);
  g_object_unref(view);
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace velmo_app_lib::platform
