#pragma once
// The default window icon, drawn at start: a dark rounded square crossed by two
// grid lines near its upper left corner, with the logo "Ve" at its lower right.

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace velmo_app_lib::platform {

// A new `size` x `size` RGBA image (the window's icon is 32 x 32; larger ones
// are the same drawing scaled); the caller owns it.
GdkPixbuf* default_icon(int size = 32);

}  // namespace velmo_app_lib::platform
