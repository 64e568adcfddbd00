/*
 * Tests the folder commands through the command bridge on a repository holding the committed
 * folders Home and Work; each call answers JSON text or "error: …". Most tests take the git log
 * before a call and compare it afterwards. This shows what a command committed, and that refused
 * calls commit nothing. Undo and discarding are checked through held(), the fixture's hold clock
 * and the Trash. Clearing states.last.record under its mutex makes the next call see what a new
 * process would.
 */
#include "desktop/folders.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "testing/board.hpp"
#include "testing/command_fixture.hpp"
#include "testing/wait.hpp"

namespace velmo_app_lib::folders {
namespace {

namespace fs = std::filesystem;
using bridge::json;
using std::chrono::milliseconds;
using velmo_testing::grid_of;
using velmo_testing::tid;

// Folders "Home" and "Work", committed.
class FolderCommandTest : public velmo_testing::TaskCommandTest {
 protected:
  // Work's page 1 holds task a and Home's page 1 holds two tasks, which is why deleting Home
  // answers two tasks. One commit of everything leaves nothing pending, so logs taken later start
  // clean.
  void SetUp() override {
    TaskCommandTest::SetUp();
    velmo_testing::write_page(work, 1, "A1:a");
    velmo_testing::write_page(home, 1, "A1:h B1:i*");
    velmo_testing::run_git(repo, {"add", "-A"});
    velmo_testing::run_git(repo, {"commit", "-qm", "board"});
  }

  // Subjects only, newest first, one per line, so an expected log is the new subjects prepended to
  // an earlier log().
  std::string log() { return velmo_testing::run_git(repo, {"log", "--format=%s"}); }

  fs::path home = repo / "Home";
  // The native path string, as the commands take it in "path".
  std::string h = home.native();
};

TEST_F(FolderCommandTest, ListFoldersInByteOrderAndOnlyBoardFoldersInTheOther) {
  // With these extra entries, list_folders answers in byte order, uppercase first. It leaves out
  // the dot directory, the lowercase "assets", the symlink and the plain file, while "Assets"
  // stays; list_velmo_folders keeps only folders with a board.
  for (const char* d : {"b", "c", ".hidden", "assets", "Assets"}) fs::create_directories(repo / d);
  fs::create_directory_symlink(repo / "b", repo / "linked");
  velmo_testing::write(repo / "plain-file", "x");
  EXPECT_EQ(reply("list_folders", {{"path", w}}), R"(["Assets","Home","Work","b","c"])");
  EXPECT_EQ(reply("list_velmo_folders", {{"path", w}}), R"(["Home","Work"])");
}

TEST_F(FolderCommandTest, CreateTrimsTheNameAndCommitsAtOnce) {
  // Spaces and the tab are trimmed; the new folder gets its page 1 and is committed at once.
  EXPECT_EQ(reply("create_folder", {{"path", w}, {"name", "  Ideas \t"}}), R"("Ideas")");
  EXPECT_TRUE(fs::exists(repo / "Ideas/.velmo/page-1.toml"));
  EXPECT_EQ(velmo_testing::run_git(repo, {"log", "-1", "--format=%s"}), "velmo: create folder Ideas\n");
  // "ideas" clashes with "Ideas" though the case differs.
  EXPECT_EQ(reply("create_folder", {{"path", w}, {"name", "ideas"}}), "error: There is already something by that name.");
  EXPECT_EQ(reply("create_folder", {{"path", w}, {"name", "../x"}}), "error: A folder name cannot have a slash in it.");
  // Nothing waits for the commit worker: the commit was made directly.
  EXPECT_FALSE(queued());
}

TEST_F(FolderCommandTest, RenameSavesWhatIsPendingFirstAndRefusesItsOwnName) {
  auto before = log();
  // Both refusals come before anything is committed, as the unchanged log below shows.
  EXPECT_EQ(reply("rename_folder", {{"path", w}, {"to", "Work"}}), "error: That is already its name.");
  EXPECT_EQ(reply("rename_folder", {{"path", w}, {"to", "home"}}), "error: There is already something by that name.");
  EXPECT_EQ(log(), before);
  // An edit made outside Velmo, pending when the rename starts.
  velmo_testing::write_task(work, "a", "# edited outside\n");
  EXPECT_EQ(reply("rename_folder", {{"path", w}, {"to", " Jobs "}}), R"("Jobs")");
  // The save commit comes first, then the rename's, so the edit is recorded under the save
  // message.
  EXPECT_EQ(log(), "velmo: rename folder Work to Jobs\nvelmo: save before renaming folder Work\n" + before);
  EXPECT_EQ(velmo_testing::read(repo / "Jobs" / (tid("a") + ".md")), "# edited outside\n");
}

// A rename git could not commit (its index unwritable, as on a full disk) answered git's error
// with the folder renamed all the same, to be committed later as a change made outside Velmo.
TEST_F(FolderCommandTest, ARenameGitCannotCommitLeavesTheFolderAsItWas) {
  auto before = log();
  // An existing index.lock makes git refuse to write its index, as it does on a full disk.
  velmo_testing::write(repo / ".git" / "index.lock", "");
  auto answer = reply("rename_folder", {{"path", w}, {"to", "Jobs"}});
  // Removed before the checks, so their own git calls run.
  fs::remove(repo / ".git" / "index.lock");
  // The answer carries git's own message, and the folder, the log and the working tree all stay as
  // they were.
  EXPECT_TRUE(answer.starts_with("error: Work folder could not be renamed: fatal: Unable to create")) << answer;
  EXPECT_EQ(velmo_testing::grid_of(work, 1), "A1:a");
  EXPECT_FALSE(fs::exists(repo / "Jobs"));
  EXPECT_EQ(log(), before);
  EXPECT_EQ(velmo_testing::run_git(repo, {"status", "--porcelain"}), "");
}

TEST_F(FolderCommandTest, DeleteAFolderUndoItAndDiscardWhatIsHeldAtTheNextStart) {
  auto before = log();
  EXPECT_EQ(reply("delete_folder", {{"path", h}}), R"({"name":"Home","tasks":2})");
  EXPECT_FALSE(fs::exists(home));
  // Only the deletion commit appears, since the tree had nothing pending to save.
  EXPECT_EQ(log(), "velmo: delete folder Home\n" + before);  // nothing was pending to save
  // 14000 ms after the deletion is still within the fifteen seconds named below, so undo brings
  // Home back.
  hold_clock->advance(milliseconds(14000));
  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"","cell":"","folder":"Home"})");
  EXPECT_EQ(grid_of(home, 1), "A1:h B1:i*");
  EXPECT_TRUE(held().empty());
  EXPECT_EQ(committed("velmo: delete folder Home"), "velmo: undo");
  EXPECT_EQ(velmo_testing::run_git(repo, {"status", "--porcelain"}), "");

  // Deleted again, and the program quits within the fifteen seconds: the next
  // start finds the folder still held and moves it to the Trash.
  EXPECT_EQ(reply("delete_folder", {{"path", h}}), R"({"name":"Home","tasks":2})");
  auto kept = held();
  ASSERT_EQ(kept.size(), 1u);
  // 0, because the held folder is the one the current last action can restore, so it is kept.
  EXPECT_EQ(reply("discard_held_folders", {{"path", w}}), "0");  // this run can still undo it
  {
    std::lock_guard lock(states.last.mutex);  // a new process remembers nothing
    states.last.record.reset();
  }
  // With no record left, the held folder goes to the Trash with its task files inside.
  EXPECT_EQ(reply("discard_held_folders", {{"path", w}}), "1");
  EXPECT_TRUE(held().empty());
  EXPECT_TRUE(fs::exists(trash() / kept[0].filename() / (tid("h") + ".md")));
  // Nothing is left to undo once the record was cleared.
  EXPECT_EQ(reply("undo_last", {{"path", w}}), "null");
  EXPECT_EQ(reply("discard_held_folders", {{"path", w}}), "0");
  fs::remove_all(repo / ".git/velmo");
  // Removing .git/velmo removes the hold area as well, and the answer is still 0, not an error.
  EXPECT_EQ(reply("discard_held_folders", {{"path", w}}), "0");  // no hold area at all
}

TEST_F(FolderCommandTest, DiscardKeepsOnlyTheItemTheLastActionCanBringBack) {
  EXPECT_EQ(reply("create_folder", {{"path", w}, {"name", "Ideas"}}), R"("Ideas")");
  // An empty folder, so the deletion answers zero tasks.
  EXPECT_EQ(reply("delete_folder", {{"path", (repo / "Ideas").native()}}), R"({"name":"Ideas","tasks":0})");
  EXPECT_EQ(reply("delete_folder", {{"path", h}}), R"({"name":"Home","tasks":2})");
  ASSERT_EQ(held().size(), 2u);
  // After 3000 ms the Home deletion can still be undone, so only the Ideas entry goes.
  hold_clock->advance(milliseconds(3000));
  EXPECT_EQ(reply("discard_held_folders", {{"path", w}}), "1");
  ASSERT_EQ(held().size(), 1u);
  EXPECT_TRUE(held()[0].filename().native().starts_with("Home-"));
  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"","cell":"","folder":"Home"})");
  EXPECT_EQ(grid_of(home, 1), "A1:h B1:i*");
}

// A folder's deletions make longer names from its own: its held pages ("{name}-page-{n}-{ms}")
// and, in the Trash, their records ("….trashinfo"). A longer name could be made and then not
// deleted; the longest allowed one goes all the way to the Trash.
TEST_F(FolderCommandTest, AFolderOfTheLongestNameCanLoseAPageAndGoToTheTrash) {
  // 222 bytes is the longest name allowed, and one byte more is refused.
  const std::string longest(222, 'n');
  EXPECT_EQ(reply("create_folder", {{"path", w}, {"name", longest + "n"}}),
            "error: A folder name cannot be longer than 222 bytes.");
  EXPECT_EQ(reply("create_folder", {{"path", w}, {"name", longest}}), "\"" + longest + "\"");
  const fs::path folder = repo / longest;
  // Pages 2 to 100 let a three-digit page number go into the held page's name.
  for (int n = 2; n <= 100; ++n) velmo_testing::write_page(folder, n, "");
  velmo_testing::run_git(repo, {"add", "-A"});
  velmo_testing::run_git(repo, {"commit", "-qm", "pages"});
  // The deleted page is held under a name built from the folder's name and its number, as the
  // comment above says.
  EXPECT_EQ(reply("delete_page", {{"path", folder.native()}, {"n", 100}}), R"({"number":100,"name":null,"tasks":0})");
  EXPECT_EQ(reply("delete_folder", {{"path", folder.native()}}), fmt::format(R"({{"name":"{}","tasks":0}})", longest));
  {
    std::lock_guard lock(states.last.mutex);  // as in a new process
    states.last.record.reset();
  }
  // 2, because the held page and the held folder both reach the Trash despite their long names.
  EXPECT_EQ(reply("discard_held_folders", {{"path", w}}), "2");
  EXPECT_TRUE(held().empty());
}

TEST_F(FolderCommandTest, TheOnlyFolderIsRefusedBeforeAnythingIsCommitted) {
  // Deleting Home first leaves Work as the only folder.
  EXPECT_EQ(reply("delete_folder", {{"path", h}}), R"({"name":"Home","tasks":2})");
  // A pending edit that a save commit would take in.
  velmo_testing::write_task(work, "a", "# pending\n");
  auto before = log();
  // Refused before the save commit, so the log and Work stay as they were.
  EXPECT_EQ(reply("delete_folder", {{"path", w}}), "error: Work folder is your only folder. Create another one first.");
  EXPECT_EQ(log(), before);
  EXPECT_TRUE(fs::exists(work));
}

TEST_F(FolderCommandTest, RescueWithNothingToRescueAnswersAnEmptyList) {
  // Every folder still has its board, so nothing is rescued.
  EXPECT_EQ(reply("rescue_strays", {{"path", w}}), "[]");
  // A folder that lost its board: its tasks go to the Inbox, the cause read from git.
  fs::remove_all(home / ".velmo");
  velmo_testing::run_git(repo, {"add", "-A"});
  velmo_testing::run_git(repo, {"commit", "-qm", "lost the board"});
  // Home's two tasks are rescued. Git shows the board was deleted, not renamed, so deleted is true
  // and renamedTo null.
  EXPECT_EQ(reply("rescue_strays", {{"path", w}}), R"([{"folder":"Home","tasks":2,"deleted":true,"renamedTo":null}])");
  // A rescued task lands at the repository's top level.
  EXPECT_TRUE(fs::exists(repo / (tid("h") + ".md")));
}

TEST_F(FolderCommandTest, BadInputChangesNothing) {
  // A directory without a board, so renaming it is refused as a missing folder.
  fs::create_directories(repo / "Plain");
  velmo_testing::write_task(work, "a", "# pending, never committed by a refused call\n");
  auto before = log();
  // Each case names a command, its arguments and the error text it must answer. The list covers
  // bad paths, wrong argument types and names the name rule refuses, across create, rename,
  // delete, discard, list and rescue.
  velmo_testing::Refused cases[] = {
      {"create_folder", {{"path", "Work"}, {"name", "x"}}, "Work is not an absolute folder path"},
      {"create_folder", {{"path", w}, {"name", 1}},
       "invalid args `name` for command `create_folder`: invalid type: integer `1`, expected a string"},
      {"create_folder", {{"path", w}, {"name", ".git"}}, "A folder name cannot start with a dot."},
      {"create_folder", {{"path", w}, {"name", "Assets"}}, "assets is where Velmo keeps images. Pick another name."},
      {"rename_folder", {{"path", w}, {"to", "a/b"}}, "A folder name cannot have a slash in it."},
      {"create_folder", {{"path", w}, {"name", std::string("x\0y", 3)}}, "A folder name cannot have control characters in it."},
      {"rename_folder", {{"path", w}, {"to", "x\ny"}}, "A folder name cannot have control characters in it."},
      {"rename_folder", {{"path", w + "/.."}, {"to", "x"}}, w + "/.. is not an absolute folder path"},
      {"delete_folder", {{"path", (repo / ".git").native()}}, (repo / ".git").native() + " is not a folder of the repository"},
      {"delete_folder", {{"path", repo.native()}}, repo.native() + " is not a folder of the repository"},
      {"delete_folder", {{"path", "/"}}, "/ is not an absolute folder path"},
      {"rename_folder", {{"path", (repo / ".git").native()}, {"to", "x"}}, (repo / ".git").native() + " is not a folder of the repository"},
      {"rename_folder", {{"path", (repo / "Plain").native()}, {"to", "x"}}, "Plain folder is missing"},
      {"discard_held_folders", {{"path", "relative"}}, "relative is not an absolute folder path"},
      {"list_folders", {{"path", json::array()}},
       "invalid args `path` for command `list_folders`: invalid type: sequence, expected a string"},
      {"rescue_strays", {{"path", ""}}, " is not an absolute folder path"},
  };
  expect_refused(cases);
  // None of the refusals committed, the pending edit included.
  EXPECT_EQ(log(), before);
}

}  // namespace
}  // namespace velmo_app_lib::folders
