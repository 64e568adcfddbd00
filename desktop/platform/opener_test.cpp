#include "desktop/platform/opener.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/text.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_app_lib::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileManagerXml = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

// A session bus of the test's own with a file manager that only records what
// it was asked to show: no real file manager runs here.
class FakeFileManager {
 public:
  FakeFileManager() {
    auto out = velmo_core::process::run(
        {"dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1"}, {}, {}, {}});
    if (!out || !out->status.success()) return;
    auto lines = velmo_core::text::lines(out->out);
    if (lines.size() < 2) return;
    address_ = std::string(lines[0]);
    pid_ = std::stoi(std::string(lines[1]));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) return;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeFileManager::called, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    if (owned) g_variant_unref(owned);
    ready_ = owned != nullptr;
  }
  ~FakeFileManager() {
    if (connection_) g_object_unref(connection_);
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  bool ready() const { return ready_; }
  std::vector<std::string> shown;

 private:
  static void called(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    if (std::string(method) == "ShowItems") {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      while (g_variant_iter_next(uris, "&s", &uri)) static_cast<FakeFileManager*>(self)->shown.emplace_back(uri);
      g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::string address_;
  int pid_ = -1;
  GDBusConnection* connection_ = nullptr;
  bool ready_ = false;
};

TEST(DesktopOpener, AsksTheFileManagerToShowTheItemWithoutWaiting) {
  FakeFileManager manager;
  if (!manager.ready()) GTEST_SKIP() << "no dbus-daemon to run a session bus";
  velmo_testing::TempDir dir;
  fs::path item = dir / "My Work";
  fs::create_directories(item);
  ASSERT_TRUE(desktop_opener().show_item(item, dir.path()));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (manager.shown.empty() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(manager.shown.size(), 1u);
  EXPECT_EQ(manager.shown[0], "file://" + dir.path().native() + "/My%20Work");
}

}  // namespace
}  // namespace velmo_app_lib::platform
