/*
 * Drives the page commands through the fixture's reply, checking the replies, commit messages, the
 * hold area and the trash. Time moves only when hold_clock is advanced, so each test steps through
 * the fifteen-second hold exactly. Work that the expiry thread does is awaited with eventually
 * rather than assumed to be finished.
 */
#include "desktop/pages.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "testing/board.hpp"
#include "testing/command_fixture.hpp"
#include "testing/wait.hpp"

namespace velmo_app_lib::pages {
namespace {

namespace fs = std::filesystem;
using bridge::json;
using std::chrono::milliseconds;
using velmo_testing::grid_of;
using velmo_testing::tid;

// A folder "Work" of two pages, committed; the second named "Later".
class PageCommandTest : public velmo_testing::TaskCommandTest {
 protected:
  void SetUp() override {
    TaskCommandTest::SetUp();
    velmo_testing::write_page(work, 1, "A1:a");
    velmo_testing::write_page(work, 2, "B2:b*");
    velmo_testing::run_git(repo, {"add", "-A"});
    velmo_testing::run_git(repo, {"commit", "-qm", "board"});
    // The setup's own rename commits, which is why HEAD names it in the first test and why page 2
    // answers with the name Later.
    ASSERT_EQ(reply("rename_page", {{"path", w}, {"n", 2}, {"name", "Later"}}), "null");
  }
};

TEST_F(PageCommandTest, DeleteAPageAndUndoItWithinTheHold) {
  EXPECT_EQ(head(), "velmo: rename page 2 of Work to Later");
  EXPECT_EQ(reply("delete_page", {{"path", w}, {"n", 2}}), R"({"number":2,"name":"Later","tasks":1})");
  EXPECT_EQ(head(), "velmo: delete page 2 of Work");
  EXPECT_EQ(grid_of(work, 2), "missing");
  ASSERT_EQ(held().size(), 1u);

  // At 14900 ms the hold is still running, so the undo brings page 2 back and leaves the worktree
  // clean.
  hold_clock->advance(milliseconds(14900));
  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"page-2","cell":"","folder":"Work"})");
  EXPECT_EQ(grid_of(work, 2), "B2:b*");
  EXPECT_TRUE(held().empty());
  EXPECT_EQ(committed("velmo: delete page 2 of Work"), "velmo: undo");
  EXPECT_EQ(velmo_testing::run_git(repo, {"status", "--porcelain"}), "");

  // The expiry finds nothing left to move.
  hold_clock->advance(milliseconds(1000));
  // After the undo no record remains, so a second undo answers null and page 2 stays restored.
  EXPECT_EQ(reply("undo_last", {{"path", w}}), "null");
  EXPECT_EQ(grid_of(work, 2), "B2:b*");
}

TEST_F(PageCommandTest, AfterFifteenSecondsTheHeldPageIsInTheTrash) {
  EXPECT_EQ(reply("delete_page", {{"path", w}, {"n", 2}}), R"({"number":2,"name":"Later","tasks":1})");
  auto page = held().at(0);
  // At exactly 15000 ms the hold has ended: undo answers null, and the page's task file turns up
  // in the trash under the held folder's name.
  hold_clock->advance(milliseconds(15000));
  EXPECT_EQ(reply("undo_last", {{"path", w}}), "null");
  EXPECT_TRUE(velmo_testing::eventually([&] { return held().empty(); }));
  EXPECT_TRUE(fs::exists(trash() / page.filename() / (tid("b") + ".md")));
  EXPECT_EQ(grid_of(work, 2), "missing");
  EXPECT_FALSE(queued());
}

TEST_F(PageCommandTest, TheExpiryThreadClearsTheRecordAndTrashesThePage) {
  EXPECT_EQ(reply("delete_page", {{"path", w}, {"n", 1}}), R"({"number":1,"name":null,"tasks":1})");
  auto page = held().at(0);
  hold_clock->advance(milliseconds(15000));
  // No command is issued after the clock moves, so emptying the hold and clearing the record is
  // the expiry thread's doing alone.
  EXPECT_TRUE(velmo_testing::eventually([&] { return held().empty(); }));
  EXPECT_TRUE(fs::exists(trash() / page.filename()));
  // The record is read under the action's mutex because the expiry thread writes it.
  std::lock_guard lock(states.last.mutex);
  EXPECT_FALSE(states.last.record.has_value());
}

TEST_F(PageCommandTest, TwoDeletionsFiveSecondsApartEachExpireOnTheirOwn) {
  velmo_testing::write_page(work, 3, "C3:c");
  velmo_testing::run_git(repo, {"add", "-A"});
  velmo_testing::run_git(repo, {"commit", "-qm", "third page"});
  EXPECT_EQ(reply("delete_page", {{"path", w}, {"n", 3}}), R"({"number":3,"name":null,"tasks":1})");
  auto first = held().at(0);
  hold_clock->advance(milliseconds(5000));
  // The second deletion replaces the first as the last action, so only page 2 can be undone; the
  // first stays held until 15000 ms after its own deletion.
  EXPECT_EQ(reply("delete_page", {{"path", w}, {"n", 2}}), R"({"number":2,"name":"Later","tasks":1})");
  hold_clock->advance(milliseconds(5000));
  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"page-2","cell":"","folder":"Work"})");
  EXPECT_EQ(reply("undo_last", {{"path", w}}), "null");  // the first can no longer be undone
  ASSERT_EQ(held(), std::vector<fs::path>{first});
  hold_clock->advance(milliseconds(5000));  // fifteen seconds after the first deletion
  EXPECT_TRUE(velmo_testing::eventually([&] { return held().empty(); }));
  EXPECT_TRUE(fs::exists(trash() / first.filename()));
  EXPECT_EQ(grid_of(work, 2), "B2:b*");
}

TEST_F(PageCommandTest, AFailedUndoKeepsItsRecord) {
  EXPECT_EQ(reply("delete_page", {{"path", w}, {"n", 2}}), R"({"number":2,"name":"Later","tasks":1})");
  // Putting task b back in the folder makes the undo fail; the record and the held page both stay,
  // so the same error comes twice and nothing is queued.
  velmo_testing::write_task(work, "b", "# back already\n");
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(reply("undo_last", {{"path", w}}), "error: A task from that page is already back in the folder.");
  EXPECT_EQ(held().size(), 1u);
  EXPECT_FALSE(queued());
}

TEST_F(PageCommandTest, RenamingOrMovingForgetsUndoRecordsThatNamePagesByNumber) {
  // Each step makes an undoable action, runs a page command, then asks undo_last whether the
  // record survived: adding a page forgets nothing, a failed move forgets nothing, and a
  // successful move forgets the compaction.
  EXPECT_EQ(reply("delete_issues", {{"path", w}, {"ids", {tid("a")}}}), R"({"title":"a","count":1})");
  EXPECT_EQ(reply("add_page", {{"path", w}}), "3");
  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"page-1","cell":"A1","folder":null})");

  EXPECT_EQ(reply("compact_page", {{"path", w}, {"page", "page-2"}}), "2");
  EXPECT_EQ(reply("move_page", {{"path", w}, {"from", 1}, {"to", 9}}), "error: There is no page 9.");
  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"","cell":"","folder":null})");  // a failed move forgets nothing

  EXPECT_EQ(reply("compact_page", {{"path", w}, {"page", "page-2"}}), "2");
  EXPECT_EQ(reply("move_page", {{"path", w}, {"from", 1}, {"to", 2}}), "null");
  EXPECT_EQ(reply("undo_last", {{"path", w}}), "null");

  // A held page stays undoable across a rename.
  EXPECT_EQ(reply("delete_page", {{"path", w}, {"n", 3}}), R"({"number":3,"name":null,"tasks":0})");
  // Five seconds into the hold, the rename keeps the record because it holds a page.
  hold_clock->advance(milliseconds(5000));
  EXPECT_EQ(reply("rename_page", {{"path", w}, {"n", 1}, {"name", "First"}}), "null");
  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"page-3","cell":"","folder":"Work"})");
}

TEST_F(PageCommandTest, AddPageAnswersThePositionOfTheNewPage) {
  velmo_testing::write_page(work, 5, "");
  velmo_testing::run_git(repo, {"add", "-A"});
  velmo_testing::run_git(repo, {"commit", "-qm", "fifth page"});
  // Pages 1, 2 and 5 exist, so the new page gets the file page-6 but answers 4, its position among
  // the folder's pages.
  EXPECT_EQ(reply("add_page", {{"path", w}}), "4");
  EXPECT_TRUE(fs::exists(work / ".velmo/page-6.toml"));
  EXPECT_EQ(head(), "velmo: add page to Work");
}

TEST_F(PageCommandTest, BadInputChangesNothing) {
  // The cases cover argument decoding (256 overflows a u8, a string is not a number, a missing
  // key), page 0, a name over two lines, a path with a .. step, a folder that is missing and the
  // repository root itself.
  velmo_testing::Refused cases[] = {
      {"delete_page", {{"path", w}, {"n", 256}}, "invalid args `n` for command `delete_page`: invalid value: integer `256`, expected u8"},
      {"delete_page", {{"path", w}, {"n", 0}}, "There is no page 0."},
      {"delete_page", {{"path", w}, {"n", "1"}}, "invalid args `n` for command `delete_page`: invalid type: string \"1\", expected u8"},
      {"rename_page", {{"path", w}, {"n", 1}, {"name", "two\nlines"}}, "A page name has to fit on one line."},
      {"move_page", {{"path", w}, {"from", 1}}, "invalid args `to` for command `move_page`: command move_page missing required key to"},
      {"move_page", {{"path", w + "/../Work"}, {"from", 1}, {"to", 2}}, w + "/../Work is not an absolute folder path"},
      {"add_page", {{"path", (repo / "Plain").native()}}, "Plain folder is missing"},
      {"add_page", {{"path", repo.native()}}, repo.native() + " is not a folder of the repository"},
  };
  expect_refused(cases);
}

}  // namespace
}  // namespace velmo_app_lib::pages
