/*
 * Exercises the folder watcher on a real temporary directory. Each test starts a watch on Work,
 * writes, creates or renames files, then reads the events the fake app recorded. The timing checks
 * follow the burst rule: one event per window, sent a window after the first change. The default
 * 200 ms window applies unless a test passes its own.
 */
#include "desktop/watcher.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "testing/fake_app.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace velmo_app_lib::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmo_testing::eventually;

class WatcherTest : public ::testing::Test {
 protected:
  // Creates Work together with its .velmo subfolder; the deep-change test writes into .velmo.
  void SetUp() override { fs::create_directories(folder / ".velmo"); }

  // Copies the recorded payloads under the fake app's mutex, because the forwarding thread appends
  // to the list concurrently. Any event other than folder-changed fails the test, but its payload
  // is still returned.
  std::vector<nlohmann::json> changed() {
    std::lock_guard lock(app.mutex);
    std::vector<nlohmann::json> out;
    for (const auto& [event, payload] : app.events) {
      EXPECT_EQ(event, "folder-changed");
      out.push_back(payload);
    }
    return out;
  }

  velmo_testing::TempDir dir;
  fs::path folder = dir / "Work";
  // The forwarding thread is never joined: the app it reports to never goes.
  velmo_testing::FakeApp& app = *new velmo_testing::FakeApp();
};

TEST_F(WatcherTest, OneFileSavedGivesOneEventWithTheFolderPath) {
  auto guard = start(app, folder);
  ASSERT_TRUE(guard) << guard.error().text;
  auto saved = std::chrono::steady_clock::now();
  velmo_testing::write(folder / "01J00000000000000000000001.md", "# One\n");
  ASSERT_TRUE(eventually([&] { return changed().size() == 1; }));
  // The default window is 200 ms; checking for 150 ms leaves slack for scheduling jitter while
  // still showing the event was held back rather than sent at once.
  EXPECT_GE(std::chrono::steady_clock::now() - saved, 150ms);
  EXPECT_EQ(changed()[0], folder.native());
  // Waiting two more windows shows that a single save yields no second event.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(changed().size(), 1u);
}

TEST_F(WatcherTest, FiftyFilesInOneBurstGiveOneEvent) {
  auto guard = start(app, folder);
  ASSERT_TRUE(guard);
  // Fifty writes finish well inside one window, so all of them fall into the burst opened by the
  // first.
  for (int i = 0; i < 50; ++i) velmo_testing::write(folder / fmt::format("f{}.md", i), "x");
  ASSERT_TRUE(eventually([&] { return !changed().empty(); }));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(changed().size(), 1u);
}

TEST_F(WatcherTest, SteadyChangesGiveAnEventEveryWindow) {
  auto guard = start(app, folder);
  ASSERT_TRUE(guard);
  // Twenty writes 50 ms apart keep changes coming for about one second; the trailing 300 ms lets
  // the last window close and send.
  for (int i = 0; i < 20; ++i) {
    velmo_testing::write(folder / "a.md", fmt::format("{}", i));
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(300ms);
  // One second of changes: about five windows, never fewer than three.
  EXPECT_GE(changed().size(), 3u);
  EXPECT_LE(changed().size(), 7u);
}

TEST_F(WatcherTest, DeepChangesAndNewDirectoriesCount) {
  // Made before start, so this nested directory is covered by the initial recursive scan rather
  // than by a creation event.
  fs::create_directories(folder / "assets" / "old");
  auto guard = start(app, folder);
  ASSERT_TRUE(guard);
  velmo_testing::write(folder / ".velmo" / "page-1.toml", "x");
  ASSERT_TRUE(eventually([&] { return changed().size() == 1; }));
  velmo_testing::write(folder / "assets" / "old" / "shot.png", "png");
  ASSERT_TRUE(eventually([&] { return changed().size() == 2; }));
  // The creation itself is a change seen by the watch on Work; the watcher also adds a watch on
  // new as it appears.
  fs::create_directories(folder / "new");
  ASSERT_TRUE(eventually([&] { return changed().size() == 3; }));
  // Only a watch on the new directory sees this one.
  velmo_testing::write(folder / "new" / "deeper.md", "x");
  ASSERT_TRUE(eventually([&] { return changed().size() == 4; }));
  // Moving the subdirectory out of the tree is still reported, through the watch on Work.
  fs::rename(folder / "new", dir / "outside");
  ASSERT_TRUE(eventually([&] { return changed().size() == 5; }));
}

TEST_F(WatcherTest, MissingFolderIsTheSystemsErrorAndNothingRuns) {
  auto guard = start(app, dir / "Gone");
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().text, "No such file or directory (os error 2)");
}

TEST_F(WatcherTest, DroppingTheGuardStopsTheWatchButSendsAnOpenWindow) {
  // Dropping the guard closes the signal channel, which ends the open window early: the event
  // comes soon after the drop instead of at the 500 ms mark.
  auto guard = start(app, folder, 500ms);
  ASSERT_TRUE(guard);
  velmo_testing::write(folder / "a.md", "x");
  std::this_thread::sleep_for(100ms);
  auto dropped = std::chrono::steady_clock::now();
  { auto gone = std::move(*guard); }
  ASSERT_TRUE(eventually([&] { return changed().size() == 1; }));
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 350ms);
  // With the watch gone, this write must produce nothing.
  velmo_testing::write(folder / "b.md", "x");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(changed().size(), 1u);
}

TEST_F(WatcherTest, PathThatIsNotUtf8IsSentWithReplacementCharacters) {
  // A directory name whose bytes are not valid UTF-8; the payload must carry the replacement
  // character in their place.
  fs::path odd = dir / std::string("Caf\xe9");
  fs::create_directories(odd);
  auto guard = start(app, odd);
  ASSERT_TRUE(guard);
  velmo_testing::write(odd / "a.md", "x");
  ASSERT_TRUE(eventually([&] { return changed().size() == 1; }));
  EXPECT_EQ(changed()[0], (dir / "Caf\xEF\xBF\xBD").native());
}

}  // namespace
}  // namespace velmo_app_lib::watcher
