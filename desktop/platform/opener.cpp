/*
 * Opens URIs and directories with the desktop's default handler and shows a file in the file
 * manager over the session bus. show_item calls org.freedesktop.FileManager1 ShowItems
 * asynchronously, and answered receives the reply and calls done. When the bus cannot be reached,
 * or the call fails for any reason but a timeout, the fallback directory is opened instead.
 * desktop_opener hands out one process-wide instance, which each Pending record points back to.
 */
#include "desktop/platform/opener.hpp"

#include <gio/gio.h>

#include <memory>

namespace velmo_app_lib::platform {

namespace {

velmo_core::Error from_gerror(GError* error) {
  // Takes ownership of the GError and frees it; a null error or a null message becomes "unknown
  // failure".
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

  void show_item(const std::filesystem::path& item, const std::filesystem::path& fallback,
                 std::function<void(velmo_core::Status)> done) override {
    auto uri = file_uri(item);
    // done is called on every path; here it is called at once with the URI's error.
    if (!uri) return done(velmo_core::fail(uri.error()));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      if (error) g_error_free(error);
      return done(open_directory(fallback));
    }
    const gchar* uris[] = {uri->c_str(), nullptr};
    // The Pending record belongs to the call until answered takes it into a unique_ptr.
    auto* pending = new Pending{this, fallback, std::move(done)};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &DesktopOpener::answered, pending);
    g_object_unref(bus);
  }

 private:
  // A file manager that is still starting after this long has been asked all
  // the same; opening the parent as well would show two windows.
  static constexpr int kShowItemsTimeoutMs = 10000;

  struct Pending {
    DesktopOpener* opener;
    std::filesystem::path fallback;
    std::function<void(velmo_core::Status)> done;
  };

  static void answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // A timeout counts as success: the file manager may still show the item, as
    // kShowItemsTimeoutMs explains.
    bool slow = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    if (error) g_error_free(error);
    if (reply) g_variant_unref(reply);
    if (reply || slow) return pending->done({});
    pending->done(pending->opener->open_directory(pending->fallback));
  }
};

}  // namespace

Opener& desktop_opener() {
  // Allocated once and never deleted, so the opener pointer stored in every Pending stays valid.
  static auto* opener = new DesktopOpener();
  return *opener;
}

}  // namespace velmo_app_lib::platform
