// Build tool: writes the application's icon into a hicolor icon theme tree,
// <dir>/<n>x<n>/apps/<name>.png for each size the desktop menus use.
// Usage: velmo_icons <dir> <name>

#include <cstdio>
#include <filesystem>
#include <string>

#include "desktop/platform/icon.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velmo_icons <dir> <name>\n");
    return 2;
  }
  for (int size : {32, 48, 128, 256}) {
    auto dir = std::filesystem::path(argv[1]) / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::filesystem::create_directories(dir);
    auto file = dir / (std::string(argv[2]) + ".png");
    GdkPixbuf* icon = velmo_app_lib::platform::default_icon(size);
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(icon, file.c_str(), "png", &error, nullptr);
    g_object_unref(icon);
    if (!saved) {
      std::fprintf(stderr, "velmo_icons: %s: %s\n", file.c_str(), error->message);
      g_error_free(error);
      return 1;
    }
  }
  return 0;
}
