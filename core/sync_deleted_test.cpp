/*
 * Runs real git on two clones of one shared remote. Machine one changes things and pushes. Machine
 * two commits locally, fetches and rebases onto the upstream. Then resolve, apart or
 * finish_deletes settle what the rebase left. Each test checks the resulting commits, trees and
 * working-tree files. The fixture stores machine two's tip from before each rebase in `ours`,
 * which apart needs as the local side.
 */
#include "core/sync_deleted.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/process.hpp"
#include "core/text.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::sync_deleted {
namespace {

using velmo_testing::read;
using velmo_testing::run_git;
using velmo_testing::write;

// Task files are named by these 26-character ids plus ".md"; the tests only need them to differ
// and to stay fixed.
const std::string kTask = "01HZY00000000000000000000A";  // in Work
const std::string kOther = "01HZY00000000000000000000B";  // in Work
const std::string kHome = "01HZY00000000000000000000C";   // in Home

// Machine one and machine two share a remote with the folders Work (two tasks) and Home.
class SyncDeletedTest : public ::testing::Test {
 public:
  // Machine one creates both folders and pushes, and machine two pulls, so each test starts with
  // the two clones at the same commit.
  void SetUp() override {
    write(one() / "Work/.velmo/page-1.toml", "[cells]\n");
    write(one() / ("Work/" + kTask + ".md"), "# Call Ann\n");
    write(one() / ("Work/" + kOther + ".md"), "# Plan\n");
    write(one() / "Home/.velmo/page-1.toml", "[cells]\n");
    write(one() / ("Home/" + kHome + ".md"), "# Shop\n");
    commit_all(one(), "folders");
    run_git(one(), {"push", "-q"});
    run_git(two(), {"pull", "-q"});
  }
  const fs::path& one() { return remote.one(); }
  const fs::path& two() { return remote.two(); }
  static void commit_all(const fs::path& repo, const std::string& message) {
    run_git(repo, {"add", "-A"});
    run_git(repo, {"commit", "-q", "-m", message});
  }
  // Machine one deletes Work and pushes.
  void delete_work_upstream() {
    run_git(one(), {"rm", "-r", "-q", "Work"});
    run_git(one(), {"commit", "-q", "-m", "velmo: delete folder Work"});
    run_git(one(), {"push", "-q"});
  }
  // Machine two fetches and rebases its commits onto the upstream, as the sync does. True when
  // the rebase completed by itself.
  bool rebase_two() {
    run_git(two(), {"fetch", "-q"});
    // Taken before the rebase rewrites HEAD; trimmed so the trailing newline from rev-parse does
    // not end up in the revision given to apart.
    ours = std::string(text::trim(run_git(two(), {"rev-parse", "HEAD"})));
    // Run through process::run rather than run_git so that a failing exit status can be returned.
    // The setting applies only to this rebase, through -c.
    auto o = process::run({"git", {"-c", "merge.directoryRenames=true", "rebase", "@{u}"}, two(), {}, {}});
    // False covers both a git that could not be started and a rebase that stopped at a conflict;
    // the tests expect the stop.
    return o && o->status.success();
  }
  // The state directory of a merge-style rebase, the only kind resolve settles; if it is still
  // there, the rebase is still in progress.
  bool rebasing() { return fs::is_directory(two() / ".git/rebase-merge"); }
  std::string tree(const std::string& rev) {
    return run_git(two(), {"ls-tree", "-r", "--name-only", rev});
  }

  velmo_testing::RemoteAndClones remote;
  std::string ours;  // machine two's tip before the rebase
};

// The edited task clashes with upstream's deletion ("DU"). It is kept, so Work holds only that
// task, and the replayed commit keeps its subject.
TEST_F(SyncDeletedTest, KeepsATaskEditedInAFolderDeletedUpstream) {
  delete_work_upstream();
  write(two() / ("Work/" + kTask + ".md"), "# Call Ann today\n");
  commit_all(two(), "velmo: edit");
  ASSERT_FALSE(rebase_two());
  auto r = resolve(two());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_FALSE(rebasing());
  EXPECT_EQ(tree("HEAD"), "Home/.velmo/page-1.toml\nHome/" + kHome + ".md\nREADME.md\nWork/" + kTask + ".md\n");
  EXPECT_EQ(read(two() / ("Work/" + kTask + ".md")), "# Call Ann today\n");
  EXPECT_EQ(run_git(two(), {"log", "-1", "--format=%s"}), "velmo: edit\n");
  EXPECT_EQ(run_git(two(), {"status", "--porcelain"}), "");
}

// The only change is to a page of the deleted folder, so that page follows the deletion. The
// emptied commit is skipped, leaving HEAD equal to @{u}.
TEST_F(SyncDeletedTest, DropsAPageChangeAndSkipsTheEmptiedCommit) {
  delete_work_upstream();
  write(two() / "Work/.velmo/page-1.toml", "[cells]\nA1 = \"x\"\n");
  commit_all(two(), "velmo: move");
  ASSERT_FALSE(rebase_two());
  auto r = resolve(two());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_FALSE(rebasing());
  // Comparing the two rev-parse outputs shows that no local commit remains on top of the upstream.
  EXPECT_EQ(run_git(two(), {"rev-parse", "HEAD"}), run_git(two(), {"rev-parse", "@{u}"}));
  EXPECT_FALSE(fs::exists(two() / "Work/.velmo"));
}

// A page merged cell by cell would keep what changed here: a folder deleted upstream takes its
// pages with it all the same.
TEST_F(SyncDeletedTest, DropsAStarSetOnAPageOfTheDeletedFolder) {
  delete_work_upstream();
  write(two() / "Work/.velmo/page-1.toml", "[cells]\nA1 = { id = \"" + kTask + "\", star = true }\n");
  commit_all(two(), "velmo: star");
  ASSERT_FALSE(rebase_two());
  auto r = resolve(two());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_EQ(run_git(two(), {"rev-parse", "HEAD"}), run_git(two(), {"rev-parse", "@{u}"}));
  EXPECT_FALSE(fs::exists(two() / "Work/.velmo"));
}

// Two local commits mean two stops, and each must be settled. Both commits survive, listed newest
// first by git log.
TEST_F(SyncDeletedTest, SettlesEveryStopOfSeveralCommits) {
  delete_work_upstream();
  // A commit changing a page file and a task, then one changing another task.
  write(two() / "Work/.velmo/page-1.toml", "[cells]\nA1 = \"x\"\n");
  write(two() / ("Work/" + kTask + ".md"), "# Call Ann today\n");
  commit_all(two(), "velmo: first");
  write(two() / ("Work/" + kOther + ".md"), "# Plan the week\n");
  commit_all(two(), "velmo: second");
  ASSERT_FALSE(rebase_two());
  auto r = resolve(two());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  // The page change of the first commit is gone, but the commit survives because its task edit
  // remains.
  EXPECT_EQ(run_git(two(), {"log", "--format=%s", "@{u}..HEAD"}), "velmo: second\nvelmo: first\n");
  EXPECT_EQ(run_git(two(), {"ls-tree", "-r", "--name-only", "HEAD", "--", "Work"}),
            "Work/" + kTask + ".md\nWork/" + kOther + ".md\n");
}

// photo.png is referred to and present in REBASE_HEAD, so it comes back. other.png is not referred
// to and stays deleted. missing.png is referred to but exists on neither side, so nothing is
// created.
TEST_F(SyncDeletedTest, BringsBackTheImagesAKeptTaskRefersTo) {
  write(one() / "Work/assets/photo.png", "png");
  write(one() / "Work/assets/other.png", "other");
  commit_all(one(), "images");
  run_git(one(), {"push", "-q"});
  run_git(two(), {"pull", "-q"});
  delete_work_upstream();
  write(two() / ("Work/" + kTask + ".md"),
        "# Call Ann\n\n![](assets/photo.png) ![](assets/missing.png)\n");
  commit_all(two(), "velmo: edit");
  ASSERT_FALSE(rebase_two());
  auto r = resolve(two());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_EQ(read(two() / "Work/assets/photo.png"), "png");
  EXPECT_FALSE(fs::exists(two() / "Work/assets/other.png"));
  EXPECT_FALSE(fs::exists(two() / "Work/assets/missing.png"));
  EXPECT_EQ(run_git(two(), {"ls-tree", "-r", "--name-only", "HEAD", "--", "Work"}),
            "Work/" + kTask + ".md\nWork/assets/photo.png\n");
}

// Moving a task out of the deleted folder into Home is settled, and the task lands in Home beside
// Home's own task.
TEST_F(SyncDeletedTest, KeepsATaskMovedOutOfTheDeletedFolderIntoOneThatSurvives) {
  delete_work_upstream();
  run_git(two(), {"mv", "Work/" + kTask + ".md", "Home/" + kTask + ".md"});
  commit_all(two(), "velmo: move to Home");
  ASSERT_FALSE(rebase_two());
  auto r = resolve(two());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_EQ(run_git(two(), {"ls-tree", "-r", "--name-only", "HEAD", "--", "Home", "Work"}),
            "Home/.velmo/page-1.toml\nHome/" + kTask + ".md\nHome/" + kHome + ".md\n");
}

// For each case the rebase stops, resolve returns false without error, and the rebase, index,
// working tree and HEAD stay exactly as the stop left them.
TEST_F(SyncDeletedTest, GivesUpOnOtherConflictsWithoutTouchingThem) {
  struct Case {
    std::string name;
    std::function<void(SyncDeletedTest&)> upstream, local;
  };
  // In the third case the page conflict alone would be settled, but the task conflict in the same
  // stop makes the whole stop unsettled.
  const Case cases[] = {
      {"task deleted upstream in a folder that survives",
       [](SyncDeletedTest& t) {
         run_git(t.one(), {"rm", "-q", "Home/" + kHome + ".md"});
         run_git(t.one(), {"commit", "-q", "-m", "velmo: delete Shop"});
       },
       [](SyncDeletedTest& t) { write(t.two() / ("Home/" + kHome + ".md"), "# Shop now\n"); }},
      {"task edited on both sides",
       [](SyncDeletedTest& t) {
         write(t.one() / ("Home/" + kHome + ".md"), "# Shop here\n");
         commit_all(t.one(), "velmo: edit");
       },
       [](SyncDeletedTest& t) { write(t.two() / ("Home/" + kHome + ".md"), "# Shop there\n"); }},
      {"task and page edited on both sides: the page alone is not settled",
       [](SyncDeletedTest& t) {
         write(t.one() / ("Home/" + kHome + ".md"), "# Shop here at last\n");
         write(t.one() / "Home/.velmo/page-1.toml", "[cells]\nA1 = { id = \"" + kHome + "\" }\n");
         commit_all(t.one(), "velmo: edit");
       },
       [](SyncDeletedTest& t) {
         write(t.two() / ("Home/" + kHome + ".md"), "# Shop there at last\n");
         write(t.two() / "Home/.velmo/page-1.toml", "[cells]\nB1 = { id = \"" + kHome + "\" }\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.upstream(*this);
    run_git(one(), {"push", "-q"});
    c.local(*this);
    commit_all(two(), "velmo: edit");
    ASSERT_FALSE(rebase_two());
    // Snapshots taken before resolve, to prove afterwards that it changed neither the working
    // tree, the index nor HEAD.
    std::string before = run_git(two(), {"status", "--porcelain"});
    std::string head = run_git(two(), {"rev-parse", "HEAD"});
    auto r = resolve(two());
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_FALSE(*r);
    EXPECT_TRUE(rebasing());
    EXPECT_EQ(run_git(two(), {"status", "--porcelain"}), before);
    EXPECT_EQ(run_git(two(), {"rev-parse", "HEAD"}), head);
    // Abort, then reset to @{u}, so the next case starts from the upstream. Machine one's commits
    // remain on the remote, so each case builds on the ones before.
    run_git(two(), {"rebase", "--abort"});
    run_git(two(), {"reset", "-q", "--hard", "@{u}"});
  }
}

// Without a rebase in progress, resolve gives false rather than an error.
TEST_F(SyncDeletedTest, NoRebaseInProgressIsNotSettled) {
  auto r = resolve(two());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(*r);
}

// Upstream deleted page-1 and machine two added page-2. The two changes do not touch the same
// path, so the rebase completes by itself and leaves Work/.velmo holding only page-2.
TEST_F(SyncDeletedTest, FinishesADeletionThatLeftAVelmoBehind) {
  delete_work_upstream();
  // A local page added to Work survives the rebase, keeping Work/.velmo alive here.
  write(two() / "Work/.velmo/page-2.toml", "[cells]\n");
  commit_all(two(), "velmo: add page to Work");
  ASSERT_TRUE(rebase_two());
  ASSERT_TRUE(fs::exists(two() / "Work/.velmo/page-2.toml"));
  // apart compares @{u} with the pre-rebase tip. Work counts as deleted upstream and as a board
  // changed on both sides (page-1 removed upstream, page-2 added here).
  auto sides = apart(two(), "@{u}", ours);
  ASSERT_TRUE(sides) << sides.error().text;
  EXPECT_EQ(sides->deleted_boards, std::set<std::string>{"Work"});
  EXPECT_EQ(sides->upstream_boards, std::set<std::string>{"Work"});
  EXPECT_EQ(sides->our_boards, std::set<std::string>{"Work"});
  auto finished = finish_deletes(two(), sides->deleted_boards);
  ASSERT_TRUE(finished) << finished.error().text;
  EXPECT_EQ(*finished, std::vector<std::string>{"Work"});
  EXPECT_FALSE(fs::exists(two() / "Work/.velmo"));
  // The finishing commit removes only page-2, the one `.velmo` file left, and leaves Work's task
  // files.
  EXPECT_EQ(run_git(two(), {"log", "-1", "--format=%s", "--name-status"}),
            "velmo: finish deleting folder Work\n\nD\tWork/.velmo/page-2.toml\n");
  // A second call, and a deletion already complete here, do nothing.
  finished = finish_deletes(two(), sides->deleted_boards);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(finished->empty());
}

}  // namespace
}  // namespace velmo_core::sync_deleted
