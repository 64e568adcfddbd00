/*
 * Tests for creating tasks. Each case builds a board in the fixture's folder with the testing
 * helpers and calls create_issue or create_issue_text. It then compares the returned Created with
 * the grid and Postponed texts read back afterwards. Grid texts list "cell:tag" pairs, and `shown`
 * rewrites the new task's tag to "new", so expectations need not know its random id. The last
 * tests block board files or kill creates part-way, and check that no task file or temporary file
 * outlives a failed create.
 */
#include "core/create.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/folder.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/issue.hpp"
#include "core/text.hpp"
#include "testing/board.hpp"
#include "testing/clock.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::create {
namespace {

using velmo_testing::grid_of;
using velmo_testing::tag_of;
using velmo_testing::tid;
using velmo_testing::waiting_of;
using velmo_testing::write_page;
using velmo_testing::write_task;

namespace fs = std::filesystem;

// Short aliases keep each expected Created on one line, e.g. c("B2") and pg(1).
constexpr auto c = velmo_testing::cell_at;
constexpr auto pg = velmo_testing::page_no;

class CreateTest : public velmo_testing::BoardTest {
 protected:
  // Reads a task back by id; its file name is the id plus ".md".
  std::string text_of(const std::string& id) {
    return velmo_testing::read(folder / (id + ".md"));
  }
  // The new task shows as "new" in grid and list texts.
  std::string shown(std::string s, const std::string& id) {
    std::string tag = tag_of(id);
    // Loops because a list text may name the task more than once; each occurrence of the tag
    // becomes "new".
    for (size_t at; (at = s.find(tag)) != std::string::npos;) s.replace(at, tag.size(), "new");
    return s;
  }
  size_t task_files() {
    // Counts the task files at the folder's top level, the measure of "nothing written" and "no
    // file left behind"; the iterator does not descend into .velmo.
    size_t n = 0;
    for (auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".md";
    return n;
  }
};

TEST_F(CreateTest, NewIdIsAUlidOfTheClock) {
  // The pinned clock fixes the first ten characters, which hold the 48 time bits. The other
  // sixteen are random, so a second id from the same millisecond still differs.
  velmo_testing::PinnedClock at{velmo_testing::utc(2024, 5, 1, 9, 30)};
  std::string id = new_id();
  ASSERT_EQ(id.size(), 26u);
  EXPECT_EQ(id.substr(0, 10), "01HWSQTJE0");  // 1,714,555,800,000 ms
  // Only Crockford's alphabet may appear, which has no I, L, O or U.
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos);
  EXPECT_NE(new_id(), id);
}

TEST_F(CreateTest, BodyIsCleaned) {
  struct Case {
    std::optional<std::string_view> body;
    const char* want;
  };
  // First case: the leading blank lines are dropped, the inner run of two blank lines becomes one,
  // and the trailing blanks are dropped. Second case: a body of only blank lines adds nothing, as
  // does no body at all. Fourth case: a line's leading spaces stay, and "\r\n" becomes "\n".
  const Case cases[] = {
      {"\n   \none\n\n\ntwo\n  ", "# T\n\none\n\ntwo\n"},
      {"\n \n\n", "# T\n"},
      {std::nullopt, "# T\n"},
      {"  indented\r\nnext", "# T\n\n  indented\nnext\n"},
  };
  // All four creates share one folder; each gets its own file under a fresh id, so the cases do
  // not interfere.
  velmo_testing::make_folder(folder);
  for (const Case& k : cases) {
    auto r = create_issue(folder, "T", std::nullopt, std::nullopt, k.body);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(text_of(r->id), k.want);
  }
}

TEST_F(CreateTest, WholeTextIsTrimmedAndNeedsATitle) {
  velmo_testing::make_folder(folder);
  // Three trailing newlines collapse to one, and no "# " is added to a typed text.
  auto r = create_issue_text(folder, "Plan\n\n\n", std::nullopt, std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(text_of(r->id), "Plan\n");

  // "###" has no title text, so it is refused; the file count stays at the one earlier task.
  auto refused = create_issue_text(folder, "###", std::nullopt, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "a task needs a title");
  EXPECT_EQ(task_files(), 1u);
}

TEST_F(CreateTest, WithoutACellTheLoaderChooses) {
  // Page 1 is full and page 2 has A1 to B4 taken. The loader fills down each column before the
  // next, so its first free cell is C1 of page 2.
  write_page(folder, 1, "", "a");
  write_page(folder, 2, "A1:x A2:y A3:z A4:w B1:v B2:u B3:t B4:s");
  for (auto t : {"x", "y", "z", "w", "v", "u", "t", "s"}) write_task(folder, t);
  auto r = create_issue(folder, "T", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Created{r->id, pg(2), c("C1"), false, std::nullopt}));
}

TEST_F(CreateTest, FullFolderWithoutACellOverflows) {
  // Neither page has a free cell, so the task waits. Page and cell then report the lowest page, 3,
  // and A1 as placeholders.
  write_page(folder, 3, "", "a");
  write_page(folder, 5, "", "b");
  auto r = create_issue(folder, "T", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Created{r->id, pg(3), c("A1"), true, std::nullopt}));
  EXPECT_EQ(shown(waiting_of(folder), r->id), "new@2024-05-01T09:30+");
}

TEST_F(CreateTest, RequestedCellMakesRoom) {
  struct Case {
    const char* name;
    const char* grid;  // page 1 before; "fill" fills the rest with tasks
    const char* fill;
    const char* at;
    const char* want_grid;
    std::optional<std::string> bumped;
    const char* want_waiting;
  };
  // Case two: the loader first puts the new task in B3, the only gap; x moves down into that gap
  // and the new task takes B2. Case three: the only gap is C1, so x jumps there rather than the
  // column shifting.
  const Case cases[] = {
      {"free cell", "B1:x", "", "B2", "B1:x B2:new", std::nullopt, ""},
      {"only B3 free: occupant shifts down, loader's cell reused",
       "A1:a A2:b A3:c A4:d B1:e B2:x* B4:g C1:h C2:i C3:j C4:k D1:l D2:m D3:n D4:o", "", "B2",
       "A1:a A2:b A3:c A4:d B1:e B2:new B3:x* B4:g C1:h C2:i C3:j C4:k D1:l D2:m D3:n D4:o",
       std::nullopt, ""},
      {"jump to the nearest gap",
       "A1:a A2:b A3:c A4:d B1:e B2:x B3:f B4:g C2:i C3:j C4:k D1:l D2:m D3:n D4:o", "", "B2",
       "A1:a A2:b A3:c A4:d B1:e B2:new B3:f B4:g C1:x C2:i C3:j C4:k D1:l D2:m D3:n D4:o",
       std::nullopt, ""},
  };
  for (const Case& k : cases) {
    // Each case starts from an empty folder, so no task file from an earlier case gets placed by
    // the loader.
    fs::remove_all(folder);
    write_page(folder, 1, k.grid, k.fill);
    auto r = create_issue(folder, "T", c(k.at), pg(1), std::nullopt);
    ASSERT_TRUE(r.has_value()) << k.name << ": " << r.error().text;
    EXPECT_EQ(*r, (Created{r->id, pg(1), c(k.at), false, k.bumped})) << k.name;
    EXPECT_EQ(shown(grid_of(folder, 1), r->id), k.want_grid) << k.name;
    EXPECT_EQ(waiting_of(folder), k.want_waiting) << k.name;
  }
}

TEST_F(CreateTest, FullFolderBumpsTheOccupant) {
  // Page 1 is full, so the loader sends the new task waiting. The request for B2 then sends x
  // waiting instead, and the new task's own wait entry leaves the list.
  write_page(folder, 1, "B2:x*", "a");
  write_task(folder, "x");
  auto r = create_issue(folder, "T", c("B2"), pg(1), std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, (Created{r->id, pg(1), c("B2"), false, tid("x")}));
  EXPECT_EQ(waiting_of(folder), "x@2024-05-01T09:30*+");
  // The neighbours keep their cells. Fill tasks are named by the fill tag and their cell, as ab1
  // at B1.
  EXPECT_NE(shown(grid_of(folder, 1), r->id).find("B1:ab1 B2:new B3:ab3"), std::string::npos);
}

TEST_F(CreateTest, CellWithoutPageUsesTheLoadersPage) {
  // Page 1 is full, so the loader chooses page 2 and its first free cell, A2. A1 is asked for
  // there, so x shifts down into A2.
  write_page(folder, 1, "", "a");
  write_page(folder, 2, "A1:x");
  write_task(folder, "x");
  auto r = create_issue(folder, "T", c("A1"), std::nullopt, std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Created{r->id, pg(2), c("A1"), false, std::nullopt}));
  EXPECT_EQ(shown(grid_of(folder, 2), r->id), "A1:new A2:x");
}

TEST_F(CreateTest, MissingPageDropsTheRequest) {
  write_page(folder, 1, "A1:x");
  write_task(folder, "x");
  // Page 9 does not exist, so the cell is ignored and the task keeps A2, the loader's cell next to
  // x.
  auto r = create_issue(folder, "T", c("A1"), pg(9), std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Created{r->id, pg(1), c("A2"), false, std::nullopt}));
}

TEST_F(CreateTest, UnreadablePageIsRefusedBeforeAnythingIsWritten) {
  write_page(folder, 1, "A1:x");
  write_task(folder, "x");
  // This page text cannot be parsed. The request is refused before the task file is written, and
  // the page file stays byte for byte as it was.
  velmo_testing::write(folder / ".velmo" / "page-2.toml", "<<<<<<< ours\n");
  auto r = create_issue(folder, "T", c("A1"), pg(2), std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "page-2.toml could not be read");
  EXPECT_EQ(task_files(), 1u);
  EXPECT_EQ(velmo_testing::read(folder / ".velmo" / "page-2.toml"), "<<<<<<< ours\n");
}

TEST_F(CreateTest, ATitleIsOneLineAndBothCreatesAgreeOnBlankOnes) {
  write_page(folder, 1, "");
  // A newline or NUL in a title becomes one blank each, so "\r\n" gives two blanks. The tab and
  // the trailing newline of the last case are trimmed away.
  struct Case {
    std::string title;
    std::string text;
  } cases[] = {
      {"Buy\nmilk", "# Buy milk\n"},
      {"Call\r\n# Ana", "# Call  # Ana\n"},
      {std::string("x\0y", 3), "# x y\n"},
      {"\tPlan\n", "# Plan\n"},
  };
  for (const auto& k : cases) {
    // Every case also gets the body "a\0b"; its NUL becomes a blank, so each file ends "\n\na
    // b\n".
    auto r = create_issue(folder, k.title, std::nullopt, std::nullopt, std::string_view("a\0b", 3));
    ASSERT_TRUE(r) << k.text;
    EXPECT_EQ(text_of(r->id), k.text.substr(0, k.text.size() - 1) + "\n\na b\n");
  }
  // Empty, blank, newline and NUL titles are refused alike by both functions; create_issue_text
  // gets them after "# ".
  for (const std::string& blank : {std::string(), std::string("  "), std::string("\n"), std::string("\0", 1)}) {
    auto made = create_issue(folder, blank, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text, "a task needs a title");
    auto typed = create_issue_text(folder, "# " + blank + "\n", std::nullopt, std::nullopt);
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().text, "a task needs a title");
  }
  auto typed = create_issue_text(folder, std::string("# T\0x\n", 7), std::nullopt, std::nullopt);
  ASSERT_TRUE(typed);
  EXPECT_EQ(text_of(typed->id), "# T x\n");
  // Five files: four from the first loop and the last typed one. The eight refusals wrote nothing.
  EXPECT_EQ(task_files(), 5u);
}

TEST_F(CreateTest, ACellOnAnUnreadableLowestPageIsRefused) {
  // The lowest page is unreadable and page 2 is full, so the loader could only make the task wait.
  // Placing it in B2 needs the lowest page, so the create is refused after its file was written.
  velmo_testing::write(folder / ".velmo" / "page-1.toml", "<<<<<<< ours\n");
  write_page(folder, 2, "", "f");  // full: the new task could only wait
  const std::string list_before = waiting_of(folder);
  auto r = create_issue(folder, "T", c("B2"), std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "page-1.toml could not be read");
  // The 16 files are page 2's fill alone: the task file already written was removed again, and the
  // Postponed list is unchanged.
  EXPECT_EQ(task_files(), 16u);
  EXPECT_EQ(waiting_of(folder), list_before);
}

// A board file that cannot be written makes each create fail: the error names the file, and
// no task file stays behind to turn each retry into another task.
TEST_F(CreateTest, FailedCreatesTakeTheirTaskFileBack) {
  struct Case {
    const char* blocked;  // made a directory
    std::optional<cell::Cell> cell;
    std::optional<paths::PageId> page;
  } cases[] = {
      {"page-1.toml", std::nullopt, std::nullopt},
      {"page-1.toml", c("B2"), pg(1)},
      {"postponed.toml", std::nullopt, std::nullopt},  // the full page sends the task waiting
      {"postponed.toml", c("A1"), pg(1)},              // the occupant goes waiting
  };
  for (const auto& k : cases) {
    fs::remove_all(folder);
    // Each case starts afresh with a full page 1. One board file is replaced by a directory, so
    // saving it fails with an error that names its path.
    write_page(folder, 1, "", "f");
    fs::path blocked = folder / ".velmo" / k.blocked;
    fs::remove(blocked);
    fs::create_directories(blocked);
    // Three retries per case must each fail the same way. The count of 16, the fill alone, shows
    // no retry left its task file behind.
    for (int retry = 0; retry < 3; ++retry) {
      auto r = create_issue(folder, "T", k.cell, k.page, std::nullopt);
      ASSERT_FALSE(r) << k.blocked;
      EXPECT_EQ(r.error().text, blocked.string() + ": Is a directory (os error 21)");
    }
    EXPECT_EQ(task_files(), 16u) << k.blocked;
  }
}

// Creates killed at random moments, as a crash or a kill -9 would end them: afterwards a load
// finds no temporary file, and a commit takes only task and board files.
TEST_F(CreateTest, KilledCreatesLeaveNothingForTheNextCommit) {
  // The folder sits in a fresh repository, so a commit can show which files the killed creates
  // left.
  velmo_testing::isolate_git();
  velmo_testing::init_repo(repo.path());
  write_page(folder, 1, "A1:x");
  // A fixed seed repeats the same kill moments on every run.
  std::mt19937 rng(9);
  for (int round = 0; round < 150; ++round) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child creates in an endless loop until the parent kills it; it never returns into the
      // test.
      for (;;) (void)create_issue(folder, "T", c("A1"), pg(1), std::nullopt);
    }
    // A wait of up to 8 ms makes the kill land at varying points of a create.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 8000));
    ::kill(pid, SIGKILL);
    // Each child is reaped before the next round, so no two creates ever run at once.
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  }
  ASSERT_TRUE(folder::Folder::load(folder));
  // A board file is a task file by its name, or a .toml file directly inside .velmo; anything else
  // fails the check.
  auto board_file = [](const fs::path& rel) {
    std::string name = rel.filename().string();
    return issue::is_issue_filename(name) || (rel.parent_path().filename() == ".velmo" && name.ends_with(".toml"));
  };
  for (auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) {
      EXPECT_TRUE(board_file(e.path())) << e.path();
    }
  }
  // After commit_all, ls-files must list only board files, and an empty status shows nothing was
  // left out of the commit.
  ASSERT_TRUE(git::commit_all(repo.path(), "velmo: create A1"));
  std::string committed = velmo_testing::run_git(repo.path(), {"ls-files"});
  for (std::string_view line : text::lines(committed)) EXPECT_TRUE(board_file(line)) << line;
  EXPECT_EQ(velmo_testing::run_git(repo.path(), {"status", "--porcelain"}), "");
}

}  // namespace
}  // namespace velmo_core::create
