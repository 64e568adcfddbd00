/*
 * Tests the repository commands end to end through the fixture's `reply`, which gives the JSON or
 * "error: ..." text, and `call`, which gives the parsed value. `TaskCommandTest` supplies a
 * repository `repo` with a board folder `work` at path `w`, plus `queued`, `committed` and `files`
 * to check commits and the file tree. Each test writes pages, tasks and waiting lists with the
 * helpers, calls a command, then checks the reply, the files and the last commit.
 * `SyncCommandTest` instead configures a clone of a bare remote and a second clone, so that pushes
 * and pulls can be seen on both sides.
 */
#include "desktop/commands_repo.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/git.hpp"
#include "core/inbox.hpp"
#include "core/issue.hpp"
#include "core/ulid.hpp"
#include "testing/board.hpp"
#include "testing/clock.hpp"
#include "testing/command_fixture.hpp"
#include "testing/git_fixture.hpp"

namespace velmo_app_lib::commands {
namespace {

namespace fs = std::filesystem;
using bridge::json;
using velmo_testing::grid_of;
using velmo_testing::TaskCommandTest;
using velmo_testing::tid;
using velmo_testing::waiting_of;

// Builds the expected search row for a task written with the tag as its title. `folder`, `page`
// and `cell` go in as raw JSON text, so callers pass "null" or a quoted string such as R"("A1")".
std::string row(const std::string& folder, const char* tag, const std::string& page, const std::string& cell, bool star,
                bool due) {
  return fmt::format(R"({{"folder":{},"id":"{}","title":"{}","body":"# {}\n","page":{},"cell":{},"star":{},"due":{}}})",
                     folder, tid(tag), tag, tag, page, cell, star, due);
}

// Before any task exists, both lists are empty arrays.
TEST_F(TaskCommandTest, CapturesAndSearchListEveryTaskInTheirOrder) {
  EXPECT_EQ(reply("load_captures", {{"path", w}}), R"({"captures":[],"problems":[]})");
  velmo_testing::write_task(repo, "k", "# k\n");
  velmo_testing::write_task(repo, "j", "# j\n");
  velmo_testing::write_page(work, 1, "A1:a*");
  velmo_testing::write_page(work, 2, "B3:b");
  velmo_testing::write_task(work, "x");
  velmo_testing::write_task(work, "w");
  velmo_testing::write_waiting(work, "w@2024-05-01T09:00* x@2024-06-01");  // as the list writes it: no repair
  velmo_testing::write_page(repo / "Home", 1, "A1:h");

  // Captures come back sorted by id, so "j" comes before "k" even though "k" was written first.
  EXPECT_EQ(reply("load_captures", {{"path", w}}),
            fmt::format(R"({{"captures":[{{"id":"{}","title":"j","body":"# j\n"}},{{"id":"{}","title":"k","body":"# k\n"}}],)"
                        R"("problems":[]}})",
                        tid("j"), tid("k")));
  // The expected order is captures, then folders by name (Home before Work), then the page tasks
  // page by page, then the waiting tasks in list order. Under the fixture's clock, w's time has
  // come and x's has not, so only w is due.
  EXPECT_EQ(reply("search_repo", {{"path", w}}),
            "[" + row("null", "j", "null", "null", false, false) + "," + row("null", "k", "null", "null", false, false) +
                "," + row(R"("Home")", "h", R"("page-1")", R"("A1")", false, false) + "," +
                row(R"("Work")", "a", R"("page-1")", R"("A1")", true, false) + "," +
                row(R"("Work")", "b", R"("page-2")", R"("B3")", false, false) + "," +
                row(R"("Work")", "w", "null", "null", true, true) + "," +
                row(R"("Work")", "x", "null", "null", false, false) + "]");
  // The waiting list was written in canonical form, so no load repaired anything and nothing was
  // queued.
  EXPECT_FALSE(queued());
}

// A task file far larger than any note answers by its title alone wherever tasks are listed,
// and the app's own editor does not open it.
TEST_F(TaskCommandTest, OversizedTasksAreListedByTheirTitleAlone) {
  velmo_testing::write_page(work, 1, "A1:a");
  // The capture and the page task are both grown one byte past `kMaxTaskFile`. Each keeps its "#
  // Huge" title line while its body reads as empty.
  for (const fs::path& file : {repo / (tid("k") + ".md"), work / (tid("a") + ".md")}) {
    velmo_testing::write(file, "# Huge\n");
    fs::resize_file(file, velmo_core::issue::kMaxTaskFile + 1);
  }
  EXPECT_EQ(reply("load_captures", {{"path", w}}),
            fmt::format(R"({{"captures":[{{"id":"{}","title":"Huge","body":""}}],"problems":[]}})", tid("k")));
  EXPECT_EQ(reply("search_repo", {{"path", w}}),
            fmt::format(R"([{{"folder":null,"id":"{}","title":"Huge","body":"","page":null,"cell":null,"star":false,"due":false}},)"
                        R"({{"folder":"Work","id":"{}","title":"Huge","body":"","page":"page-1","cell":"A1","star":false,"due":false}}])",
                        tid("k"), tid("a")));
  auto view = call("load_folder", {{"path", w}});
  ASSERT_TRUE(view.ok);
  // The folder view also blanks the body, and it reports the size as a problem instead of failing.
  EXPECT_EQ(view.value["pages"][0]["cells"][0]["body"], "");
  EXPECT_EQ(view.value["problems"][0]["reason"], "task file is larger than 8 MB: shown by its title alone");
  // Opening the oversized task is refused with the editor advice, unlike listing it.
  EXPECT_EQ(reply("read_issue", {{"path", w}, {"id", tid("a")}}),
            fmt::format("error: {}.md is larger than 8 MB, too large to open here; open it in your own editor", tid("a")));
}

// A capture written under a dated name is taken in on the Inbox's poll, with no sync and no
// remote: renamed to its id and committed.
TEST_F(TaskCommandTest, TheInboxPollTakesInDatedCaptures) {
  const std::string dated = "2024-05-01 09.30.00.md";
  velmo_testing::write(repo / dated, "# From the phone\n");
  // The expected id is derived from the dated file name itself. So the taken-in file's name
  // follows from the dated name, not from the clock.
  auto id = velmo_core::ulid::to_text(*velmo_core::inbox::dated_capture_ulid(dated));
  EXPECT_EQ(reply("load_captures", {{"path", w}}),
            fmt::format(R"({{"captures":[{{"id":"{}","title":"From the phone","body":"# From the phone\n"}}],"problems":[]}})",
                        id));
  // The dated file is gone and the same text lives under the id, so the intake is a rename.
  EXPECT_FALSE(fs::exists(repo / dated));
  EXPECT_EQ(velmo_testing::read(repo / (id + ".md")), "# From the phone\n");
  EXPECT_EQ(velmo_testing::run_git(repo, {"log", "-1", "--format=%s"}),
            "velmo: take in 1 capture written under a dated name\n");
  // A clean status after the intake shows the rename was committed, even though no sync ran.
  EXPECT_EQ(velmo_testing::run_git(repo, {"status", "--porcelain"}), "");
}

// The same capture where git ignores every Markdown file at the top: taken in all the same, never
// committed, and from the next commit of the whole tree on the Inbox says so.
TEST_F(TaskCommandTest, TheInboxSaysACaptureGitIgnores) {
  // The ignore rule is committed first, so that every top-level Markdown file written after it is
  // ignored.
  velmo_testing::commit_file(repo, ".gitignore", "/*.md\n");
  const std::string dated = "2024-05-01 09.30.00.md";
  velmo_testing::write(repo / dated, "# From the phone\n");
  auto id = velmo_core::ulid::to_text(*velmo_core::inbox::dated_capture_ulid(dated));
  const std::string captures = fmt::format(R"({{"captures":[{{"id":"{}","title":"From the phone","body":"# From the phone\n"}}],)", id);
  // On the first poll the capture is taken in but no problem is reported yet.
  EXPECT_EQ(reply("load_captures", {{"path", w}}), captures + R"("problems":[]})");
  EXPECT_TRUE(fs::exists(repo / (id + ".md")));
  // Only after a commit of the whole tree does `ls-files` show the capture untracked. From then on
  // `capture_problems` names the file and the rule line.
  ASSERT_TRUE(velmo_core::git::commit_all(repo, "velmo: edit").has_value());
  EXPECT_EQ(velmo_testing::run_git(repo, {"ls-files", "--", id + ".md"}), "");
  EXPECT_EQ(reply("load_captures", {{"path", w}}),
            captures + fmt::format(R"("problems":[{{"id":null,"page":null,"reason":"git ignores captures here ({}.md by )"
                                   R"(the rule .gitignore:1:/*.md), so new captures are not committed"}}]}})",
                                   id));
}

// A waiting day without a time comes due at 08:00 local time.
TEST_F(TaskCommandTest, TheDueListAtSevenFiftyNineAndAtEight) {
  // The empty page gives the folder a board, so its waiting list is read.
  velmo_testing::write_page(work, 1, "");
  velmo_testing::write_task(work, "w", "Call Bo\n");
  velmo_testing::write_task(work, "b");
  // w waits for a day with no time and is starred. b waits for a time on the day before and
  // carries the "+" mark, which the reply shows as bumped.
  velmo_testing::write_waiting(work, "w@2024-05-01* b@2024-04-30T12:00+");
  // The path names a folder that does not exist, but it still resolves to the same repository, and
  // the due list covers every folder.
  EXPECT_EQ(reply("load_due", {{"path", (repo / "Empty").native()}}),
            fmt::format(R"([{{"folder":"Work","id":"{}","title":"b","bumped":true,"star":false,"body":"# b\n"}},)"
                        R"({{"folder":"Work","id":"{}","title":"Call Bo","bumped":false,"star":true,"body":"Call Bo\n"}}])",
                        tid("b"), tid("w")));
  {
    // Pinned at 05:59 UTC, one minute before the 08:00 local threshold, only b, whose time has
    // passed, is due.
    velmo_testing::PinnedClock at(velmo_testing::utc(2024, 5, 1, 5, 59));  // 07:59 in Berlin
    auto due = call("load_due", {{"path", w}});
    ASSERT_EQ(due.value.size(), 1u) << due.value;
    EXPECT_EQ(due.value[0]["id"], tid("b"));
  }
  {
    // At 06:00 UTC the day-only task w comes due too. It sorts after b because the list orders by
    // date before title.
    velmo_testing::PinnedClock at(velmo_testing::utc(2024, 5, 1, 6, 0));
    auto due = call("load_due", {{"path", w}});
    ASSERT_EQ(due.value.size(), 2u) << due.value;
    EXPECT_EQ(due.value[1]["id"], tid("w"));
  }
  // Once the folder is gone, the due list is empty rather than an error.
  fs::remove_all(work);
  EXPECT_EQ(reply("load_due", {{"path", w}}), "[]");
}

// A list that repairs a folder as it reads it commits the repair as the opening of a folder
// does: left over, the next commit of anything else carried it under its own message.
TEST_F(TaskCommandTest, ListsCommitTheirRepairsAsTheOpeningOfAFolder) {
  velmo_testing::write_page(work, 1, "");
  // Both list commands are run in turn on the same folder, each with its own stray file so that
  // each load has a repair to make.
  for (const char* command : {"load_due", "search_repo"}) {
    // The stray task is in the folder but on no page, so the load places it and rewrites
    // page-1.toml.
    velmo_testing::write_task(work, command[0] == 'l' ? "s" : "t");  // a stray, placed by the load
    velmo_testing::run_git(repo, {"add", "-A"});
    // Committing first leaves the stray as the only change the load can make, so the commit
    // checked below holds just the repair.
    velmo_testing::run_git(repo, {"commit", "-q", "-m", command});
    ASSERT_TRUE(call(command, {{"path", w}}).ok) << command;
    EXPECT_EQ(committed(command), "velmo: open folder") << command;
    // The queued commit holds exactly the repaired page file, and the tree is clean afterwards.
    EXPECT_EQ(velmo_testing::run_git(repo, {"show", "--name-only", "--format=", "HEAD"}), "Work/.velmo/page-1.toml\n")
        << command;
    EXPECT_EQ(velmo_testing::run_git(repo, {"status", "--porcelain"}), "") << command;
  }
}

TEST_F(TaskCommandTest, FileUntriagedCountsPagesByPosition) {
  // Pages 1, 4 and 7 exist, so positions 1 to 3 are valid, while 0 and 4 are not.
  velmo_testing::write_page(work, 1, "", "f");
  velmo_testing::write_page(work, 4, "");
  velmo_testing::write_page(work, 7, "A1:x A2:y");
  velmo_testing::write_task(repo, "k");
  velmo_testing::write_task(repo, "m");
  auto before = files();
  for (int position : {0, 4}) {
    EXPECT_EQ(reply("file_untriaged",
                    {{"path", w}, {"folder", "Work"}, {"id", tid("k")}, {"page", position}, {"star", false}, {"keep", json::array()}}),
              fmt::format("error: no such page: {}", position));
  }
  // The refused positions left every file unchanged and queued no commit.
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(queued());

  // Position 2 is page 4, which is empty, so the capture lands in A1 with its star.
  EXPECT_EQ(reply("file_untriaged",
                  {{"path", w}, {"folder", "Work"}, {"id", tid("k")}, {"page", 2}, {"star", true}, {"keep", json::array()}}),
            R"({"cell":"A1","bumped":null})");
  EXPECT_EQ(grid_of(work, 4), "A1:k*");
  // Position 3 is page 7, where A1 and A2 are taken, so the capture goes to A3.
  EXPECT_EQ(reply("file_untriaged",
                  {{"path", w}, {"folder", "Work"}, {"id", tid("m")}, {"page", 3}, {"star", false}, {"keep", json::array()}}),
            R"({"cell":"A3","bumped":null})");
  EXPECT_EQ(grid_of(work, 7), "A1:x A2:y A3:m");
  // Filing moves the capture's file out of the repository top into the folder.
  EXPECT_FALSE(fs::exists(repo / (tid("m") + ".md")));
  EXPECT_EQ(committed(), "velmo: file into Work");
}

// Filing onto a full page names the pushed task by its title; sending a task
// there names it by its id. The page shows the one, the board looks up the other.
TEST_F(TaskCommandTest, FiledViewNamesTheBumpedTaskByTitleAndSentViewById) {
  velmo_testing::write_page(work, 1, "", "f");
  velmo_testing::write_page(work, 2, "A1:s");
  velmo_testing::write_task(work, "fd3", "Pay rent\n");
  velmo_testing::write_task(repo, "k");
  // Filing onto this page must push a task off. `keep` protects fd4, so fd3 is the one pushed to
  // waiting, and it is reported by its title "Pay rent".
  EXPECT_EQ(reply("file_untriaged", {{"path", w},
                                     {"folder", "Work"},
                                     {"id", tid("k")},
                                     {"page", 1},
                                     {"star", false},
                                     {"keep", json{tid("fd4")}}}),
            R"({"cell":"D3","bumped":"Pay rent"})");
  // The pushed task waits with the fixture's date and time and the "+" mark of a bumped task.
  EXPECT_EQ(waiting_of(work), "fd3@2024-05-01T09:30+");
  // `send_to_page` keeps k and bumps fd4, and its reply names fd4 by id rather than by title.
  EXPECT_EQ(reply("send_to_page", {{"path", w}, {"id", tid("s")}, {"page", "page-1"}, {"keep", json{tid("k")}}}),
            fmt::format(R"({{"cell":"D4","bumped":"{}"}})", tid("fd4")));

}

TEST_F(TaskCommandTest, FilePostponedReadsTheKeyFirst) {
  velmo_testing::write_page(work, 1, "");
  velmo_testing::write_task(repo, "k");
  auto before = files();
  // Path "/" is no valid folder path, yet the key error wins because the key is read first.
  EXPECT_EQ(reply("file_postponed", {{"path", "/"}, {"folder", "Work"}, {"id", tid("k")}, {"key", "tomorrow"}, {"star", false}}),
            "error: not a span or a day: tomorrow");
  // A valid key with a missing folder is refused by folder name.
  EXPECT_EQ(reply("file_postponed", {{"path", w}, {"folder", "Home"}, {"id", tid("k")}, {"key", "2w"}, {"star", false}}),
            "error: no such folder: Home");
  EXPECT_EQ(files(), before);
  // "2w" from the fixture's date of 2024-05-01 gives 2024-05-15, kept with the star mark.
  EXPECT_EQ(reply("file_postponed", {{"path", w}, {"folder", "Work"}, {"id", tid("k")}, {"key", "2w"}, {"star", true}}),
            "null");
  EXPECT_EQ(waiting_of(work), "k@2024-05-15*");
  EXPECT_EQ(committed(), "velmo: file into Work, waiting");
}

TEST_F(TaskCommandTest, DeleteCapturesStopsAtTheFirstFailureAndUndoes) {
  velmo_testing::write_page(work, 1, "");
  velmo_testing::write_task(repo, "k", "# keep me\nexactly  \n");
  velmo_testing::write_task(repo, "m");
  auto before = files();
  // The deletion stops at the id with no file: k is already deleted, and m is never reached.
  EXPECT_EQ(reply("delete_captures", {{"path", w}, {"ids", json{tid("k"), tid("nobody"), tid("m")}}}),
            "error: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(repo / (tid("k") + ".md")));
  EXPECT_TRUE(fs::exists(repo / (tid("m") + ".md")));
  // The commit is named after the first line of k's text.
  EXPECT_EQ(committed(), "velmo: delete keep me");
  // Undo restores k's file byte for byte, trailing spaces included, and commits "velmo: undo" on
  // top of the delete.
  EXPECT_EQ(reply("undo_last", {{"path", w}}), R"({"page":"","cell":"","folder":null})");
  EXPECT_EQ(files(), before);
  EXPECT_EQ(committed("velmo: delete keep me"), "velmo: undo");
}

// Every refused call answers with its reason and leaves every file as it was.
TEST_F(TaskCommandTest, BadInputToBatchInboxAndUndoCommandsChangesNothing) {
  velmo_testing::write_page(work, 1, "A1:a B1:b");
  velmo_testing::write_task(repo, "k");
  fs::create_directories(repo / "Plain");
  std::string a = tid("a");
  std::string k = tid("k");
  json none = json::array();
  // Each case names a command, its arguments and the exact refusal reason. These cover argument
  // type errors, ids and folders that climb out of the repository, and paths that are not
  // absolute.
  velmo_testing::Refused cases[] = {
      {"delay_issues", {{"path", w}, {"ids", a}, {"key", "d"}},
       fmt::format("invalid args `ids` for command `delay_issues`: invalid type: string \"{}\", expected a sequence", a)},
      {"delay_issues", {{"path", w}, {"ids", {a}}, {"key", 3}},
       "invalid args `key` for command `delay_issues`: invalid type: integer `3`, expected a string"},
      {"delay_issues", {{"path", w}, {"ids", {a}}, {"key", "3x"}}, "not a span or a day: 3x"},
      {"delay_issues", {{"path", w}, {"ids", {a}}, {"key", "2024-13-01"}}, "not a span or a day: 2024-13-01"},
      {"delay_issues", {{"path", w}, {"ids", {"../../README"}}, {"key", "d"}}, "no such task: ../../README"},
      {"delay_issues", {{"path", w + "/.."}, {"ids", {a}}, {"key", "d"}}, w + "/.. is not an absolute folder path"},
      {"delete_issues", {{"path", w}, {"ids", {"../" + a}}}, "no such task: ../" + a},
      {"delete_issues", {{"path", w}, {"ids", {5}}}, "invalid args `ids` for command `delete_issues`: invalid type: integer `5`, expected a string"},
      {"delete_issues", {{"path", (repo / "Plain").native()}, {"ids", {a}}}, "Plain folder is missing"},
      {"undelay", {{"path", w}, {"id", "../x"}}, "no such task: ../x"},
      {"compact_page", {{"path", w}, {"page", "page-0"}}, "no such page: page-0"},
      {"compact_page", {{"path", w}, {"page", "../page-1"}}, "no such page: ../page-1"},
      {"compact_folder", {{"path", "Work"}}, "Work is not an absolute folder path"},
      {"undo_last", {{"path", 5}}, "invalid args `path` for command `undo_last`: invalid type: integer `5`, expected a string"},
      {"undo_last", json::object(), "invalid args `path` for command `undo_last`: command undo_last missing required key path"},
      {"file_untriaged", {{"path", w}, {"folder", "Work"}, {"id", k}, {"page", 256}, {"star", false}, {"keep", none}},
       "invalid args `page` for command `file_untriaged`: invalid value: integer `256`, expected u8"},
      {"file_untriaged", {{"path", w}, {"folder", "Work"}, {"id", k}, {"page", 0}, {"star", false}, {"keep", none}},
       "no such page: 0"},
      {"file_untriaged", {{"path", w}, {"folder", "Work"}, {"id", k}, {"page", -1}, {"star", false}, {"keep", none}},
       "invalid args `page` for command `file_untriaged`: invalid value: integer `-1`, expected u8"},
      {"file_untriaged", {{"path", w}, {"folder", "../repo/Work"}, {"id", k}, {"page", 1}, {"star", false}, {"keep", none}},
       "no such folder: ../repo/Work"},
      {"file_untriaged", {{"path", w}, {"folder", ".."}, {"id", k}, {"page", 1}, {"star", false}, {"keep", none}},
       "no such folder: .."},
      {"file_untriaged", {{"path", w}, {"folder", "Plain"}, {"id", k}, {"page", 1}, {"star", false}, {"keep", none}},
       "no such folder: Plain"},
      {"file_untriaged", {{"path", w}, {"folder", "Work"}, {"id", "../Work/" + a}, {"page", 1}, {"star", false}, {"keep", none}},
       "no such task: ../Work/" + a},
      {"file_untriaged", {{"path", w}, {"folder", "Work"}, {"id", k}, {"page", 1}, {"star", "yes"}, {"keep", none}},
       "invalid args `star` for command `file_untriaged`: invalid type: string \"yes\", expected a boolean"},
      {"file_postponed", {{"path", w}, {"folder", "Work"}, {"id", k}, {"key", "1.5d"}, {"star", false}},
       "not a span or a day: 1.5d"},
      {"file_postponed", {{"path", w}, {"folder", "/tmp"}, {"id", k}, {"key", "d"}, {"star", false}}, "no such folder: /tmp"},
      {"file_postponed", {{"path", w}, {"folder", "Work"}, {"id", ".git/config"}, {"key", "d"}, {"star", false}},
       "no such task: .git/config"},
      {"delete_captures", {{"path", w}, {"ids", {"../README"}}}, "no such task: ../README"},
      {"delete_captures", {{"path", w}, {"ids", {"Work/" + a}}}, "no such task: Work/" + a},
      {"load_captures", {{"path", "repo"}}, "repo is not an absolute folder path"},
      {"search_repo", {{"path", "/"}}, "/ is not an absolute folder path"},
      {"load_due", {{"path", 1}}, "invalid args `path` for command `load_due`: invalid type: integer `1`, expected a string"},
  };
  // `expect_refused` checks each case's reason and that no file changed.
  expect_refused(cases);
}

// ---- Sync ----

TEST_F(TaskCommandTest, SyncStatusWithoutARemoteAndOutsideAGitRepository) {
  // The fixture repository has no remote, so `hasRemote` is false and nothing is ahead.
  EXPECT_EQ(reply("sync_status", {{"path", w}}), R"({"ahead":0,"dirty":false,"conflicted":false,"hasRemote":false})");
  velmo_testing::TempDir plain;
  fs::create_directories(plain / "Work");
  // The configured repository now points at a plain directory that is not a git repository.
  velmo_testing::write(config / "config.toml", "repo = " + velmo_core::text::toml_string(plain.path().native()) + "\n");
  EXPECT_EQ(reply("sync_status", {{"path", (plain / "Work").native()}}),
            fmt::format("error: {} is not a git repo", plain.path().native()));
  // `commitExternal` must be a JSON boolean, and the string "yes" is refused before any git work.
  EXPECT_EQ(reply("sync_now", {{"path", w}, {"commitExternal", "yes"}}),
            "error: invalid args `commitExternal` for command `sync_now`: invalid type: string \"yes\", expected a boolean");
}

// A repository git refuses for its owner, another user: the status and the sync pass git's reason
// on, with its advice on allowing it, where they said it was no git repo.
TEST_F(TaskCommandTest, ARepositoryGitRefusesForItsOwnerSaysWhy) {
  // Changing ownership needs root, so other users skip this test.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand the repository to another user";
  velmo_testing::write_page(work, 1, "A1:a");
  // Every entry and the top are handed to another user id, so git's ownership check refuses the
  // repository for the test's user.
  for (const auto& e : fs::recursive_directory_iterator(repo)) ASSERT_EQ(::lchown(e.path().c_str(), 4242, 4242), 0);
  ASSERT_EQ(::lchown(repo.c_str(), 4242, 4242), 0);
  const std::string why = fmt::format(
      "error: fatal: detected dubious ownership in repository at '{0}'\nTo add an exception for this directory, call:\n"
      "git config --global --add safe.directory {0}",
      repo.native());
  // Both commands pass git's own message on unchanged, including its advice lines.
  EXPECT_EQ(reply("sync_status", {{"path", w}}), why);
  EXPECT_EQ(reply("sync_now", {{"path", w}, {"commitExternal", true}}), why);
}

// The configured repository is the clone `one` of a bare remote, with a
// second clone `two` for the other machine.
class SyncCommandTest : public velmo_testing::CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    // The configured repository is the first clone, so `w` resolves to it.
    velmo_testing::write(config / "config.toml", "repo = " + velmo_core::text::toml_string(clones.one().native()) + "\n");
  }

  std::string log(const fs::path& repo) { return velmo_testing::run_git(repo, {"log", "--format=%s"}); }

  velmo_testing::RemoteAndClones clones;
  // `w` is declared after `clones`, so it is initialised once the clones exist.
  std::string w = (clones.one() / "Work").native();
};

TEST_F(SyncCommandTest, ADirtyTreeSyncsOnlyWhenOutsideChangesMayBeCommitted) {
  velmo_testing::write_page(clones.one() / "Work", 1, "A1:a");
  // The written page is uncommitted, so the tree is dirty while nothing is ahead yet.
  EXPECT_EQ(reply("sync_status", {{"path", w}}), R"({"ahead":0,"dirty":true,"conflicted":false,"hasRemote":true})");
  const std::string nothing =
      R"({"pulled":false,"pushed":false,"failure":null,"offline":false,"unreachable":false,"denied":false,)"
      R"("rescued":[],"recovered":false,"rebasing":false})";
  // Without `commitExternal`, the dirty tree is neither pulled nor pushed, and no failure is
  // reported either.
  EXPECT_EQ(reply("sync_now", {{"path", w}, {"commitExternal", false}}), nothing);
  auto before = log(clones.remote());
  auto pushed = call("sync_now", {{"path", w}, {"commitExternal", true}});
  ASSERT_TRUE(pushed.ok) << pushed.value;
  EXPECT_EQ(pushed.value["pushed"], true);
  EXPECT_EQ(pushed.value["failure"], nullptr);
  // The outside change reached the remote as one new commit on top of its earlier log.
  EXPECT_EQ(log(clones.remote()), "velmo: changes made outside Velmo\n" + before);
  EXPECT_EQ(reply("sync_status", {{"path", w}}), R"({"ahead":0,"dirty":false,"conflicted":false,"hasRemote":true})");

  // The other machine's change comes in.
  velmo_testing::run_git(clones.two(), {"pull", "-q", "--rebase"});
  // The second clone pushes a commit that the first has not seen.
  velmo_testing::commit_file(clones.two(), "Home/.velmo/page-1.toml", "", "from the other machine");
  velmo_testing::run_git(clones.two(), {"push", "-q"});
  auto pulled = call("sync_now", {{"path", w}, {"commitExternal", false}});
  ASSERT_TRUE(pulled.ok) << pulled.value;
  // A sync without `commitExternal` on a clean tree pulls the change in, and the file appears in
  // the first clone.
  EXPECT_EQ(pulled.value["pulled"], true);
  EXPECT_TRUE(fs::exists(clones.one() / "Home/.velmo/page-1.toml"));
}

// What the remote says is the outcome's failure, read by the classifiers.
TEST_F(SyncCommandTest, ARemoteThatIsGoneIsAFailureNotAnError) {
  // The remote URL now points at a path where no repository exists.
  velmo_testing::run_git(clones.one(), {"remote", "set-url", "origin", (clones.root() / "gone.git").native()});
  auto answer = call("sync_now", {{"path", w}, {"commitExternal", false}});
  // The call itself succeeds, and git's complaint arrives as the outcome's failure text.
  ASSERT_TRUE(answer.ok) << answer.value;
  ASSERT_TRUE(answer.value["failure"].is_string()) << answer.value;
  EXPECT_NE(answer.value["failure"].get<std::string>().find("does not appear to be a git repository"), std::string::npos);
  // Of the three classifiers, only the one for an unreachable remote matches this message.
  EXPECT_EQ(answer.value["unreachable"], true);
  EXPECT_EQ(answer.value["offline"], false);
  EXPECT_EQ(answer.value["denied"], false);
  EXPECT_EQ(answer.value["pulled"], false);
}

}  // namespace
}  // namespace velmo_app_lib::commands
