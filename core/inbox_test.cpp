/*
 * Tests for the Inbox functions, run against throwaway directories and real git repositories. Pure
 * name checks on dated capture names come first, then listings of folders and captures built on
 * disk. Then `take_in_dated` is driven through git, checked by the commit it leaves. The filing
 * tests share one board, reset in `SetUp`, with a capture at the root and a folder of two pages.
 * The due-list tests write waiting entries and read back formatted rows, timing their sleeps
 * against a `WaitingCache` with a short settling time.
 */
#include "core/inbox.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "testing/board.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::inbox {
namespace {

using velmo_testing::commit_file;
using velmo_testing::init_repo;
using velmo_testing::run_git;
using velmo_testing::TempDir;
using velmo_testing::write;

constexpr const char* kExample = "2024-05-01 09.30.00.md";
constexpr const char* kExampleId = "01HWSQTJE0VEZYC9YSC9DBFDJW";

// All three names carry the same day and time with different separators, so their time parts match
// while their hash parts differ.
TEST(DatedCaptureUlid, TurnsTheNameIntoTimeAndHash) {
  auto id = dated_capture_ulid(kExample);
  ASSERT_TRUE(id);
  EXPECT_EQ(ulid::to_text(*id), kExampleId);
  std::set<std::string> ids;
  for (const char* name : {kExample, "2024-05-01T093000.md", "2024-05-01_09-30-00.md"}) {
    auto u = dated_capture_ulid(name);
    ASSERT_TRUE(u) << name;
    EXPECT_EQ(ulid::millis(*u), 1'714'555'800'000u) << name;
    ids.insert(ulid::to_text(*u));
  }
  EXPECT_EQ(ids.size(), 3u);  // the hash covers the whole name
  // A zero day and time gives a zero time part, so the epoch itself is a valid dated name.
  auto epoch = dated_capture_ulid("1970-01-01 000000.md");
  ASSERT_TRUE(epoch);
  EXPECT_EQ(ulid::millis(*epoch), 0u);
  // A leap day is accepted, and so is the last second of a day written with colons.
  EXPECT_TRUE(dated_capture_ulid("2024-02-29 23:59:59.md"));
}

TEST(DatedCaptureUlid, RefusesOtherNames) {
  // Each name breaks one rule: a time before 1970, a one-digit hour, an impossible or non-leap
  // February day, hour 24 or minute 60, extra words, an upper-case extension, a missing or
  // malformed time, mixed date separators, month 13, a non-digit, an existing ULID name, or no
  // stem at all.
  for (const char* name :
       {"1969-12-31 235959.md", "2024-05-01 9.30.00.md", "2024-02-30 093000.md",
        "2023-02-29 093000.md", "2024-05-01 24:00:00.md", "2024-05-01 09:60:00.md",
        "2024-05-01 093000 notes.md", "2024-05-01 093000.MD", "2024-05-01.md",
        "2024_05-01 093000.md", "2024-13-01 093000.md", "20x4-05-01 093000.md",
        "2024-05-01 0930000.md", "01HWSQTJE0VEZYC9YSC9DBFDJW.md", ".md", ""}) {
    EXPECT_FALSE(dated_capture_ulid(name)) << name;
  }
}

TEST(IssueFolders, ListsTopLevelDirectoriesWithAVelmoEntry) {
  TempDir repo;
  // Of the entries written here, only Work and Home qualify: `.notes` begins with a dot, Plain has
  // no `.velmo`, and loose.md is a file, not a directory.
  write(repo / "Work" / ".velmo" / "page-1.toml", "");
  write(repo / "Home" / ".velmo", "");  // an empty file counts too
  write(repo / ".notes" / ".velmo" / "page-1.toml", "");
  write(repo / "Plain" / "a.md", "");
  write(repo / "loose.md", "");
  TempDir outside;
  write(outside / "Linked" / ".velmo" / "page-1.toml", "");
  std::filesystem::create_directory_symlink(outside / "Linked", repo / "Linked");
  auto folders = issue_folders(repo.path());
  ASSERT_TRUE(folders) << folders.error().text;
  // A link is no folder of the repository, wherever it points.
  std::vector<FolderRef> want = {{"Home", repo / "Home"}, {"Work", repo / "Work"}};
  EXPECT_EQ(*folders, want);
  auto missing = issue_folders(repo / "missing");
  ASSERT_FALSE(missing);
  // A missing repository is an error carrying the directory's own error text, not an empty list.
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

TEST(Untriaged, ListsTheCapturesSortedById) {
  TempDir repo;
  write(repo / (std::string(kExampleId) + ".md"), "# Call Ana\nabout the trip\n");
  write(repo / "0000000000000000000000000U.md", "no ulid\n");
  // A phone app's byte-order mark: not part of the title, kept in the text and the file.
  const std::string bom_capture = "\xEF\xBB\xBF# Phone capture with BOM\n";
  write(repo / "0000000000000000000000000W.md", bom_capture);
  // Invalid UTF-8 makes the capture unreadable: it is still listed, with an empty text and the
  // title "Untitled".
  write(repo / "01ARZ3NDEKTSV4RRFFQ69G5FAV.md", "\xFF bad bytes");
  // The lower-case name, notes.md, the task inside Work and the link named like a task are all
  // left out of the expected list below.
  write(repo / "01arz3ndektsv4rrffq69g5fav.md", "lower case: no task");
  write(repo / "notes.md", "not a task");
  write(repo / "Work" / ".velmo" / "page-1.toml", "");
  write(repo / "Work" / "01ARZ3NDEKTSV4RRFFQ69G5FAW.md", "in a folder");
  std::filesystem::create_symlink(repo / "notes.md", repo / "01ARZ3NDEKTSV4RRFFQ69G5FAX.md");
  auto items = untriaged(repo.path());
  ASSERT_TRUE(items) << items.error().text;
  std::vector<InboxItem> want = {
      {"0000000000000000000000000U", "no ulid", "no ulid\n", "1970-01-01T00:00", std::nullopt},
      {"0000000000000000000000000W", "Phone capture with BOM", bom_capture, "1970-01-01T00:00", std::nullopt},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAV", "Untitled", "", "2016-07-30T23:54", std::nullopt},
      {kExampleId, "Call Ana", "# Call Ana\nabout the trip\n", "2024-05-01T09:30", std::nullopt},
  };
  EXPECT_EQ(*items, want);
  EXPECT_EQ(velmo_testing::read(repo / "0000000000000000000000000W.md"), bom_capture);
  EXPECT_FALSE(untriaged(repo / "missing"));
}

class TakeInDated : public ::testing::Test {
 protected:
  void SetUp() override {
    velmo_testing::isolate_git();
    repo = init_repo(dir / "repo");
    commit_file(repo, "README.md", "r\n");
  }
  std::string last_commit() {
    return run_git(repo, {"show", "-M", "--format=%s", "--name-status", "HEAD"});
  }
  TempDir dir;
  std::filesystem::path repo;
};

TEST_F(TakeInDated, RenamesInNameOrderAndCommitsAddsAndRenames) {
  // One dated capture is tracked and two are new, so the commit must hold a rename as well as
  // additions.
  commit_file(repo, "2024-05-01 09.30.00.md", "# tracked\n");
  write(repo / "2024-05-01T093000.md", "# new\n");
  write(repo / "2024-05-01_09-30-00.md", "# newer\n");
  auto ids = take_in_dated(repo);
  ASSERT_TRUE(ids) << ids.error().text;
  std::vector<std::string> want;
  for (const char* n : {"2024-05-01 09.30.00.md", "2024-05-01T093000.md", "2024-05-01_09-30-00.md"}) {
    want.push_back(ulid::to_text(*dated_capture_ulid(n)));
  }
  EXPECT_EQ(*ids, want);
  EXPECT_EQ(want, (std::vector<std::string>{kExampleId, "01HWSQTJE0ZSEKCETDBHEYMGAP",
                                             "01HWSQTJE0PKZ1C19GDQQV2Q61"}));
  // Git lists the commit's paths in path order, not in renaming order; the tracked file shows as a
  // full rename (R100) and the new ones as additions.
  EXPECT_EQ(last_commit(),
            "velmo: take in 3 captures written under a dated name\n\n"
            "A\t01HWSQTJE0PKZ1C19GDQQV2Q61.md\n"
            "R100\t2024-05-01 09.30.00.md\t01HWSQTJE0VEZYC9YSC9DBFDJW.md\n"
            "A\t01HWSQTJE0ZSEKCETDBHEYMGAP.md\n");
  EXPECT_EQ(velmo_testing::read(repo / (want[0] + ".md")), "# tracked\n");
  // An empty status shows that the renames left nothing staged or untracked.
  EXPECT_EQ(run_git(repo, {"status", "--porcelain"}), "");
}

TEST_F(TakeInDated, SkipsIdsTakenAnywhereAndSaysCapture) {
  write(repo / "Work" / ".velmo" / "page-1.toml", "");
  // The Work folder already holds a task under the id this name hashes to, so the capture takes
  // the next free id instead.
  write(repo / "Work" / (std::string(kExampleId) + ".md"), "a task");
  write(repo / kExample, "# capture\n");
  auto ids = take_in_dated(repo);
  ASSERT_TRUE(ids) << ids.error().text;
  EXPECT_EQ(*ids, std::vector<std::string>{"01HWSQTJE0VEZYC9YSC9DBFDJX"});
  EXPECT_EQ(last_commit(),
            "velmo: take in 1 capture written under a dated name\n\nA\t01HWSQTJE0VEZYC9YSC9DBFDJX.md\n");
  // The folder's own file is not committed by this.
  EXPECT_EQ(run_git(repo, {"status", "--porcelain"}), "?? Work/\n");
}

TEST_F(TakeInDated, WithNothingDatedRunsNoGit) {
  // A directory and a link with dated names are not regular files, so neither is taken in.
  std::filesystem::create_directory(repo / "2024-05-01 09.30.00.md");  // not a file
  std::filesystem::create_symlink(repo / "README.md", repo / "2024-05-02 09.30.00.md");
  write(repo / "notes.md", "n");
  std::string before = run_git(repo, {"rev-parse", "HEAD"});
  auto ids = take_in_dated(repo);
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());
  // An unchanged HEAD shows that no commit was made when there was nothing to rename.
  EXPECT_EQ(run_git(repo, {"rev-parse", "HEAD"}), before);
}

TEST_F(TakeInDated, ChecksGitBeforeRenamingAnything) {
  // Lost its .git: git fails, nothing is renamed, and no enclosing repository is asked.
  std::filesystem::path plain = repo / "plain";
  write(plain / kExample, "x");
  auto ids = take_in_dated(plain);
  ASSERT_FALSE(ids);
  // The failure is the ls-files check on the capture's name, which runs before any rename, so the
  // file still lies under its dated name afterwards.
  EXPECT_TRUE(ids.error().text.starts_with(
      "git ls-files -z --cached -- 2024-05-01 09.30.00.md failed: fatal: not a git repository"))
      << ids.error().text;
  EXPECT_TRUE(std::filesystem::exists(plain / kExample));
}

// ---- Filing captures and the due list ----------------------------------------------------

namespace filing {

using velmo_testing::grid_of;
using velmo_testing::tid;
using velmo_testing::waiting_of;
using velmo_testing::write_page;
using velmo_testing::write_task;
using velmo_testing::write_waiting;
namespace fs = std::filesystem;

constexpr auto c = velmo_testing::cell_at;
constexpr auto pg = velmo_testing::page_no;

// The page-2 content written below is full: the tests treat each of its cells as holding the task
// "f" plus the cell name, with fd4 starred at D4.
class FilingTest : public velmo_testing::BoardTest {
 protected:
  void SetUp() override {
    write_page(folder, 1, "A1:a");
    write_page(folder, 2, "D4:fd4*", "f");
    write_task(folder, "a");
    write_task(folder, "fd4");
    write_task(repo.path(), "cap", "# Captured\n");
  }
  fs::path capture() { return repo / (tid("cap") + ".md"); }
  fs::path filed() { return folder / (tid("cap") + ".md"); }
};

TEST_F(FilingTest, OntoAPageWithRoom) {
  auto r = file_untriaged(repo.path(), "work", tid("cap"), pg(1), true, {});
  ASSERT_TRUE(r.has_value()) << r.error().text;
  // A1 is taken, so the capture gets A2, the next free cell, and no task is pushed out.
  EXPECT_EQ(*r, std::tuple(std::optional<std::string>{}, c("A2"), pg(1)));
  // Passing `star` true marks the filed task starred.
  EXPECT_EQ(grid_of(folder, 1), "A1:a A2:cap*");
  EXPECT_FALSE(fs::exists(capture()));
  EXPECT_EQ(velmo_testing::read(filed()), "# Captured\n");
  // Nothing was bumped, so the Postponed list stays empty.
  EXPECT_EQ(waiting_of(folder), "");
}

TEST_F(FilingTest, OntoAFullPageBumpsTheLastTaskNotKept) {
  struct Case {
    const char* name;
    std::vector<std::string> keep;
    const char* cell;
    const char* victim;
    const char* waiting;
  };
  const Case cases[] = {
      {"nothing kept: D4 goes", {}, "D4", "fd4", "fd4@2024-05-01T09:30*+"},
      {"three just filed are kept: D1 goes", {tid("fd4"), tid("fd3"), tid("fd2")}, "D1", "fd1",
       "fd1@2024-05-01T09:30+"},
  };
  for (const Case& k : cases) {
    // Each case rebuilds the board and empties the waiting list, so the previous case's bump does
    // not carry over.
    SetUp();
    write_page(folder, 2, "D4:fd4*", "f");
    write_waiting(folder, "");
    auto r = file_untriaged(repo.path(), "work", tid("cap"), pg(2), false, k.keep);
    ASSERT_TRUE(r.has_value()) << k.name << ": " << r.error().text;
    EXPECT_EQ(*r, std::tuple(std::optional<std::string>{tid(k.victim)}, c(k.cell), pg(2))) << k.name;
    EXPECT_NE(grid_of(folder, 2).find(std::string(k.cell) + ":cap"), std::string::npos) << k.name;
    EXPECT_EQ(waiting_of(folder), k.waiting) << k.name;
    // The filed capture is moved back to the root so the next case can file it again.
    fs::rename(filed(), capture());
  }
}

TEST_F(FilingTest, OntoAPageFullOfKeptTasks) {
  std::vector<std::string> keep;
  // Keeping every cell's task leaves nothing on page 2 that may be bumped.
  for (auto at : cell::kScanOrder) keep.push_back(tid("f" + cell::to_string(at)));
  auto r = file_untriaged(repo.path(), "work", tid("cap"), pg(2), false, keep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "that page is full of tasks just filed there");
  // The capture has moved; the next load gives it the first free cell.
  EXPECT_TRUE(fs::exists(filed()));
  ASSERT_TRUE(folder::Folder::load(folder));
  // The capture landed in the folder unstarred, since `star` was false and it had no earlier star,
  // and the load gives it A2 on page 1.
  EXPECT_EQ(grid_of(folder, 1), "A1:a A2:cap");
}

TEST_F(FilingTest, RefusalsMoveNothing) {
  // The conflict marker makes page 3 unreadable, which gives the last refusal below.
  velmo_testing::write(folder / ".velmo" / "page-3.toml", "<<<<<<< HEAD\n");
  fs::create_directories(repo / "plain");
  write_task(repo / "other" / "", "cap");
  // "other" is a folder that already holds a task under the capture's id.
  velmo_testing::make_folder(repo / "other");
  struct Case {
    std::string folder;
    std::string id;
    int page;
    std::string error;
  };
  const Case cases[] = {
      {"work", tid("nope"), 1, "nothing to file: " + tid("nope")},
      {"work", "../work/" + tid("a"), 1, "nothing to file: ../work/" + tid("a")},
      {"nowhere", tid("cap"), 1, "no such folder: nowhere"},
      {"..", tid("cap"), 1, "no such folder: .."},
      {"", tid("cap"), 1, "no such folder: "},
      {".", tid("cap"), 1, "no such folder: ."},
      {"plain", tid("cap"), 1, "no such folder: plain"},
      {"other", tid("cap"), 1, "other already holds a task " + tid("cap")},
      {"work", tid("cap"), 9, "no such page: page-9"},
      {"work", tid("cap"), 3, "page-3.toml could not be read"},
  };
  for (const Case& k : cases) {
    auto r = file_untriaged(repo.path(), k.folder, k.id, pg(k.page), false, {});
    ASSERT_FALSE(r) << k.error;
    EXPECT_EQ(r.error().text, k.error);
  }
  // Every case was refused before anything moved: the capture is still at the root, nothing is
  // filed, no `.velmo` is made at the root, and the unreadable page is left as it was.
  EXPECT_TRUE(fs::exists(capture()));
  EXPECT_FALSE(fs::exists(filed()));
  EXPECT_FALSE(fs::exists(repo / ".velmo"));
  EXPECT_EQ(velmo_testing::read(folder / ".velmo" / "page-3.toml"), "<<<<<<< HEAD\n");
}

TEST_F(FilingTest, IntoThePostponedList) {
  struct Case {
    layout::Until until;
    bool star;
    const char* waiting;
  };
  const Case cases[] = {
      {layout::Until{layout::Span{3, layout::SpanUnit::Days}}, false, "cap@2024-05-04"},
      {layout::Until{layout::Date{"2024-07-01"}}, true, "cap@2024-07-01*!"},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(file_postponed(repo.path(), "work", tid("cap"), k.until,
                               layout::Date{"2024-05-01T09:30"}, k.star));
    EXPECT_EQ(waiting_of(folder), k.waiting);
    // Postponing places nothing on a page.
    EXPECT_EQ(grid_of(folder, 1), "A1:a");
    // Moving the capture back and clearing the list lets the next case start from the same board.
    fs::rename(filed(), capture());
    write_waiting(folder, "");
  }
}

TEST_F(FilingTest, AFrozenListRecordsNothingButFilingSucceeds) {
  // The malformed list cannot be parsed; the file's content afterwards shows it is left untouched.
  velmo_testing::write(folder / ".velmo" / "postponed.toml", "[tasks\n");
  ASSERT_TRUE(file_postponed(repo.path(), "work", tid("cap"),
                             layout::Until{layout::Date{"2024-07-01"}},
                             layout::Date{"2024-05-01T09:30"}, false));
  EXPECT_EQ(velmo_testing::read(folder / ".velmo" / "postponed.toml"), "[tasks\n");
  fs::rename(filed(), capture());
  auto r = file_untriaged(repo.path(), "work", tid("cap"), pg(2), false, {});
  ASSERT_TRUE(r);
  // The full-page bump still picks fd4, but the unreadable list records it nowhere and keeps its
  // content.
  EXPECT_EQ(std::get<0>(*r), tid("fd4"));
  EXPECT_EQ(velmo_testing::read(folder / ".velmo" / "postponed.toml"), "[tasks\n");
}

class DueTest : public ::testing::Test {
 protected:
  velmo_testing::TempDir repo;

  std::vector<std::string> due_at(const char* now, WaitingCache* cache = nullptr) {
    auto r = due_issues(repo.path(), layout::Date{now}, cache);
    EXPECT_TRUE(r.has_value());
    std::vector<std::string> out;
    if (!r) return out;
    for (const auto& item : *r) {
      // A row prints as folder/tag, date, title, then star and reason; a row without a folder
      // would show "-" for it.
      out.push_back(fmt::format("{}/{} {} {} {}{}", item.folder.value_or("-"),
                                velmo_testing::tag_of(item.id), item.date, item.title,
                                item.star ? "*" : "", int(item.reason)));
    }
    return out;
  }
};

TEST_F(DueTest, DaysFallDueAtEight) {
  write_page(repo / "w", 1, "");
  write_waiting(repo / "w", "d@2024-05-01 m@2024-05-01T07:30 l@2024-05-02");
  for (auto t : {"d", "m", "l"}) write_task(repo / "w", t);
  // At 07:29 nothing is due: m is timed 07:30, d waits until 08:00, and l is a day later.
  EXPECT_EQ(due_at("2024-05-01T07:29"), std::vector<std::string>{});
  EXPECT_EQ(due_at("2024-05-01T07:59"), std::vector<std::string>{"w/m 2024-05-01T07:30 m 1"});
  EXPECT_EQ(due_at("2024-05-01T08:00"),
            (std::vector<std::string>{"w/d 2024-05-01 d 1", "w/m 2024-05-01T07:30 m 1"}));
}

TEST_F(DueTest, OrderAndReasons) {
  write_page(repo / "b", 1, "");
  write_page(repo / "a", 1, "");
  write_waiting(repo / "b", "x@2024-04-01*+ y@2024-04-01");
  write_waiting(repo / "a", "z@2024-04-01 q@2024-03-01T10:00");
  write_task(repo / "b", "x", "# Same\n");
  write_task(repo / "b", "y", "# Alpha\n");
  write_task(repo / "a", "z", "# Same\n");
  write_task(repo / "a", "q", "# Zulu\n");
  // q has the earliest date. The three 2024-04-01 rows then sort by title, Alpha first. The two
  // titled "Same" keep folder order, a before b, and x is starred and bumped, so its reason is 2.
  EXPECT_EQ(due_at("2024-05-01T09:30"), (std::vector<std::string>{
                                            "a/q 2024-03-01T10:00 Zulu 1",
                                            "b/y 2024-04-01 Alpha 1",
                                            "a/z 2024-04-01 Same 1",
                                            "b/x 2024-04-01 Same *2",
                                        }));
}

// A poll answers an unchanged folder from its last read, and sees every change made after it.
TEST_F(DueTest, TheCacheRereadsOnlyChangedFolders) {
  using namespace std::chrono_literals;
  write_page(repo / "a", 1, "");
  write_page(repo / "b", 1, "");
  write_waiting(repo / "a", "x@2024-04-01 y@2024-04-02");
  write_waiting(repo / "b", "z@2024-04-03");
  for (auto t : {"x", "y"}) write_task(repo / "a", t);
  write_task(repo / "b", "z");
  // Older than a clock tick of the file system, and so settled for this cache.
  const auto tick = 20ms;
  WaitingCache cache(10ms);
  std::this_thread::sleep_for(tick);
  const char* now = "2024-05-01T09:30";
  const std::vector<std::string> first{"a/x 2024-04-01 x 1", "a/y 2024-04-02 y 1", "b/z 2024-04-03 z 1"};
  EXPECT_EQ(due_at(now, &cache), first);
  // The first poll reads both folders from disk.
  EXPECT_EQ(cache.reads(), 2u);
  // The sleep has settled both folders' stamps, so this poll is answered from the cache.
  EXPECT_EQ(due_at(now, &cache), first);
  EXPECT_EQ(cache.reads(), 2u);  // nothing read again

  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"a task retitled", [&] { write_task(repo / "a", "x", "# Call Bo\n"); },
       {"a/x 2024-04-01 Call Bo 1", "a/y 2024-04-02 y 1", "b/z 2024-04-03 z 1"}},
      {"a task postponed further", [&] { write_waiting(repo / "a", "x@2024-04-01 y@2024-06-02"); },
       {"a/x 2024-04-01 Call Bo 1", "b/z 2024-04-03 z 1"}},
      {"a task starred", [&] { write_waiting(repo / "a", "x@2024-04-01* y@2024-06-02"); },
       {"a/x 2024-04-01 Call Bo *1", "b/z 2024-04-03 z 1"}},
  };
  for (const Case& c : cases) {
    size_t reads = cache.reads();
    c.change();
    EXPECT_EQ(due_at(now, &cache), c.rows) << c.name;
    // The stamp taken right after the change is not yet settled, which is why the next poll may
    // read again.
    EXPECT_EQ(cache.reads(), reads + 1) << c.name;  // "a" alone
    std::this_thread::sleep_for(tick);
    EXPECT_EQ(due_at(now, &cache), c.rows) << c.name;
    reads = cache.reads();  // settled by now: read once more at most, and kept
    EXPECT_EQ(due_at(now, &cache), c.rows) << c.name;
    EXPECT_EQ(cache.reads(), reads) << c.name;
  }
  fs::remove_all(repo / "b");
  // Removing folder b drops its row as well.
  EXPECT_EQ(due_at(now, &cache), (std::vector<std::string>{"a/x 2024-04-01 Call Bo *1"}));
}

// A kept read is checked against the folder's own times, its `.velmo` and its waiting tasks'
// files: a task on a page edited in place leaves it standing; a waiting task edited in place, or
// any entry of the folder added, removed or renamed, is read.
TEST_F(DueTest, TheCacheLooksAtTheFilesItsRowsComeFrom) {
  using namespace std::chrono_literals;
  // The page content written here puts tasks named f plus their cells on the page next to the
  // waiting task x; the cases below edit fa1 and replace fa2.
  write_page(repo / "a", 1, "", "f");
  write_waiting(repo / "a", "x@2024-04-01");
  write_task(repo / "a", "x");
  const auto tick = 20ms;
  WaitingCache cache(10ms);
  std::this_thread::sleep_for(tick);
  const char* now = "2024-05-01T09:30";
  EXPECT_EQ(due_at(now, &cache), std::vector<std::string>{"a/x 2024-04-01 x 1"});
  EXPECT_EQ(cache.reads(), 1u);
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string row;
    size_t reads;
  };
  const Case cases[] = {
      {"a task on a page edited in place", [&] { std::ofstream(repo / "a" / (tid("fa1") + ".md")) << "# Edited\n"; },
       "a/x 2024-04-01 x 1", 1},
      {"the waiting task edited in place", [&] { std::ofstream(repo / "a" / (tid("x") + ".md")) << "# Call Bo\n"; },
       "a/x 2024-04-01 Call Bo 1", 2},
      {"a task on a page saved by a rename over it",
       [&] {
         std::ofstream(repo / "a" / "saving.tmp") << "# Saved\n";
         // Renaming over an entry changes the folder's entries, so the folder is read again (read
         // 3) even though its row is the same.
         fs::rename(repo / "a" / "saving.tmp", repo / "a" / (tid("fa2") + ".md"));
       },
       "a/x 2024-04-01 Call Bo 1", 3},
  };
  for (const Case& c : cases) {
    c.change();
    std::this_thread::sleep_for(tick);
    EXPECT_EQ(due_at(now, &cache), std::vector<std::string>{c.row}) << c.name;
    EXPECT_EQ(cache.reads(), c.reads) << c.name;
    // A second poll right after a read must not read again.
    EXPECT_EQ(due_at(now, &cache), std::vector<std::string>{c.row}) << c.name;
    EXPECT_EQ(cache.reads(), c.reads) << c.name;
  }
}

// Files written within the settling time are read again on every poll.
TEST_F(DueTest, TheCacheDoesNotVouchForFilesJustWritten) {
  write_page(repo / "a", 1, "");
  write_waiting(repo / "a", "x@2024-04-01");
  write_task(repo / "a", "x");
  // The default settling time of two seconds has not passed since the files were written.
  WaitingCache cache;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(due_at("2024-05-01T09:30", &cache), std::vector<std::string>{"a/x 2024-04-01 x 1"});
  // Neither poll could keep its read, so both went to disk.
  EXPECT_EQ(cache.reads(), 2u);
}

TEST_F(DueTest, NoFoldersNoRows) {
  // A capture at the root is no waiting task, and with no folders the due list is empty.
  write_task(repo.path(), "cap");
  EXPECT_EQ(due_at("2024-05-01T09:30"), std::vector<std::string>{});
}

}  // namespace filing

}  // namespace
}  // namespace velmo_core::inbox
