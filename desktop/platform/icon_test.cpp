/*
 * Samples the default icon's pixels to check its size, its transparent corner, its background and
 * both grid lines.
 */
#include "desktop/platform/icon.hpp"

#include <gtest/gtest.h>

namespace velmo_app_lib::platform {
namespace {

struct Pixel {
  int r, g, b, a;
  bool operator==(const Pixel&) const = default;
};

Pixel at(GdkPixbuf* image, int x, int y) {
  // Four bytes per pixel, since the image has alpha, read in R, G, B, A order.
  const guchar* p = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(DefaultIcon, IsADarkRoundedSquareWithGridLines) {
  GdkPixbuf* icon = default_icon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  // 32 rows of 128 bytes each, so the rows carry no padding.
  EXPECT_EQ(gdk_pixbuf_get_rowstride(icon) * 32, 4096);
  EXPECT_EQ(at(icon, 0, 0).a, 0);  // outside the rounded corner
  EXPECT_EQ(at(icon, 4, 20), (Pixel{0x1d, 0x20, 0x21, 255}));
  // The lines are drawn at 9.5 and one unit wide, so they cover exactly column 9 and row 9.
  EXPECT_EQ(at(icon, 9, 20), (Pixel{0x44, 0x40, 0x3c, 255}));
  EXPECT_EQ(at(icon, 20, 9), (Pixel{0x44, 0x40, 0x3c, 255}));
  g_object_unref(icon);
}

}  // namespace
}  // namespace velmo_app_lib::platform
