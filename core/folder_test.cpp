#include "core/folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/issue.hpp"
#include "testing/clock.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::folder {
namespace {

namespace fs = std::filesystem;
using cell::Cell;
using page::Page;
using page::Slot;
using velmo_testing::PinnedClock;
using velmo_testing::read;
using velmo_testing::utc;
using velmo_testing::write;

// A task id that sorts by `n`.
std::string id(int n) { return fmt::format("01HZ{:022}", n); }

Cell at(const char* text) { return Cell{static_cast<uint8_t>(text[0] - 'A'), static_cast<uint8_t>(text[1] - '1')}; }

struct Board {
  velmo_testing::TempDir tmp;
  fs::path dir = tmp / "Work";
  PinnedClock clock{utc(2025, 3, 1, 8, 30)};  // 09:30 in Berlin

  Board() { fs::create_directories(dir / ".velmo"); }
  fs::path page_file(int n) const { return dir / ".velmo" / fmt::format("page-{}.toml", n); }
  fs::path list_file() const { return dir / ".velmo/postponed.toml"; }
  void task(int n, std::string_view text = "# Task\n") const { write(dir / (id(n) + ".md"), text); }
  void page(int n, const Page& p) const { write(page_file(n), p.to_toml()); }
  Folder load() const {
    auto f = Folder::load(dir);
    EXPECT_TRUE(f) << (f ? "" : f.error().text);
    return f ? std::move(*f) : Folder{};
  }
};

Page page_with(std::initializer_list<std::pair<const char*, Slot>> cells) {
  Page p;
  for (const auto& [c, slot] : cells) p.set(at(c), slot);
  return p;
}

Slot task_slot(int n, bool star = false) { return Slot{id(n), star}; }

// Page `n` full: the sixteen tasks from `first` on, each with its file.
void fill_page(const Board& b, int n, int first) {
  Page full;
  for (int i = 0; i < 16; ++i) {
    full.set(Cell::from_index(i), task_slot(first + i));
    b.task(first + i);
  }
  b.page(n, full);
}

TEST(FolderLoad, EmptyBoardGetsPageOneWrittenOnce) {
  Board b;
  Folder f = b.load();
  EXPECT_TRUE(f.changed);
  ASSERT_EQ(f.pages.size(), 1u);
  EXPECT_EQ(read(b.page_file(1)), Page::empty().to_toml());
  EXPECT_TRUE(f.problems.empty());
  EXPECT_FALSE(b.load().changed);  // intact now: nothing written
}

TEST(FolderLoad, StrayTasksFillFreeCellsInIdOrder) {
  Board b;
  b.page(1, page_with({{"A1", task_slot(1)}}));
  b.task(1);
  b.task(3);
  b.task(2);
  Folder f = b.load();
  EXPECT_TRUE(f.changed);
  EXPECT_TRUE(f.problems.empty());
  EXPECT_EQ(f.page(PageId(1)), page_with({{"A1", task_slot(1)}, {"A2", task_slot(2)}, {"A3", task_slot(3)}}));
  EXPECT_EQ(read(b.page_file(1)), f.page(PageId(1)).to_toml());
  EXPECT_EQ(f.titles.at(id(2)), "Task");
}

TEST(FolderLoad, StraysWaitFromNowWhenEveryReadablePageIsFull) {
  Board b;
  fill_page(b, 1, 10);
  b.page(2, Page::empty());
  write(b.page_file(2), "<<<<<<< ours\n");  // unreadable: never filled
  b.task(2);
  b.task(1);
  Folder f = b.load();
  EXPECT_TRUE(f.changed);
  EXPECT_EQ(read(b.list_file()),
            "[tasks]\n" + id(1) + " = { date = \"2025-03-01T09:30\", bumped = true }\n" + id(2) +
                " = { date = \"2025-03-01T09:30\", bumped = true }\n");
  EXPECT_EQ(read(b.page_file(2)), "<<<<<<< ours\n");
}

TEST(FolderLoad, RepairsCellsAndListInOrderAndWritesThem) {
  Board b;
  for (int n : {1, 2, 3, 5}) b.task(n);
  b.page(1, page_with({{"A1", task_slot(9, true)}, {"B3", task_slot(1)}, {"C1", task_slot(2)}}));
  b.page(2, page_with({{"A1", task_slot(1, true)}}));
  write(b.list_file(), "[tasks]\n" + id(2) + " = { date = \"2025-04-01\" }\n" + id(3) +
                           " = { date = \"2025-04-02\", star = true }\n" + id(8) + " = { date = \"2025-04-03\" }\n");
  Folder f = b.load();
  std::vector<Problem> expected = {
      {"cell points at a file that no longer exists", id(9), PageId(1)},
      {"the same task appeared twice; kept the earlier cell", id(1), PageId(2)},
      {"waiting and on the grid at once; kept the cell", id(2), std::nullopt},
      {"waiting on a file that no longer exists", id(8), std::nullopt},
  };
  EXPECT_EQ(f.problems, expected);
  // Task 5 was a stray: it takes the first free cell, A1 of page 1, now cleared. Task 1 keeps B3
  // and takes the star of its repeat.
  EXPECT_EQ(f.page(PageId(1)), page_with({{"A1", task_slot(5)}, {"B3", task_slot(1, true)}, {"C1", task_slot(2)}}));
  EXPECT_EQ(f.page(PageId(2)), Page::empty());
  EXPECT_EQ(read(b.page_file(2)), Page::empty().to_toml());
  EXPECT_EQ(read(b.list_file()), "[tasks]\n" + id(3) + " = { date = \"2025-04-02\", star = true }\n");
  EXPECT_TRUE(f.changed);
}

// A terminal checkout renames a starred task's file away and back while git holds its index
// lock; a load in between must not clear the cell, or the task comes back as a stray without
// its star.
TEST(FolderLoad, WritesNoRepairWhileGitIsChangingTheTree) {
  Board b;
  velmo_testing::isolate_git();
  velmo_testing::init_repo(b.tmp.path());
  b.task(1);
  b.task(2);
  b.page(1, page_with({{"C3", task_slot(1, true)}}));
  write(b.list_file(), "[tasks]\n" + id(3) + " = { date = \"2025-04-02\" }\n");
  const std::string page_before = read(b.page_file(1)), list_before = read(b.list_file());
  fs::path task = b.dir / (id(1) + ".md"), away = b.tmp / "away.md";
  fs::path lock = b.tmp / ".git/index.lock";

  write(lock, "");
  fs::rename(task, away);
  Folder during = b.load();
  EXPECT_FALSE(during.changed);
  EXPECT_TRUE(during.problems.empty());
  EXPECT_EQ(during.page(PageId(1)), page_with({{"C3", task_slot(1, true)}}));  // as read
  EXPECT_EQ(read(b.page_file(1)), page_before);
  EXPECT_EQ(read(b.list_file()), list_before);

  fs::rename(away, task);
  fs::remove(lock);
  Folder after = b.load();
  // Repaired now: task 2 takes the first free cell, the dangling entry goes, task 1 kept C3.
  EXPECT_EQ(after.page(PageId(1)), page_with({{"A1", task_slot(2)}, {"C3", task_slot(1, true)}}));
  EXPECT_EQ(after.problems, (std::vector<Problem>{{"waiting on a file that no longer exists", id(3), std::nullopt}}));
  EXPECT_EQ(read(b.page_file(1)), after.page(PageId(1)).to_toml());
}

// A temporary file whose writer crashed is deleted by the next load, one whose writer still
// runs is left to it, and no commit ever takes either.
TEST(FolderLoad, DeletesTemporaryFilesOfCrashedWriters) {
  Board b;
  velmo_testing::isolate_git();
  velmo_testing::init_repo(b.tmp.path());
  b.task(1);
  pid_t gone = ::fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const fs::path dead_task = b.dir / fmt::format(".{}.md.{}.0.1a.velmo-tmp", id(1), gone);
  const fs::path dead_page = b.dir / fmt::format(".velmo/.page-1.toml.{}.3.2b.velmo-tmp", gone);
  const fs::path live = b.dir / fmt::format(".{}.md.{}.0.1a.velmo-tmp", id(2), ::getpid());
  for (const auto& p : {dead_task, dead_page, live}) write(p, "# Copy\n");

  Folder f = b.load();
  EXPECT_FALSE(fs::exists(dead_task));
  EXPECT_FALSE(fs::exists(dead_page));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_EQ(f.titles.size(), 1u);

  write(dead_task, "# Copy\n");  // as if a crash came after the load
  ASSERT_TRUE(git::commit_all(b.tmp.path(), "velmo: open folder"));
  EXPECT_EQ(velmo_testing::run_git(b.tmp.path(), {"ls-files"}),
            fmt::format("Work/.velmo/page-1.toml\nWork/{}.md\n", id(1)));
}

// A page or Postponed file far larger than any board is not parsed: reported, frozen, kept.
TEST(FolderLoad, OversizedBoardFilesAreUnreadableNotParsed) {
  Board b;
  b.task(1);
  b.page(1, page_with({{"A1", task_slot(1)}}));
  for (const fs::path& file : {b.page_file(2), b.list_file()}) {
    write(file, "");
    fs::resize_file(file, fsio::kMaxBoardFile + 1);  // sparse: nothing is written to disk
  }
  Folder f = b.load();
  EXPECT_EQ(f.problems, (std::vector<Problem>{
                            {"page file is malformed: larger than 8 MB", std::nullopt, PageId(2)},
                            {"the Postponed list can't be read, so Velmo won't change it", std::nullopt, std::nullopt},
                        }));
  EXPECT_EQ(f.unreadable, (std::set<PageId>{PageId(2)}));
  EXPECT_TRUE(f.postponed.frozen);
  EXPECT_EQ(fs::file_size(b.page_file(2)), fsio::kMaxBoardFile + 1);
  EXPECT_EQ(fs::file_size(b.list_file()), fsio::kMaxBoardFile + 1);
}

// A task file far larger than any note is read for its title alone: reported, never sent whole.
TEST(FolderLoad, OversizedTaskFilesKeepTheirTitleAndCellButNotTheirText) {
  Board b;
  b.task(1);
  b.task(2, "\n## Big plan\nsteps\n");
  fs::resize_file(b.dir / (id(2) + ".md"), issue::kMaxTaskFile + 1);  // sparse: nothing is written to disk
  b.task(3, std::string(issue::kMaxTaskFile - 7, 'x'));
  b.page(1, page_with({{"A1", task_slot(1)}, {"B1", task_slot(2, true)}, {"C1", task_slot(3)}}));
  Folder f = b.load();
  EXPECT_EQ(f.problems, (std::vector<Problem>{{"task file is larger than 8 MB: shown by its title alone", id(2), std::nullopt}}));
  EXPECT_EQ(f.titles.at(id(2)), "Big plan");
  EXPECT_EQ(f.texts.at(id(2)), "");
  EXPECT_EQ(f.texts.at(id(3)).size(), issue::kMaxTaskFile - 7);  // at the limit: read whole
  EXPECT_EQ(f.page(PageId(1)).cells[at("B1").index()], task_slot(2, true));
  EXPECT_EQ(fs::file_size(b.dir / (id(2) + ".md")), issue::kMaxTaskFile + 1);
}

// An editor that saves by deleting and re-creating the file: the load that finds it missing
// looks once more before it clears the cell and its star. The editor puts the file back within
// the load's pause, however long the machine takes to get there.
TEST(FolderLoad, ATaskFileMissingForAMomentKeepsItsCellAndStar) {
  Board b;
  b.task(1, "# Kept\n");
  b.page(1, page_with({{"A1", task_slot(1, true)}}));
  const fs::path file = b.dir / (id(1) + ".md");
  fs::remove(file);
  int pauses = 0;
  fsio::set_outside_save_wait([&] {
    ++pauses;
    write(file, "# Kept\n");
  });
  Folder f = b.load();
  fsio::set_outside_save_wait({});
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(f.problems, std::vector<Problem>{});
  EXPECT_EQ(f.page(PageId(1)).cells[at("A1").index()], task_slot(1, true));
  EXPECT_EQ(f.titles.at(id(1)), "Kept");
  EXPECT_EQ(read(b.page_file(1)), page_with({{"A1", task_slot(1, true)}}).to_toml());
}

// An editor caught half-way through saving a board's file by a load (a task on the grid: see
// above): the file of a waiting task or the only page file gone (deleted or renamed aside before
// the new one is written), a page file or the Postponed list emptied (truncated before it is
// written again). The load looks once more a moment later, by when the editor's save is done, and
// loses no place, star or wait. A waiting task lost its wait, and a board file missing or blank,
// read as a board with nothing on it, gave its tasks other places and overwrote the editor's save
// with them.
TEST(FolderLoad, AnOutsideSaveCaughtHalfWayLosesNoPlaceStarOrWait) {
  struct Case {
    const char* what;
    std::function<fs::path(const Board&)> file;
    bool gone;  // removed, else emptied
  } cases[] = {
      {"waiting task", [](const Board& b) { return b.dir / (id(3) + ".md"); }, true},
      {"page file emptied", [](const Board& b) { return b.page_file(1); }, false},
      {"only page file gone", [](const Board& b) { return b.page_file(1); }, true},
      {"Postponed list", [](const Board& b) { return b.list_file(); }, false},
  };
  for (const auto& c : cases) {
    Board b;
    for (int n : {1, 2, 3}) b.task(n);
    b.page(1, page_with({{"A1", task_slot(1, true)}, {"C3", task_slot(2)}}));
    write(b.list_file(), "[tasks]\n" + id(3) + " = { date = \"2025-04-02\", star = true }\n");
    const std::string page_before = read(b.page_file(1)), list_before = read(b.list_file());
    const fs::path file = c.file(b);
    const std::string saved = read(file);
    if (c.gone) {
      fs::remove(file);
    } else {
      write(file, "");
    }
    int pauses = 0;
    fsio::set_outside_save_wait([&] {
      ++pauses;
      write(file, saved);  // in place, as the editor writes into the file it truncated
    });
    Folder f = b.load();
    fsio::set_outside_save_wait({});
    EXPECT_EQ(pauses, 1) << c.what;
    EXPECT_EQ(f.problems, std::vector<Problem>{}) << c.what;
    EXPECT_FALSE(f.changed) << c.what;
    EXPECT_EQ(f.page(PageId(1)), page_with({{"A1", task_slot(1, true)}, {"C3", task_slot(2)}})) << c.what;
    EXPECT_EQ(f.postponed.get(id(3)), (postponed::Wait{"2025-04-02", true, false, false})) << c.what;
    EXPECT_EQ(read(b.page_file(1)), page_before) << c.what;
    EXPECT_EQ(read(b.list_file()), list_before) << c.what;
  }
}

// Whatever another program leaves under a task's name, a load finishes: a named pipe nobody
// writes to blocked it for ever. A pipe or a directory is a task that cannot be read, as an
// unreadable file is.
TEST(FolderLoad, ATaskNameOnAPipeOrDirectoryNeverBlocksTheLoad) {
  Board b;
  b.task(1);
  ASSERT_EQ(::mkfifo((b.dir / (id(2) + ".md")).c_str(), 0644), 0);
  fs::create_directory(b.dir / (id(3) + ".md"));
  pid_t child = ::fork();
  if (child == 0) {
    ::alarm(5);
    _exit(Folder::load(b.dir) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the load did not finish";
  Folder f = b.load();
  EXPECT_EQ(f.titles, (std::map<std::string, std::string, std::less<>>{
                          {id(1), "Task"}, {id(2), "Untitled"}, {id(3), "Untitled"}}));
}

// Root reads every file whatever its mode. For a scope, this thread reads by the mode bits, as
// any other user does (capabilities are held per thread; the effective ones come back from the
// permitted set).
class ReadsByMode {
 public:
  ReadsByMode() {
    if (::geteuid() != 0 || ::syscall(SYS_capget, &head_, saved_) != 0) return;
    __user_cap_data_struct less[2] = {saved_[0], saved_[1]};
    less[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = ::syscall(SYS_capset, &head_, less) == 0;
  }
  ~ReadsByMode() {
    if (dropped_) ::syscall(SYS_capset, &head_, saved_);
  }
  ReadsByMode(const ReadsByMode&) = delete;
  ReadsByMode& operator=(const ReadsByMode&) = delete;

 private:
  __user_cap_header_struct head_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool dropped_ = false;
};

// A task file the board cannot read keeps its cell and star as "Untitled", and the folder says
// which file it is: on the board alone it looked like a task without a title.
TEST(FolderLoad, AnUnreadableTaskFileIsReportedByName) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string why;
  };
  const Case cases[] = {
      {"no permission",
       [](const fs::path& file) {
         write(file, "# Secret\n");
         fs::permissions(file, fs::perms::none);
       },
       "Permission denied (os error 13)"},
      {"not UTF-8", [](const fs::path& file) { write(file, "# Caf\xE9\n"); }, "not UTF-8 text"},
      {"a named pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    Board b;
    b.task(1);
    const fs::path file = b.dir / (id(2) + ".md");
    c.make(file);
    b.page(1, page_with({{"A1", task_slot(1)}, {"B1", task_slot(2, true)}}));
    ReadsByMode by_mode;
    if (c.why.starts_with("Permission")) {
      int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_LT(fd, 0) << "the file stays readable here";
    }
    Folder f = b.load();
    EXPECT_EQ(f.problems, (std::vector<Problem>{{fmt::format("task file {}.md can't be read, so it shows as Untitled: {}",
                                                              id(2), c.why),
                                                  id(2), std::nullopt}}))
        << c.what;
    EXPECT_EQ(f.titles.at(id(2)), "Untitled") << c.what;
    EXPECT_EQ(f.page(PageId(1)).cells[at("B1").index()], task_slot(2, true)) << c.what;
  }
}

TEST(FolderLoad, RowsFiveToEightAreReportedOnceAndLeftAlone) {
  Board b;
  Page one, three;
  one.below[0].id = id(1);
  one.below[5].id = id(2);
  three.below[15].id = id(7);  // no file: left untouched there
  b.page(1, one);
  b.page(3, three);
  b.task(1);
  b.task(2);
  Folder f = b.load();
  ASSERT_EQ(f.problems.size(), 1u);
  EXPECT_EQ(f.problems[0].message,
            "3 in rows 5\u20138 of page-1.toml, page-3.toml \u2014 not drawn by this 4\u00d74 build, still in the file");
  EXPECT_FALSE(f.changed);
  EXPECT_EQ(f.page(PageId(1)).first_free(), std::optional<Cell>(at("A1")));  // tasks 1 and 2 stay below
}

TEST(FolderLoad, UnreadablePagesAreReportedKeptAndTheirTasksPlacedElsewhere) {
  Board b;
  b.task(1);
  const std::string conflicted = "[cells]\n<<<<<<< HEAD\nA1 = { id = \"" + id(1) + "\" }\n=======\n>>>>>>> x\n";
  write(b.page_file(1), conflicted);
  write(b.page_file(2), "[cells]\nE1 = { }\n");
  write(b.page_file(3), "[cells]\n");
  Folder f = b.load();
  ASSERT_EQ(f.problems.size(), 2u);
  EXPECT_EQ(f.problems[0], (Problem{"page file has unresolved conflict markers", std::nullopt, PageId(1)}));
  EXPECT_EQ(f.problems[1].message.rfind("page file is malformed: bad cell address: E1", 0), 0u);
  EXPECT_EQ(f.unreadable, (std::set<PageId>{PageId(1), PageId(2)}));
  EXPECT_EQ(read(b.page_file(1)), conflicted);
  EXPECT_EQ(read(b.page_file(2)), "[cells]\nE1 = { }\n");
  EXPECT_EQ(f.page(PageId(3)), page_with({{"A1", task_slot(1)}}));
}

// A page file broken by hand and repaired later: its tasks were placed again as strays meanwhile,
// without their stars; the repaired copies are dropped as repeats, and their stars go to the
// cells kept.
TEST(FolderLoad, APageRepairedByHandGivesItsStarsToTheCellsKept) {
  Board b;
  b.task(1);
  b.task(2);
  b.page(1, Page::empty());
  const Page second = page_with({{"B2", task_slot(1, true)}, {"C3", task_slot(2)}});
  b.page(2, second);
  write(b.page_file(2), "this is = = not toml");
  Folder broken = b.load();
  EXPECT_EQ(broken.page(PageId(1)), page_with({{"A1", task_slot(1)}, {"A2", task_slot(2)}}));

  b.page(2, second);
  Folder repaired = b.load();
  EXPECT_EQ(repaired.page(PageId(1)), page_with({{"A1", task_slot(1, true)}, {"A2", task_slot(2)}}));
  EXPECT_EQ(repaired.page(PageId(2)), Page::empty());
  EXPECT_EQ(read(b.page_file(1)), repaired.page(PageId(1)).to_toml());
}

TEST(FolderLoad, FrozenListIsReportedAndNeverWritten) {
  Board b;
  fill_page(b, 1, 10);
  b.task(1);
  write(b.list_file(), "=======\n");
  Folder f = b.load();
  ASSERT_EQ(f.problems.size(), 1u);
  EXPECT_EQ(f.problems[0].message, "the Postponed list can't be read, so Velmo won't change it");
  EXPECT_TRUE(f.postponed.get(id(1)).has_value());  // in memory only
  EXPECT_EQ(read(b.list_file()), "=======\n");
}

TEST(FolderLoad, LinksAndOddNamesAreNotTasks) {
  Board b;
  b.task(1, "no title\xFF");  // not UTF-8: still a task, with an empty text
  write(b.tmp / "elsewhere.md", "# Outside\n");
  fs::create_symlink(b.tmp / "elsewhere.md", b.dir / (id(2) + ".md"));
  write(b.dir / (id(3) + ".MD"), "x");
  write(b.dir / "notes.md", "x");
  b.page(1, page_with({{"A1", task_slot(2)}}));
  Folder f = b.load();
  EXPECT_EQ(f.titles, (std::map<std::string, std::string, std::less<>>{{id(1), "Untitled"}}));
  EXPECT_EQ(f.problems,
            (std::vector<Problem>{
                {fmt::format("task file {}.md can't be read, so it shows as Untitled: not UTF-8 text", id(1)), id(1),
                 std::nullopt},
                {"cell points at a file that no longer exists", id(2), PageId(1)}}));
}

TEST(FolderLoad, HandEditedPageIsRewrittenInCanonicalForm) {
  Board b;
  b.task(1);
  write(b.page_file(1), "# mine\n[cells]\nA1 = {id=\"" + id(1) + "\"}\n");
  Folder f = b.load();
  EXPECT_TRUE(f.changed);
  EXPECT_TRUE(f.problems.empty());
  EXPECT_EQ(read(b.page_file(1)), page_with({{"A1", task_slot(1)}}).to_toml());
}

TEST(FolderLoad, MissingFolderIsReportedAndNothingIsCreated) {
  velmo_testing::TempDir tmp;
  auto f = Folder::load(tmp / "Gone");
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().is_not_found());
  EXPECT_EQ(f.error().text, "Gone folder is missing");
  EXPECT_FALSE(fs::exists(tmp / "Gone"));
}

TEST(FolderLoad, CreatesAMissingVelmoDirectory) {
  velmo_testing::TempDir tmp;
  fs::create_directories(tmp / "New");
  auto f = Folder::load(tmp / "New");
  ASSERT_TRUE(f);
  EXPECT_TRUE(fs::is_regular_file(tmp / "New/.velmo/page-1.toml"));
}

TEST(FolderSave, NeverOverwritesAnOutsideEditWithAnUnchangedCopy) {
  Board b;
  b.task(1);
  b.page(1, page_with({{"A1", task_slot(1)}}));
  Folder f = b.load();
  const std::string edited = page_with({{"B1", task_slot(1)}}).to_toml();
  write(b.page_file(1), edited);  // another program moved the task after our load
  auto wrote = f.save_page(b.dir, PageId(1));
  ASSERT_TRUE(wrote);
  EXPECT_FALSE(*wrote);
  EXPECT_EQ(read(b.page_file(1)), edited);
  f.page(PageId(1)).set(at("C1"), task_slot(1));  // a real change is written
  EXPECT_TRUE(*f.save_page(b.dir, PageId(1)));
  EXPECT_FALSE(*f.save_page(b.dir, PageId(1)));
}

TEST(FolderPlace, PlaceOrWaitSetsTheStarAndSavesAtOnce) {
  Board b;
  Folder f = b.load();
  auto placed = f.place_or_wait(b.dir, id(4), true);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, (Place{PageId(1), at("A1")}));
  EXPECT_EQ(read(b.page_file(1)), page_with({{"A1", task_slot(4, true)}}).to_toml());
}

TEST(FolderPage, CheckPageNamesThePageKey) {
  Board b;
  Folder f = b.load();
  EXPECT_TRUE(f.check_page(PageId(1)));
  auto r = f.check_page(PageId(3));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_not_found());
  EXPECT_EQ(r.error().text, "no such page: page-3");
}

TEST(PageIds, ListsCanonicalPageFilesAscending) {
  Board b;
  for (const char* name : {"page-10.toml", "page-2.toml", "page-02.toml", "page-1.toml.renumbering", "notes.toml"}) {
    write(b.dir / ".velmo" / name, "");
  }
  fs::create_directories(b.dir / ".velmo/page-3.toml");  // a directory is not a page
  fs::create_symlink(b.dir / ".velmo/page-2.toml", b.dir / ".velmo/page-4.toml");
  auto ids = page_ids(b.dir);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<PageId>{PageId(2), PageId(4), PageId(10)}));
}

}  // namespace
}  // namespace velmo_core::folder
