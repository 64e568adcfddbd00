// The application's life as the desktop sees it: one instance per session,
// and quitting on a signal without losing a queued commit. Each test has its
// own display, session bus and repository.

#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <thread>

#include "core/text.hpp"
#include "e2e/harness.hpp"
#include "testing/board.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ShellE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    velmo_testing::isolate_git();
    velmo_testing::init_repo(repo);
    // The app runs git with a HOME of its own, so the identity lives here.
    velmo_testing::run_git(repo, {"config", "user.name", "Velmo Test"});
    velmo_testing::run_git(repo, {"config", "user.email", "test@velmo.invalid"});
    velmo_testing::make_folder(repo / "Work");
    velmo_testing::commit_file(repo, "README.md", "tasks\n", "start");
    velmo_testing::write(root.path() / "config/config.toml",
                         "repo = " + velmo_core::text::toml_string(repo.native()) + "\n");
    env = app_environment(root.path(), xvfb.display());
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    session = std::make_unique<Session>(binary, env);
    for (int i = 0; i < 100 && session->execute("return document.visibilityState") != "visible"; ++i)
      std::this_thread::sleep_for(50ms);
  }

  // The app's processes in this test's session.
  std::vector<pid_t> running() { return processes_of(binary, "VELMO_CONFIG_DIR=" + env.at("VELMO_CONFIG_DIR")); }

  velmo_testing::TempDir root;
  fs::path repo = root.path() / "repo";
  fs::path binary = fs::canonical(build_dir() / "velmo");
  Xvfb xvfb;
  SessionBus bus;
  std::map<std::string, std::string> env;
  std::unique_ptr<Session> session;
};

TEST_F(ShellE2E, ASecondLaunchRaisesTheRunningWindowAndEnds) {
  ASSERT_EQ(running().size(), 1u);
  Child second({binary.string()}, env);
  EXPECT_EQ(second.wait_for(20s), 0);
  EXPECT_EQ(running().size(), 1u);
  // The first window is still the one WebDriver drives, up and focused.
  EXPECT_EQ(session->window_handles().size(), 1u);
  EXPECT_EQ(session->call("plugin:window|is_visible"), json({{"ok", true}, {"value", true}}));
  EXPECT_EQ(session->call("plugin:window|is_minimized"), json({{"ok", true}, {"value", false}}));
  EXPECT_EQ(session->call("plugin:window|is_focused"), json({{"ok", true}, {"value", true}}));
}

// WebDriver's keys reach the web view straight, so only the page's side shows
// here: the window's Ctrl+W does not take the key from it.
TEST_F(ShellE2E, ThePageGetsCtrlWBeforeTheWindowsCloseKey) {
  session->execute(
      "document.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key === 'w') { e.preventDefault();"
      " window.__tabsClosed = (window.__tabsClosed || 0) + 1; } });");
  session->press_with_control("w");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(session->execute("return window.__tabsClosed || 0"), 1);
  EXPECT_EQ(running().size(), 1u);
  EXPECT_EQ(session->window_handles().size(), 1u);
}

TEST_F(ShellE2E, TerminatingCommitsWhatIsQueuedAndQuits) {
  auto pids = running();
  ASSERT_EQ(pids.size(), 1u);
  json created = session->call("create_issue", {{"path", (repo / "Work").native()}, {"title", "Pay rent"}});
  ASSERT_EQ(created["ok"], true) << created;
  // Well inside the commit worker's two-second window.
  ASSERT_EQ(::kill(pids[0], SIGTERM), 0);
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!running().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(running().empty());
  auto log = velmo_testing::run_git(repo, {"log", "--format=%s"});
  EXPECT_TRUE(log.starts_with("velmo: create ")) << log;
  EXPECT_EQ(velmo_testing::run_git(repo, {"status", "--porcelain"}), "");
}

}  // namespace
}  // namespace velmo_e2e
