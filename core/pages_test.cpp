/*
 * Tests for the page operations, run on a real git repository with a committed folder "work". The
 * numbering helpers and `Moves` are checked on their own with small worked inputs. Each operation
 * test then checks three things: the `.velmo` entries as `board_of` lists them, the subject and
 * paths of the last commit, and `git status`. A hook that refuses commits checks the rollback, and
 * a forked child killed by a signal leaves a half-done renumbering behind for the crash tests.
 */
#include "core/pages.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/folder.hpp"
#include "testing/board.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::pages {
namespace {

using velmo_testing::grid_of;
using velmo_testing::init_repo;
using velmo_testing::read;
using velmo_testing::refuse_commits;
using velmo_testing::run_git;
using velmo_testing::tid;
using velmo_testing::write;
using velmo_testing::write_page;
using velmo_testing::write_task;

using Numbers = std::vector<std::uint8_t>;

// The file name the tests expect for the task tagged `tag` in the folder.
std::string task_file(std::string_view tag) { return tid(tag) + ".md"; }

// The entries of the folder's `.velmo`: page files as "number:grid" by number, a directory with
// a page file's name as "number:dir", then any other name.
std::string board_of(const fs::path& folder) {
  std::vector<std::pair<int, std::string>> out;
  // Reads the directory directly, so parked and foreign entries show up too.
  for (const auto& e : fs::directory_iterator(folder / ".velmo")) {
    std::string name = e.path().filename().string();
    auto id = PageId::parse_filename(name);
    if (!id) {
      // Names that are not page files sort after every page, since page numbers stop at 255.
      out.emplace_back(1000, name);
    } else {
      // A directory under a page file's name prints as "dir" and is not read as a grid.
      out.emplace_back(id->number(), fmt::format("{}:{}", id->number(),
                                                 e.is_directory() ? "dir" : grid_of(folder, id->number())));
    }
  }
  // Sorting by number gives the pages in numeric order, whatever order the directory iterator
  // returns.
  std::ranges::sort(out);
  std::vector<std::string> texts;
  for (auto& [n, text] : out) texts.push_back(std::move(text));
  return fmt::format("{}", fmt::join(texts, " "));
}

// A committed folder "work" whose page n holds the task "p{n}" in A1, for each n of `numbers`.
class PagesTest : public velmo_testing::BoardTest {
 protected:
  void SetUp() override { init_repo(repo.path()); }

  // Commits right after writing, so every operation starts from an empty status and its own commit
  // can be inspected alone.
  void pages(const Numbers& numbers) {
    for (int n : numbers) write_page(folder, n, fmt::format("A1:p{}", n));
    commit("pages");
  }

  void commit(const std::string& message) {
    // `-A` also stages deletions, which matters when a case removes the folder and writes it
    // again.
    run_git(repo.path(), {"add", "-A"});
    run_git(repo.path(), {"commit", "-q", "-m", message});
  }

  // git's output keeps its trailing newline, which is why every expected subject ends in "\n".
  std::string last_subject() { return run_git(repo.path(), {"log", "-1", "--format=%s"}); }
  // `--no-renames` lists a renamed page file under both its paths. `--name-only` gives paths from
  // the repository root, hence the "work/" prefix.
  std::string last_paths() { return run_git(repo.path(), {"show", "--no-renames", "--name-only", "--format=", "HEAD"}); }
  std::string status() { return run_git(repo.path(), {"status", "--porcelain"}); }
};

// ---- The numbering machinery ----

TEST(Numbering, ClosesEveryGapAfterTheKeptPrefix) {
  // With nothing kept, every number is renumbered from 1, so 5 becomes 3.
  EXPECT_EQ(numbering({1, 2, 5}, 0), (Numbers{1, 2, 3}));
  // The kept 3 is the base, so 7 and 9 become 4 and 5.
  EXPECT_EQ(numbering({3, 7, 9}, 1), (Numbers{3, 4, 5}));
  EXPECT_EQ(numbering({1, 9, 2, 3}, 1), (Numbers{1, 2, 3, 4}));
  // The 0 is a slot without a file yet. It is numbered like the others, so it gets 3 and the old 3
  // moves to 4.
  EXPECT_EQ(numbering({1, 2, 0, 3}, 2), (Numbers{1, 2, 3, 4}));
  EXPECT_EQ(numbering({}, 0), Numbers{});
  // 255 is kept, so the slot after it would need 256, which is refused as invalid input.
  auto full = numbering({1, 255, 0}, 2);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(full.error().text, "A folder cannot have more pages.");
}

TEST(Numbering, PlansOnlyTheFilesThatChange) {
  // Pages 1 and 5 keep their numbers and are left out. The other pairs stay in slot order.
  EXPECT_EQ(renames({1, 3, 4, 2, 5}, {1, 2, 3, 4, 5}), (Plan{{3, 2}, {4, 3}, {2, 4}}));
  // The old 0 renames nothing, so only 2 to 3 is planned, even though the slot gets the number 2.
  EXPECT_EQ(renames({1, 0, 2}, {1, 2, 3}), (Plan{{2, 3}}));
  // Each number of the pairs appears once, sorted: 2, 3 and 4.
  EXPECT_EQ(renamed_paths("/r/work", {{3, 2}, {4, 3}, {2, 4}}),
            (std::vector<std::string>{".velmo/page-2.toml", ".velmo/page-3.toml", ".velmo/page-4.toml"}));
  EXPECT_EQ(rel("/r/work", "/r/work/.velmo/page-1.toml"), ".velmo/page-1.toml");
  // "/r/workshop" does not start with the component "/r/work", so the whole path comes back.
  EXPECT_EQ(rel("/r/work", "/r/workshop/a.md"), "/r/workshop/a.md");
}

TEST(Moves, UndoSaysWhatCouldNotBePutBack) {
  velmo_testing::TempDir dir;
  write(dir / "a", "A");
  write(dir / "b", "B");
  Moves moves;
  ASSERT_TRUE(moves.rename(dir / "a", dir / "c"));
  // "c" is already taken by the first rename, so this one is refused and not recorded for undo.
  auto blocked = moves.rename(dir / "b", dir / "c");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, ErrorKind::AlreadyExists);
  EXPECT_EQ(blocked.error().text, (dir / "c").string() + " is in the way");
  // Writing "a" again takes the old name, so undo cannot move "c" back.
  write(dir / "a", "new A");
  auto undone = std::move(moves).undo();
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error().text,
            fmt::format("{} is still at {} (its old name is taken)", (dir / "a").string(), (dir / "c").string()));
  EXPECT_EQ(also_undone(Error::not_found("first"), undone.error()).text,
            "first, and not everything could be put back: " + undone.error().text);
  // The combined error keeps the kind of the first error, not the rollback's kind.
  EXPECT_EQ(also_undone(Error::not_found("first"), undone.error()).kind, ErrorKind::NotFound);
}

// ---- Adding and renaming ----

TEST_F(PagesTest, AddingFollowsTheLastNumberAndAnswersThePosition) {
  pages({1, 2, 5});
  auto added = add_page(folder);
  ASSERT_TRUE(added) << added.error().text;
  // The answer is the position: pages 1, 2 and 5 plus the new one make four pages.
  EXPECT_EQ(*added, 4);
  // The new file follows the last number (6) rather than filling the gap at 3.
  EXPECT_EQ(board_of(folder), "1:A1:p1 2:A1:p2 5:A1:p5 6:");
  EXPECT_EQ(last_subject(), "velmo: add page to work\n");
  EXPECT_EQ(last_paths(), "work/.velmo/page-6.toml\n");
  EXPECT_EQ(status(), "");
}

// Only two pages exist, but the last number is already 255, so nothing can follow it.
TEST_F(PagesTest, AddingPastPage255IsRefusedAndAnEmptyFolderGetsPage1) {
  pages({3, 255});
  auto full = add_page(folder);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text, "A folder cannot have more pages.");
  velmo_testing::make_folder(repo / "empty");
  auto first = add_page(repo / "empty");
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(*first, 1);
  EXPECT_TRUE(fs::exists(repo / "empty" / ".velmo" / "page-1.toml"));
}

TEST_F(PagesTest, RenamingTrimsClearsAndSkipsTheSameName) {
  pages({1, 2});
  // Whitespace and the newline are trimmed from both ends before the name is stored.
  ASSERT_TRUE(rename_page(folder, 2, "  Later \n"));
  EXPECT_EQ(read_page(folder, PageId(2), 2)->second.name, "Later");
  EXPECT_EQ(last_subject(), "velmo: rename page 2 of work to Later\n");
  std::string head = run_git(repo.path(), {"rev-parse", "HEAD"});
  // Giving the current name writes nothing, so HEAD must not move.
  ASSERT_TRUE(rename_page(folder, 2, "Later"));
  EXPECT_EQ(run_git(repo.path(), {"rev-parse", "HEAD"}), head);
  // Whitespace alone trims to empty, which clears the name.
  ASSERT_TRUE(rename_page(folder, 2, "   "));
  EXPECT_EQ(read_page(folder, PageId(2), 2)->second.name, std::nullopt);
  EXPECT_EQ(last_subject(), "velmo: clear the name of page 2 of work\n");

  EXPECT_EQ(rename_page(folder, 1, "two\nlines").error().text, "A page name has to fit on one line.");
  EXPECT_EQ(rename_page(folder, 3, "x").error().text, "There is no page 3.");
  // Position 0 never names a page, so it is a not-found error like any missing position.
  EXPECT_EQ(rename_page(folder, 0, "x").error().kind, ErrorKind::NotFound);
  // Conflict markers make the file unparsable, so the rename is refused rather than overwriting
  // it.
  write(paths::page_path(folder, PageId(1)), "<<<<<<< ours\n");
  EXPECT_EQ(rename_page(folder, 1, "x").error().text, "Page 1 will not parse, so Velmo leaves it alone.");
}

// ---- Moving ----

TEST_F(PagesTest, MovingRenumbersThroughTheParkingNameOnlyWhenItMust) {
  struct Case {
    Numbers numbers;
    std::uint8_t from, to;
    std::string board;
    std::string paths;
  };
  // In the first case the plan 3→2, 4→3, 2→4 is a cycle in which every target is taken, so one
  // file has to be parked. In the other cases a target is free at each step, so the files can go
  // straight to their new names. Case two moves page 7 to the front, renumbering it to 1 and
  // shifting 1 and 2 up.
  std::vector<Case> cases = {
      {{1, 2, 3, 4, 5}, 2, 4, "1:A1:p1 2:A1:p3 3:A1:p4 4:A1:p2 5:A1:p5",
       "work/.velmo/page-2.toml\nwork/.velmo/page-3.toml\nwork/.velmo/page-4.toml\n"},
      {{1, 2, 7}, 3, 1, "1:A1:p7 2:A1:p1 3:A1:p2",
       "work/.velmo/page-1.toml\nwork/.velmo/page-2.toml\nwork/.velmo/page-3.toml\nwork/.velmo/page-7.toml\n"},
      {{1, 2, 3, 9}, 4, 2, "1:A1:p1 2:A1:p9 3:A1:p2 4:A1:p3",
       "work/.velmo/page-2.toml\nwork/.velmo/page-3.toml\nwork/.velmo/page-4.toml\nwork/.velmo/page-9.toml\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} from {} to {}", fmt::join(c.numbers, ","), c.from, c.to));
    // Each case starts from a fresh folder. The commit in `pages` also records removed files.
    fs::remove_all(folder);
    pages(c.numbers);
    auto moved = move_page(folder, c.from, c.to);
    ASSERT_TRUE(moved) << moved.error().text;
    EXPECT_EQ(board_of(folder), c.board);
    EXPECT_EQ(last_subject(), fmt::format("velmo: move page {} of work to {}\n", c.from, c.to));
    EXPECT_EQ(last_paths(), c.paths);
    EXPECT_EQ(status(), "");
  }
  // After the last case the folder has four pages, so position 5 is out of range.
  EXPECT_EQ(move_page(folder, 5, 1).error().text, "There is no page 5.");
  EXPECT_EQ(move_page(folder, 1, 0).error().text, "There is no page 0.");
}

TEST_F(PagesTest, AForeignFileInTheWayRollsEveryRenameBack) {
  pages({1, 2, 3, 5});
  // The directory sits at target `page-4.toml`, so page 5 cannot take number 4 and the renumbering
  // fails. Every rename already done must be rolled back, leaving the board and the status as they
  // were.
  fs::create_directories(folder / ".velmo" / "page-4.toml");  // not a page file
  auto moved = move_page(folder, 4, 1);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text, "the pages could not be renumbered");
  EXPECT_EQ(board_of(folder), "1:A1:p1 2:A1:p2 3:A1:p3 4:dir 5:A1:p5");
  EXPECT_EQ(status(), "");
}

TEST_F(PagesTest, ARefusingHookLeavesTheFilesAndTheIndexAsTheyWere) {
  pages({1, 2, 3});
  // A staged task file that has nothing to do with the operation. The index reset must touch only
  // the operation's own paths, so this staged file has to survive.
  write_task(folder, "n", "# pending\n");
  run_git(repo.path(), {"add", "--", "work/" + task_file("n")});
  std::string before = status();
  // From here on, git makes no commit, so each operation has to undo its file changes itself.
  refuse_commits(repo.path());
  auto moved = move_page(folder, 2, 3);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, ErrorKind::Other);
  EXPECT_EQ(moved.error().text, "Page 2 could not be moved: git did not commit");
  EXPECT_EQ(board_of(folder), "1:A1:p1 2:A1:p2 3:A1:p3");
  EXPECT_EQ(status(), before);

  auto added = add_page(folder);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().text, "The page could not be added: git did not commit");
  EXPECT_EQ(board_of(folder), "1:A1:p1 2:A1:p2 3:A1:p3");
  auto deleted = delete_page(folder, 2);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().text, "Page 2 could not be deleted: git did not commit");
  EXPECT_EQ(board_of(folder), "1:A1:p1 2:A1:p2 3:A1:p3");
  EXPECT_TRUE(fs::exists(folder / task_file("p2")));
  // The held directory made for the deletion is gone again, so the hold area is empty.
  EXPECT_TRUE(fs::is_empty(repo / ".git" / "velmo" / "deleted"));
  EXPECT_EQ(status(), before);
}

TEST_F(PagesTest, NothingTrackedOrPresentCountsAsCommitted) {
  pages({1});
  std::string head = run_git(repo.path(), {"rev-parse", "HEAD"});
  // `page-9.toml` is neither tracked nor present, so there is nothing to commit, and that counts
  // as success.
  EXPECT_EQ(record(folder, "velmo: nothing", {".velmo/page-9.toml"}), true);
  // `page-1.toml` is unchanged, so there is again nothing to commit and HEAD stays put.
  EXPECT_EQ(record(folder, "velmo: nothing", {".velmo/page-1.toml"}), true);
  EXPECT_EQ(run_git(repo.path(), {"rev-parse", "HEAD"}), head);
}

// ---- Deleting and restoring ----

TEST_F(PagesTest, DeleteAndRestoreRoundTripAPageAndTheTasksOnlyItHolds) {
  write_page(folder, 1, "A1:p1");
  // Task y is also on page 3 and the file for z is removed. That leaves x as the only task that
  // leaves with page 2.
  write_page(folder, 2, "A1:x B2:y* C4:z");
  write_page(folder, 3, "A1:p3 D4:y");
  fs::remove(folder / task_file("z"));  // a cell whose file is missing is neither moved nor counted
  ASSERT_TRUE(rename_page(folder, 2, "Errands"));
  commit("pages");

  auto held = delete_page(folder, 2);
  ASSERT_TRUE(held) << held.error().text;
  EXPECT_EQ(held->name, "Errands");
  EXPECT_EQ(held->tasks, 1u);
  EXPECT_EQ(held->number, 2);
  EXPECT_EQ(held->dir, repo / ".git" / "velmo" / "deleted" / "work-page-2-1714548600000");
  EXPECT_TRUE(fs::exists(held->dir / "page-2.toml"));
  EXPECT_TRUE(fs::exists(held->dir / task_file("x")));
  EXPECT_TRUE(fs::exists(folder / task_file("y")));  // also on page 3
  // The old page 3 closes the gap and becomes page 2.
  EXPECT_EQ(board_of(folder), "1:A1:p1 2:A1:p3 D4:y");
  EXPECT_EQ(last_subject(), "velmo: delete page 2 of work\n");
  // The commit covers page 2 (rewritten), page 3 (gone) and the removed task x.
  EXPECT_EQ(last_paths(), fmt::format("work/.velmo/page-2.toml\nwork/.velmo/page-3.toml\nwork/{}\n", task_file("x")));
  EXPECT_EQ(status(), "");

  auto back = restore_page(folder, *held);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, 2);
  // The page comes back at its old position 2, and the page that took its place moves back up to
  // 3.
  EXPECT_EQ(board_of(folder), "1:A1:p1 2:A1:x B2:y* C4:z 3:A1:p3 D4:y");
  EXPECT_EQ(read(folder / task_file("x")), "# x\n");
  // The page and its only task went back, so the held directory was empty and was removed.
  EXPECT_FALSE(fs::exists(held->dir));
  EXPECT_NE(status(), "");  // a restore leaves the commit to its caller
}

TEST_F(PagesTest, AHoldAreaOnAnotherFileSystemFailsCleanly) {
  auto git_dir = velmo_testing::git_dir_on_another_file_system(repo.path());
  if (!git_dir) GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  pages({1, 2, 3});
  auto refused = delete_page(folder, 2);
  // Status is read before the moved git directory is removed, because git cannot answer without
  // it.
  std::string left = status();
  fs::remove_all(*git_dir);
  ASSERT_FALSE(refused);
  // The rename into the hold area fails across file systems, and the system's error text comes
  // through unchanged.
  EXPECT_EQ(refused.error().text, "Invalid cross-device link (os error 18)");
  EXPECT_EQ(board_of(folder), "1:A1:p1 2:A1:p2 3:A1:p3");
  EXPECT_TRUE(fs::exists(folder / task_file("p2")));
  EXPECT_EQ(left, "");
}

TEST_F(PagesTest, DeletingIsRefusedForTheOnlyPageAndPositionsOutside) {
  pages({1});
  EXPECT_EQ(delete_page(folder, 1).error().text, "Page 1 is your only page.");
  EXPECT_EQ(delete_page(folder, 0).error().text, "There is no page 0.");
  EXPECT_EQ(delete_page(folder, 2).error().text, "There is no page 2.");
}

TEST_F(PagesTest, ATaskAnUnreadablePageMayMeanStays) {
  write_page(folder, 1, "A1:x B1:w");
  // The unparsable page 2 merely contains x's id in its text, which is enough to keep x in the
  // folder.
  write(paths::page_path(folder, PageId(2)), fmt::format("<<<<<<< ours\nname = \"about {}\"\n", tid("x")));
  write_page(folder, 3, "A1:p3");
  commit("pages");
  auto held = delete_page(folder, 1);
  ASSERT_TRUE(held) << held.error().text;
  EXPECT_EQ(held->tasks, 1u);
  EXPECT_TRUE(fs::exists(folder / task_file("x")));
  // Task w was referred to only by page 1, so it moved into the hold area.
  EXPECT_FALSE(fs::exists(folder / task_file("w")));
}

TEST_F(PagesTest, RestoringComesBackAtTheEndWhenPagesWentAway) {
  pages({1, 2, 3, 4, 5});
  auto held = delete_page(folder, 5);
  ASSERT_TRUE(held) << held.error().text;
  // After both deletions only three pages remain, so held position 5 is past the end and the page
  // comes back as 4.
  ASSERT_TRUE(delete_page(folder, 4));
  auto back = restore_page(folder, *held);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, 4);
  EXPECT_EQ(board_of(folder), "1:A1:p1 2:A1:p2 3:A1:p3 4:A1:p5");
}

TEST_F(PagesTest, RestoringIsRefusedBeforeAnythingMoves) {
  pages({1, 2, 3});
  auto held = delete_page(folder, 2);
  ASSERT_TRUE(held) << held.error().text;
  // A task with the held task's name exists again, so the restore must stop before moving any
  // file.
  write_task(folder, "p2", "# made again\n");
  auto taken = restore_page(folder, *held);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(taken.error().text, "A task from that page is already back in the folder.");
  EXPECT_EQ(board_of(folder), "1:A1:p1 2:A1:p3");
  EXPECT_TRUE(fs::exists(held->dir / "page-2.toml"));

  // With the page file gone the held directory still exists but holds no page, which gives a
  // different error from a missing directory.
  fs::remove(held->dir / "page-2.toml");
  EXPECT_EQ(restore_page(folder, *held).error().text, "The deleted page is no longer held.");
  fs::remove_all(held->dir);
  auto gone = restore_page(folder, *held);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(gone.error().text, "No such file or directory (os error 2)");
}

TEST_F(PagesTest, OfSeveralHeldPageFilesTheLastByNameComesBack) {
  pages({1, 2});
  velmo_testing::TempDir hold;
  HeldPage held{hold / "work-page-2-1", std::nullopt, 0, 2};
  // "page-3.toml" comes after "page-12.toml" in byte order, so page 3 is the one restored. Its
  // content is a copy of page 2, which is why p2 shows twice on the board.
  write(held.dir / "page-12.toml", "[cells]\n");
  fs::copy_file(paths::page_path(folder, PageId(2)), held.dir / "page-3.toml");
  auto back = restore_page(folder, held);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(board_of(folder), "1:A1:p1 2:A1:p2 3:A1:p2");
  EXPECT_TRUE(fs::exists(held.dir / "page-12.toml"));  // the other stays held
}

// ---- A crash between the two phases of a renumbering ----

TEST_F(PagesTest, ACrashMidRenumberingHidesNoPageAndLosesNoTask) {
  write_page(folder, 1, "A1:p1");
  write_page(folder, 2, "A1:p2");
  write_page(folder, 3, "A1:p3 B1:q");
  write_page(folder, 4, "A1:p4");
  write_page(folder, 5, "A1:p5");
  commit("pages");
  // Moving page 2 to 4 parks page 3, then renames 4 to 3; the process dies right there.
  fs::path dir = folder / ".velmo";
  // The child does the first two renames of that plan and then kills itself. This leaves page 3
  // parked and page 4 already sitting at number 3.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Moves moves;
    // A failed rename exits normally, so the parent's check for a SIGKILL would catch it.
    if (!moves.rename(dir / "page-3.toml", dir / "page-3.toml.renumbering")) ::_exit(1);
    if (!moves.rename(dir / "page-4.toml", dir / "page-3.toml")) ::_exit(1);
    ::kill(::getpid(), SIGKILL);
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL);
  ASSERT_TRUE(fs::exists(dir / "page-3.toml.renumbering"));

  // Loading puts the parked file back first. Number 3 is taken, so the parked file goes to the
  // lowest free number, 4, and no page or task goes missing.
  auto loaded = folder::Folder::load(folder);
  ASSERT_TRUE(loaded) << loaded.error().text;
  EXPECT_TRUE(loaded->problems.empty());
  EXPECT_EQ(board_of(folder), "1:A1:p1 2:A1:p2 3:A1:p4 4:A1:p3 B1:q 5:A1:p5");

  // With the old name free, the file simply goes back; page operations look first too.
  fs::rename(dir / "page-5.toml", dir / "page-5.toml.renumbering");
  auto moved = move_page(folder, 5, 1);
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(board_of(folder), "1:A1:p5 2:A1:p1 3:A1:p2 4:A1:p4 5:A1:p3 B1:q");
}

TEST_F(PagesTest, AParkedPageWithNoNumberLeftIsReported) {
  // Every number from 1 to 255 is taken, including a new page 7 written after the old one was
  // parked, so the parked file has nowhere to go.
  for (int n = 1; n <= 255; ++n) write(paths::page_path(folder, PageId(static_cast<std::uint8_t>(n))), "[cells]\n");
  write_page(folder, 7, "A1:x");
  fs::rename(paths::page_path(folder, PageId(7)), folder / ".velmo" / "page-7.toml.renumbering");
  write(paths::page_path(folder, PageId(7)), "[cells]\n");
  auto loaded = folder::Folder::load(folder);
  ASSERT_TRUE(loaded) << loaded.error().text;
  ASSERT_FALSE(loaded->problems.empty());
  EXPECT_EQ(loaded->problems.front().message,
            "page-7.toml.renumbering was left by an interrupted page move and could not be put back");
}

}  // namespace
}  // namespace velmo_core::pages
