#pragma once
// Scenario tests of the commands through the real dispatcher, with calls made
// exactly as the page makes them (name and JSON arguments): CallTest gives the
// isolated git and configuration directory, CommandTest adds a repository with
// one commit and a config.toml that names it.
// Header-only, since it needs the desktop library, which velmo_testing does
// not link.

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "desktop/lib.hpp"
#include "testing/clock.hpp"
#include "testing/fake_app.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_testing {

// The frame of every scenario: isolated git, VELMO_CONFIG_DIR naming `config`
// (not written here), and calls through the dispatcher.
class CallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    isolate_git();
    ::setenv("VELMO_CONFIG_DIR", config.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("VELMO_CONFIG_DIR"); }

  // Runs one call through the dispatcher and waits for its answer (task
  // commands answer from a worker). A name no route takes, or a call left
  // unanswered, fails the test.
  velmo_app_lib::bridge::Answer call(const std::string& name,
                                     velmo_app_lib::bridge::json args = velmo_app_lib::bridge::json::object()) {
    auto answered = std::make_shared<std::promise<velmo_app_lib::bridge::Answer>>();
    auto answer = answered->get_future();
    velmo_app_lib::bridge::Call c;
    c.name = name;
    c.args = std::move(args);
    c.app = &app;
    c.window = &app.main;
    c.states = &states;
    c.respond = [answered](velmo_app_lib::bridge::Answer a) { answered->set_value(std::move(a)); };
    if (!velmo_app_lib::lib::dispatch(std::move(c))) {
      ADD_FAILURE() << name << " is not routed";
      return velmo_app_lib::bridge::Answer::failure("not routed");
    }
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << name << " got no answer";
      return velmo_app_lib::bridge::Answer::failure("no answer");
    }
    return answer.get();
  }

  // The answer as one text: the result's JSON, or "error: {text}".
  std::string reply(const std::string& name,
                    velmo_app_lib::bridge::json args = velmo_app_lib::bridge::json::object()) {
    auto a = call(name, std::move(args));
    if (!a.ok) return "error: " + a.value.get<std::string>();
    return a.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }

  TempDir dir;
  std::filesystem::path repo = dir / "repo";
  std::filesystem::path config = dir / "config";
  // Kept past the test: a commit worker given this app is detached and may
  // still emit through it, and an expiry thread may still wait on the states.
  FakeApp& app = *new FakeApp();
  velmo_app_lib::bridge::States& states = *new velmo_app_lib::bridge::States();
};

// A hold clock moved by hand: expiry threads sleeping on it wake when it
// passes their deadline.
class ManualHoldClock final : public velmo_app_lib::commands::HoldClock {
 public:
  time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_until(time_point deadline) override {
    std::unique_lock lock(mutex_);
    moved_.wait(lock, [&] { return now_ >= deadline; });
  }
  void advance(std::chrono::milliseconds by) {
    {
      std::lock_guard lock(mutex_);
      now_ += by;
    }
    moved_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable moved_;
  time_point now_ = std::chrono::steady_clock::now();
};

// A call that must be refused with `refusal` before it touches anything.
struct Refused {
  std::string command;
  velmo_app_lib::bridge::json args;
  std::string refusal;
};

// A repository with one commit, and a config.toml that names it.
class CommandTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    init_repo(repo);
    commit_file(repo, "README.md", "tasks\n", "start");
    write(config / "config.toml", "repo = " + velmo_core::text::toml_string(repo.native()) + "\n");
  }

  // Whether any command has handed a commit message on (the first one starts
  // the commit worker).
  bool queued() {
    std::lock_guard lock(states.commits.mutex);
    return states.commits.worker.has_value();
  }

  // Ends the commit worker, which commits what it holds at once, and returns
  // the subject of the newest commit once it differs from `before` (or after
  // ten seconds).
  std::string committed(const std::string& before = "start") {
    {
      std::lock_guard lock(states.commits.mutex);
      states.commits.worker.reset();
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string subject;
    do {
      subject = head();
      if (subject != before) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return subject;
  }

  // Makes every call and checks its refusal, then that no file changed and no
  // commit message was queued.
  template <size_t N>
  void expect_refused(const Refused (&cases)[N]) {
    auto before = files();
    for (const auto& c : cases) {
      auto answer = call(c.command, c.args);
      EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
      EXPECT_EQ(answer.value, c.refusal) << c.command << " " << c.args;
    }
    EXPECT_EQ(files(), before);
    EXPECT_FALSE(queued());
  }

  std::string head() {
    std::string s = run_git(repo, {"log", "-1", "--format=%s"});
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  // Every file under the temporary directory except git's own, with its bytes:
  // to show that a refused call changed nothing.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(dir.path());
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      auto rel = std::filesystem::relative(it->path(), dir.path()).string();
      out[rel] = it->is_regular_file() ? read(it->path()) : std::string("<dir>");
    }
    return out;
  }
};

// A board folder "Work" of the repository (not created yet), with the core's
// clock pinned at 2024-05-01T07:30Z, 09:30 in Berlin, and the hold clock of
// deleted folders and pages moved by hand.
class TaskCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    states.last.clock = hold_clock;
  }

  // The entries of the repository's hold area, sorted.
  std::vector<std::filesystem::path> held() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(repo / ".git/velmo/deleted", ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The files of the user's Trash (under the private HOME of the tests).
  static std::filesystem::path trash() { return std::filesystem::path(g_get_user_data_dir()) / "Trash/files"; }

  std::filesystem::path work = repo / "Work";
  std::string w = work.native();
  PinnedClock clock{utc(2024, 5, 1, 7, 30)};
  std::shared_ptr<ManualHoldClock> hold_clock = std::make_shared<ManualHoldClock>();
};

}  // namespace velmo_testing
