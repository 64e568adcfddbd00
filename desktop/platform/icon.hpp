#pragma once
// The default window icon, drawn at start: a dark rounded square crossed by two
// grid lines near its upper left corner, with the logo "Ve" at its lower right.

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace velmo_app_lib::platform {

// A new 32 x 32 RGBA image; the caller owns it.
GdkPixbuf* default_icon();

}  // namespace velmo_app_lib::platform
