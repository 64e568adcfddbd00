/*
 * These tests cover the helpers that run git against a remote and explain its failures.
 * rewrite_progress collapses carriage-return redraws, diagnosis picks the telling lines of a
 * failed run and caps their length, and means_denied, means_offline and means_unreachable sort
 * that text into kinds of failure. over_the_network runs a git command under a limit that, as the
 * tests show, is measured in time without output, not total time. In the NetworkTest fixture,
 * SetUp has clone one push a commit. Each test then points clone two's origin at a URL, often
 * through a fake ssh, and checks what over_the_network returns.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "core/git.hpp"
#include "testing/git_fixture.hpp"

namespace velmo_core::git {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmo_testing::commit_file;
using velmo_testing::fake_ssh;
using velmo_testing::run_git;
using velmo_testing::Ssh;
using velmo_testing::ssh_url;
using velmo_testing::use_ssh;

// The constant is copied into a std::string so it can be joined with "+" and compared with err and
// with diagnosis results.
const std::string kSentence(kRemoteStoppedAnswering);

TEST(RewriteProgress, KeepsTheLastStateOfRedrawnLines) {
  // Each line keeps the last non-empty text between its carriage returns: "a\rb\r" ends as "b"
  // because the empty text after the final "\r" does not wipe out "b", and "two\r\rthree\r\r\n"
  // leaves "three\n".
  const std::pair<std::string, std::string> cases[] = {
      {"Receiving objects:  50% (1/2)\rReceiving objects: 100% (2/2), done.\n",
       "Receiving objects: 100% (2/2), done.\n"},
      {"\r\r\r\n", "\n"},
      {"abc", "abc"},
      {"done\r\n", "done\n"},
      {"a\rb\r", "b"},
      {"one\n\ntwo\r\rthree\r\r\nfour", "one\n\nthree\nfour"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(rewrite_progress(in), want) << in;
}

// Builds a failed, unkilled run; note that err comes first here while Output stores out before
// err.
Output failed(std::string err, std::string out = "") {
  return Output{{128, 0}, std::move(out), std::move(err), false};
}

// Progress and hint lines are skipped, blank lines dropped and each line trimmed of spaces and
// "\r". Stdout follows stderr, and text with no telling line keeps its first eight lines. When
// nothing is left, a fixed message is returned.
TEST(Diagnosis, StartsAtTheFirstTellingLine) {
  struct Case {
    Output output;
    std::string want;
  };
  std::string nine;
  for (int i = 1; i <= 9; ++i) nine += "line " + std::to_string(i) + "\n";
  const Case cases[] = {
      {failed("From remote\n * branch main\nfatal: couldn't find remote ref nope\n"),
       "fatal: couldn't find remote ref nope"},
      {failed("", nine), "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8"},
      {failed("hint: Updates were rejected\n\n  ! [rejected] main -> main (fetch first)  \r\n"
              "hint: try pulling\nerror: failed to push some refs to 'x'\n\n",
              "out\n"),
       "! [rejected] main -> main (fetch first)\nerror: failed to push some refs to 'x'\nout"},
      {failed("Cloning\ngit@h: Permission denied (publickey).\nfatal: Could not read\n"),
       "git@h: Permission denied (publickey).\nfatal: Could not read"},
      {failed("Counting objects\n" + kSentence + "\n"), kSentence},
      {failed("", ""), "git failed without saying why"},
      {failed(" \n\t\nhint: nothing\n", "\r\n  \n"), "git failed without saying why"},
      {failed("progress\n", "fatal: from stdout\n"), "fatal: from stdout"},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnosis(c.output), c.want) << c.output.err;
}

TEST(Diagnosis, CutsLongMessagesAt500Characters) {
  // 7 characters of "fatal: " plus 693 x's makes 700; the result keeps 500 and appends "…".
  std::string long_ascii = "fatal: " + std::string(693, 'x');  // 700 characters
  EXPECT_EQ(diagnosis(failed(long_ascii)), long_ascii.substr(0, 500) + "…");
  // Counted in characters, not bytes.
  std::string accents;
  // Each "é" is two bytes in UTF-8, so 700 of them are 1400 bytes and the expected cut falls after
  // 1000 bytes.
  for (int i = 0; i < 700; ++i) accents += "é";
  std::string want;
  for (int i = 0; i < 500; ++i) want += "é";
  EXPECT_EQ(diagnosis(failed(accents)), want + "…");
  // Exactly 500 characters stay whole, with no "…".
  std::string exactly(500, 'y');
  EXPECT_EQ(diagnosis(failed(exactly)), exactly);
}

// Messages as git (and ssh and curl under it) print them.
TEST(Classifiers, ReadWhatGitPrints) {
  struct Case {
    std::string text;
    bool denied, offline, unreachable;
  };
  // The same words can mean different things depending on who prints them. An ssh "Connection
  // timed out" counts as offline only, while curl's counts as both offline and unreachable. A
  // refused connection is unreachable, HTTP 401 and 403 are denied, and 404 is unreachable.
  const Case cases[] = {
      {"fatal: '/srv/none.git' does not appear to be a git repository\n"
       "fatal: Could not read from remote repository.",
       false, false, true},
      {"git@fake-host: Permission denied (publickey).\nfatal: Could not read from remote repository.",
       true, false, false},
      {"remote: Permission denied\nremote: Repository not found.", true, false, false},
      {"fatal: unable to access 'https://h.example/r.git/': Could not resolve host: h.example",
       false, true, false},
      {"ssh: Could not resolve hostname h.example: Temporary failure in name resolution\n"
       "fatal: Could not read from remote repository.",
       false, true, false},
      {"ssh: connect to host h.example port 22: Network is unreachable", false, true, false},
      {"ssh: connect to host h.example port 22: No route to host", false, true, false},
      {"ssh: connect to host h.example port 22: Connection timed out", false, true, false},
      {"ssh: connect to host h.example port 22: Connection refused", false, false, true},
      {"fatal: unable to connect to 127.0.0.1:\n127.0.0.1[0: 127.0.0.1]: errno=Connection refused",
       false, false, true},
      {"fatal: unable to access 'https://h.example/r/': Failed to connect to h.example port 443 "
       "after 3 ms: Couldn't connect to server",
       false, false, true},
      {"fatal: unable to access 'https://h.example/r/': Failed to connect to h.example port 443 "
       "after 130000 ms: Connection timed out",
       false, true, true},
      {"remote: Repository not found.\nfatal: repository 'https://h.example/r.git/' not found",
       false, false, true},
      {"fatal: unable to access 'https://h.example/r/': The requested URL returned error: 404",
       false, false, true},
      {"fatal: unable to access 'https://h.example/r/': The requested URL returned error: 403",
       true, false, false},
      {"fatal: unable to access 'https://h.example/r/': The requested URL returned error: 401",
       true, false, false},
      {"fatal: could not read Username for 'https://h.example': No such device or address", true,
       false, false},
      {"fatal: could not read Password for 'https://u@h.example': No such device or address", true,
       false, false},
      {"fatal: Authentication failed for 'https://h.example/r.git/'", true, false, false},
      {"Host key verification failed.\nfatal: Could not read from remote repository.", true, false,
       false},
      {kSentence, false, false, true},
      {"! [rejected]        main -> main (fetch first)\nerror: failed to push some refs to 'x'",
       false, false, false},
  };
  // The three classifiers are checked independently, so one text may match several of them (the
  // curl timeout) or none of them (the rejected push).
  for (const auto& c : cases) {
    EXPECT_EQ(means_denied(c.text), c.denied) << c.text;
    EXPECT_EQ(means_offline(c.text), c.offline) << c.text;
    EXPECT_EQ(means_unreachable(c.text), c.unreachable) << c.text;
  }
}

class NetworkTest : public ::testing::Test {
 protected:
  // `one` pushes a new commit; `two` then fetches it through the URL under test.
  void SetUp() override { commit_file(r.one(), "A.md", "a\n"), run_git(r.one(), {"push", "-q"}); }
  // Only repoints clone two's origin; the fetch itself happens later through over_the_network.
  void fetch_from(const std::string& url) { run_git(r.two(), {"remote", "set-url", "origin", url}); }
  // The subject of the tip of origin/main in clone two, with git's trailing newline; it only moves
  // after a successful fetch.
  std::string fetched() { return run_git(r.two(), {"log", "-1", "--format=%s", "origin/main"}); }

  // The bare remote (r.remote()), its two clones (r.one(), r.two()) and the directory holding them
  // all (r.root()).
  velmo_testing::RemoteAndClones r;
};

TEST_F(NetworkTest, FetchesThroughSshWithProgressRedrawsReduced) {
  use_ssh(r.two(), fake_ssh(r.root(), Ssh::PassThrough));
  fetch_from(ssh_url(r.remote()));
  auto o = over_the_network(r.two(), {"fetch", "origin"}, 5s);
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_TRUE(o->status.success()) << o->err;
  EXPECT_FALSE(o->killed);
  // No "\r" survives in err, so the progress git printed was passed through the redraw reduction.
  EXPECT_EQ(o->err.find('\r'), std::string::npos);
  EXPECT_EQ(fetched(), "test commit\n");
}

TEST_F(NetworkTest, SilentRemoteIsKilledAtTheLimit) {
  use_ssh(r.two(), fake_ssh(r.root(), Ssh::Silent));
  fetch_from(ssh_url(r.remote()));
  auto start = Clock::now();
  // The fake ssh prints nothing, so the 400 ms limit should expire and the process be killed well
  // before the 5 s upper bound.
  auto o = over_the_network(r.two(), {"fetch", "origin"}, 400ms);
  auto took = Clock::now() - start;
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(o->killed);
  EXPECT_EQ(o->status.signal, SIGKILL);
  // After a kill, err holds only the stop sentence, which diagnosis returns as is. It classifies
  // as unreachable, not offline.
  EXPECT_EQ(o->err, kSentence + "\n");
  std::string d = diagnosis(*o);
  EXPECT_EQ(d, kSentence);
  EXPECT_TRUE(means_unreachable(d));
  EXPECT_FALSE(means_offline(d));
}

TEST_F(NetworkTest, RemoteThatKeepsTalkingIsNotKilled) {
  // Gaps of 300 ms under a limit of 1.5 s, which leaves the real fetch after the talk time to
  // finish on a busy machine; 2.4 s of talk in all.
  use_ssh(r.two(), fake_ssh(r.root(), Ssh::Slow, {.interval = 300ms, .lines = 8}));
  fetch_from(ssh_url(r.remote()));
  auto start = Clock::now();
  auto o = over_the_network(r.two(), {"fetch", "origin"}, 1500ms);
  ASSERT_TRUE(o) << o.error().text;
  // Eight lines at 300 ms take 2.4 s, longer than the 1.5 s limit. Finishing without a kill shows
  // the limit resets whenever output arrives.
  EXPECT_GE(Clock::now() - start, 2400ms);
  EXPECT_FALSE(o->killed);
  EXPECT_TRUE(o->status.success()) << o->err;
  EXPECT_NE(o->err.find("remote: still counting 7\n"), std::string::npos);
  EXPECT_EQ(fetched(), "test commit\n");
}

TEST_F(NetworkTest, ReturnsWhenAGrandchildHoldsThePipes) {
  // The grandchild keeps the pipes open for 10 s. A return in under 5 s shows over_the_network
  // stops waiting once git itself exits, rather than waiting for the pipes to close.
  use_ssh(r.two(), fake_ssh(r.root(), Ssh::Grandchild, {.grandchild_seconds = 10}));
  fetch_from(ssh_url(r.remote()));
  auto start = Clock::now();
  auto o = over_the_network(r.two(), {"fetch", "origin"}, 10s);
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(o->killed);
  EXPECT_TRUE(o->status.success()) << o->err;
  EXPECT_EQ(fetched(), "test commit\n");
}

TEST_F(NetworkTest, FailuresAreDiagnosedAndClassified) {
  struct Case {
    std::string name, url;
    // When set, clone two uses the fake ssh in Refuse mode with these options. The default options
    // give the publickey refusal of the first case.
    std::optional<velmo_testing::SshOptions> ssh;
    std::string starts;
    bool denied, offline, unreachable;
  };
  const Case cases[] = {
      {"ssh refuses", ssh_url(r.remote()), velmo_testing::SshOptions{},
       "git@fake-host: Permission denied (publickey).\nfatal: Could not read from remote repository.",
       true, false, false},
      {"host not resolved", ssh_url(r.remote()),
       velmo_testing::SshOptions{.message = "ssh: Could not resolve hostname fake-host: "
                                            "Temporary failure in name resolution"},
       "ssh: Could not resolve hostname fake-host", false, true, false},
      {"no repository there", (r.root() / "missing.git").string(), std::nullopt,
       "fatal: '" + (r.root() / "missing.git").string() + "' does not appear to be a git repository",
       false, false, true},
      {"nothing listening", fmt::format("git://127.0.0.1:{}/remote.git", velmo_testing::unused_port()),
       std::nullopt, "fatal: unable to connect to 127.0.0.1:", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ssh) use_ssh(r.two(), fake_ssh(r.root(), Ssh::Refuse, *c.ssh));
    fetch_from(c.url);
    auto o = over_the_network(r.two(), {"fetch", "origin"}, 10s);
    ASSERT_TRUE(o) << o.error().text;
    EXPECT_FALSE(o->status.success());
    std::string d = diagnosis(*o);
    EXPECT_TRUE(d.starts_with(c.starts)) << d;
    EXPECT_EQ(means_denied(d), c.denied) << d;
    EXPECT_EQ(means_offline(d), c.offline) << d;
    EXPECT_EQ(means_unreachable(d), c.unreachable) << d;
  }
}

TEST_F(NetworkTest, PushesToAGitDaemonWithProgress) {
  // git daemon refuses pushes unless receive-pack is enabled in the served repository.
  run_git(r.remote(), {"config", "daemon.receivepack", "true"});
  velmo_testing::GitDaemon daemon(r.root());
  fetch_from(daemon.url("remote.git"));
  // Brings clone two level with the commit pushed in SetUp, so its push is a fast-forward.
  run_git(r.two(), {"pull", "-q", "--ff-only"});
  commit_file(r.two(), "B.md", "b\n", "from two");
  auto o = over_the_network(r.two(), {"push", "origin", "main"}, 10s);
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_TRUE(o->status.success()) << o->err;
  // --progress right behind the command: git reports progress though no terminal is attached.
  EXPECT_NE(o->err.find("Writing objects: 100%"), std::string::npos) << o->err;
  EXPECT_EQ(run_git(r.remote(), {"log", "-1", "--format=%s", "main"}), "from two\n");
}

TEST(OverTheNetwork, NeedsACommand) {
  // With no git arguments there is no command to run, and over_the_network returns an error
  // instead of an Output.
  auto o = over_the_network(".", {}, 1s);
  ASSERT_FALSE(o);
}

}  // namespace
}  // namespace velmo_core::git
