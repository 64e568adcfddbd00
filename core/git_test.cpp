#include "core/git.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "core/folder.hpp"
#include "core/folders.hpp"
#include "core/inbox.hpp"
#include "testing/board.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::git {
namespace {

using namespace std::chrono_literals;
using velmo_testing::commit_file;
using velmo_testing::init_repo;
using velmo_testing::read;
using velmo_testing::run_git;
using velmo_testing::TempDir;
using velmo_testing::write;

class GitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velmo_testing::isolate_git();
    repo = init_repo(dir / "repo");
  }
  std::string log() { return run_git(repo, {"log", "--format=%s", "--name-status"}); }
  std::string porcelain() { return run_git(repo, {"status", "--porcelain=v1"}); }

  TempDir dir;
  fs::path repo;
};

TEST(ParseStatus, ReadsBranchLineAndEntries) {
  struct Case {
    std::string porcelain, remotes;
    Status want;
  };
  const Case cases[] = {
      {"## main...origin/main [ahead 3, behind 2]\n", "origin\n", {3, false, false, true}},
      {"## main...origin/main [behind 2]\n", "", {0, false, false, false}},
      {"## No commits yet on main\n", "\n", {0, false, false, false}},
      {"## main...origin/main [ahead 4294967296]\n", "", {0, false, false, false}},
      {"## main...origin/main [ahead 4294967295]\n", "", {4294967295u, false, false, false}},
      {"## main...origin/main [ahead ]\n", "", {0, false, false, false}},
      {"## main\n?? new.md\n", " \t\r\n", {0, true, false, false}},
      {"## main\r\nUU notes.md\r\n", "", {0, true, true, false}},
      {"D  notes.md\n", "", {0, true, false, false}},
      {"AA both.md\nDU gone.md\n", "", {0, true, true, false}},
      {"UD\n", "", {0, true, true, false}},
      {"M\n", "", {0, true, false, false}},
      {"", "a", {0, false, false, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_status(c.porcelain, c.remotes), c.want) << c.porcelain;
  }
}

TEST(Git, OutsideARepositoryStatusIsEmptyAndIsRepoFalse) {
  velmo_testing::isolate_git();
  TempDir dir;
  auto s = git::status(dir.path());
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(*s, Status{});
  EXPECT_FALSE(is_repo(dir.path()));
  EXPECT_FALSE(is_repo(dir / "missing"));
  auto missing = git(dir / "missing", {"status"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

TEST_F(GitTest, RunnerReturnsOutputWhateverTheExitStatus) {
  auto o = git(repo, {"rev-parse", "--verify", "no-such-ref"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->status.code, 128);
  EXPECT_NE(o->err.find("fatal:"), std::string::npos);
  EXPECT_TRUE(is_repo(repo));
}

TEST_F(GitTest, StatusSeesAheadDirtyConflictedAndRemote) {
  velmo_testing::RemoteAndClones r;
  commit_file(r.one(), "a.md", "a\n");
  commit_file(r.one(), "b.md", "b\n");
  auto s = git::status(r.one());
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (Status{2, false, false, true}));
  write(r.one() / "untracked.md", "u");
  EXPECT_EQ(*git::status(r.one()), (Status{2, true, false, true}));

  // A real merge conflict.
  commit_file(repo, "n.md", "base\n");
  run_git(repo, {"checkout", "-q", "-b", "other"});
  commit_file(repo, "n.md", "other\n");
  run_git(repo, {"checkout", "-q", "main"});
  commit_file(repo, "n.md", "main\n");
  EXPECT_FALSE(git(repo, {"merge", "other"})->status.success());
  EXPECT_EQ(*git::status(repo), (Status{0, true, true, false}));
}

// The polls' status is answered from the last run only while nothing it reads changed: each
// change below, made once the answer before it is kept, shows in the next answer.
TEST_F(GitTest, PolledStatusFollowsEveryChange) {
  velmo_testing::RemoteAndClones r;
  const fs::path one = r.one();
  commit_file(one, "Work/a.md", "a\n");
  run_git(one, {"push", "-q"});
  struct Step {
    const char* name;
    std::function<void()> change;
    Status want;
  };
  const Step steps[] = {
      {"unchanged", [] {}, {0, false, false, true}},
      {"a new file two levels down", [&] { write(one / "Work" / "deep" / "x.md", "x"); }, {0, true, false, true}},
      {"that file committed", [&] { run_git(one, {"add", "-A"}), run_git(one, {"commit", "-qm", "x"}); },
       {1, false, false, true}},
      {"pushed", [&] { run_git(one, {"push", "-q"}); }, {0, false, false, true}},
      {"a task edited in place, same size", [&] { write(one / "Work" / "a.md", "b\n"); }, {0, true, false, true}},
      {"the edit staged and committed", [&] { run_git(one, {"commit", "-qam", "b"}); }, {1, false, false, true}},
      {"the remote removed", [&] { run_git(one, {"remote", "remove", "origin"}); }, {0, false, false, false}},
      {"a file that git ignores", [&] {
         write(one / ".gitignore", "*.tmp\n");
         run_git(one, {"add", ".gitignore"}), run_git(one, {"commit", "-qm", "ignore"});
         write(one / "Work" / "scratch.tmp", "t");
       }, {0, false, false, false}},
      {"a file the ignore file of core.excludesFile takes", [&] {
         write(dir / "ignores", "*.log\n");
         run_git(one, {"config", "core.excludesFile", (dir / "ignores").string()});
         write(one / "Work" / "run.log", "l");
       }, {0, false, false, false}},
      {"that ignore file no longer takes it", [&] { write(dir / "ignores", "*.bak\n"); }, {0, true, false, false}},
      {"a settings file GIT_CONFIG_GLOBAL names takes it again", [&] {
         run_git(one, {"config", "--unset", "core.excludesFile"});
         write(dir / "global", fmt::format("[core]\n\texcludesFile = {}\n", (dir / "global-ignores").string()));
         write(dir / "global-ignores", "*.log\n");
         ::setenv("GIT_CONFIG_GLOBAL", (dir / "global").c_str(), 1);
       }, {0, false, false, false}},
      {"that settings file no longer does", [&] { write(dir / "global", "[core]\n\tautocrlf = false\n"); },
       {0, true, false, false}},
  };
  struct Unset {
    ~Unset() { ::unsetenv("GIT_CONFIG_GLOBAL"); }
  } unset;
  constexpr auto kSettle = 10ms;
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(polled_status(one, kSettle));
  for (const Step& step : steps) {
    step.change();
    std::this_thread::sleep_for(20ms);
    // Twice: the first may run git, the second is answered from what it kept.
    for (int i = 0; i < 2; ++i) {
      auto polled = polled_status(one, kSettle);
      ASSERT_TRUE(polled) << step.name;
      EXPECT_EQ(*polled, step.want) << step.name;
    }
  }
}

// A status poll runs beside commits: were it to refresh git's index, it would hold the index's
// lock, and a commit's `git add` that started then would fail and leave its changes uncommitted.
TEST_F(GitTest, StatusNeverWritesTheIndex) {
  commit_file(repo, "Work/a.md", "a\n");
  const fs::path index = repo / ".git" / "index";
  std::this_thread::sleep_for(20ms);
  // Same text, a newer time: the index's record of the file is out of date, which a plain
  // `git status` mends by writing the index.
  write(repo / "Work" / "a.md", "a\n");
  struct stat before {};
  ASSERT_EQ(::stat(index.c_str(), &before), 0);
  auto st = velmo_core::git::status(repo);
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_FALSE(st->dirty);
  struct stat after {};
  ASSERT_EQ(::stat(index.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// A kept answer stands for a repository only while its git files are there: one whose .git is
// taken away, like a plain directory, is no repository to the next poll.
TEST_F(GitTest, PolledStatusRefusesWhatIsNoLongerARepository) {
  commit_file(repo, "a.md", "a\n");
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(polled_status(repo, 10ms));
  ASSERT_TRUE(polled_status(repo, 10ms));
  fs::rename(repo / ".git", repo / "git-was-here");
  std::this_thread::sleep_for(20ms);
  for (int i = 0; i < 2; ++i) {
    auto polled = polled_status(repo, 10ms);
    ASSERT_FALSE(polled);
    EXPECT_EQ(polled.error().text, repo.string() + " is not a git repo");
  }
  fs::rename(repo / "git-was-here", repo / ".git");
  EXPECT_TRUE(polled_status(repo, 10ms));
}

TEST_F(GitTest, CommitAllCommitsEverythingIncludingUntracked) {
  commit_file(repo, "a.md", "a\n");
  write(repo / "a.md", "changed\n");
  write(repo / "Work" / "new.md", "new\n");
  auto r = commit_all(repo, "velmo: edit");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_EQ(porcelain(), "");
  EXPECT_EQ(run_git(repo, {"log", "-1", "--format=%B"}), "velmo: edit\n\n");
  // A clean tree: add and commit run all the same, and nothing is committed.
  auto again = commit_all(repo, "velmo: edit");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_FALSE(commit_refusal(repo));
}

// A rule over a folder's board files keeps new pages and a new Postponed list out of every
// commit, so that a clone lays the tasks out anew: the load says so, as it does for task files.
TEST_F(GitTest, BoardFilesAnIgnoreRuleCatchesAreAProblemOfTheLoad) {
  // Each case in a repository of its own holding Work (its first page and two tasks, committed).
  // The folder's second page and Postponed list come before the rule (and are committed) or after
  // it, as a new page and a postponement do.
  struct Case {
    std::string ignore_file, rule;
    bool board_first;
    std::string folder, caught;
  };
  const Case cases[] = {
      {"Work/.velmo/.gitignore", "*.toml", true, "Work", ".velmo/page-1.toml"},
      {".gitignore", "postponed.toml", true, "Work", ".velmo/postponed.toml"},
      {"Work/.gitignore", ".velmo/", true, "Work", ".velmo/page-1.toml"},
      {"Work/.velmo/.gitignore", "postponed.toml", false, "Work", ".velmo/postponed.toml"},
      {"Work/.velmo/.gitignore", "page-2.toml", false, "Work", ".velmo/page-2.toml"},
      {".git/info/exclude", "page-2.toml", false, "Work", ".velmo/page-2.toml"},
      {".gitignore", ".velmo/", false, "Home", ".velmo/page-1.toml"},  // a new folder, its .velmo ignored
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ignore_file + " " + c.rule + " " + c.folder);
    const fs::path top = init_repo(dir / fmt::format("board-{}", ++n));
    const fs::path folder = top / c.folder;
    auto make = [](const fs::path& f) {
      velmo_testing::make_folder(f);
      velmo_testing::write_page(f, 1, "A1:a");
      velmo_testing::write_task(f, "b");
      velmo_testing::write_task(f, "c");
    };
    auto board = [&] {
      if (!fs::exists(folder)) make(folder);
      velmo_testing::write_page(folder, 2, "A1:c");
      velmo_testing::write_waiting(folder, "b@2024-06-01T09:00");
    };
    make(top / "Work");
    if (c.board_first) board();
    ASSERT_EQ(commit_all(top, "velmo: start"), true);
    const std::string before = fs::exists(top / c.ignore_file) ? read(top / c.ignore_file) : "";
    write(top / c.ignore_file, before + c.rule + "\n");
    const std::string line = std::to_string(std::ranges::count(before, '\n') + 1);
    if (!c.board_first) board();
    ASSERT_TRUE(commit_all(top, "velmo: rule").has_value());
    auto problems = [&] {
      auto f = folder::Folder::load(folder);
      std::vector<std::string> messages;
      if (f) {
        for (const auto& p : f->problems) messages.push_back(p.message);
      }
      return messages;
    };
    EXPECT_EQ(problems(), std::vector<std::string>{fmt::format(
                              "git ignores board files here ({} by the rule {}:{}:{}), so new pages and a new "
                              "Postponed list are not committed",
                              c.caught, c.ignore_file, line, c.rule)});
    write(top / c.ignore_file, before);
    ASSERT_TRUE(commit_all(top, "velmo: no rule").has_value());
    EXPECT_EQ(problems(), std::vector<std::string>{});
    EXPECT_EQ(run_git(top, {"status", "--porcelain"}), "");
  }
}

// A task or capture an ignore rule catches, tracked or not, never travels: once a commit of the
// whole tree found it, its folder's load says so, and so does the Inbox for a capture.
TEST_F(GitTest, TasksAndCapturesAnIgnoreRuleCatchesAreSaid) {
  // Each case in a repository of its own holding Work (a task on its first page, committed) and,
  // for some, Home. `file` is written before the rule (and committed) or after it, as a new task
  // or capture is; the rule goes into the top `.gitignore`.
  struct Case {
    std::string name, rule;
    bool tracked;
    std::string file;
    std::vector<std::string> work_says, home_says, inbox_says;
  };
  const std::string capture = velmo_testing::tid("c1") + ".md";
  const std::string early = velmo_testing::tid("01m") + ".md";
  auto tasks = [](const std::string& name, const std::string& rule) {
    return fmt::format("git ignores task files here ({} by the rule .gitignore:1:{}), so new tasks are not committed",
                       name, rule);
  };
  const Case cases[] = {
      {"a capture at the top", "/*.md", false, capture, {}, {},
       {fmt::format("git ignores captures here ({} by the rule .gitignore:1:/*.md), so new captures are not committed",
                    capture)}},
      {"a new task by its name alone", "01M*", false, "Work/" + early, {tasks(early, "01M*")}, {}, {}},
      {"a tracked capture", "/*.md", true, capture, {}, {},
       {fmt::format("git ignores captures here ({} by the rule .gitignore:1:/*.md), so new captures are not committed",
                    capture)}},
      {"a new folder", "/Home/", false, "Home/" + early, {}, {
           "git ignores board files here (.velmo/page-1.toml by the rule .gitignore:1:/Home/), so new pages and a new "
           "Postponed list are not committed",
           tasks(early, "/Home/")}, {}},
      {"nothing ignored", "*.txt", false, capture, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path top = init_repo(dir / c.name);
    velmo_testing::make_folder(top / "Work");
    velmo_testing::write_page(top / "Work", 1, "A1:a");
    auto add_file = [&] {
      if (c.file.starts_with("Home/")) velmo_testing::write_page(top / "Home", 1, "");
      write(top / c.file, "# New\n");
    };
    if (c.tracked) add_file();
    ASSERT_EQ(commit_all(top, "velmo: start"), true);
    write(top / ".gitignore", c.rule + "\n");
    if (!c.tracked) add_file();
    ASSERT_TRUE(commit_all(top, "velmo: edit").has_value());
    auto says = [](const fs::path& folder) {
      std::vector<std::string> messages;
      auto f = folder::Folder::load(folder);
      EXPECT_TRUE(f) << f.error().text;
      if (f) {
        for (const auto& p : f->problems) messages.push_back(p.message);
      }
      return messages;
    };
    EXPECT_EQ(says(top / "Work"), c.work_says);
    if (fs::exists(top / "Home")) {
      EXPECT_EQ(says(top / "Home"), c.home_says);
    }
    std::vector<std::string> inbox_says;
    for (const auto& p : inbox::capture_problems(top)) inbox_says.push_back(p.message);
    EXPECT_EQ(inbox_says, c.inbox_says);
    // What is said is so: the file is in git exactly when nothing caught it before git tracked it.
    const bool caught = !c.work_says.empty() || !c.home_says.empty() || !c.inbox_says.empty();
    EXPECT_EQ(run_git(top, {"ls-files", "--", c.file}).empty(), caught && !c.tracked);
  }
}

TEST_F(GitTest, CommitAllRefusesAConflictedRepositoryWithoutStaging) {
  commit_file(repo, "n.md", "base\n");
  run_git(repo, {"checkout", "-q", "-b", "other"});
  commit_file(repo, "n.md", "other\n");
  run_git(repo, {"checkout", "-q", "main"});
  commit_file(repo, "n.md", "main\n");
  (void)git(repo, {"merge", "other"});
  write(repo / "extra.md", "x");
  auto r = commit_all(repo, "velmo: edit");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "the repo has unresolved conflicts; resolve them before Velmo commits again");
  EXPECT_NE(porcelain().find("?? extra.md"), std::string::npos);
}

TEST_F(GitTest, CommitPathsCommitsOnlyTheNamedPathsLiterally) {
  commit_file(repo, "gone.md", "g\n");
  commit_file(repo, "keep.md", "k\n");
  fs::remove(repo / "gone.md");
  write(repo / "*.md", "star\n");
  write(repo / "other.md", "not named\n");
  write(repo / "keep.md", "changed, not named\n");
  auto r = commit_paths(repo, "velmo: delete page 2 of Work", {"gone.md", "*.md"});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_EQ(run_git(repo, {"show", "--format=%s", "--name-status", "HEAD"}),
            "velmo: delete page 2 of Work\n\nA\t*.md\nD\tgone.md\n");
  EXPECT_EQ(porcelain(), " M keep.md\n?? other.md\n");
  // Nothing left to commit at those paths.
  EXPECT_FALSE(*commit_paths(repo, "velmo: again", {"gone.md", "*.md"}));
}

TEST_F(GitTest, CommitPathsNamesFilesWhoseNamesAreNotUtf8) {
  const std::string latin1 = "Caf\xE9";
  write(repo / latin1 / ".velmo" / "page-1.toml", "");
  auto r = commit_paths(repo, "velmo: create folder Caf\uFFFD", {latin1});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_EQ(run_git(repo, {"ls-files", "-z"}), latin1 + "/.velmo/page-1.toml" + std::string(1, '\0'));
}

TEST_F(GitTest, CommitPathsWithNoPathsCommitsNothing) {
  commit_file(repo, "a.md", "a\n");
  write(repo / "a.md", "staged\n");
  run_git(repo, {"add", "a.md"});
  write(repo / "b.md", "untracked\n");
  auto r = commit_paths(repo, "velmo: nothing", {});
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(porcelain(), "M  a.md\n?? b.md\n");
}

TEST_F(GitTest, CommitPathsTakesAbsolutePathsAndSubfolders) {
  write(repo / "Work" / ".velmo" / "page-1.toml", "");
  write(repo / "Work" / "A.md", "a");
  auto r = commit_paths(repo / "Work", "velmo: add page to Work", {repo / "Work"});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_EQ(porcelain(), "");
}

// A commit git refuses is false, as "nothing to commit" is, but its reason is kept.
TEST_F(GitTest, RefusedCommitsAreToldApartFromNothingToCommit) {
  struct Case {
    const char* name;
    std::function<void()> break_it, mend_it;
    std::string reason;
  };
  const fs::path hook = repo / ".git" / "hooks" / "pre-commit";
  const fs::path lock = repo / ".git" / "index.lock";
  const Case cases[] = {
      {"no identity", [&] { run_git(repo, {"config", "user.name", ""}); },
       [&] { run_git(repo, {"config", "--unset", "user.name"}); },
       "fatal: empty ident name (for <test@velmo.invalid>) not allowed"},
      {"refusing hook",
       [&] {
         write(hook, "#!/bin/sh\necho 'refusing: tests failed' >&2\nexit 1\n");
         fs::permissions(hook, fs::perms::owner_all);
       },
       [&] { fs::remove(hook); }, "refusing: tests failed"},
      {"held index lock", [&] { write(lock, ""); }, [&] { fs::remove(lock); },
       "fatal: Unable to create '" + lock.string() + "': File exists."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(repo / fmt::format("task{}.md", n), "text");
    write(repo / fmt::format("named{}.md", n), "text");
    c.break_it();
    auto all = commit_all(repo, "velmo: edit");
    ASSERT_TRUE(all) << all.error().text;
    EXPECT_FALSE(*all);
    ASSERT_TRUE(commit_refusal(repo));
    EXPECT_EQ(commit_refusal(repo)->substr(0, c.reason.size()), c.reason);
    auto named = commit_paths(repo, "velmo: edit", {fmt::format("named{}.md", n)});
    ASSERT_TRUE(named);
    EXPECT_FALSE(*named);
    ASSERT_TRUE(commit_refusal(repo));
    EXPECT_EQ(commit_refusal(repo)->substr(0, c.reason.size()), c.reason);
    c.mend_it();
    EXPECT_TRUE(*commit_all(repo, "velmo: edit"));
    EXPECT_FALSE(commit_refusal(repo));
    ++n;
  }
  // Named paths with nothing to commit are no refusal.
  EXPECT_FALSE(*commit_paths(repo, "velmo: edit", {"task0.md"}));
  EXPECT_FALSE(commit_refusal(repo));
}

TEST_F(GitTest, GitNeverActsOnAnEnclosingRepository) {
  // `repo` is the user's home, say, with its own repository; the task repository inside it
  // lost its .git.
  commit_file(repo, "dotfile", "x\n", "outer");
  const fs::path tasks = repo / "tasks";
  write(tasks / "Work" / ".velmo" / "page-1.toml", "");
  write(tasks / "Work" / "A.md", "a");
  std::string before = log();

  EXPECT_FALSE(is_repo(tasks));
  EXPECT_FALSE(is_repo(tasks / "Work"));
  EXPECT_EQ(*git::status(tasks), Status{});
  auto all = commit_all(tasks, "velmo: edit");
  ASSERT_TRUE(all);
  EXPECT_FALSE(*all);
  ASSERT_TRUE(commit_refusal(tasks));
  EXPECT_TRUE(commit_refusal(tasks)->starts_with("fatal: not a git repository"));
  EXPECT_FALSE(*commit_paths(tasks / "Work", "velmo: add page to Work", {".velmo/page-1.toml"}));
  // Reached through a link from outside, too.
  fs::create_directory_symlink(tasks, dir / "alias");
  EXPECT_FALSE(is_repo(dir / "alias"));
  EXPECT_FALSE(*commit_all(dir / "alias", "velmo: edit"));
  auto path = git_path(tasks, "velmo-syncing");
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().text.starts_with("git could not say where its velmo-syncing is: fatal: not a git repository"))
      << path.error().text;
  EXPECT_EQ(log(), before);
  EXPECT_EQ(porcelain(), "?? tasks/\n");

  // With its own .git back, the folder's directory reaches it.
  init_repo(tasks);
  EXPECT_TRUE(is_repo(tasks / "Work"));
  EXPECT_TRUE(*commit_paths(tasks / "Work", "velmo: add page to Work", {".velmo/page-1.toml", "A.md"}));
  EXPECT_EQ(run_git(tasks, {"ls-files"}), "Work/.velmo/page-1.toml\nWork/A.md\n");
}

TEST_F(GitTest, IgnoresGitDirFromTheEnvironment) {
  TempDir other;
  init_repo(other.path());
  ::setenv("GIT_DIR", (other / ".git").c_str(), 1);
  write(repo / "a.md", "a");
  auto r = commit_all(repo, "velmo: edit");
  ::unsetenv("GIT_DIR");
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(log(), "velmo: edit\n\nA\ta.md\n");
}

// Started from a git hook (a pre-receive hook's quarantine) or from a terminal inside another
// tool, Velmo inherits variables that send git's objects, refs or history to another repository,
// or change what a path given to git means. Our commits still land whole in our own repository,
// and the other one is left as it was.
TEST_F(GitTest, TheSessionsGitVariablesNeverReachOurRuns) {
  TempDir other_dir;
  const fs::path other = init_repo(other_dir / "other");
  commit_file(other, "shared.md", "shared text\n", "other");
  auto other_state = [&] {
    return run_git(other, {"for-each-ref"}) + run_git(other, {"count-objects", "-v"}) +
           run_git(other, {"status", "--porcelain"});
  };
  const std::string other_before = other_state();
  const std::string objects = (other / ".git" / "objects").string();
  const std::pair<const char*, std::string> cases[] = {
      {"GIT_COMMON_DIR", (other / ".git").string()},
      {"GIT_OBJECT_DIRECTORY", objects},
      // A blob the other repository already holds would not be written into ours.
      {"GIT_ALTERNATE_OBJECT_DIRECTORIES", objects},
      {"GIT_QUARANTINE_PATH", objects},
      {"GIT_GLOB_PATHSPECS", "1"},
      {"GIT_ICASE_PATHSPECS", "1"},
  };
  int n = 0;
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    write(repo / fmt::format("all{}.md", n), "shared text\n");
    ::setenv(name, value.c_str(), 1);
    auto all = commit_all(repo, "velmo: edit");
    write(repo / fmt::format("named{}.md", n), "shared text\n");
    auto named = commit_paths(repo, "velmo: edit", {fmt::format("named{}.md", n)});
    ::unsetenv(name);
    ASSERT_TRUE(all) << all.error().text;
    EXPECT_TRUE(*all) << commit_refusal(repo).value_or("");
    ASSERT_TRUE(named) << named.error().text;
    EXPECT_TRUE(*named) << commit_refusal(repo).value_or("");
    EXPECT_EQ(run_git(repo, {"ls-tree", "--name-only", "HEAD", "--", fmt::format("all{}.md", n),
                             fmt::format("named{}.md", n)}),
              fmt::format("all{0}.md\nnamed{0}.md\n", n));
    run_git(repo, {"fsck", "--no-dangling", "--no-progress"});  // every object is ours
    EXPECT_EQ(other_state(), other_before);
    ++n;
  }
}

TEST_F(GitTest, GitPathJoinsTheRepository) {
  auto p = git_path(repo, "velmo-syncing");
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(*p, repo / ".git/velmo-syncing");
  // A linked worktree keeps its files in the main repository's git directory: absolute.
  commit_file(repo, "a.md", "a");
  run_git(repo, {"worktree", "add", "-q", (dir / "wt").string()});
  auto w = git_path(dir / "wt", "rebase-merge");
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, repo / ".git/worktrees/wt/rebase-merge");
}

TEST_F(GitTest, GitStdoutPassesOptionsAndReportsFailures) {
  write(repo / "ä \"q\"\t.md", "x");
  write(repo / "[x].md", "x");
  run_git(repo, {"add", "-A"});
  auto names = folders::git_stdout(repo, {"ls-files", "--", "[x].md"});
  ASSERT_TRUE(names) << names.error().text;
  EXPECT_EQ(*names, "[x].md\n");
  auto z = folders::git_stdout(repo, {"ls-files", "-z"});
  ASSERT_TRUE(z);
  EXPECT_EQ(*z, std::string("[x].md\0ä \"q\"\t.md\0", 18));
  auto bad = folders::git_stdout(repo, {"rm", "-r", "-q", "--", "Work/.velmo"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text,
            "git rm -r -q -- Work/.velmo failed: fatal: pathspec 'Work/.velmo' did not match any files");
}

// A user's merge, cherry-pick, revert or rebase stopped on a conflict, resolved and staged: the
// commit worker must not commit into it. Our own sync's rebase, with its mark, may commit.
TEST_F(GitTest, CommitsWaitForSomeoneElsesOperationToFinish) {
  commit_file(repo, "a.md", "base\n", "base");
  run_git(repo, {"checkout", "-q", "-b", "side"});
  commit_file(repo, "a.md", "side\n", "side");
  run_git(repo, {"checkout", "-q", "main"});
  commit_file(repo, "a.md", "main\n", "main");
  auto stop = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "core.editor=true"});
    (void)git(repo, args);  // stops on the conflict: exits non-zero
  };
  struct Case {
    std::string what;
    std::function<void()> start;
    std::vector<std::string> abort;
  } cases[] = {
      {"merge", [&] { stop({"merge", "side"}); }, {"merge", "--abort"}},
      {"cherry-pick", [&] { stop({"cherry-pick", "side"}); }, {"cherry-pick", "--abort"}},
      {"revert", [&] { stop({"revert", "--no-edit", "HEAD~1"}); }, {"revert", "--abort"}},
      {"rebase", [&] { stop({"rebase", "side"}); }, {"rebase", "--abort"}},
      // HEAD is the commit under test: a commit made on it is left behind by `bisect reset`.
      {"bisect", [&] { run_git(repo, {"bisect", "start", "HEAD", "HEAD~1"}); }, {"bisect", "reset"}},
  };
  const std::string head = run_git(repo, {"rev-parse", "HEAD"});
  for (const auto& c : cases) {
    c.start();
    write(repo / "a.md", "resolved\n");
    run_git(repo, {"add", "a.md"});
    write(repo / "b.md", "a change of ours\n");
    auto all = commit_all(repo, "velmo: edit");
    ASSERT_TRUE(all) << c.what;
    EXPECT_FALSE(*all) << c.what;
    EXPECT_EQ(commit_refusal(repo), fmt::format("a {} is in progress; Velmo commits once it is finished", c.what));
    auto named = commit_paths(repo, "velmo: edit", {"b.md"});
    ASSERT_TRUE(named) << c.what;
    EXPECT_FALSE(*named) << c.what;
    EXPECT_NE(porcelain().find("?? b.md"), std::string::npos) << c.what;  // never staged, still waiting
    run_git(repo, c.abort);
    EXPECT_EQ(run_git(repo, {"rev-parse", "HEAD"}), head) << c.what;
    run_git(repo, {"reset", "-q", "--hard"});  // a reset bisect leaves the resolution staged
    fs::remove(repo / "b.md");
  }

  // Our own sync's rebase, cut short, is no place for a commit either: its recovery aborts it.
  stop({"rebase", "side"});
  write(repo / ".git" / std::string(kSyncMark), "");
  write(repo / "a.md", "resolved\n");
  EXPECT_FALSE(*commit_paths(repo, "velmo: edit", {"a.md"}));
  EXPECT_EQ(commit_refusal(repo), "a rebase is in progress; Velmo commits once it is finished");
}

// A path git records as a link to a file outside, where a regular file took its place (one we
// wrote over the link): both commits store it as the regular file it is, not its text as the
// link's target. A link that a checkout wrote as a plain file, unchanged since, stays a link.
TEST_F(GitTest, AFileWrittenOverALinkIsCommittedAsARegularFile) {
  write(dir / "outside.toml", "[cells]\n");
  struct Case {
    const char* name;
    bool link_committed;  // or only staged
    std::function<Result<bool>(const std::string&)> commit;
  };
  const Case cases[] = {
      {"commit_all", true, [&](const std::string&) { return commit_all(repo, "velmo: star"); }},
      {"commit_paths", true,
       [&](const std::string& path) { return commit_paths(repo / "Work", "velmo: star", {repo / path}); }},
      {"commit_all of a staged link", false, [&](const std::string&) { return commit_all(repo, "velmo: star"); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = fmt::format("Work/.velmo/page-{}.toml", ++n);
    fs::create_directories((repo / page).parent_path());
    fs::create_symlink(dir / "outside.toml", repo / page);
    run_git(repo, {"add", "-A"});
    if (c.link_committed) run_git(repo, {"commit", "-qm", "link"});
    fs::remove(repo / page);
    write(repo / page, "[cells]\nA1 = \"01HZY00000000000000000000A*\"\n");
    auto made = c.commit(page);
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_TRUE(*made);
    EXPECT_EQ(run_git(repo, {"ls-tree", "HEAD", "--", page}).substr(0, 12), "100644 blob ");
    EXPECT_EQ(run_git(repo, {"show", "HEAD:" + page}), read(repo / page));
    EXPECT_EQ(porcelain(), "");
  }
  EXPECT_EQ(read(dir / "outside.toml"), "[cells]\n");

  const std::string kept = "Work/kept.toml";
  fs::create_symlink(dir / "outside.toml", repo / kept);
  run_git(repo, {"add", "-A"});
  run_git(repo, {"commit", "-qm", "link"});
  fs::remove(repo / kept);
  run_git(repo, {"-c", "core.symlinks=false", "checkout", "--", kept});
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(repo / kept)));
  write(repo / "Work" / "other.md", "other\n");
  EXPECT_TRUE(*commit_all(repo, "velmo: edit"));
  EXPECT_EQ(run_git(repo, {"ls-tree", "HEAD", "--", kept}).substr(0, 12), "120000 blob ");
}

// A repository whose HEAD git cannot read is not a clean one.
TEST_F(GitTest, StatusOfABrokenRepositoryIsGitsFailure) {
  commit_file(repo, "a.md", "a\n");
  write(repo / ".git" / "HEAD", "garbage\n");
  auto s = git::status(repo);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text,
            "git status --porcelain=v1 --branch failed: fatal: not a git repository (or any of the parent "
            "directories): .git");
  EXPECT_FALSE(commit_all(repo, "velmo: edit"));
}

TEST(TreeLock, IsPerRepositoryAndReentrant) {
  velmo_testing::isolate_git();
  TempDir dir;
  write(dir / "repo" / "Work" / ".velmo" / "page-1.toml", "");
  fs::create_directories(dir / "other");
  auto held = lock_tree(dir / "repo");
  auto again = lock_tree(dir / "repo" / "Work");  // the same lock, taken again by this thread

  std::atomic<bool> other_done = false, same_done = false;
  std::thread other([&] {
    auto l = lock_tree(dir / "other");
    other_done = true;
  });
  std::thread same([&] {
    auto l = lock_tree(dir / "repo" / "Work");
    same_done = true;
  });
  other.join();
  EXPECT_TRUE(other_done);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(same_done);
  { TreeLock moved = std::move(again); }
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(same_done);
  { TreeLock last = std::move(held); }
  same.join();
  EXPECT_TRUE(same_done);
}

TEST_F(GitTest, CommitWaitsForTheTreeLock) {
  write(repo / "a.md", "a");
  std::atomic<bool> committed = false;
  std::thread worker;
  {
    auto held = lock_tree(repo);
    worker = std::thread([&] {
      (void)commit_all(repo, "velmo: edit");
      committed = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(committed);
    // The holder itself may commit.
    write(repo / "b.md", "b");
    EXPECT_TRUE(*commit_paths(repo, "velmo: b", {"b.md"}));
  }
  worker.join();
  EXPECT_TRUE(committed);
  EXPECT_EQ(porcelain(), "");
}

}  // namespace
}  // namespace velmo_core::git
