/*
 * Runs real programs, mostly sh -c scripts, through run and checks what comes back: both streams,
 * exit codes and signals, the OS error for a missing program or folder, the working directory, the
 * cleaned environment, the new session, the silence kill, and the return despite a grandchild
 * holding the pipes. alive reads /proc to tell whether a process still exists. end_runs is tested
 * in a separate death-test process, since after it no run may start.
 */
#include "core/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "testing/temp_dir.hpp"

namespace velmo_core::process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Command fields are program, args, dir, env and silence; only the script varies.
Command sh(std::string script) { return Command{"sh", {"-c", std::move(script)}, {}, {}, {}}; }

// A failed run is a test failure and yields an empty Output.
Output ok_run(const Command& c) {
  auto r = run(c);
  EXPECT_TRUE(r) << (r ? "" : r.error().text);
  return r ? *r : Output{};
}

// A process that is gone or a zombie no longer holds anything.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name in parentheses may itself hold a ')', so the last one is used; the state
  // letter sits two bytes after it.
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

TEST(Run, CapturesBothStreamsAndTheExitCode) {
  auto o = ok_run(sh("printf out; printf err >&2; exit 3"));
  EXPECT_EQ(o.out, "out");
  EXPECT_EQ(o.err, "err");
  EXPECT_EQ(o.status.code, 3);
  EXPECT_EQ(o.status.signal, 0);
  EXPECT_FALSE(o.status.success());
  EXPECT_FALSE(o.killed);
}

// 2000 lines of 71 bytes, 70 digits and a newline, make 142,000 bytes per stream, more than twice
// a default 64 KiB Linux pipe.
TEST(Run, ChattyChildOnBothStreamsDoesNotDeadlock) {
  // Far more than a pipe holds, alternating between the streams.
  auto o = ok_run(sh("i=0; while [ $i -lt 2000 ]; do "
                     "echo 0123456789012345678901234567890123456789012345678901234567890123456789; "
                     "echo 0123456789012345678901234567890123456789012345678901234567890123456789 >&2; "
                     "i=$((i+1)); done"));
  EXPECT_TRUE(o.status.success());
  EXPECT_EQ(o.out.size(), 2000u * 71);
  EXPECT_EQ(o.err.size(), 2000u * 71);
}

TEST(Run, StdinIsAtEndOfFile) {
  // With stdin at end of file cat exits at once; the 2 s silence limit would kill it if it waited
  // for input instead.
  auto o = ok_run(Command{"cat", {}, {}, {}, 2s});
  EXPECT_TRUE(o.status.success());
  EXPECT_FALSE(o.killed);
  EXPECT_EQ(o.out, "");
}

TEST(Run, MissingProgramOrDirectoryIsTheOsError) {
  auto r = run(Command{"velmo-no-such-program", {}, {}, {}, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
  auto d = run(Command{"true", {}, "/nonexistent/velmo", {}, {}});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text, "No such file or directory (os error 2)");
}

TEST(Run, RunsInTheGivenDirectoryWithoutAShell) {
  velmo_testing::TempDir dir;
  auto o = ok_run(Command{"pwd", {}, dir.path(), {}, {}});
  EXPECT_EQ(o.out, dir.path().string() + "\n");
  // Arguments reach the program as they are: nothing expands them.
  auto e = ok_run(Command{"printf", {"%s|", "$HOME", "*", "a b;c"}, {}, {}, {}});
  EXPECT_EQ(e.out, "$HOME|*|a b;c|");
}

// The variables are set in this process before the run; ${VAR-unset} prints unset only when the
// child lacks the variable, and the override replaces the parent's value.
TEST(Run, RemovesGitRedirectionsAndAppliesOverrides) {
  ::setenv("GIT_DIR", "/elsewhere/.git", 1);
  ::setenv("GIT_WORK_TREE", "/elsewhere", 1);
  ::setenv("GIT_INDEX_FILE", "/elsewhere/index", 1);
  ::setenv("VELMO_PROCESS_TEST", "parent", 1);
  Command c = sh("echo \"${GIT_DIR-unset} ${GIT_WORK_TREE-unset} ${GIT_INDEX_FILE-unset} $VELMO_PROCESS_TEST $EXTRA\"");
  c.env = {{"VELMO_PROCESS_TEST", "child"}, {"EXTRA", "x"}};
  auto o = ok_run(c);
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");
  ::unsetenv("GIT_INDEX_FILE");
  ::unsetenv("VELMO_PROCESS_TEST");
  EXPECT_EQ(o.out, "unset unset unset child x\n");
}

TEST(Run, ChildLeadsANewSession) {
  // Field 6 of /proc/PID/stat is the session id.
  auto o = ok_run(sh("read -r pid comm state ppid pgrp session rest < /proc/$$/stat; echo $$ $pgrp $session"));
  std::string pid = o.out.substr(0, o.out.find(' '));
  EXPECT_EQ(o.out, pid + " " + pid + " " + pid + "\n");
}

TEST(Run, SilentChildIsKilledWithItsWholeGroup) {
  auto start = Clock::now();
  // echo $! prints the sleep's id at once, then wait stays silent; after 300 ms the group kill
  // must reach the sleep too.
  Command c = sh("sleep 30 & echo $!; wait");
  c.silence = 300ms;
  auto o = ok_run(c);
  EXPECT_TRUE(o.killed);
  EXPECT_EQ(o.status.signal, SIGKILL);
  EXPECT_LT(Clock::now() - start, 5s);
  pid_t grandchild = std::stoi(o.out);
  for (int i = 0; i < 50 && alive(grandchild); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive(grandchild));
}

TEST(Run, ChildThatKeepsPrintingOutlivesTheSilenceLimit) {
  auto start = Clock::now();
  // Eight ticks 100 ms apart keep each gap under the 400 ms limit, while the run lasts at least
  // 800 ms.
  Command c = sh("for i in 1 2 3 4 5 6 7 8; do echo tick >&2; sleep 0.1; done; echo done");
  c.silence = 400ms;
  auto o = ok_run(c);
  EXPECT_FALSE(o.killed);
  EXPECT_TRUE(o.status.success());
  EXPECT_EQ(o.out, "done\n");
  EXPECT_GE(Clock::now() - start, 700ms);
}

TEST(Run, ReturnsWhenAGrandchildKeepsThePipesOpen) {
  using Limit = std::optional<std::chrono::milliseconds>;
  for (Limit silence : {Limit{}, Limit{20s}}) {
    auto start = Clock::now();
    // The backgrounded sleep inherits the pipes, so they never reach end of file; run must return
    // after the quiet spell, with and without a limit.
    Command c = sh("sleep 10 & echo started");
    c.silence = silence;
    auto o = ok_run(c);
    EXPECT_FALSE(o.killed);
    EXPECT_TRUE(o.status.success());
    EXPECT_EQ(o.out, "started\n");
    EXPECT_LT(Clock::now() - start, 5s);
  }
}

// A quitting process ends its runs: one that ends on its own in time is left to finish, one that
// outlives the deadline is asked to end, one that ignores that is killed, and nothing new starts.
// Returns the failures found, one a line; empty when all held.
std::string quit_with_runs_under_way() {
  std::string failures;
  // Failures are collected as text, written to stderr and turned into the exit code of the
  // death-test process.
  auto expect = [&](bool held, const char* what) {
    if (!held) failures += std::string(what) + "\n";
  };
  velmo_testing::TempDir dir;
  // Each child leaves a mark once it runs, so the quit starts with all three under way.
  auto marked = [&](const char* name, const char* rest) {
    return sh("touch '" + (dir / name).string() + "'; " + rest);
  };
  const Command commands[] = {
      marked("quick", "sleep 0.3; echo done"),
      marked("polite", "sleep 30"),
      marked("stubborn", "trap '' TERM; while :; do sleep 0.1; done"),
  };
  Output outputs[3];
  std::vector<std::thread> threads;
  // A run that fails gives a default Output, whose code of -1 fails the checks below.
  for (int i = 0; i < 3; ++i) threads.emplace_back([&, i] { outputs[i] = run(commands[i]).value_or(Output{}); });
  // Waits up to 500 × 20 ms = 10 s for all three marks.
  for (int i = 0; i < 500 && !(std::filesystem::exists(dir / "quick") && std::filesystem::exists(dir / "polite") &&
                               std::filesystem::exists(dir / "stubborn"));
       ++i)
    std::this_thread::sleep_for(20ms);

  auto start = Clock::now();
  // quick ends at about 0.3 s, before the 1 s deadline; polite is then sent SIGTERM; stubborn
  // ignores TERM and is killed a grace period later.
  end_runs(start + 1s);
  auto took = Clock::now() - start;
  for (auto& t : threads) t.join();
  expect(took < 10s, "end_runs waited for the children instead of ending them");
  expect(outputs[0].status.success() && outputs[0].out == "done\n", "the quick run did not finish on its own");
  expect(outputs[1].status.signal == SIGTERM, "the polite run was not ended by SIGTERM");
  expect(outputs[2].status.signal == SIGKILL, "the stubborn run was not killed");
  auto refused = run(sh("true"));
  expect(!refused && refused.error().text == "quitting", "a run started after the quit");
  return failures;
}

// The quit is for good, so it runs in a child of the test.
TEST(EndRunsDeathTest, EndsEveryRunWithinItsBoundAndStartsNoMore) {
  // The threadsafe style re-executes the test binary for the death test rather than forking this
  // process while it has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string failures = quit_with_runs_under_way();
        std::fputs(failures.c_str(), stderr);
        std::exit(failures.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmo_core::process
