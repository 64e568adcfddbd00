#include "desktop/platform/icon.hpp"

#include <cairo.h>
#include <gdk/gdk.h>

#include <numbers>

namespace velmo_app_lib::platform {

namespace {

void rgb(cairo_t* cr, unsigned hex) {
  cairo_set_source_rgb(cr, ((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0);
}

}  // namespace

GdkPixbuf* default_icon(int pixels) {
  // Drawn on a 32-unit square, scaled to the size asked for.
  constexpr int size = 32;
  constexpr double radius = 6;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, pixels / double(size), pixels / double(size));

  // The rounded square in the theme's background (bg), clipping what follows.
  cairo_new_sub_path(cr);
  cairo_arc(cr, size - radius, radius, radius, -std::numbers::pi / 2, 0);
  cairo_arc(cr, size - radius, size - radius, radius, 0, std::numbers::pi / 2);
  cairo_arc(cr, radius, size - radius, radius, std::numbers::pi / 2, std::numbers::pi);
  cairo_arc(cr, radius, radius, radius, std::numbers::pi, 3 * std::numbers::pi / 2);
  cairo_close_path(cr);
  rgb(cr, 0x1d2021);
  cairo_fill_preserve(cr);
  cairo_clip(cr);

  // Two grid lines (gridLine) meeting near the upper left corner.
  rgb(cr, 0x44403c);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, 9.5, 0);
  cairo_line_to(cr, 9.5, size);
  cairo_move_to(cr, 0, 9.5);
  cairo_line_to(cr, size, 9.5);
  cairo_stroke(cr);

  // The logo (brand) at the lower right.
  rgb(cr, 0xfabd2f);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 13);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, "Ve", &extents);
  cairo_move_to(cr, size - 3 - extents.width - extents.x_bearing, size - 5);
  cairo_show_text(cr, "Ve");

  cairo_destroy(cr);
  cairo_surface_flush(surface);
  GdkPixbuf* icon = gdk_pixbuf_get_from_surface(surface, 0, 0, pixels, pixels);
  cairo_surface_destroy(surface);
  return icon;
}

}  // namespace velmo_app_lib::platform
