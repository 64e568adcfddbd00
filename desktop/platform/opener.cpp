#include "desktop/platform/opener.hpp"

#include <gio/gio.h>

namespace velmo_app_lib::platform {

namespace {

velmo_core::Error from_gerror(GError* error) {
  velmo_core::Error e = velmo_core::Error::other(error && error->message ? error->message : "unknown failure");
  if (error) g_error_free(error);
  return e;
}

// A file URI for an absolute path, escaped as URIs require.
velmo_core::Result<std::string> file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return velmo_core::fail(from_gerror(error));
  std::string out(uri);
  g_free(uri);
  return out;
}

class DesktopOpener final : public Opener {
 public:
  velmo_core::Status open_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return velmo_core::fail(from_gerror(error));
    return {};
  }

  velmo_core::Status open_directory(const std::filesystem::path& dir) override {
    auto uri = file_uri(dir);
    if (!uri) return velmo_core::fail(uri.error());
    return open_uri(*uri);
  }

  velmo_core::Status show_item(const std::filesystem::path& item) override {
    auto uri = file_uri(item);
    if (!uri) return velmo_core::fail(uri.error());
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return velmo_core::fail(from_gerror(error));
    const gchar* uris[] = {uri->c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) return velmo_core::fail(from_gerror(error));
    g_variant_unref(reply);
    return {};
  }
};

}  // namespace

Opener& desktop_opener() {
  static auto* opener = new DesktopOpener();
  return *opener;
}

}  // namespace velmo_app_lib::platform
