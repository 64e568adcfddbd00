/*
 * Tests the dispatcher side of the shell against a fake app. It covers the order and thread kinds
 * of the two routing tables, whole-name matching in `dispatch`, and which thread a main-thread,
 * task or blocking command answers from. It also covers what `receive` does with origins, grants,
 * malformed JSON and "known" digests, plus the navigation guard and the show fallback.
 * `DispatchTest` builds each `Call` so that `respond` fulfils one promise with the answer and the
 * answering thread's id. Every case must therefore reset `answers` before its call and read it
 * back through `answer()`.
 */
#include "desktop/lib.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "desktop/runtime.hpp"
#include "testing/fake_app.hpp"

namespace velmo_app_lib::lib {
namespace {

using bridge::Answer;
using bridge::json;

// The strict less-than between neighbours checks the sort and also that no name repeats. With the
// two sets pinned exactly, every other command must run as `Runs::main_thread`.
TEST(Routes, HoldsTheSixtySevenCommandsSortedWithTheirThreads) {
  auto table = routes();
  ASSERT_EQ(table.size(), 67u);
  std::set<std::string_view> tasks, blocking;
  for (size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(table[i - 1].name, table[i].name);
    }
    if (table[i].runs == Runs::task) tasks.insert(table[i].name);
    if (table[i].runs == Runs::task_blocking) blocking.insert(table[i].name);
  }
  EXPECT_EQ(tasks, (std::set<std::string_view>{"load_due", "load_folder", "open_folder"}));
  EXPECT_EQ(blocking, (std::set<std::string_view>{"sync_now", "sync_status", "delete_folder", "rename_folder",
                                                   "create_folder", "folder_fingerprint", "edit_page",
                                                   "edit_folder_config", "edit_config", "open_in_editor", "rewrite_issue"}));
}

// Only checks that each grant from `context::build` has a handler. Extra entries in the table that
// are not granted do not fail this test.
TEST(PluginRoutes, EveryGrantedOperationHasAHandlerAndTheTableIsSorted) {
  auto table = plugin_routes();
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name);
  for (const auto& grant : context::build().grants) {
    auto it = std::find_if(table.begin(), table.end(), [&](const Route& r) { return r.name == grant; });
    EXPECT_NE(it, table.end()) << grant;
  }
}

class DispatchTest : public ::testing::Test {
 protected:
  // Points the call at the fixture's fake app, its main window and the shared states. `respond`
  // sets the single promise, so a second answer before `answers` is reset would throw
  // `std::future_error`.
  bridge::Call call(std::string name, json args = json::object()) {
    bridge::Call c;
    c.name = std::move(name);
    c.args = std::move(args);
    c.app = &app;
    c.window = &app.main;
    c.states = &states;
    c.respond = [this](Answer a) { answers.set_value({std::move(a), std::this_thread::get_id()}); };
    return c;
  }
  // Waits up to 5 s. On a timeout the expectation fails, but `f.get()` still blocks until some
  // answer arrives. `get_future` can be taken only once per promise, so `answer()` runs once per
  // reset.
  std::pair<Answer, std::thread::id> answer() {
    auto f = answers.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return f.get();
  }

  velmo_testing::FakeApp app;
  bridge::States states;
  // Replaced with a fresh promise before each call in the looped tests, since a promise can be
  // satisfied and read only once.
  std::promise<std::pair<Answer, std::thread::id>> answers;
};

// A different case, a trailing space, a prefix, the empty name and a longer name are all refused.
// A table row with an empty handler counts as unbuilt.
TEST_F(DispatchTest, MatchesWholeNamesOnly) {
  for (const char* name : {"Get_config", "get_config ", "get_confi", "", "get_configs"})
    EXPECT_FALSE(dispatch(call(name))) << name;
  // Known but not built yet: answered as an unknown name.
  std::vector<Route> unbuilt = {{"load_folder", Runs::main_thread, {}}};
  EXPECT_FALSE(dispatch(unbuilt, call("load_folder")));
  // `updates_ready` runs inline, so its answer is already set when `dispatch` returns and carries
  // this thread's id.
  ASSERT_TRUE(dispatch(call("updates_ready")));
  auto [a, thread] = answer();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, false);  // a default build carries no update endpoint
  EXPECT_EQ(thread, std::this_thread::get_id());
}

// The command blocks on the shared future until `release` is set. Had `dispatch` run it inline, it
// would never return and `set_value` would never be reached, so reaching it proves the work left
// this thread.
TEST_F(DispatchTest, TaskCommandsAnswerLaterFromAWorker) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::vector<Route> table = {
      {"load_due", Runs::task, bridge::binding(
                                   [released](const std::string& path) {
                                     released.wait();
                                     return path;
                                   },
                                   bridge::param::Text{"path"})},
  };
  // `param::Text{"path"}` binds the "path" key of the args, here "/r/Work", to the lambda's
  // string, which comes back as the value.
  ASSERT_TRUE(dispatch(table, call("load_due", {{"path", "/r/Work"}})));
  // The dispatcher has returned while the command still waits.
  release.set_value();
  auto [a, thread] = answer();
  EXPECT_EQ(a.value, "/r/Work");
  EXPECT_NE(thread, std::this_thread::get_id());
}

// With no "path" key the argument check fails inside the task. The refusal text is built from the
// key and command names and sent from the worker.
TEST_F(DispatchTest, TaskRefusalsArriveFromTheTaskWithTheSameText) {
  std::vector<Route> table = {
      {"load_due", Runs::task, bridge::binding([](const std::string& p) { return p; }, bridge::param::Text{"path"})},
  };
  ASSERT_TRUE(dispatch(table, call("load_due")));
  auto [a, thread] = answer();
  EXPECT_EQ(a.value, "invalid args `path` for command `load_due`: command load_due missing required key path");
  EXPECT_NE(thread, std::this_thread::get_id());
}

// `runtime::blocking` turns the thrown exception into a failure: its message replaces `{}` in the
// format text. Only the prefix and suffix are checked, so the text between them may vary.
TEST_F(DispatchTest, AFailedBlockingJobAnswersWithTheCommandsText) {
  auto sync_now = []() -> velmo_core::Result<std::string> {
    return runtime::blocking<std::string>("sync task failed: {}", []() -> velmo_core::Result<std::string> {
      throw std::runtime_error("boom");
    });
  };
  std::vector<Route> table = {{"sync_now", Runs::task_blocking, bridge::binding(sync_now)}};
  ASSERT_TRUE(dispatch(table, call("sync_now")));
  auto [a, thread] = answer();
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("sync task failed: job ")) << a.value;
  EXPECT_TRUE(a.value.get<std::string>().ends_with(" panicked with message \"boom\"")) << a.value;
}

// A failure the job returns itself is passed through unwrapped. The answer is just "not a git
// repo", without the "sync status task failed:" text.
TEST_F(DispatchTest, ABlockingJobsOwnResultPassesThrough) {
  auto status = []() -> velmo_core::Result<int> {
    return runtime::blocking<int>("sync status task failed: {}", []() -> velmo_core::Result<int> {
      return velmo_core::fail(velmo_core::Error::other("not a git repo"));
    });
  };
  std::vector<Route> table = {{"sync_status", Runs::task_blocking, bridge::binding(status)}};
  ASSERT_TRUE(dispatch(table, call("sync_status")));
  EXPECT_EQ(answer().first.value, "not a git repo");
}

// Together the cases show several rules. Missing "args" reads like empty args. Another origin is
// refused even for a main-thread command. Platform operations need a grant and the own origin. An
// empty "known" yields the digest with the value, a matching digest yields "same" without the
// value, and a non-string "known" is malformed.
TEST_F(DispatchTest, ReceiveChecksThePageTheMessageAndTheGrants) {
  const std::string own = "velmo://localhost/index.html";
  struct Case {
    std::string message;
    std::string page;
    Answer expected;
  } cases[] = {
      {R"({"cmd":"updates_ready","args":{}})", own, Answer::success(false)},
      {R"({"cmd":"updates_ready"})", own, Answer::success(false)},
      {R"({"cmd":"nope","args":{}})", own, Answer::failure("Command nope not found")},
      {R"({"cmd":"load_folder","args":{"path":"/r/W"}})", own, Answer::failure("/r/W is not a folder of the repository")},
      {R"({"cmd":"updates_ready","args":{}})", "https://example.com/", Answer::failure("Command updates_ready not allowed by ACL")},
      {R"({"cmd":"plugin:window|set_size","args":{}})", own, Answer::failure("Command plugin:window|set_size not allowed by ACL")},
      {R"({"cmd":"plugin:window|show","args":{}})", own, Answer::success(nullptr)},
      {R"({"cmd":"plugin:window|start_dragging","args":{}})", own, Answer::success(nullptr)},
      {R"({"cmd":"plugin:window|start_dragging","args":{}})", "http://127.0.0.1/",
       Answer::failure("Command plugin:window|start_dragging not allowed by ACL")},
      {R"({"cmd":"plugin:clipboard|write_text","args":{}})", own,
       Answer::failure("invalid args `text` for command `plugin:clipboard|write_text`: command "
                       "plugin:clipboard|write_text missing required key text")},
      // Granted, and answered by the updater of a build that has no endpoint.
      {R"({"cmd":"plugin:updater|check","args":{}})", own, Answer::failure("Updates are not set up in this build.")},
      {R"({"cmd":"plugin:window|is_visible","args":{}})", own, Answer::success(true)},
      {R"({"cmd":"app_ready","args":{}})", own, Answer::success(nullptr)},
      {"not json", own, Answer::failure("malformed command call")},
      {R"({"cmd":5})", own, Answer::failure("malformed command call")},
      // Read on a worker, for a command that runs on one.
      {R"({"cmd":"rewrite_issue","args":{)", own, Answer::failure("malformed command call")},
      {R"({"cmd":"rewrite_issue","cmd":"app_ready","args":{}})", own, Answer::failure("malformed command call")},
      {R"({"cmd":"rewrite_issue","args":{}})", "https://example.com/", Answer::failure("Command rewrite_issue not allowed by ACL")},
      // A page that keeps an answer names it; the answer comes with its digest.
      {R"({"cmd":"updates_ready","args":{},"known":""})", own,
       Answer::success({{"digest", bridge::digest("false")}, {"value", false}})},
      {R"({"cmd":"updates_ready","args":{},"known":")" + bridge::digest("false") + R"("})", own,
       Answer::success({{"digest", bridge::digest("false")}, {"same", true}})},
      {R"({"cmd":"nope","args":{},"known":""})", own, Answer::failure("Command nope not found")},
      {R"({"cmd":"updates_ready","args":{},"known":7})", own, Answer::failure("malformed command call")},
  };
  // The call's own name is left empty; the command comes from the message text.
  for (auto& c : cases) {
    answers = {};
    receive(c.message, c.page, call(""));
    auto [a, thread] = answer();
    EXPECT_EQ(a.ok, c.expected.ok) << c.message;
    EXPECT_EQ(a.value, c.expected.value) << c.message;
  }
  EXPECT_EQ(app.main.drags, 1);
}

// A save carries a task's text twice, which the parser takes a good while to
// read: the call of a command that runs on a worker is read on one too, and
// only the main thread's own commands are read where they arrive.
TEST_F(DispatchTest, CallsOfTaskCommandsAreReadOnAWorker) {
  const std::string own = "velmo://localhost/index.html";
  // All four messages are cut short, so each fails to parse. The last one puts "cmd" after "args",
  // and it is read on the main thread although rewrite_issue runs on a worker. The worker is
  // chosen only when the command name leads the text.
  struct Case {
    std::string message;
    bool on_worker;
  } cases[] = {
      {R"({"cmd":"rewrite_issue","args":{)", true},
      {R"({"cmd":"load_folder","args":{)", true},
      {R"({"cmd":"app_ready","args":{)", false},
      {R"({"args":{},"cmd":"rewrite_issue")", false},
  };
  for (auto& c : cases) {
    answers = {};
    receive(c.message, own, call(""));
    auto [a, thread] = answer();
    EXPECT_EQ(a.value, "malformed command call") << c.message;
    // `true` means the answer came from a thread other than the test's.
    EXPECT_EQ(thread != std::this_thread::get_id(), c.on_worker) << c.message;
  }
}

// Scheme and host match without regard to case, and a query or fragment is allowed. A port, user
// info, a longer host, any other scheme, and the empty string are refused.
TEST(NavigationGuard, AdmitsOnlyTheAppsOwnOrigin) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"velmo://localhost", true},
      {"velmo://localhost/", true},
      {"velmo://localhost/index.html", true},
      {"VELMO://LocalHost/index.html", true},
      {"velmo://localhost/assets/x.js?v=1#top", true},
      {"velmo://localhost.evil/", false},
      {"velmo://localhost:8080/", false},
      {"velmo://localhostx", false},
      {"velmo://user@localhost/", false},
      {"http://localhost/", false},
      {"https://velmo.localhost/", false},
      {"velmo-asset://localhost/etc/passwd", false},
      {"about:blank", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_navigation(c.url), c.allowed) << c.url;
}

// Four fake apps cover the cases: a hidden window is shown once, a shown one gets no request, a
// missing window gets none, and a failing show is still requested exactly once.
TEST(ShowFallback, ShowsAHiddenWindowOnlyAndNeverRaisesAShownOne) {
  velmo_testing::FakeApp hidden;
  show_fallback(hidden);
  EXPECT_EQ(hidden.main.show_requests, 1);
  EXPECT_TRUE(hidden.main.shown);

  velmo_testing::FakeApp shown;
  shown.main.shown = true;
  show_fallback(shown);
  EXPECT_EQ(shown.main.show_requests, 0);

  velmo_testing::FakeApp gone;
  gone.has_window = false;
  show_fallback(gone);
  EXPECT_EQ(gone.main.show_requests, 0);

  velmo_testing::FakeApp failing;
  failing.main.fail_show = true;
  show_fallback(failing);  // the failure is ignored
  EXPECT_EQ(failing.main.show_requests, 1);
}

}  // namespace
}  // namespace velmo_app_lib::lib
