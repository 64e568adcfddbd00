/*
 * Checks show_item against a fake file manager served on a test session bus. The fake records
 * every URI it is asked to show. The test runs the main loop until `done` fires. It then checks
 * that the answer came only after the request reached the fake, and that the item went out as one
 * percent-encoded file URI.
 */
#include "desktop/platform/opener.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/session_bus.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_app_lib::platform {
namespace {

namespace fs = std::filesystem;

// Introspection data for the fake. ShowItems takes an array of URIs and a startup id, the
// signature the handler below unpacks as (as&s).
constexpr const char* kFileManagerXml = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

TEST(DesktopOpener, AnswersOnceTheFileManagerWasAskedToShowTheItem) {
  velmo_testing::SessionBus bus;
  if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon to run a session bus";
  // A file manager that only records what it was asked to show.
  std::mutex mutex;
  std::vector<std::string> shown;
  // Any method other than ShowItems still gets an empty reply, so a caller never waits on a method
  // the fake does not know.
  velmo_testing::SessionBus::Handler file_manager = [&](const std::string& method, GVariant* parameters,
                                                        GDBusMethodInvocation* invocation) {
    if (method == "ShowItems") {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      // &s borrows the startup id from `parameters` without copying it. The URIs come out as an
      // iterator, which must be freed after the loop.
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lock(mutex);
      while (g_variant_iter_next(uris, "&s", &uri)) shown.emplace_back(uri);
      g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  };
  ASSERT_TRUE(bus.serve("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kFileManagerXml, &file_manager));
  velmo_testing::TempDir dir;
  fs::path item = dir / "My Work";
  fs::create_directories(item);
  // Stays empty until `done` runs. The callback also snapshots `shown` at that moment, so the
  // check below sees what the fake had received when the answer came, not later.
  std::optional<velmo_core::Status> outcome;
  std::vector<std::string> shown_when_answered;
  desktop_opener().show_item(item, dir.path(), [&](velmo_core::Status s) {
    outcome = s;
    std::lock_guard lock(mutex);
    shown_when_answered = shown;
  });
  // show_item must return before the file manager answers. An outcome already set here would mean
  // it answered without asking, or waited.
  EXPECT_FALSE(outcome) << "answered before the file manager was asked";
  // The answer arrives through the default main context, so the test pumps it without blocking for
  // up to 10 s.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!outcome && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  // The item goes out as its only file URI, with the space percent-encoded: "My Work" under the
  // temp dir becomes …/My%20Work.
  EXPECT_EQ(shown_when_answered, (std::vector<std::string>{"file://" + dir.path().native() + "/My%20Work"}));
}

}  // namespace
}  // namespace velmo_app_lib::platform
