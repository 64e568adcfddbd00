#include "desktop/commands_undo.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/folder.hpp"
#include "testing/board.hpp"
#include "testing/command_fixture.hpp"

namespace velmo_app_lib::commands {
namespace {

namespace fs = std::filesystem;
using bridge::json;
using velmo_testing::grid_of;
using velmo_testing::TaskCommandTest;
using velmo_testing::tid;
using velmo_testing::waiting_of;

json ids(std::initializer_list<const char*> tags) {
  json out = json::array();
  for (const char* t : tags) out.push_back(tid(t));
  return out;
}

TEST_F(TaskCommandTest, DelayThenUndoPutsTheTaskBackInItsCellWithItsStar) {
  velmo_testing::write_page(work, 1, "A1:a B2:b*");
  EXPECT_EQ(reply("delay_issues", {{"path", w}, {"ids", ids({"b"})}, {"key", "3d"}}), R"("2024-05-04")");
  EXPECT_EQ(grid_of(work, 1), "A1:a");
  EXPECT_EQ(waiting_of(work), "b@2024-05-04*");
  EXPECT_EQ(committed(), "velmo: delay 3d");

  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"page-1","cell":"B2","folder":null})");
  EXPECT_EQ(grid_of(work, 1), "A1:a B2:b*");
  EXPECT_EQ(waiting_of(work), "");
  EXPECT_EQ(committed("velmo: delay 3d"), "velmo: undo");
  EXPECT_EQ(reply("undo_last", {{"path", w}}), "null");  // taken by the first undo
}

// A Postponed list that cannot be read is never written, so a delay could not record its entry:
// it took the task out of its cell and answered as done, and the next load put the task back on
// the first free cell without its star. It is refused before anything changes.
TEST_F(TaskCommandTest, ADelayIntoAListThatCannotBeReadIsRefusedBeforeTheCellIsLeft) {
  velmo_testing::write_page(work, 1, "A1:a B2:b*");
  velmo_testing::write(work / ".velmo/postponed.toml", "[tasks\n");
  const velmo_testing::Refused cases[] = {
      {"delay_issues", {{"path", w}, {"ids", ids({"b"})}, {"key", "3d"}},
       "the Postponed list can't be read, so Velmo won't change it"},
  };
  expect_refused(cases);
  EXPECT_EQ(grid_of(work, 1), "A1:a B2:b*");
}

TEST_F(TaskCommandTest, DelayResolvesTheKeyOnceForTheWholeBatch) {
  velmo_testing::write_page(work, 1, "A1:a B2:b*");
  velmo_testing::write_task(work, "w");
  velmo_testing::write_waiting(work, "w@2024-04-01T08:00*+");
  auto before = files();
  for (const char* bad : {"2025-02-30", "0d", "100d", "3x", "tomorrow", "D", ""}) {
    EXPECT_EQ(reply("delay_issues", {{"path", w}, {"ids", ids({"a"})}, {"key", bad}}),
              fmt::format("error: not a span or a day: {}", bad));
  }
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(queued());

  // An already waiting task keeps its star and loses its bumped flag; a day is exact.
  EXPECT_EQ(reply("delay_issues", {{"path", w}, {"ids", ids({"w", "a"})}, {"key", "2025-06-01"}}), R"("2025-06-01")");
  EXPECT_EQ(waiting_of(work), "a@2025-06-01! w@2025-06-01*!");
  EXPECT_EQ(grid_of(work, 1), "B2:b*");
  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"","cell":"","folder":null})");
  EXPECT_EQ(waiting_of(work), "w@2024-04-01T08:00*+");
  EXPECT_EQ(grid_of(work, 1), "A1:a B2:b*");

  // Hours give a minute; nothing to delay gives the empty text and queues nothing.
  EXPECT_EQ(reply("delay_issues", {{"path", w}, {"ids", ids({"w"})}, {"key", "2h"}}), R"("2024-05-01T11:30")");
  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"","cell":"","folder":null})");
  EXPECT_EQ(committed(), "velmo: undo");
  EXPECT_EQ(reply("delay_issues", {{"path", w}, {"ids", json::array()}, {"key", "1w"}}), R"("")");
  EXPECT_FALSE(queued());
}

TEST_F(TaskCommandTest, ADelayBatchCutShortKeepsWhatItDidUndoable) {
  velmo_testing::write_page(work, 1, "A1:a B1:b");
  EXPECT_EQ(reply("delay_issues", {{"path", w}, {"ids", ids({"a", "nobody", "b"})}, {"key", "d"}}),
            "error: no such task: " + tid("nobody"));
  EXPECT_EQ(grid_of(work, 1), "B1:b");
  EXPECT_EQ(waiting_of(work), "a@2024-05-02");
  EXPECT_EQ(committed(), "velmo: delay d");
  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"page-1","cell":"A1","folder":null})");
  EXPECT_EQ(grid_of(work, 1), "A1:a B1:b");

  // Failing on its first id, a batch stores nothing: the undo record before stays.
  EXPECT_EQ(reply("delay_issues", {{"path", w}, {"ids", ids({"b"})}, {"key", "d"}}), R"("2024-05-02")");
  EXPECT_EQ(reply("delay_issues", {{"path", w}, {"ids", json{"../b"}}, {"key", "d"}}), "error: no such task: ../b");
  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"page-1","cell":"B1","folder":null})");
  EXPECT_EQ(grid_of(work, 1), "A1:a B1:b");
}

TEST_F(TaskCommandTest, UndelayPlacesAWaitingTaskAndQueuesEvenWhenNothingChanged) {
  velmo_testing::write_page(work, 1, "A1:a");
  velmo_testing::write_task(work, "w");
  velmo_testing::write_waiting(work, "w@2024-06-01*");
  EXPECT_EQ(reply("undelay", {{"path", w}, {"id", tid("w")}}), "null");
  EXPECT_EQ(grid_of(work, 1), "A1:a A2:w*");
  EXPECT_EQ(committed(), "velmo: undelay");
  auto before = files();
  EXPECT_EQ(reply("undelay", {{"path", w}, {"id", tid("a")}}), "null");
  EXPECT_EQ(files(), before);
  EXPECT_TRUE(queued());
  EXPECT_EQ(reply("undo_last", {{"path", w}}), "null");  // undelay stores nothing
}

TEST_F(TaskCommandTest, DeleteThreeTasksAndUndoRestoresTheirBytesAndPlaces) {
  velmo_testing::write_page(work, 1, "A1:a B2:b* C3:c");
  velmo_testing::write_waiting(work, "w@2024-06-01*!");
  velmo_testing::write_task(work, "w");
  velmo_testing::write_task(work, "b", "Call Bo\n\nabout the roof  \r\nand\ttabs");
  auto before = files();
  EXPECT_EQ(reply("delete_issues", {{"path", w}, {"ids", ids({"b", "w", "c"})}}), R"({"title":"3 tasks","count":3})");
  EXPECT_FALSE(fs::exists(work / (tid("b") + ".md")));
  EXPECT_EQ(grid_of(work, 1), "A1:a");
  EXPECT_EQ(waiting_of(work), "");
  EXPECT_EQ(committed(), "velmo: delete 3 tasks");

  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"","cell":"","folder":null})");
  EXPECT_EQ(files(), before);
  EXPECT_EQ(committed("velmo: delete 3 tasks"), "velmo: undo");
  EXPECT_EQ(velmo_testing::run_git(repo, {"status", "--porcelain"}), "");
}

// A sweep right after a deletion keeps the images of every task that undo can
// bring back, so the task comes back showing them; once another action takes
// the undo's place, they go.
TEST_F(TaskCommandTest, SweepKeepsTheImagesOfTasksUndoCanBringBack) {
  velmo_testing::write_page(work, 1, "A1:a B2:b");
  velmo_testing::write_page(work, 2, "C3:c");
  velmo_testing::write_task(work, "a", "A\n\n![](assets/a.png)\n");
  velmo_testing::write_task(work, "b", "B\n\n![](<assets/b b.png>)\n");
  velmo_testing::write_task(work, "c", "C\n\n![](assets/c.png)\n");
  for (const char* image : {"a.png", "b b.png", "c.png"}) velmo_testing::write(work / "assets" / image, image);
  struct Case {
    const char* image;
    const char* command;
    json args;
  } cases[] = {
      {"a.png", "delete_issues", {{"path", w}, {"ids", ids({"a"})}}},
      {"c.png", "delete_page", {{"path", w}, {"n", 2}}},
  };
  for (const auto& c : cases) {
    auto deleted = call(c.command, c.args);
    ASSERT_TRUE(deleted.ok) << c.command << ": " << deleted.value;
    EXPECT_EQ(reply("sweep_assets", {{"path", w}}), "0") << c.command;
    EXPECT_NE(reply("undo_last", {{"path", w}}), "null") << c.command;
    EXPECT_EQ(velmo_testing::read(work / "assets" / c.image), c.image) << c.command;
  }
  EXPECT_EQ(grid_of(work, 1), "A1:a B2:b");
  EXPECT_EQ(grid_of(work, 2), "C3:c");

  EXPECT_EQ(reply("delete_issues", {{"path", w}, {"ids", ids({"b"})}}), R"({"title":"B","count":1})");
  EXPECT_EQ(reply("delete_issues", {{"path", w}, {"ids", ids({"a"})}}), R"({"title":"A","count":1})");
  EXPECT_EQ(reply("sweep_assets", {{"path", w}}), "1");
  EXPECT_FALSE(fs::exists(work / "assets" / "b b.png"));
  EXPECT_TRUE(fs::exists(work / "assets" / "a.png"));
}

TEST_F(TaskCommandTest, DeleteTitlesAndEmptyBatches) {
  velmo_testing::write_page(work, 1, "A1:a B1:b");
  velmo_testing::write_task(work, "b", "\n  \n");
  EXPECT_EQ(reply("delete_issues", {{"path", w}, {"ids", ids({"b"})}}), R"({"title":"Untitled","count":1})");
  EXPECT_EQ(committed(), "velmo: delete Untitled");
  // Nothing deleted: nothing queued, and the deletion before stays undoable.
  EXPECT_EQ(reply("delete_issues", {{"path", w}, {"ids", json::array()}}), R"({"title":"","count":0})");
  // A task without a file fails on reading it.
  EXPECT_EQ(reply("delete_issues", {{"path", w}, {"ids", ids({"nobody"})}}), "error: No such file or directory (os error 2)");
  EXPECT_FALSE(queued());
  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"page-1","cell":"B1","folder":null})");
  EXPECT_EQ(velmo_testing::read(work / (tid("b") + ".md")), "\n  \n");

  // Cut short after the first: that one is deleted, queued and undoable.
  EXPECT_EQ(reply("delete_issues", {{"path", w}, {"ids", ids({"a", "nobody", "b"})}}),
            "error: No such file or directory (os error 2)");
  EXPECT_EQ(grid_of(work, 1), "B1:b");
  EXPECT_EQ(committed("velmo: delete Untitled"), "velmo: delete a");
  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"page-1","cell":"A1","folder":null})");
  EXPECT_EQ(grid_of(work, 1), "A1:a B1:b");
}

TEST_F(TaskCommandTest, CompactThenUndo) {
  velmo_testing::write_page(work, 1, "A3:a* B2:b D4:d");
  EXPECT_EQ(reply("compact_page", {{"path", w}, {"page", "page-1"}}), "6");
  EXPECT_EQ(grid_of(work, 1), "A1:a* B1:b D1:d");
  EXPECT_EQ(committed(), "velmo: compact page");
  // Already packed: 0, nothing queued, the compaction stays undoable.
  EXPECT_EQ(reply("compact_page", {{"path", w}, {"page", "page-1"}}), "0");
  EXPECT_EQ(reply("compact_folder", {{"path", w}}), "0");
  EXPECT_FALSE(queued());
  EXPECT_EQ(reply("compact_page", {{"path", w}, {"page", "page-01"}}), "error: no such page: page-01");
  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"","cell":"","folder":null})");
  EXPECT_EQ(grid_of(work, 1), "A3:a* B2:b D4:d");
  EXPECT_EQ(committed("velmo: compact page"), "velmo: undo");

  // The whole folder: columns run on across pages.
  fs::path home = repo / "Home";
  velmo_testing::write_page(home, 1, "A3:a");
  velmo_testing::write_page(home, 2, "A1:e A2:f A3:g A4:h");
  EXPECT_EQ(reply("compact_folder", {{"path", home.native()}}), "8");
  EXPECT_EQ(grid_of(home, 1), "A1:a A2:e A3:f A4:g");
  EXPECT_EQ(grid_of(home, 2), "A1:h");
  EXPECT_EQ(committed("velmo: undo"), "velmo: compact folder");
}

// An undo writes back what the action changed; once a later change touched that, the undo is
// refused and the later change stays. A change elsewhere leaves the undo as it was.
TEST_F(TaskCommandTest, AnUndoNeverTakesBackALaterChange) {
  const std::string refused = "error: The board has changed since, so that can no longer be undone.";
  struct Case {
    const char* name;
    const char* action;     // the undoable action, on "A3:a B2:b D4:d" of page 1 and "A1:e" of page 2
    const char* later;      // then this change
    const char* undo;       // the undo's reply: refused, or the view
    const char* page1;      // and page 1 afterwards
  };
  const Case cases[] = {
      {"compact, star on the page", "compact", "star b", "refused", "A1:a B1:b* D1:d"},
      {"compact, create on the page", "compact", "create", "refused", "A1:a A2:new B1:b D1:d"},
      {"compact, star on another page", "compact", "star e", R"({"page":"","cell":"","folder":null})", "A3:a B2:b D4:d"},
      {"delay, then restored", "delay", "undelay b", "refused", "A1:b A3:a D4:d"},
      {"delay, then starred elsewhere", "delay", "star e", R"({"page":"page-1","cell":"B2","folder":null})", "A3:a B2:b D4:d"},
      {"delete, file back by a sync", "delete", "file b", "refused", "A3:a D4:d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work);
    velmo_testing::write_page(work, 1, "A3:a B2:b D4:d");
    velmo_testing::write_page(work, 2, "A1:e");
    const std::string action = c.action;
    if (action == "compact") {
      EXPECT_EQ(reply("compact_page", {{"path", w}, {"page", "page-1"}}), "6");
    }
    if (action == "delay") reply("delay_issues", {{"path", w}, {"ids", ids({"b"})}, {"key", "3d"}});
    if (action == "delete") reply("delete_issues", {{"path", w}, {"ids", ids({"b"})}});

    const std::string later = c.later;
    if (later.starts_with("star ")) {
      EXPECT_EQ(reply("toggle_star", {{"path", w}, {"id", tid(later.substr(5))}}), "true");
    }
    if (later == "create") reply("create_issue", {{"path", w}, {"title", "new"}, {"page", "page-1"}});
    if (later == "undelay b") {
      EXPECT_EQ(reply("undelay", {{"path", w}, {"id", tid("b")}}), "null");
    }
    if (later == "file b") velmo_testing::write_task(work, "b", "# b, edited on the other machine\n");
    std::string page1 = c.page1;
    if (later == "create") {
      // The new task's id is not known in advance: show it as "new".
      auto f = velmo_core::folder::Folder::load(work);
      ASSERT_TRUE(f);
      for (const auto& [id, title] : f->titles)
        if (title == "new") page1.replace(page1.find("new"), 3, velmo_testing::tag_of(id));
    }

    EXPECT_EQ(reply("undo_last", {{"path", w}}), std::string(c.undo) == "refused" ? refused : c.undo);
    EXPECT_EQ(grid_of(work, 1), page1);
    if (later == "file b") {
      EXPECT_EQ(velmo_testing::read(work / (tid("b") + ".md")), "# b, edited on the other machine\n");
    }
    states.last.record.reset();
  }
}

TEST_F(TaskCommandTest, UndoWithNothingRecordedCommitsNothing) {
  EXPECT_EQ(reply("undo_last", {{"path", w}}), "null");
  EXPECT_FALSE(queued());
}

// The undo commits where the action was made: after the user switched to
// another repository, the restore must not stay uncommitted.
TEST_F(TaskCommandTest, UndoCommitsInTheRepositoryOfTheActionNotOfTheCurrentFolder) {
  velmo_testing::write_page(work, 1, "A1:a B1:b");
  velmo_testing::run_git(repo, {"add", "-A"});
  velmo_testing::run_git(repo, {"commit", "-qm", "board"});
  velmo_testing::TempDir other_dir;
  fs::path other = velmo_testing::init_repo(other_dir / "other");
  velmo_testing::write_page(other / "Home", 1, "A1:h");
  velmo_testing::commit_file(other, "README.md", "x\n", "start");

  EXPECT_EQ(reply("delete_issues", {{"path", w}, {"ids", ids({"a"})}}), R"({"title":"a","count":1})");
  velmo_testing::write(config / "config.toml", "repo = " + velmo_core::text::toml_string(other.native()) + "\n");
  EXPECT_EQ(reply("toggle_star", {{"path", (other / "Home").native()}, {"id", tid("h")}}), "true");
  // The worker of the other repository took over, so the deletion is committed.
  EXPECT_EQ(committed("board"), "velmo: delete a");
  EXPECT_EQ(reply("undo_last", {{"path", (other / "Home").native()}}), R"({"page":"page-1","cell":"A1","folder":null})");
  EXPECT_EQ(committed("velmo: delete a"), "velmo: undo");
  EXPECT_EQ(velmo_testing::run_git(repo, {"log", "--format=%s"}), "velmo: undo\nvelmo: delete a\nboard\nstart\n");
  EXPECT_EQ(velmo_testing::run_git(repo, {"status", "--porcelain"}), "");
  EXPECT_EQ(grid_of(work, 1), "A1:a B1:b");
  EXPECT_EQ(velmo_testing::run_git(other, {"log", "--format=%s", "--grep=undo"}), "");
}

}  // namespace
}  // namespace velmo_app_lib::commands
