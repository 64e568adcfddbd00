/*
 * Drives a real Debouncer against a temporary git repository that starts with one commit. Commits
 * are checked through git log and events through a FakeApp. Each test writes task files so that a
 * commit has something to take, sends messages, then waits with eventually for the "committed"
 * count or the log to settle. close_and_wait is used where the commit must be done before the
 * check.
 */
#include "desktop/sync.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"
#include "testing/fake_app.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace velmo_app_lib::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmo_testing::eventually;

class DebouncerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velmo_testing::isolate_git();
    velmo_testing::init_repo(repo);
    velmo_testing::commit_file(repo, "README.md", "start\n", "start");
  }

  // Counts the events, and fails the test if any of them is not "committed" with a null payload.
  size_t committed() {
    std::lock_guard lock(app.mutex);
    size_t n = 0;
    for (const auto& [event, payload] : app.events) {
      EXPECT_EQ(event, "committed");
      EXPECT_TRUE(payload.is_null());
      ++n;
    }
    return n;
  }
  // The commit subjects, newest first, from git log.
  std::vector<std::string> subjects() {
    auto log = velmo_testing::run_git(repo, {"log", "--format=%s"});
    std::vector<std::string> out;
    for (auto line : velmo_core::text::lines(log)) out.emplace_back(line);
    return out;
  }
  void change(int n) { velmo_testing::write(repo / fmt::format("task{}.md", n), fmt::format("# Task {}\n", n)); }

  velmo_testing::TempDir dir;
  fs::path repo = dir / "repo";
  // Workers are detached and may outlive the test: the app they report to never goes.
  velmo_testing::FakeApp& app = *new velmo_testing::FakeApp();
};

TEST_F(DebouncerTest, BurstMakesOneCommitUnderTheLastMessage) {
  Debouncer debouncer(repo, 600ms, &app);
  auto first = std::chrono::steady_clock::now();
  // Five messages 60 ms apart span about 240 ms, well inside the 600 ms window, so one commit
  // takes them all under the fifth message.
  for (int i = 1; i <= 5; ++i) {
    change(i);
    ASSERT_TRUE(debouncer.send(fmt::format("velmo: create {}", i)));
    std::this_thread::sleep_for(60ms);
  }
  ASSERT_TRUE(eventually([&] { return committed() == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - first, 600ms);
  EXPECT_EQ(subjects(), (std::vector<std::string>{"velmo: create 5", "start"}));
  EXPECT_TRUE(velmo_testing::run_git(repo, {"status", "--porcelain"}).empty());
  // Waits longer than a further window: with the queue empty, no second commit may come.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(committed(), 1u);
}

TEST_F(DebouncerTest, ARepairNamesABurstOnlyWhenNothingElseCameInIt) {
  const std::string repair(kRepairMessage);
  struct Case {
    std::vector<std::string> sent;
    std::string subject;
  };
  const Case cases[] = {
      {{"velmo: create 1", repair}, "velmo: create 1"},
      {{repair, "velmo: create 1"}, "velmo: create 1"},
      {{repair, repair}, repair},
  };
  int n = 0;
  // Each case gets a new Debouncer and new task files, since n keeps counting, and close_and_wait
  // commits at once instead of after 300 ms.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    Debouncer debouncer(repo, 300ms, nullptr);
    for (const auto& message : c.sent) {
      change(++n);
      ASSERT_TRUE(debouncer.send(message));
    }
    debouncer.close_and_wait();
    EXPECT_EQ(subjects().front(), c.subject);
  }
}

TEST_F(DebouncerTest, MessageAfterTheWindowOpensASecondCommit) {
  Debouncer debouncer(repo, 300ms, &app);
  change(1);
  debouncer.send("velmo: create A1");
  // Once the commit is announced the first window is over, so the next message opens a fresh
  // window and a second commit.
  ASSERT_TRUE(eventually([&] { return committed() == 1; }));
  change(2);
  debouncer.send("velmo: create A2");
  ASSERT_TRUE(eventually([&] { return committed() == 2; }));
  EXPECT_EQ(subjects(), (std::vector<std::string>{"velmo: create A2", "velmo: create A1", "start"}));
}

TEST_F(DebouncerTest, SteadyStreamIsCommittedEveryWindowNotPutOff) {
  Debouncer debouncer(repo, 300ms, &app);
  for (int i = 0; i < 20; ++i) {
    change(i);
    debouncer.send(fmt::format("velmo: edit {}", i));
    std::this_thread::sleep_for(100ms);
  }
  // Two seconds of changes 100 ms apart: a window every 300 ms plus the commit. A window put off
  // by each message would commit once, after the stream; a busy machine may only be slow.
  EXPECT_TRUE(eventually([&] { return committed() >= 3; }));
  EXPECT_TRUE(eventually([&] { return subjects().size() >= 4; }));
}

TEST_F(DebouncerTest, NothingToCommitStillSendsCommitted) {
  Debouncer debouncer(repo, 100ms, &app);
  // No file changed, so commit_all makes no commit, yet the event is still emitted.
  debouncer.send("velmo: create A1");
  ASSERT_TRUE(eventually([&] { return committed() == 1; }));
  EXPECT_EQ(subjects(), (std::vector<std::string>{"start"}));
}

TEST_F(DebouncerTest, ConflictedRepositoryIsNotCommittedButCommittedIsSent) {
  // Both branches change README.md, so the merge stops with a conflict; the commit is skipped and
  // HEAD keeps the "ours" commit.
  velmo_testing::run_git(repo, {"checkout", "-q", "-b", "other"});
  velmo_testing::commit_file(repo, "README.md", "theirs\n", "theirs");
  velmo_testing::run_git(repo, {"checkout", "-q", "main"});
  velmo_testing::commit_file(repo, "README.md", "ours\n", "ours");
  std::string merge = fmt::format("git -C '{}' merge -q other >/dev/null 2>&1", repo.native());
  ASSERT_NE(std::system(merge.c_str()), 0);
  change(1);
  Debouncer debouncer(repo, 100ms, &app);
  debouncer.send("velmo: create A1");
  ASSERT_TRUE(eventually([&] { return committed() == 1; }));
  EXPECT_EQ(subjects().front(), "ours");
}

TEST_F(DebouncerTest, DroppingTheSenderCommitsThePendingMessageAtOnce) {
  auto start = std::chrono::steady_clock::now();
  {
    // Leaving the block destroys the sender inside a 30 s window, and the commit arrives long
    // before that window would end.
    Debouncer debouncer(repo, 30s, &app);
    change(1);
    debouncer.send("velmo: create A1");
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(eventually([&] { return committed() == 1; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(subjects().front(), "velmo: create A1");
}

TEST_F(DebouncerTest, FinishingCommitsWhatIsQueuedBeforeItReturns) {
  Debouncer debouncer(repo, 30s, &app);
  change(1);
  debouncer.send("velmo: create A1");
  change(2);
  debouncer.send("velmo: create A2");
  debouncer.close_and_wait();
  // Nothing to wait for: quitting right after it loses nothing.
  EXPECT_EQ(subjects(), (std::vector<std::string>{"velmo: create A2", "start"}));
  // The worker has ended, so send refuses.
  EXPECT_FALSE(debouncer.send("velmo: create A3"));
  debouncer.close_and_wait();  // a second time, or on an idle worker, returns at once
  // A worker that never got a message ends as soon as the channel closes, and it commits nothing.
  Debouncer idle(repo, 30s, &app);
  idle.close_and_wait();
  EXPECT_EQ(subjects().size(), 2u);
}

TEST_F(DebouncerTest, WithoutAnAppItCommitsAndAnnouncesNothing) {
  {
    Debouncer debouncer(repo, 30s, nullptr);
    change(1);
    debouncer.send("velmo: create A1");
  }
  // The commit shows only in the log, since a null app gets no event.
  ASSERT_TRUE(eventually([&] { return subjects().size() == 2; }));
  EXPECT_EQ(committed(), 0u);
}

TEST_F(DebouncerTest, MovedFromSenderRefuses) {
  Debouncer debouncer(repo, 100ms, &app);
  Debouncer moved = std::move(debouncer);
  // The moved-from sender holds no channel.
  EXPECT_FALSE(debouncer.send("lost"));  // NOLINT(bugprone-use-after-move): what is tested
  EXPECT_TRUE(moved.send("velmo: create A1"));
}

}  // namespace
}  // namespace velmo_app_lib::sync
