// The whole sync against real remotes on this machine: bare repositories on disk, git daemon on
// 127.0.0.1 and a fake ssh.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <random>

#include "core/board_merge.hpp"
#include "core/delete.hpp"
#include "core/folder.hpp"
#include "core/git.hpp"
#include "core/layout.hpp"
#include "core/page.hpp"
#include "core/pages.hpp"
#include "core/postponed.hpp"
#include "core/process.hpp"
#include "testing/board_check.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::git {
namespace {

using namespace std::chrono_literals;
using velmo_testing::commit_file;
using velmo_testing::read;
using velmo_testing::run_git;
using velmo_testing::write;

const std::string kTask = "01HZY00000000000000000000A";
const std::string kOther = "01HZY00000000000000000000B";

// The outcome of a sync that rescued no folder.
SyncOutcome outcome(bool pulled, bool pushed, std::optional<std::string> failure = std::nullopt,
                    bool recovered = false, bool rebasing = false) {
  SyncOutcome o;
  o.pulled = pulled;
  o.pushed = pushed;
  o.failure = std::move(failure);
  o.recovered = recovered;
  o.rebasing = rebasing;
  return o;
}

// A shell script at `path`, executable.
void script(const fs::path& path, std::string_view body) {
  write(path, "#!/bin/sh\n" + std::string(body));
  fs::permissions(path, fs::perms::owner_all);
}

class SyncTest : public ::testing::Test {
 public:
  const fs::path& one() { return remote.one(); }
  const fs::path& two() { return remote.two(); }
  std::string head(const fs::path& repo, const std::string& rev = "HEAD") {
    return run_git(repo, {"rev-parse", rev});
  }
  std::string subjects(const fs::path& repo, const std::string& rev = "HEAD") {
    return run_git(repo, {"log", "--format=%s", rev});
  }
  std::string porcelain(const fs::path& repo) { return run_git(repo, {"status", "--porcelain"}); }
  // Machine one commits `name` and pushes.
  void upstream_commit(const std::string& name, std::string_view text) {
    commit_file(one(), name, text, "velmo: " + name);
    run_git(one(), {"push", "-q"});
  }
  // Machine two starts a rebase of its own that stops on a conflict in `clash.md`.
  void stopped_rebase_in_two() {
    upstream_commit("clash.md", "one\n");
    commit_file(two(), "clash.md", "two\n", "velmo: clash");
    run_git(two(), {"fetch", "-q"});
    auto o = process::run({"git", {"rebase", "@{u}"}, two(), {}, {}});
    ASSERT_TRUE(o && !o->status.success());
    ASSERT_TRUE(fs::is_directory(two() / ".git/rebase-merge"));
  }

  velmo_testing::RemoteAndClones remote;
};

TEST_F(SyncTest, EditsOnBothSidesMerge) {
  upstream_commit("a.md", "from one\n");
  commit_file(two(), "b.md", "from two\n", "velmo: b");
  auto out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, outcome(true, true));
  EXPECT_EQ(subjects(remote.remote(), "main"), "velmo: b\nvelmo: a.md\nfirst\n");
  EXPECT_EQ(read(two() / "a.md"), "from one\n");
  EXPECT_FALSE(fs::exists(two() / ".git/velmo-syncing"));
}

TEST_F(SyncTest, NothingToSyncWithoutARemoteOrWithADirtyTree) {
  fs::path alone = velmo_testing::init_repo(remote.root() / "alone");
  commit_file(alone, "a.md", "a\n");
  auto out = sync(alone);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, SyncOutcome{});

  upstream_commit("a.md", "from one\n");
  write(two() / "new.md", "# New\n");
  std::string before = head(two(), "origin/main");
  out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, SyncOutcome{});
  EXPECT_EQ(head(two(), "origin/main"), before);  // no fetch

  // Committing first, then syncing.
  out = commit_and_sync(two(), "velmo: changes made outside Velmo");
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, outcome(true, true));
  EXPECT_EQ(subjects(remote.remote(), "main"),
            "velmo: changes made outside Velmo\nvelmo: a.md\nfirst\n");
}

// `pulled` and `pushed` say whether commits came and went: a clone level with its remote syncs
// with both false, so the user hears there was nothing to sync.
TEST_F(SyncTest, PulledAndPushedOnlyWhenCommitsCameOrWent) {
  struct Step {
    const char* what;
    std::function<void()> before;
    SyncOutcome want;
  } steps[] = {
      {"level", [] {}, outcome(false, false)},
      {"the other machine pushed", [&] { upstream_commit("a.md", "from one\n"); }, outcome(true, false)},
      {"level again", [] {}, outcome(false, false)},
      {"a commit here", [&] { commit_file(two(), "b.md", "from two\n", "velmo: b"); }, outcome(false, true)},
      {"commits on both sides",
       [&] {
         run_git(one(), {"pull", "-q"});
         upstream_commit("c.md", "from one\n");
         commit_file(two(), "d.md", "from two\n", "velmo: d");
       },
       outcome(true, true)},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    auto out = sync(two());
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(*out, step.want);
    EXPECT_EQ(head(two()), head(remote.remote(), "main"));
  }
  EXPECT_EQ(subjects(two()), "velmo: d\nvelmo: c.md\nvelmo: b\nvelmo: a.md\nfirst\n");
}

TEST_F(SyncTest, ABranchWithoutUpstreamIsPushedAndTracked) {
  run_git(two(), {"checkout", "-q", "-b", "topic"});
  commit_file(two(), "t.md", "t\n", "velmo: t");
  auto out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, outcome(false, true));
  EXPECT_EQ(run_git(two(), {"rev-parse", "--abbrev-ref", "@{u}"}), "origin/topic\n");
  EXPECT_EQ(head(remote.remote(), "topic"), head(two()));
}

// A remote added by hand leaves the branch without an upstream. Where the remote already has the
// branch, the sync takes it as the upstream and pulls before it pushes.
TEST_F(SyncTest, ARemoteAddedByHandIsPulledBeforeThePush) {
  upstream_commit("a.md", "from one\n");
  // A repository of its own, its history unrelated to the remote's.
  fs::path alone = velmo_testing::init_repo(remote.root() / "alone");
  commit_file(alone, "b.md", "alone\n", "velmo: b");
  run_git(alone, {"remote", "add", "origin", remote.remote().native()});
  // A clone whose branch lost its upstream (pushed once without -u), behind the remote.
  run_git(two(), {"branch", "--unset-upstream"});
  commit_file(two(), "c.md", "two\n", "velmo: c");
  for (const fs::path& repo : {alone, two()}) {
    SCOPED_TRACE(repo.native());
    auto out = sync(repo);
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(*out, outcome(true, true));
    EXPECT_EQ(run_git(repo, {"rev-parse", "--abbrev-ref", "@{u}"}), "origin/main\n");
    EXPECT_EQ(head(remote.remote(), "main"), head(repo));
    EXPECT_EQ(read(repo / "a.md"), "from one\n");
  }
  EXPECT_EQ(subjects(remote.remote(), "main"), "velmo: c\nvelmo: b\nvelmo: a.md\nfirst\n");
}

// Both machines hold the folders Work (with the task kTask) and Home.
void share_folders(SyncTest& t) {
  write(t.one() / "Work/.velmo/page-1.toml", "[cells]\n");
  write(t.one() / ("Work/" + kTask + ".md"), "# Call Ann\n");
  write(t.one() / "Home/.velmo/page-1.toml", "[cells]\n");
  write(t.one() / ("Home/" + kOther + ".md"), "# Shop\n");
  run_git(t.one(), {"add", "-A"});
  run_git(t.one(), {"commit", "-q", "-m", "folders"});
  run_git(t.one(), {"push", "-q"});
  run_git(t.two(), {"pull", "-q"});
}

TEST_F(SyncTest, ATaskEditedInAFolderRenamedUpstreamFollowsTheRename) {
  share_folders(*this);
  run_git(one(), {"mv", "Work", "Office"});
  run_git(one(), {"commit", "-q", "-m", "velmo: rename folder Work to Office"});
  run_git(one(), {"push", "-q"});
  commit_file(two(), "Work/" + kTask + ".md", "# Call Ann today\n", "velmo: edit");
  auto out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, outcome(true, true));
  EXPECT_FALSE(fs::exists(two() / "Work"));
  EXPECT_EQ(read(two() / ("Office/" + kTask + ".md")), "# Call Ann today\n");
  EXPECT_EQ(run_git(remote.remote(), {"ls-tree", "-r", "--name-only", "main", "--", "Office"}),
            "Office/.velmo/page-1.toml\nOffice/" + kTask + ".md\n");
}

// Two machines each put a new task into A1 of page 1 and change the same Postponed list while
// apart. The files only Velmo writes are settled by themselves: the cell both changed as
// upstream has it, the list with the entries of both sides (upstream's where both changed an
// id's). The local task that lost its cell takes the page's next free cell, with its star; every
// task ends on the grid or waiting exactly once, and later syncs go on.
TEST_F(SyncTest, ConflictsInBoardFilesAreSettledAndEveryTaskKeepsOnePlace) {
  const std::string ours = "01HZY00000000000000000000C", theirs = "01HZY00000000000000000000D";
  const std::string shared = "01HZY00000000000000000000E";
  const std::string waits_one = "01HZY00000000000000000000F", waits_two = "01HZY00000000000000000000G";
  auto board = [](const fs::path& repo, const std::string& in_a1, bool star,
                  std::vector<std::pair<std::string, std::string>> waiting) {
    page::Page p;
    if (!in_a1.empty()) p.set(cell::Cell{0, 0}, page::Slot{in_a1, star});
    write(repo / "Work/.velmo/page-1.toml", p.to_toml());
    postponed::Postponed list;
    for (const auto& [id, date] : waiting) list.set(id, postponed::Wait{date, false, false, true});
    write(repo / "Work/.velmo/postponed.toml", list.to_toml());
    for (const auto& [id, date] : waiting) write(repo / ("Work/" + id + ".md"), "# Waiting\n");
    if (!in_a1.empty()) write(repo / ("Work/" + in_a1 + ".md"), "# New\n");
    run_git(repo, {"add", "-A"});
    run_git(repo, {"commit", "-q", "-m", "velmo: board"});
  };
  board(one(), "", false, {{shared, "2025-01-01"}});
  run_git(one(), {"push", "-q"});
  run_git(two(), {"pull", "-q"});
  board(one(), theirs, false, {{shared, "2025-02-01"}, {waits_one, "2025-02-02"}});
  run_git(one(), {"push", "-q"});
  board(two(), ours, true, {{shared, "2025-03-01"}, {waits_two, "2025-03-02"}});

  for (int round = 0; round < 2; ++round) {
    auto out = sync(two());
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(*out, round == 0 ? outcome(true, true) : outcome(false, false)) << (out->failure ? *out->failure : "");
    EXPECT_EQ(porcelain(two()), "");
    EXPECT_FALSE(fs::exists(two() / ".git/rebase-merge"));
  }
  auto f = folder::Folder::load(two() / "Work");
  ASSERT_TRUE(f) << f.error().text;
  page::Page want;
  want.set(cell::Cell{0, 0}, page::Slot{theirs, false});
  want.set(cell::Cell{0, 1}, page::Slot{ours, true});
  EXPECT_EQ(f->page(paths::PageId(1)), want);
  std::string waiting;
  for (const auto& [id, wait] : f->postponed.entries) waiting += id.substr(24) + "@" + wait.date + " ";
  EXPECT_EQ(waiting, "0E@2025-02-01 0F@2025-02-02 0G@2025-03-02 ");
  EXPECT_EQ(f->titles.size(), 5u);

  // The placement travelled with the sync.
  run_git(one(), {"pull", "-q"});
  EXPECT_EQ(read(one() / "Work/.velmo/page-1.toml"), want.to_toml());
}

// `add -A` and a commit, when the working tree has anything to commit.
void commit_changes(const fs::path& repo) {
  if (run_git(repo, {"status", "--porcelain"}).empty()) return;
  run_git(repo, {"add", "-A"});
  run_git(repo, {"commit", "-q", "-m", "velmo: edit"});
}

// The page holding `slots` (cell, task id, star), named `name`.
page::Page page_of(std::vector<std::tuple<cell::Cell, std::string, bool>> slots,
                   std::optional<std::string> name = std::nullopt) {
  page::Page p;
  p.name = std::move(name);
  for (auto& [at, id, star] : slots) p.set(at, page::Slot{std::move(id), star});
  return p;
}

using Change = std::function<void(const fs::path& repo)>;

// Machine one commits what it holds and pushes; machine two pulls it.
void share(velmo_testing::RemoteAndClones& r) {
  commit_changes(r.one());
  run_git(r.one(), {"push", "-q"});
  run_git(r.two(), {"pull", "-q"});
  // Else both machines adding a page in one second would make the very same commit.
  run_git(r.two(), {"config", "user.name", "Two"});
}

// Shares what machine one holds; then `upstream` changes machine one, which pushes, and `local`
// machine two, each committed. Machine two's sync pulls, pushes and leaves nothing uncommitted.
void sync_changes_made_apart(velmo_testing::RemoteAndClones& r, const Change& upstream, const Change& local) {
  share(r);
  upstream(r.one());
  commit_changes(r.one());
  run_git(r.one(), {"push", "-q"});
  local(r.two());
  commit_changes(r.two());
  auto out = sync(r.two());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, outcome(true, true)) << out->failure.value_or("");
  EXPECT_EQ(run_git(r.two(), {"status", "--porcelain"}), "");
}

// Task files that a sync leaves in a directory without `.velmo` go to the Inbox with their
// images, and the outcome names the directory, whatever took the `.velmo` away: another machine
// deleting the folder, or taking back the commit that made it after this machine had pulled it.
TEST_F(SyncTest, TasksASyncLeavesWhereAFolderWasGoToTheInbox) {
  const std::string task = kTask + ".md", other = kOther + ".md";
  const std::string edited = "# Call Ann today\n\n![](assets/photo.png)\n";
  const std::string created = "# Plan\n\n![](assets/shot.png)\n";
  const Change rewind = [](const fs::path& one) {
    run_git(one, {"reset", "-q", "--hard", "HEAD~1"});
    run_git(one, {"push", "-q", "--force"});
  };
  const Change edit = [&](const fs::path& two) { write(two / "proj" / task, edited); };
  struct Case {
    const char* name;
    Change upstream, local;
    std::optional<folders::Cause> cause;
    std::map<std::string, std::string> inbox;  // what the root holds besides README.md: path -> text
  };
  const Case cases[] = {
      {"a task edited after the remote was rewound", rewind, edit, std::nullopt,
       {{task, edited}, {"assets/photo.png", "photo"}}},
      {"a task created with an image after the remote was rewound", rewind,
       [&](const fs::path& two) {
         write(two / "proj/.velmo/page-1.toml",
               page_of({{cell::Cell{0, 0}, kTask, false}, {cell::Cell{0, 1}, kOther, false}}).to_toml());
         write(two / "proj" / other, created);
         write(two / "proj/assets/shot.png", "shot");
       },
       std::nullopt, {{other, created}, {"assets/shot.png", "shot"}}},
      {"a task edited in a folder deleted upstream",
       [](const fs::path& one) {
         run_git(one, {"rm", "-r", "-q", "proj"});
         run_git(one, {"commit", "-q", "-m", "velmo: delete folder proj"});
         run_git(one, {"push", "-q"});
       },
       edit, folders::Cause{folders::Cause::Deleted{}}, {{task, edited}, {"assets/photo.png", "photo"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmo_testing::RemoteAndClones r;
    write(r.one() / "proj/.velmo/page-1.toml", page_of({{cell::Cell{0, 0}, kTask, false}}).to_toml());
    write(r.one() / "proj" / task, "# Call Ann\n\n![](assets/photo.png)\n");
    write(r.one() / "proj/assets/photo.png", "photo");
    commit_changes(r.one());
    run_git(r.one(), {"push", "-q"});
    auto out = sync(r.two());
    ASSERT_TRUE(out) << out.error().text;
    ASSERT_EQ(*out, outcome(true, false));
    c.upstream(r.one());
    c.local(r.two());
    commit_changes(r.two());

    out = sync(r.two());
    ASSERT_TRUE(out) << out.error().text;
    SyncOutcome want = outcome(true, true);
    want.rescued = {{"proj", 1, c.cause}};
    EXPECT_EQ(*out, want) << out->failure.value_or("");
    EXPECT_FALSE(fs::exists(r.two() / "proj"));
    EXPECT_EQ(folders::velmo_folders(r.two()).value_or(std::vector<std::string>{"error"}), std::vector<std::string>{});
    std::map<std::string, std::string> files = c.inbox;
    files.emplace("README.md", read(r.two() / "README.md"));
    std::string tree;
    for (const auto& [path, text] : files) {
      EXPECT_EQ(read(r.two() / path), text);
      tree += path + "\n";
    }
    EXPECT_EQ(run_git(r.remote(), {"ls-tree", "-r", "--name-only", "main"}),
              run_git(r.two(), {"ls-tree", "-r", "--name-only", "HEAD"}));
    EXPECT_EQ(run_git(r.two(), {"ls-files"}), tree);
    EXPECT_EQ(run_git(r.two(), {"status", "--porcelain"}), "");
    out = sync(r.two());
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(*out, outcome(false, false));
  }
}

// The remote replaced by another history holding the folder Home, while this machine starred a
// task in Work. A history that shares no commit with ours stops the sync before the rebase,
// changing nothing here or there, at every sync. A history rewritten from an older shared commit
// is pulled like any other, and what it dropped is dropped here too: Work, which only the dropped
// commit held, with the star on its board; nothing goes back to the remote.
TEST_F(SyncTest, ARemoteWhoseHistoryWasReplacedNeverTakesTheFoldersApart) {
  struct Case {
    const char* name;
    bool grows_from_first;  // the new history starts at the first shared commit
    SyncOutcome want;
    std::string remote_tree;
  };
  const std::string home = "Home/.velmo/page-1.toml\nHome/" + kOther + ".md\n";
  const Case cases[] = {
      {"no shared commit", false, outcome(false, false, std::string(kReplacedHistory)), home},
      {"rewritten from the first commit", true, outcome(true, false), home + "README.md\n"},
  };
  const std::string starred = page_of({{cell::Cell{0, 0}, kTask, true}}).to_toml();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmo_testing::RemoteAndClones r;
    write(r.one() / "Work/.velmo/page-1.toml", page_of({{cell::Cell{0, 0}, kTask, false}}).to_toml());
    write(r.one() / ("Work/" + kTask + ".md"), "# Call Ann\n");
    commit_changes(r.one());
    run_git(r.one(), {"push", "-q"});
    run_git(r.two(), {"pull", "-q"});

    const fs::path elsewhere = r.root() / "elsewhere";
    if (c.grows_from_first) {
      run_git(r.root(), {"clone", "-q", r.remote().string(), elsewhere.string()});
      run_git(elsewhere, {"reset", "-q", "--hard", "HEAD~1"});
    } else {
      velmo_testing::init_repo(elsewhere);
    }
    write(elsewhere / "Home/.velmo/page-1.toml", "[cells]\n");
    write(elsewhere / ("Home/" + kOther + ".md"), "# Shop\n");
    commit_changes(elsewhere);
    run_git(elsewhere, {"push", "-q", "--force", r.remote().string(), "HEAD:main"});
    const std::string forced = run_git(r.remote(), {"rev-parse", "main"});

    write(r.two() / "Work/.velmo/page-1.toml", starred);
    commit_changes(r.two());
    const std::string before = run_git(r.two(), {"rev-parse", "HEAD"});
    for (int round = 0; round < (c.want.pulled ? 1 : 2); ++round) {
      auto out = sync(r.two());
      ASSERT_TRUE(out) << out.error().text;
      EXPECT_EQ(*out, c.want) << out->failure.value_or("");
    }
    EXPECT_EQ(run_git(r.remote(), {"ls-tree", "-r", "--name-only", "main"}), c.remote_tree);
    // Pushed, or nothing moved on either side.
    const std::string now = run_git(r.two(), {"rev-parse", "HEAD"});
    EXPECT_EQ(run_git(r.remote(), {"rev-parse", "main"}), c.want.pulled ? now : forced);
    EXPECT_EQ(now == before, !c.want.pulled);
    if (c.want.pulled) {
      EXPECT_FALSE(fs::exists(r.two() / "Work"));
    } else {
      EXPECT_EQ(read(r.two() / "Work/.velmo/page-1.toml"), starred);
    }
    EXPECT_EQ(run_git(r.two(), {"status", "--porcelain"}), "");
    EXPECT_FALSE(fs::exists(r.two() / ".git/rebase-merge"));
    EXPECT_FALSE(fs::exists(r.two() / ".git/velmo-syncing"));
  }
}

// A sync that commits never answers that it did nothing while commits wait on either side: the
// tree it checks before the rebase is read as the commit reads it, so a repository without a
// commit that the commit leaves out holds nothing back, and a change made while it fetched is
// committed, pulled and pushed with the rest.
TEST_F(SyncTest, ASyncThatCommitsPullsAndPushesWhateverTheTreeHeldMeanwhile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& repo)> arrange;
    std::string written;  // a file the sync commits; none when empty
  };
  const Case cases[] = {
      {"a repository without a commit deeper in a new directory",
       [](const fs::path& repo) { velmo_testing::init_repo(repo / "scratch/sub"); }, ""},
      {"a repository without a commit that is the new directory",
       [](const fs::path& repo) { velmo_testing::init_repo(repo / "scratch"); }, ""},
      {"a task written while the sync fetched",
       [](const fs::path& repo) {
         script(repo / ".git/hooks/reference-transaction",
                "[ -e .git/edited ] || { printf '# Written\\n' > " + kOther + ".md; : > .git/edited; }\n");
       },
       kOther + ".md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmo_testing::RemoteAndClones r;
    commit_file(r.one(), "a.md", "from one\n", "velmo: a");
    run_git(r.one(), {"push", "-q"});
    commit_file(r.two(), kTask + ".md", "# From two\n", "velmo: create A1");
    c.arrange(r.two());
    for (const SyncOutcome& want : {outcome(true, true), outcome(false, false)}) {
      auto out = commit_and_sync(r.two(), "velmo: changes made outside Velmo");
      ASSERT_TRUE(out) << out.error().text;
      EXPECT_EQ(*out, want) << out->failure.value_or("");
    }
    EXPECT_EQ(run_git(r.remote(), {"rev-parse", "main"}), run_git(r.two(), {"rev-parse", "HEAD"}));
    EXPECT_EQ(read(r.two() / "a.md"), "from one\n");
    std::string tree = "README.md\na.md\n";
    for (const std::string& name : {c.written, kTask + ".md"}) {
      if (!name.empty()) tree = name + "\n" + tree;
    }
    EXPECT_EQ(run_git(r.remote(), {"ls-tree", "--name-only", "main"}), tree);
  }
}

// What the upstream was when this clone last shared it decides what the sync replays: only our own
// commits, never the upstream's commits that another machine rewrote or took back. Until a first
// pull of an upstream taken on by hand has completed, every sync is that first pull.
TEST_F(SyncTest, OnlyOurOwnCommitsAreReplayedOntoTheUpstream) {
  struct Case {
    const char* name;
    // Makes the repository that syncs (a clone of the remote, or a repository of its own) with its
    // first syncs, and the other machine's change to the remote.
    std::function<fs::path(const velmo_testing::RemoteAndClones& r)> arrange;
    std::string remote_log, task;  // after the last sync: the remote's subjects, the task's text
  };
  const std::string task = "Work/" + kTask + ".md";
  // The outcome of a sync that must succeed.
  auto synced = [](const fs::path& repo) { return sync(repo).value_or(outcome(false, false, "error")); };
  // Machine one pushes the task and two pulls it.
  auto shared_task = [=](const velmo_testing::RemoteAndClones& r) {
    commit_file(r.one(), task, "# Call Ann\n", "velmo: create A1");
    run_git(r.one(), {"push", "-q"});
    EXPECT_EQ(synced(r.two()), outcome(true, false));
  };
  // A repository of its own holding the task (and a README.md when asked) with the remote added by
  // hand; the remote has a README.md of its own.
  auto own_repository = [=](const velmo_testing::RemoteAndClones& r, bool readme) {
    const fs::path alone = velmo_testing::init_repo(r.root() / "alone");
    if (readme) write(alone / "README.md", "# Mine\n");
    write(alone / task, "# Call Ann\n");
    commit_changes(alone);
    run_git(alone, {"remote", "add", "origin", r.remote().native()});
    return alone;
  };
  const Case cases[] = {
      {"a pushed commit amended and pushed again",
       [=](const velmo_testing::RemoteAndClones& r) {
         shared_task(r);
         commit_file(r.two(), "Work/" + kOther + ".md", "# Plan\n", "velmo: create A2");
         write(r.one() / task, "# Call Ann at noon\n");
         run_git(r.one(), {"commit", "-q", "-a", "--amend", "--no-edit"});
         run_git(r.one(), {"push", "-q", "--force"});
         return r.two();
       },
       "velmo: create A2\nvelmo: create A1\nfirst\n", "# Call Ann at noon\n"},
      {"the last pushed commit taken back",
       [=](const velmo_testing::RemoteAndClones& r) {
         shared_task(r);
         commit_file(r.one(), task, "# Call Ann, password hunter2\n", "velmo: edit");
         run_git(r.one(), {"push", "-q"});
         EXPECT_EQ(synced(r.two()), outcome(true, false));
         commit_file(r.two(), "b.md", "b\n", "velmo: b");
         run_git(r.one(), {"reset", "-q", "--hard", "HEAD~1"});
         run_git(r.one(), {"push", "-q", "--force"});
         return r.two();
       },
       "velmo: b\nvelmo: create A1\nfirst\n", "# Call Ann\n"},
      {"a first pull stopped on both READMEs, settled by hand",
       [=](const velmo_testing::RemoteAndClones& r) {
         const fs::path alone = own_repository(r, true);
         auto failure = synced(alone).failure.value_or("");
         EXPECT_TRUE(failure.starts_with("CONFLICT (add/add): Merge conflict in README.md")) << failure;
         run_git(alone, {"rm", "-q", "README.md"});
         run_git(alone, {"commit", "-q", "--amend", "--no-edit"});
         return alone;
       },
       "velmo: edit\nfirst\n", "# Call Ann\n"},
      {"a first sync during whose fetch a task was written",
       [=](const velmo_testing::RemoteAndClones& r) {
         const fs::path alone = own_repository(r, false);
         script(alone / ".git/hooks/reference-transaction",
                "[ -e .git/edited ] || { printf '# Written\\n' > " + kOther + ".md; : > .git/edited; }\n");
         EXPECT_EQ(synced(alone), SyncOutcome{});  // the rebase waits for the next sync
         commit_changes(alone);
         return alone;
       },
       "velmo: edit\nvelmo: edit\nfirst\n", "# Call Ann\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmo_testing::RemoteAndClones r;
    const fs::path local = c.arrange(r);
    auto out = sync(local);
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(*out, outcome(true, true)) << out->failure.value_or("");
    EXPECT_EQ(run_git(r.remote(), {"rev-parse", "main"}), run_git(local, {"rev-parse", "HEAD"}));
    EXPECT_EQ(run_git(r.remote(), {"log", "--format=%s", "main"}), c.remote_log);
    EXPECT_EQ(read(local / task), c.task);
    EXPECT_EQ(run_git(local, {"status", "--porcelain"}), "");
    out = sync(local);
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(*out, outcome(false, false)) << out->failure.value_or("");
  }
}

// Another machine's push between our fetch and our push: git refuses ours, and the sync fetches,
// rebases and pushes again, a few times before it says so.
TEST_F(SyncTest, APushOvertakenByAnotherMachinesIsTriedAgain) {
  struct Case {
    int races;  // pushes of the other machine, each right after one of our fetches
    SyncOutcome want;
  };
  const Case cases[] = {{1, outcome(true, true)}, {2, outcome(true, true)}, {3, outcome(true, false)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.races);
    velmo_testing::RemoteAndClones r;
    commit_file(r.one(), "a.md", "a\n", "velmo: a");
    run_git(r.one(), {"push", "-q"});
    commit_file(r.two(), "b.md", "b\n", "velmo: b");
    const fs::path count = r.root() / "races";
    script(r.two() / ".git/hooks/reference-transaction",
           fmt::format("[ \"$1\" = committed ] && grep -q ' refs/remotes/origin/main$' || exit 0\n"
                       "n=$(cat {0} 2>/dev/null || echo 0)\n[ \"$n\" -lt {1} ] || exit 0\necho $((n + 1)) > {0}\n"
                       "unset GIT_DIR GIT_INDEX_FILE GIT_WORK_TREE GIT_PREFIX\ncd {2} && echo $n > race-$n.md && "
                       "git add -A && git commit -q -m \"velmo: race $n\" && git push -q\n",
                       count.string(), c.races, r.one().string()));
    auto out = sync(r.two());
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(read(count), fmt::format("{}\n", c.races));
    if (c.want.pushed) {
      EXPECT_EQ(*out, c.want) << out->failure.value_or("");
      EXPECT_EQ(run_git(r.remote(), {"rev-parse", "main"}), run_git(r.two(), {"rev-parse", "HEAD"}));
    } else {
      EXPECT_TRUE(out->pulled);
      EXPECT_FALSE(out->pushed);
      ASSERT_TRUE(out->failure);
      EXPECT_TRUE(out->failure->starts_with("! [rejected]")) << *out->failure;
      EXPECT_NE(out->failure->find("main -> main (fetch first)"), std::string::npos) << *out->failure;
    }
    EXPECT_EQ(run_git(r.remote(), {"log", "--format=%s", "-1", "main~" + std::to_string(c.want.pushed)}),
              fmt::format("velmo: race {}\n", c.races - 1));
  }
}

// A page file both machines changed while apart is merged cell by cell against their common
// base: no star, name or placement is lost where they changed different cells, and a star set on
// one side follows its task where the other side moved it.
TEST_F(SyncTest, APageChangedOnBothMachinesKeepsTheChangesOfEach) {
  const Change star_task = [](const fs::path& repo) { ASSERT_TRUE(layout::toggle_star(repo / "Work", kTask)); };
  const Change move_task_home = [](const fs::path& repo) {
    ASSERT_TRUE(layout::move_to_folder(repo, "Work", "Home", kTask));
  };
  const page::Page work_without_task = page_of({{cell::Cell{0, 1}, kOther, false}});
  const page::Page home_with_starred_task = page_of({{cell::Cell{0, 0}, kTask, true}});
  struct Case {
    const char* name;
    Change upstream, local;
    std::vector<std::pair<std::string, page::Page>> want;
  };
  const Case cases[] = {
      {"stars in neighbouring cells", star_task,
       [](const fs::path& repo) { ASSERT_TRUE(layout::toggle_star(repo / "Work", kOther)); },
       {{"Work/.velmo/page-1.toml", page_of({{cell::Cell{0, 0}, kTask, true}, {cell::Cell{0, 1}, kOther, true}})}}},
      // The page goes; the task put on it comes back as a stray, with its star.
      {"a page deleted on one side, filled and starred on the other",
       [](const fs::path& repo) { ASSERT_TRUE(pages::delete_page(repo / "Work", 2)); },
       [](const fs::path& repo) {
         ASSERT_TRUE(layout::move_to_page(repo / "Work", kOther, paths::PageId(2)));
         ASSERT_TRUE(layout::toggle_star(repo / "Work", kOther));
       },
       {{"Work/.velmo/page-1.toml",
         page_of({{cell::Cell{0, 0}, kTask, false}, {cell::Cell{0, 1}, kOther, true}})}}},
      {"a page added on both sides, named on one",
       [](const fs::path& repo) { ASSERT_TRUE(pages::add_page(repo / "Work")); },
       // Added and named in one commit, as a restored page is committed.
       [](const fs::path& repo) { write(repo / "Work/.velmo/page-3.toml", page_of({}, "Later").to_toml()); },
       {{"Work/.velmo/page-3.toml", page::Page::empty()}, {"Work/.velmo/page-4.toml", page_of({}, "Later")}}},
      {"a task moved to another folder on one side, starred on the other", move_task_home, star_task,
       {{"Work/.velmo/page-1.toml", work_without_task}, {"Home/.velmo/page-1.toml", home_with_starred_task}}},
      {"a task starred on one side, moved to another folder on the other", star_task, move_task_home,
       {{"Work/.velmo/page-1.toml", work_without_task}, {"Home/.velmo/page-1.toml", home_with_starred_task}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmo_testing::RemoteAndClones r;
    write(r.one() / "Work/.velmo/page-1.toml",
          page_of({{cell::Cell{0, 0}, kTask, false}, {cell::Cell{0, 1}, kOther, false}}).to_toml());
    write(r.one() / "Work/.velmo/page-2.toml", page::Page::empty().to_toml());
    write(r.one() / ("Work/" + kTask + ".md"), "# Call Ann\n");
    write(r.one() / ("Work/" + kOther + ".md"), "# Plan\n");
    write(r.one() / "Home/.velmo/page-1.toml", page::Page::empty().to_toml());
    for (const char* name : {"Work", "Home"}) ASSERT_TRUE(folder::Folder::load(r.one() / name));
    sync_changes_made_apart(r, c.upstream, c.local);
    for (const auto& [path, want] : c.want) {
      SCOPED_TRACE(path);
      EXPECT_EQ(run_git(r.remote(), {"show", "main:" + path}), want.to_toml());
    }
  }
}

// Machine `repo` adds a page to Work and names it, then puts `tasks` on it (id and star), each
// in a commit of its own, as Velmo commits them.
void add_named_page(const fs::path& repo, const std::string& name, std::vector<std::pair<std::string, bool>> tasks) {
  const fs::path work = repo / "Work";
  auto at = pages::add_page(work);
  ASSERT_TRUE(at) << at.error().text;
  ASSERT_TRUE(pages::rename_page(work, *at, name));
  for (const auto& [id, star] : tasks) {
    write(work / (id + ".md"), "# " + id + "\n");
    ASSERT_TRUE(folder::Folder::load(work));
    ASSERT_TRUE(layout::move_to_page(work, id, paths::PageId(*at)));
    if (star) {
      ASSERT_TRUE(layout::toggle_star(work, id));
    }
    commit_changes(repo);
  }
}

// A page both machines added while apart stays twice: the other machine's under its number, ours
// after the last page, each with its own name, cells and stars.
TEST_F(SyncTest, APageAddedOnBothMachinesStaysTwice) {
  const std::string s = "01HZY0000000000000000000S1", e = "01HZY0000000000000000000E1",
                    f = "01HZY0000000000000000000F1";
  struct Case {
    const char* name;
    Change upstream, local;
    std::vector<std::pair<int, page::Page>> want;  // the pages of Work, by number
  };
  const Case cases[] = {
      {"named on each side, a task on each, ours starred",
       [&](const fs::path& repo) { add_named_page(repo, "Someday", {{s, false}}); },
       [&](const fs::path& repo) { add_named_page(repo, "Errands", {{e, true}}); },
       {{2, page::Page::empty()},
        {3, page_of({{cell::Cell{0, 0}, s, false}}, "Someday")},
        {4, page_of({{cell::Cell{0, 0}, e, true}}, "Errands")}}},
      {"ours changed again where git replays it onto theirs without a stop",
       [&](const fs::path& repo) { add_named_page(repo, "Someday", {{s, false}}); },
       [&](const fs::path& repo) {
         add_named_page(repo, "Errands", {{e, false}});
         // A task put in D4 by hand: its line is far from every line the other page changed.
         write(repo / ("Work/" + f + ".md"), "# Far\n");
         auto p = page::Page::parse(read(repo / "Work/.velmo/page-3.toml"));
         ASSERT_TRUE(p);
         p->set(cell::Cell{3, 3}, page::Slot{f, false});
         write(repo / "Work/.velmo/page-3.toml", p->to_toml());
         commit_changes(repo);
       },
       {{3, page_of({{cell::Cell{0, 0}, s, false}}, "Someday")},
        {4, page_of({{cell::Cell{0, 0}, e, false}, {cell::Cell{3, 3}, f, false}}, "Errands")}}},
      {"two pages on each side",
       [&](const fs::path& repo) {
         add_named_page(repo, "Someday", {{s, false}});
         add_named_page(repo, "Trips", {});
       },
       [&](const fs::path& repo) {
         add_named_page(repo, "Errands", {{e, false}});
         add_named_page(repo, "Calls", {});
       },
       {{3, page_of({{cell::Cell{0, 0}, s, false}}, "Someday")},
        {4, page_of({}, "Trips")},
        {5, page_of({{cell::Cell{0, 0}, e, false}}, "Errands")},
        {6, page_of({}, "Calls")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmo_testing::RemoteAndClones r;
    write(r.one() / "Work/.velmo/page-1.toml", page_of({{cell::Cell{0, 0}, kTask, false}}).to_toml());
    write(r.one() / "Work/.velmo/page-2.toml", page::Page::empty().to_toml());
    write(r.one() / ("Work/" + kTask + ".md"), "# Call Ann\n");
    sync_changes_made_apart(r, c.upstream, c.local);
    std::string files;
    for (int n = 1; n <= c.want.back().first; ++n) files += fmt::format("Work/.velmo/page-{}.toml\n", n);
    EXPECT_EQ(run_git(r.remote(), {"ls-tree", "--name-only", "main", "Work/.velmo/"}), files);
    for (const auto& [n, want] : c.want) {
      SCOPED_TRACE(n);
      EXPECT_EQ(run_git(r.remote(), {"show", fmt::format("main:Work/.velmo/page-{}.toml", n)}), want.to_toml());
    }
    // Nothing left for a load to mend: every task stands once, where the pages put it.
    auto loaded = folder::Folder::load(r.two() / "Work");
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_TRUE(loaded->problems.empty());
    EXPECT_FALSE(loaded->changed);
  }
}

// A task that loses its cell in the merge of a page both machines changed keeps its star in the
// place the load gives it: a free cell of that page or another, else the Postponed list.
TEST_F(SyncTest, ATaskThatLostItsCellInTheMergeKeepsItsStar) {
  const std::string x = "01HZY0000000000000000000X1", y = "01HZY0000000000000000000Y1";
  const cell::Cell a1{0, 0}, a2{0, 1}, c1{2, 0};
  // Machine `repo` makes task `id`, which the load puts in the first free cell.
  auto create = [](const fs::path& repo, const std::string& id) {
    write(repo / ("Work/" + id + ".md"), "# " + id + "\n");
    ASSERT_TRUE(folder::Folder::load(repo / "Work"));
  };
  const Change x_and_starred_y = [&](const fs::path& repo) {
    write(repo / "Work/.velmo/page-1.toml", page_of({{a1, x, false}, {a2, y, true}}).to_toml());
    for (const auto& id : {x, y}) write(repo / ("Work/" + id + ".md"), "# " + id + "\n");
  };
  const Change all_but_c1 = [&](const fs::path& repo) {
    page::Page first;
    for (cell::Cell at : cell::kScanOrder) {
      if (at == c1) continue;
      const std::string id = fmt::format("01HZY000000000000000000F{:02}", at.index());
      first.set(at, page::Slot{id, false});
      write(repo / ("Work/" + id + ".md"), "# Filler\n");
    }
    write(repo / "Work/.velmo/page-1.toml", first.to_toml());
  };
  const Change make_x = [&](const fs::path& repo) { create(repo, x); };
  const Change make_y_starred = [&](const fs::path& repo) {
    create(repo, y);
    ASSERT_TRUE(layout::toggle_star(repo / "Work", y));
  };
  struct Case {
    const char* name;
    Change page_1;
    bool page_2;
    Change upstream, local;
    std::optional<std::pair<int, cell::Cell>> want;  // none: in the Postponed list
  };
  const Case cases[] = {
      {"swaps made apart", x_and_starred_y, false,
       [&](const fs::path& repo) { ASSERT_TRUE(layout::swap_cells(repo / "Work", paths::PageId(1), a1, c1)); },
       [&](const fs::path& repo) { ASSERT_TRUE(layout::swap_cells(repo / "Work", paths::PageId(1), a2, c1)); },
       std::pair{1, a1}},
      {"made and starred here in the cell the other machine filled, room on page 2", all_but_c1, true, make_x,
       make_y_starred, std::pair{2, a1}},
      {"the same on a full board", all_but_c1, false, make_x, make_y_starred, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmo_testing::RemoteAndClones r;
    c.page_1(r.one());
    if (c.page_2) write(r.one() / "Work/.velmo/page-2.toml", page::Page::empty().to_toml());
    sync_changes_made_apart(r, c.upstream, c.local);
    run_git(r.one(), {"pull", "-q"});
    for (const fs::path& repo : {r.one(), r.two()}) {
      SCOPED_TRACE(repo.string());
      auto f = folder::Folder::load(repo / "Work");
      ASSERT_TRUE(f) << f.error().text;
      auto place = layout::locate(*f, y);
      if (c.want) {
        ASSERT_EQ(place, (folder::Place{paths::PageId(c.want->first), c.want->second}));
        EXPECT_TRUE(f->page(place->first).cells[place->second.index()].star);
      } else {
        EXPECT_FALSE(place);
        ASSERT_TRUE(f->postponed.get(y));
        EXPECT_TRUE(f->postponed.get(y)->star);
      }
      EXPECT_TRUE(layout::locate(*f, x));
    }
  }
}

// A folder moved outside Velmo to a name the user's own ignore file catches: its tasks' removal
// is never committed, so no sync takes them from the other machine.
TEST_F(SyncTest, ATaskMovedWhereGitIgnoresItStaysInGit) {
  share_folders(*this);
  const std::string gone = "01HZY00000000000000000000Z";
  commit_file(two(), "Work/" + gone + ".md", "# Plan\n", "velmo: plan");
  velmo_testing::TempDir home;
  write(home / "ignore", "Archive/\n");
  run_git(two(), {"config", "core.excludesFile", (home / "ignore").string()});
  fs::remove(two() / ("Work/" + gone + ".md"));  // deleted for good: that removal is committed
  fs::rename(two() / "Work", two() / "Archive");

  auto out = commit_and_sync(two(), "velmo: changes made outside Velmo");
  ASSERT_TRUE(out) << out.error().text;
  const std::string why = "Git ignores Archive/" + kTask + ".md (rule " + (home / "ignore").string() +
                          ":1:Archive/), so Velmo keeps the task in git as Work/" + kTask + ".md.";
  EXPECT_EQ(*out, outcome(false, false, why));
  EXPECT_EQ(run_git(two(), {"ls-tree", "-r", "--name-only", "HEAD", "--", "Work"}), "Work/" + kTask + ".md\n");
  run_git(two(), {"push", "-q"});  // even pushed by hand, the task stays
  run_git(one(), {"pull", "-q"});
  EXPECT_EQ(read(one() / ("Work/" + kTask + ".md")), "# Call Ann\n");
  EXPECT_FALSE(fs::exists(one() / ("Work/" + gone + ".md")));
}

// An ignore rule pushed from another machine catches the task files: the load says so.
TEST_F(SyncTest, TaskFilesAnIgnoreRuleCatchesAreAProblemOfTheLoad) {
  share_folders(*this);
  upstream_commit(".gitignore", "*.md\n");
  auto out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  ASSERT_TRUE(commit_all(two(), "velmo: edit").has_value());
  auto f = folder::Folder::load(two() / "Work");
  ASSERT_TRUE(f) << f.error().text;
  ASSERT_EQ(f->problems.size(), 1u);
  EXPECT_EQ(f->problems[0].message,
            "git ignores task files here (" + kTask + ".md by the rule .gitignore:1:*.md), so new tasks are not committed");

  run_git(two(), {"rm", "-q", ".gitignore"});
  ASSERT_TRUE(commit_all(two(), "velmo: edit").has_value());
  f = folder::Folder::load(two() / "Work");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->problems.empty());
}

// A namespace left in the session would put the push where no other clone looks, and the sync
// would still say it pushed.
TEST_F(SyncTest, ANamespaceFromTheSessionNeverHidesThePush) {
  commit_file(one(), "a.md", "a\n", "velmo: a");
  ::setenv("GIT_NAMESPACE", "elsewhere", 1);
  auto out = sync(one());
  ::unsetenv("GIT_NAMESPACE");
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, outcome(false, true));
  EXPECT_EQ(run_git(remote.remote(), {"for-each-ref", "--format=%(refname)"}), "refs/heads/main\n");
  ASSERT_TRUE(sync(two()));
  EXPECT_EQ(subjects(two()), "velmo: a\nfirst\n");
}

// A folder that holds a git repository of its own, made there by hand or added as a submodule:
// git keeps only a link to that repository's commit, so its tasks never travel with the rest.
// The load says so, and the rest still travels.
TEST_F(SyncTest, AFolderThatIsARepositoryOfItsOwnIsAProblemOfTheLoad) {
  share_folders(*this);
  const std::string inner = "01HZY00000000000000000000C";
  velmo_testing::TempDir elsewhere;
  const fs::path library = velmo_testing::init_repo(elsewhere / "library");
  write(library / ".velmo/page-1.toml", "[cells]\n");
  commit_file(library, inner + ".md", "# Borrowed\n", "library");
  struct Case {
    const char* folder;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"Notes",
       [&] {
         const fs::path notes = velmo_testing::init_repo(one() / "Notes");
         write(notes / ".velmo/page-1.toml", "[cells]\n");
         commit_file(notes, inner + ".md", "# Inner\n", "inner");
       }},
      {"Shelf",
       [&] {
         run_git(one(), {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(), "Shelf"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    c.make();
    ASSERT_TRUE(commit_and_sync(one(), "velmo: changes made outside Velmo"));
    ASSERT_TRUE(sync(two()));
    EXPECT_FALSE(fs::exists(two() / c.folder / (inner + ".md")));
    auto f = folder::Folder::load(one() / c.folder);
    ASSERT_TRUE(f) << f.error().text;
    ASSERT_EQ(f->problems.size(), 1u);
    EXPECT_EQ(f->problems[0].message,
              "its own .git makes it a separate git repo, so its tasks are not committed or synced with the rest");
    // What changed inside it (the load placed its task) holds back no other folder's sync.
    write(one() / ("Work/" + kTask + ".md"), fmt::format("# Call Ann about {}\n", c.folder));
    auto out = commit_and_sync(one(), "velmo: edit");
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(*out, outcome(false, true));
    EXPECT_FALSE(git::status(one())->dirty);
    ASSERT_TRUE(sync(two()));
    EXPECT_EQ(read(two() / ("Work/" + kTask + ".md")), fmt::format("# Call Ann about {}\n", c.folder));
  }
  auto work = folder::Folder::load(one() / "Work");
  ASSERT_TRUE(work);
  EXPECT_TRUE(work->problems.empty());
}

// A `git init` and no more, beside the folders, in a folder's assets or deeper in a new
// directory: git can take no commit of it, so it stays out of the commit as a repository with
// commits does, and the rest is committed and synced. The folder it is in says so. Once it has a
// commit, git keeps a link to it.
TEST_F(SyncTest, ARepositoryWithoutACommitHoldsBackNothing) {
  share_folders(*this);
  struct Case {
    std::string where;
    std::string task;
    std::string beside;  // a file beside the repository, committed; none when empty
  };
  const Case cases[] = {{"junk", "Work/01HZY00000000000000000000D.md", ""},
                        {"Work/assets", "Work/01HZY00000000000000000000E.md", ""},
                        {"newdir/sub", "Work/01HZY00000000000000000000F.md", "newdir/notes.txt"},
                        {"only/deeper/sub", "Work/01HZY00000000000000000000G.md", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    velmo_testing::init_repo(one() / c.where);
    write(one() / c.where / "inside.png", "png");
    write(one() / c.task, "# New\n");
    if (!c.beside.empty()) write(one() / c.beside, "beside\n");
    auto out = commit_and_sync(one(), "velmo: changes made outside Velmo");
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_TRUE(out->pushed);
    EXPECT_EQ(out->failure, std::nullopt);
    EXPECT_EQ(*git::status(one()), (Status{0, false, false, true}));
    EXPECT_EQ(*git::polled_status(one(), 0ns), (Status{0, false, false, true}));
    EXPECT_EQ(run_git(one(), {"ls-tree", "-r", "--name-only", "HEAD", "--", c.where}), "");
    EXPECT_EQ(run_git(remote.remote(), {"show", "main:" + c.task}), "# New\n");
    if (!c.beside.empty()) {
      EXPECT_EQ(run_git(remote.remote(), {"show", "main:" + c.beside}), "beside\n");
    }
  }
  auto work = folder::Folder::load(one() / "Work");
  ASSERT_TRUE(work) << work.error().text;
  std::vector<std::string> problems;
  for (const auto& p : work->problems) problems.push_back(p.message);
  EXPECT_EQ(problems, std::vector<std::string>{"assets has its own .git, which makes it a separate git repo, so its "
                                               "files are not committed or synced with the rest"});

  commit_file(one() / "junk", "inside.png", "png", "first");
  auto out = commit_and_sync(one(), "velmo: changes made outside Velmo");
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_TRUE(out->pushed);
  EXPECT_EQ(run_git(one(), {"ls-tree", "HEAD", "junk"}).substr(0, 14), "160000 commit ");
}

// A directory of a folder whose .git points to no git repo (its git directory moved or deleted
// since): its files stay out of the commits as a repository's do, and the folder says why.
TEST_F(SyncTest, ADirectoryWhoseGitPointsNowhereIsAProblemOfItsFolder) {
  share_folders(*this);
  struct Case {
    std::string dir, dot_git;
  };
  const Case cases[] = {{"attic", "gitdir: ../gone\n"}, {"loft", "gitdir: " + (remote.root() / "gone").string() + "\n"},
                        {"shed", "no link at all\n"}};
  std::vector<std::string> want;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    write(one() / "Work" / c.dir / ".git", c.dot_git);
    write(one() / "Work" / c.dir / "old.png", "png");
    auto out = commit_and_sync(one(), "velmo: changes made outside Velmo");
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(out->failure, std::nullopt);
    EXPECT_FALSE(git::status(one())->dirty);
    EXPECT_EQ(run_git(one(), {"ls-tree", "-r", "--name-only", "HEAD", "--", "Work/" + c.dir}), "");
    want.push_back(c.dir + " has a .git that points to no git repo, so its files are not committed or synced with "
                           "the rest");
  }
  auto work = folder::Folder::load(one() / "Work");
  ASSERT_TRUE(work) << work.error().text;
  std::vector<std::string> problems;
  for (const auto& p : work->problems) problems.push_back(p.message);
  EXPECT_EQ(problems, want);
}

// A commit checked out by itself: a commit made on it would belong to no branch and be left
// behind by the checkout of the branch, so Velmo's commits wait as during a bisect, the status
// never reads as synced and the sync says how to get back in place of git's refusal to push.
TEST_F(SyncTest, AHeadOnNoBranchHoldsCommitsUntilABranchIsBack) {
  upstream_commit("a.md", "a\n");
  run_git(one(), {"checkout", "-q", "HEAD~1"});
  const std::string held =
      "HEAD is not on a branch; Velmo commits once a branch is checked out again (git switch - goes back to the one "
      "you left)";
  EXPECT_TRUE(git::status(one())->dirty);
  auto out = sync(one());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, outcome(false, false, held));
  write(one() / (kTask + ".md"), "# New\n");
  out = commit_and_sync(one(), "velmo: changes made outside Velmo");
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, outcome(false, false, held));
  EXPECT_EQ(commit_refusal(one()), held);
  EXPECT_EQ(porcelain(one()), "?? " + kTask + ".md\n");

  run_git(one(), {"switch", "-q", "-"});
  out = commit_and_sync(one(), "velmo: changes made outside Velmo");
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_TRUE(out->pushed);
  EXPECT_EQ(out->failure, std::nullopt);
  EXPECT_EQ(subjects(remote.remote(), "main"), "velmo: changes made outside Velmo\nvelmo: a.md\nfirst\n");
}

// Untracked files hidden from git status (status.showUntrackedFiles=no, often set for every
// repository at once): a task written outside Velmo is still a change, so it is committed and
// pushed, and one that git refuses to take is still a failure.
TEST_F(SyncTest, ATaskWrittenOutsideCountsWhereStatusHidesUntrackedFiles) {
  run_git(two(), {"config", "status.showUntrackedFiles", "no"});
  write(two() / (kTask + ".md"), "# Captured elsewhere\n");
  EXPECT_TRUE(git::status(two())->dirty);
  auto out = commit_and_sync(two(), "velmo: changes made outside Velmo");
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, outcome(false, true));
  EXPECT_EQ(subjects(two(), "origin/main"), "velmo: changes made outside Velmo\nfirst\n");

  // A filter git must run for the new task file, and whose program is missing.
  write(two() / ".git/info/attributes", kOther + ".md filter=gone\n");
  run_git(two(), {"config", "filter.gone.clean", "velmo-no-such-filter"});
  run_git(two(), {"config", "filter.gone.required", "true"});
  write(two() / (kOther + ".md"), "# Captured again\n");
  out = commit_and_sync(two(), "velmo: changes made outside Velmo");
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_FALSE(out->pushed);
  ASSERT_TRUE(out->failure);
  EXPECT_TRUE(out->failure->starts_with("error: cannot run velmo-no-such-filter")) << *out->failure;
  EXPECT_TRUE(fs::exists(two() / (kOther + ".md")));
}

// A session in another language would have git translate the messages the sync reads, and a
// remote that is gone would pass for some other failure.
TEST_F(SyncTest, GitsMessagesAreReadInEnglishWhateverTheSessionsLanguage) {
  run_git(two(), {"remote", "set-url", "origin", (remote.root() / "gone.git").string()});
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::setenv("LANGUAGE", "de", 1);
  auto out = sync(two());
  ::setenv("LC_ALL", "C", 1);
  ::unsetenv("LANGUAGE");
  ASSERT_TRUE(out) << out.error().text;
  ASSERT_TRUE(out->failure);
  EXPECT_TRUE(out->failure->starts_with("fatal: '")) << *out->failure;
  EXPECT_TRUE(means_unreachable(*out->failure));
}

TEST_F(SyncTest, ARefusedPushPulledButDidNotPush) {
  script(remote.remote() / "hooks/pre-receive", "echo 'pushes are closed today' >&2\nexit 1\n");
  commit_file(one(), "a.md", "a\n", "velmo: a");
  run_git(remote.remote(), {"fetch", "-q", one().string(), "main:main"});  // around the hook
  commit_file(two(), "b.md", "b\n", "velmo: b");
  auto out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_TRUE(out->pulled);
  EXPECT_FALSE(out->pushed);
  ASSERT_TRUE(out->failure);
  EXPECT_TRUE(out->failure->starts_with("! [remote rejected] main -> main (pre-receive hook declined)"))
      << *out->failure;
  EXPECT_NE(out->failure->find("error: failed to push some refs"), std::string::npos);
  EXPECT_EQ(subjects(two()), "velmo: b\nvelmo: a\nfirst\n");
}

TEST_F(SyncTest, ASilentRemoteIsCutOffAndUnreachable) {
  velmo_testing::use_ssh(two(), velmo_testing::fake_ssh(remote.root(), velmo_testing::Ssh::Silent));
  run_git(two(), {"remote", "set-url", "origin", velmo_testing::ssh_url(remote.remote())});
  commit_file(two(), "b.md", "b\n", "velmo: b");
  auto out = sync(two(), 1s);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, outcome(false, false, std::string(kRemoteStoppedAnswering)));
  EXPECT_TRUE(means_unreachable(*out->failure));
  EXPECT_FALSE(means_offline(*out->failure));
}

TEST_F(SyncTest, AnEditWrittenDuringTheFetchSurvives) {
  upstream_commit("a.md", "from one\n");
  commit_file(two(), "notes.md", "old\n", "velmo: notes");
  // The edit lands while the fetch updates the remote-tracking branch.
  script(two() / ".git/hooks/reference-transaction",
         "[ -e .git/edited ] || { printf 'new\\n' > notes.md; : > .git/edited; }\n");
  std::string before = head(two());

  auto out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, SyncOutcome{});  // the rebase waits for the next sync
  EXPECT_EQ(read(two() / "notes.md"), "new\n");
  EXPECT_EQ(head(two()), before);
  EXPECT_EQ(head(two(), "origin/main"), head(remote.remote(), "main"));

  out = commit_and_sync(two(), "velmo: edit");
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, outcome(true, true));
  EXPECT_EQ(read(two() / "notes.md"), "new\n");
  EXPECT_EQ(read(two() / "a.md"), "from one\n");
}

TEST_F(SyncTest, AFetchThatCannotLockARefIsTriedOnceMore) {
  upstream_commit("a.md", "from one\n");
  // A stale lock on the remote-tracking branch, gone by the second fetch.
  fs::path lock = two() / ".git/refs/remotes/origin/main.lock";
  write(lock, "");
  std::string ssh = velmo_testing::fake_ssh(remote.root(), velmo_testing::Ssh::PassThrough);
  fs::path count = remote.root() / "fetches";
  script(remote.root() / "ssh-unlocking",
         "if [ -e " + count.string() + " ]; then rm -f " + lock.string() + "; fi\n: > " +
             count.string() + "\nexec " + ssh + " \"$@\"\n");
  velmo_testing::use_ssh(two(), (remote.root() / "ssh-unlocking").string());
  run_git(two(), {"remote", "set-url", "origin", velmo_testing::ssh_url(remote.remote())});
  auto out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, outcome(true, false));
  EXPECT_EQ(read(two() / "a.md"), "from one\n");
}

TEST_F(SyncTest, SyncsThroughGitDaemon) {
  velmo_testing::GitDaemon daemon(remote.root());
  for (const fs::path& repo : {one(), two()}) {
    run_git(repo, {"remote", "set-url", "origin", daemon.url("remote.git")});
  }
  commit_file(one(), "a.md", "a\n", "velmo: a");
  commit_file(two(), "b.md", "b\n", "velmo: b");
  // One pushes a; two pulls a and pushes b; one pulls b.
  const std::pair<fs::path, SyncOutcome> syncs[] = {
      {one(), outcome(false, true)}, {two(), outcome(true, true)}, {one(), outcome(true, false)}};
  for (const auto& [repo, want] : syncs) {
    auto out = sync(repo);
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(*out, want);
  }
  EXPECT_EQ(head(one()), head(two()));
  EXPECT_EQ(read(one() / "b.md"), "b\n");
}

TEST_F(SyncTest, AConflictAbortsTheRebaseAndKeepsTheCommits) {
  upstream_commit("clash.md", "one\n");
  commit_file(two(), "clash.md", "two\n", "velmo: clash");
  std::string before = head(two());
  auto out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_FALSE(out->pulled);
  EXPECT_FALSE(out->pushed);
  ASSERT_TRUE(out->failure);
  EXPECT_TRUE(out->failure->starts_with("CONFLICT (add/add): Merge conflict in clash.md")) << *out->failure;
  EXPECT_EQ(head(two()), before);
  EXPECT_EQ(porcelain(two()), "");
  EXPECT_FALSE(fs::exists(two() / ".git/velmo-syncing"));
}

// An outside program that writes into the working tree at a chosen moment of git's own work:
// a file-system monitor hook, which git runs whenever it refreshes the index.
void edit_when(const fs::path& repo, const std::string& condition, const std::string& file,
               std::string_view text) {
  fs::path hook = repo / ".git/edit-hook";
  script(hook, "if " + condition + " && [ ! -e .git/edited ]; then printf '" + std::string(text) +
                   "' > " + file + "; : > .git/edited; fi\nexit 1\n");
  run_git(repo, {"config", "core.fsmonitor", hook.string()});
}

TEST_F(SyncTest, AnEditMadeWhileTheRebaseIsStoppedSurvivesTheAbort) {
  commit_file(one(), "notes.md", "old\n", "velmo: notes");
  run_git(one(), {"push", "-q"});
  run_git(two(), {"pull", "-q"});
  upstream_commit("clash.md", "one\n");
  commit_file(two(), "clash.md", "two\n", "velmo: clash");
  edit_when(two(), "[ -e .git/REBASE_HEAD ]", "notes.md", "edited during the rebase\\n");
  auto out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  ASSERT_TRUE(out->failure);
  EXPECT_FALSE(out->pulled);
  ASSERT_TRUE(fs::exists(two() / ".git/edited"));
  EXPECT_EQ(read(two() / "notes.md"), "edited during the rebase\n");
  EXPECT_EQ(porcelain(two()), " M notes.md\n");
}

TEST_F(SyncTest, AConflictedAutostashIsAFailureNotAPull) {
  commit_file(one(), "notes.md", "old\n", "velmo: notes");
  run_git(one(), {"push", "-q"});
  run_git(two(), {"pull", "-q"});
  upstream_commit("notes.md", "from one\n");
  // The edit lands after the sync found the tree clean, just as the rebase starts.
  edit_when(two(), "[ -e .git/velmo-syncing ]", "notes.md", "from two\\n");
  auto out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  ASSERT_TRUE(fs::exists(two() / ".git/edited"));
  EXPECT_FALSE(out->pulled);
  EXPECT_FALSE(out->pushed);
  ASSERT_TRUE(out->failure);
  EXPECT_NE(out->failure->find("Applying autostash resulted in conflicts."), std::string::npos)
      << *out->failure;
  EXPECT_EQ(porcelain(two()), "UU notes.md\n");
  EXPECT_EQ(run_git(two(), {"stash", "list", "--format=%s"}), "On main: autostash\n");
  // Every later sync says why nothing moves until the user resolves the conflict.
  const SyncOutcome held =
      outcome(false, false, "the repo has unresolved conflicts; resolve them before Velmo commits again");
  for (bool commits : {false, true}) {
    out = commits ? commit_and_sync(two(), "velmo: changes made outside Velmo") : sync(two());
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(*out, held) << commits;
  }
}

TEST_F(SyncTest, AForeignRebaseIsLeftAlone) {
  stopped_rebase_in_two();
  std::string state = porcelain(two()), at = head(two());
  auto out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, outcome(false, false, "A rebase is under way in this repo, and Velmo did not start it.",
                            false, true));
  EXPECT_TRUE(fs::is_directory(two() / ".git/rebase-merge"));
  EXPECT_EQ(porcelain(two()), state);
  EXPECT_EQ(head(two()), at);
}

// A linked work tree keeps its rebase in its own git directory, not in the main work tree's.
TEST_F(SyncTest, ALinkedWorkTreesRebaseIsSoughtInItsOwnGitDirectory) {
  velmo_testing::TempDir dir;
  const fs::path linked = dir / "linked";
  run_git(two(), {"worktree", "add", "-q", "-b", "side", linked.string()});
  fs::create_directories(two() / ".git/rebase-merge");
  auto out = sync(linked);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_FALSE(out->rebasing);
  fs::create_directories(two() / ".git/worktrees/linked/rebase-merge");
  out = sync(linked);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_TRUE(out->rebasing);
}

TEST_F(SyncTest, NothingIsCommittedIntoAForeignRebase) {
  stopped_rebase_in_two();
  std::string at = head(two());
  write(two() / "new.md", "# New\n");
  auto out = commit_and_sync(two(), "velmo: changes made outside Velmo");
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_TRUE(out->rebasing);
  EXPECT_EQ(head(two()), at);
  EXPECT_EQ(run_git(two(), {"status", "--porcelain", "--", "new.md"}), "?? new.md\n");
}

TEST_F(SyncTest, AStaleMarkNeverMakesTheUsersRebaseOurs) {
  write(two() / ".git/velmo-syncing", "");
  write(two() / "scratch.txt", "");  // the sync stops at its checks
  auto out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, SyncOutcome{});
  EXPECT_FALSE(fs::exists(two() / ".git/velmo-syncing"));
  stopped_rebase_in_two();
  out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_TRUE(out->rebasing);
  EXPECT_TRUE(fs::is_directory(two() / ".git/rebase-merge"));
}

TEST_F(SyncTest, OurInterruptedRebaseIsRecoveredKeepingEditsMadeSince) {
  commit_file(two(), "notes.md", "old\n", "velmo: notes");
  stopped_rebase_in_two();
  write(two() / ".git/velmo-syncing", "");
  // Edits made after the process ended mid-rebase: a tracked task and a new one.
  write(two() / "notes.md", "edited since\n");
  write(two() / "new.md", "# New\n");
  auto out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, outcome(false, false, std::nullopt, true));  // the edits keep the tree dirty
  EXPECT_FALSE(fs::exists(two() / ".git/rebase-merge"));
  EXPECT_FALSE(fs::exists(two() / ".git/velmo-syncing"));
  EXPECT_EQ(run_git(two(), {"symbolic-ref", "HEAD"}), "refs/heads/main\n");
  EXPECT_EQ(subjects(two()), "velmo: clash\nvelmo: notes\nfirst\n");
  EXPECT_EQ(read(two() / "notes.md"), "edited since\n");
  EXPECT_EQ(read(two() / "new.md"), "# New\n");
}

TEST_F(SyncTest, AnEditTheCommitWorkerMeetsDuringOurInterruptedRebaseSurvivesTheRecovery) {
  stopped_rebase_in_two();
  write(two() / ".git/velmo-syncing", "");
  write(two() / "clash.md", "settled\n");  // the stop's conflict settled, the rebase not finished
  run_git(two(), {"add", "clash.md"});
  write(two() / "new.md", "# New\n");
  auto committed = commit_all(two(), "velmo: create A1");
  ASSERT_TRUE(committed) << committed.error().text;
  EXPECT_FALSE(*committed);  // it waits for the recovery
  auto out = commit_and_sync(two(), "velmo: changes made outside Velmo");
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_TRUE(out->recovered);
  EXPECT_EQ(read(two() / "new.md"), "# New\n");
  EXPECT_EQ(run_git(two(), {"log", "-1", "--format=%s", "--name-only"}),
            "velmo: changes made outside Velmo\n\nnew.md\n");
}

TEST_F(SyncTest, ARecoveryGitCannotAbortQuitsAndReattachesTheBranch) {
  commit_file(two(), "notes.md", "old\n", "velmo: notes");
  stopped_rebase_in_two();
  write(two() / ".git/velmo-syncing", "");
  fs::remove(two() / ".git/rebase-merge/orig-head");  // `rebase --abort` fails without it
  write(two() / "notes.md", "edited since\n");
  auto out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_TRUE(out->recovered);
  EXPECT_FALSE(fs::exists(two() / ".git/rebase-merge"));
  EXPECT_EQ(run_git(two(), {"symbolic-ref", "HEAD"}), "refs/heads/main\n");
  EXPECT_EQ(read(two() / "notes.md"), "edited since\n");
}

TEST_F(SyncTest, TheRecoveredBranchNameNeverReadsAsAPath) {
  commit_file(two(), "notes.md", "old\n", "velmo: notes");
  stopped_rebase_in_two();
  write(two() / ".git/velmo-syncing", "");
  fs::remove(two() / ".git/rebase-merge/orig-head");
  // The branch named by the rebase is gone, and its name is a file's: checking it out as a path
  // would bring back the file deleted since.
  write(two() / ".git/rebase-merge/head-name", "refs/heads/notes.md\n");
  fs::remove(two() / "notes.md");
  auto out = sync(two());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_TRUE(out->recovered);
  EXPECT_FALSE(fs::exists(two() / "notes.md"));
}

TEST_F(SyncTest, ATreeGitRefusesToCommitIsASyncFailure) {
  script(two() / ".git/hooks/pre-commit", "echo 'commits are closed today' >&2\nexit 1\n");
  write(two() / "new.md", "# New\n");
  auto out = commit_and_sync(two(), "velmo: changes made outside Velmo");
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, outcome(false, false, "commits are closed today"));
  EXPECT_EQ(commit_refusal(two()), "commits are closed today");
}

// ---- Boards both machines changed, merged as a whole ----

// Machine `repo` postpones task `id` of Work to `date`, as the delay command does: its cell
// cleared, its entry in the Postponed list with its star.
void postpone(const fs::path& repo, const std::string& id, const std::string& date) {
  const fs::path work = repo / "Work";
  auto f = folder::Folder::load(work);
  ASSERT_TRUE(f) << f.error().text;
  if (auto place = layout::locate(*f, id)) {
    page::Slot slot = f->page(place->first).cells[place->second.index()];
    f->page(place->first).set(place->second, page::Slot{});
    ASSERT_TRUE(f->save_page(work, place->first));
    f->postponed.set(id, postponed::Wait{date, slot.star, false, true});
  } else {
    auto wait = f->postponed.get(id);
    ASSERT_TRUE(wait) << id;
    f->postponed.set(id, postponed::Wait{date, wait->star, false, true});
  }
  ASSERT_TRUE(f->postponed.save(work));
}

// The board of the folder `dir` as its files stand.
board_merge::Board board_on_disk(const fs::path& dir) {
  board_merge::Board b;
  auto numbers = folder::page_ids(dir);
  EXPECT_TRUE(numbers);
  for (paths::PageId n : numbers.value_or(std::vector<paths::PageId>{})) {
    auto p = page::Page::parse(read(paths::page_path(dir, n)));
    if (p) {
      b.pages.emplace(n, *p);
    } else {
      b.intact = false;
    }
  }
  const fs::path list = paths::velmo_dir(dir) / "postponed.toml";
  b.postponed = postponed::Postponed::parse(fs::exists(list) ? read(list) : "");
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() == 29 && name.ends_with(".md")) b.tasks.insert(name.substr(0, 26));
  }
  return b;
}

// Machines A (one) and B (two) share Work: page 1 with X in A1 and Y in A2 (X starred when
// `starred`), and an empty page 2. Each changes its board and commits; then A syncs, B syncs and
// A syncs, every sync without a failure.
void board_changes_apart(velmo_testing::RemoteAndClones& r, const std::string& x, const std::string& y, bool starred,
                         const Change& on_a, const Change& on_b) {
  write(r.one() / "Work/.velmo/page-1.toml", page_of({{cell::Cell{0, 0}, x, starred}, {cell::Cell{0, 1}, y, false}}).to_toml());
  write(r.one() / "Work/.velmo/page-2.toml", page::Page::empty().to_toml());
  write(r.one() / ("Work/" + x + ".md"), "# X\n");
  write(r.one() / ("Work/" + y + ".md"), "# Y\n");
  share(r);
  on_a(r.one());
  commit_changes(r.one());
  on_b(r.two());
  commit_changes(r.two());
  for (const fs::path& repo : {r.one(), r.two(), r.one()}) {
    auto out = sync(repo);
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(out->failure, std::nullopt) << *out->failure;
  }
}

// A task's change spans files (its page, another page, the Postponed list), so a change of one
// machine is lost when the other changed a file of it too, or git merges the files line by line
// without a conflict. Each case as the two machines meant it, on both and on the remote.
TEST_F(SyncTest, ChangesThatSpanBoardFilesArriveAsBothMachinesMeantThem) {
  const std::string x = "01HZY0000000000000000000X1", y = "01HZY0000000000000000000Y1";
  const std::string s = "01HZY0000000000000000000S1", e = "01HZY0000000000000000000E1",
                    g = "01HZY0000000000000000000G1";
  const cell::Cell a1{0, 0}, a2{0, 1};
  const Change swap_x_and_y = [&](const fs::path& repo) {
    ASSERT_TRUE(layout::swap_cells(repo / "Work", paths::PageId(1), a1, a2));
  };
  struct Case {
    const char* name;
    bool starred;
    Change on_a, on_b;
    std::vector<page::Page> pages;                   // Work's pages from 1
    std::vector<std::pair<std::string, bool>> waiting;  // id, star
    std::string in_history;                          // a subject B's commits keep
  };
  const Case cases[] = {
      {"(a) one page added against two, one of them starred", false,
       [&](const fs::path& repo) { add_named_page(repo, "Someday", {{s, false}}); },
       [&](const fs::path& repo) {
         add_named_page(repo, "Errands", {{e, false}});
         add_named_page(repo, "Garden", {{g, true}});
       },
       {page_of({{a1, x, false}, {a2, y, false}}), page::Page::empty(), page_of({{a1, s, false}}, "Someday"),
        page_of({{a1, e, false}}, "Errands"), page_of({{a1, g, true}}, "Garden")},
       {},
       "velmo: rename page 4 of Work to Garden"},
      {"(b) postponed against a swap", false, [&](const fs::path& repo) { postpone(repo, x, "2031-05-01"); },
       swap_x_and_y, {page_of({{a1, y, false}}), page::Page::empty()}, {{x, false}}, ""},
      {"(b) postponed against a send to page 2", false, [&](const fs::path& repo) { postpone(repo, x, "2031-05-01"); },
       [&](const fs::path& repo) { ASSERT_TRUE(layout::move_to_page(repo / "Work", x, paths::PageId(2))); },
       {page_of({{a2, y, false}}), page::Page::empty()}, {{x, false}}, ""},
      {"(c) unstarred and sent to page 2 against a swap", true,
       [&](const fs::path& repo) {
         ASSERT_TRUE(layout::set_star(repo / "Work", x, false));
         ASSERT_TRUE(layout::move_to_page(repo / "Work", x, paths::PageId(2)));
       },
       swap_x_and_y, {page_of({{a1, y, false}}), page_of({{a1, x, false}})}, {}, ""},
      {"(d) sent to page 2 against a swap git merges without a conflict", false,
       [&](const fs::path& repo) { ASSERT_TRUE(layout::send_to_page(repo / "Work", x, paths::PageId(2), {})); },
       swap_x_and_y, {page_of({{a1, y, false}}), page_of({{a1, x, false}})}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmo_testing::RemoteAndClones r;
    board_changes_apart(r, x, y, c.starred, c.on_a, c.on_b);
    std::string files;
    for (size_t n = 1; n <= c.pages.size(); ++n) files += fmt::format("Work/.velmo/page-{}.toml\n", n);
    EXPECT_EQ(run_git(r.remote(), {"ls-tree", "--name-only", "main", "Work/.velmo/"}),
              files + (c.waiting.empty() ? "" : "Work/.velmo/postponed.toml\n"));
    for (size_t n = 1; n <= c.pages.size(); ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(run_git(r.remote(), {"show", fmt::format("main:Work/.velmo/page-{}.toml", n)}), c.pages[n - 1].to_toml());
    }
    for (const fs::path& repo : {r.one(), r.two()}) {
      SCOPED_TRACE(repo.string());
      EXPECT_EQ(run_git(repo, {"rev-parse", "HEAD"}), run_git(r.remote(), {"rev-parse", "main"}));
      EXPECT_EQ(run_git(repo, {"status", "--porcelain"}), "");
      auto f = folder::Folder::load(repo / "Work");
      ASSERT_TRUE(f) << f.error().text;
      EXPECT_TRUE(f->problems.empty()) << f->problems.front().message;
      std::vector<std::pair<std::string, bool>> waiting;
      for (const auto& [id, wait] : f->postponed.entries) waiting.emplace_back(id, wait.star);
      EXPECT_EQ(waiting, c.waiting);
    }
    if (!c.in_history.empty()) {
      EXPECT_NE(subjects(r.remote(), "main").find(c.in_history), std::string::npos) << subjects(r.remote(), "main");
    }
  }
}

// One machine of the property test below: the board operations of core on Work, committed now
// and then. Every page holds a task of its own in A1 that never moves or goes, and the machine
// either renames pages or deletes them (see velmo_testing::PageEdits); where it deletes them, it
// sends tasks to base pages only (a base task on a new page whose base page then goes makes the
// new page look like that one, renamed).
class GitMachine {
 public:
  GitMachine(fs::path repo, std::mt19937& random, std::string tag, velmo_testing::PageEdits edits,
             std::set<std::string>& fixed)
      : repo_(std::move(repo)), work_(repo_ / "Work"), random_(random), tag_(std::move(tag)), edits_(edits),
        fixed_(fixed) {}

  void operate() {
    auto f = folder::Folder::load(work_);
    ASSERT_TRUE(f) << f.error().text;
    std::vector<std::string> movable;  // on the grid or waiting, not fixed
    for (const auto& [id, title] : f->titles) {
      if (!fixed_.contains(id)) movable.push_back(id);
    }
    const auto pages = static_cast<std::uint8_t>(f->pages.size());
    auto any_page = [&] { return paths::PageId(static_cast<std::uint8_t>(pick(pages) + 1)); };
    auto any_task = [&]() -> std::optional<std::string> {
      if (movable.empty()) return std::nullopt;
      return movable[pick(movable.size())];
    };
    switch (pick(10)) {
      case 0: {  // create on a page
        const std::string id = fmt::format("{}{:0>{}}", tag_, ++made_, 26 - tag_.size());
        write(work_ / (id + ".md"), "# New\n");
        ASSERT_TRUE(folder::Folder::load(work_));
        ASSERT_TRUE(layout::move_to_page(work_, id, any_page()));
        break;
      }
      case 1: case 9: {  // swap, or move to a free cell
        const paths::PageId p = any_page();
        const cell::Cell a = cell::Cell::from_index(pick(16)), b = cell::Cell::from_index(pick(16));
        for (cell::Cell at : {a, b}) {
          const auto& slot = f->page(p).cells[at.index()];
          if (slot.id && fixed_.contains(*slot.id)) return;
        }
        ASSERT_TRUE(layout::swap_cells(work_, p, a, b));
        break;
      }
      case 2: {  // send to a page with room
        auto id = any_task();
        const paths::PageId p = any_page();
        const auto& name = f->page(p).name;
        const bool may_receive = edits_ == velmo_testing::PageEdits::Renamed || (name && name->starts_with("Base "));
        if (!id || !f->page(p).first_free() || !may_receive) return;
        ASSERT_TRUE(layout::send_to_page(work_, *id, p, {}));
        break;
      }
      case 3:
        if (auto id = any_task()) {
          ASSERT_TRUE(layout::toggle_star(work_, *id));
        }
        break;
      case 4:
        if (auto id = any_task()) postpone(repo_, *id, fmt::format("2031-{:02}-{:02}", pick(12) + 1, pick(28) + 1));
        break;
      case 5:
        if (auto id = any_task()) {
          ASSERT_TRUE(layout::undelay(work_, *id));
        }
        break;
      case 6: {  // add a page, named, with a task of its own
        if (pages >= 6) return;
        const std::string id = fmt::format("{}{:0>{}}", tag_, ++made_, 26 - tag_.size());
        fixed_.insert(id);
        add_named_page(repo_, fmt::format("{} {}", tag_, ++named_), {{id, false}});
        break;
      }
      case 7:
        if (edits_ == velmo_testing::PageEdits::Renamed) {
          ASSERT_TRUE(pages::rename_page(work_, static_cast<std::uint8_t>(pick(pages) + 1),
                                         fmt::format("{} {}", tag_, ++named_)));
        } else if (pages > 1) {
          ASSERT_TRUE(pages::delete_page(work_, static_cast<std::uint8_t>(pick(pages) + 1)));
        }
        break;
      case 8:
        if (auto id = any_task()) {
          ASSERT_TRUE(delete_::delete_issue(work_, *id));
        }
        break;
    }
    // Committed now and then, as the commit worker gathers the changes of a few seconds.
    if (pick(3) == 0) commit_changes(repo_);
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  fs::path repo_, work_;
  std::mt19937& random_;
  std::string tag_;
  velmo_testing::PageEdits edits_;
  std::set<std::string>& fixed_;
  int made_ = 0, named_ = 0;
};

// From one board, two machines each make a random sequence of board operations and then sync in
// a random order. After both synced, both machines and the remote hold the same board, every
// task stands once, and the merge kept what each side meant (velmo_testing::merge_faults).
// VELMO_GIT_MERGE_SEED replays one seed.
TEST_F(SyncTest, RandomChangesOnTwoMachinesArriveAsEachMeantThem) {
  const char* one_seed = std::getenv("VELMO_GIT_MERGE_SEED");
  const unsigned first = one_seed ? static_cast<unsigned>(std::strtoul(one_seed, nullptr, 10)) : 1;
  const unsigned last = one_seed ? first : 24;
  for (unsigned seed = first; seed <= last; ++seed) {
    SCOPED_TRACE(fmt::format("seed {} (VELMO_GIT_MERGE_SEED={})", seed, seed));
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    velmo_testing::RemoteAndClones r;
    std::set<std::string> fixed;
    // The shared board: one to three named pages with a fixed task in A1, some tasks, a few waiting.
    int made = 0;
    for (size_t n = 1, pages = pick(3) + 1; n <= pages; ++n) {
      page::Page p;
      p.name = fmt::format("Base {}", n);
      for (size_t c = 0; c < 16; ++c) {
        if (c != 0 && pick(3) != 0) continue;
        const std::string id = fmt::format("01BASE{:020}", ++made);
        if (c == 0) fixed.insert(id);
        p.cells[c] = page::Slot{id, pick(4) == 0};
        write(r.one() / ("Work/" + id + ".md"), "# Base\n");
      }
      write(paths::page_path(r.one() / "Work", paths::PageId(static_cast<std::uint8_t>(n))), p.to_toml());
    }
    postponed::Postponed list;
    for (size_t w = pick(3); w > 0; --w) {
      const std::string id = fmt::format("01BASE{:020}", ++made);
      list.set(id, postponed::Wait{"2030-06-01", pick(3) == 0, false, true});
      write(r.one() / ("Work/" + id + ".md"), "# Waiting\n");
    }
    if (!list.entries.empty()) write(r.one() / "Work/.velmo/postponed.toml", list.to_toml());
    share(r);
    const board_merge::Board base = board_on_disk(r.one() / "Work");

    using velmo_testing::PageEdits;
    const PageEdits edits[2] = {pick(2) ? PageEdits::Renamed : PageEdits::Deleted,
                                pick(2) ? PageEdits::Renamed : PageEdits::Deleted};
    GitMachine machines[2] = {GitMachine(r.one(), random, "01GITA", edits[0], fixed),
                              GitMachine(r.two(), random, "01GITB", edits[1], fixed)};
    for (int m = 0; m < 2; ++m) {
      for (size_t n = pick(7); n > 0; --n) {
        machines[m].operate();
        if (HasFatalFailure()) return;
      }
      commit_changes(m == 0 ? r.one() : r.two());
    }
    const fs::path repos[2] = {r.one(), r.two()};
    const board_merge::Board made_on[2] = {board_on_disk(repos[0] / "Work"), board_on_disk(repos[1] / "Work")};
    const size_t up = pick(2), ours = 1 - up;  // the first to sync is upstream to the second
    for (size_t m : {up, ours, up}) {
      auto out = sync(repos[m]);
      ASSERT_TRUE(out) << out.error().text;
      ASSERT_EQ(out->failure, std::nullopt) << *out->failure;
    }
    ASSERT_EQ(run_git(repos[0], {"rev-parse", "HEAD"}), run_git(r.remote(), {"rev-parse", "main"}));
    ASSERT_EQ(run_git(repos[1], {"rev-parse", "HEAD"}), run_git(r.remote(), {"rev-parse", "main"}));
    const board_merge::Board merged = board_on_disk(repos[ours] / "Work");
    EXPECT_EQ(velmo_testing::board_text(board_on_disk(repos[up] / "Work")), velmo_testing::board_text(merged));
    auto faults = velmo_testing::merge_faults({base, made_on[up], made_on[ours], merged, edits[up], edits[ours]});
    EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n")) << "\n" << velmo_testing::board_text(merged);
    auto f = folder::Folder::load(repos[ours] / "Work");
    ASSERT_TRUE(f) << f.error().text;
    EXPECT_TRUE(f->problems.empty()) << f->problems.front().message;
    EXPECT_FALSE(f->changed);
  }
}

}  // namespace
}  // namespace velmo_core::git
