// Random sequences of board operations on a real repository, through the core's own functions:
// checked step by step against a plain in-memory model of the board, and killed at random
// moments to check that what a crash leaves behind still loads whole. Both are seeded; a
// failure names its seed, and VELMO_BOARD_SEED / VELMO_BOARD_ROUNDS run one seed at length.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/cell.hpp"
#include "core/compact.hpp"
#include "core/create.hpp"
#include "core/delete.hpp"
#include "core/folder.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/issue.hpp"
#include "core/layout.hpp"
#include "core/page.hpp"
#include "core/paths.hpp"
#include "core/postponed.hpp"
#include "testing/board.hpp"
#include "testing/git_fixture.hpp"

namespace velmo_core {
namespace {

namespace fs = std::filesystem;
using cell::Cell;
using page::Slot;
using paths::PageId;
using velmo_testing::page_no;

constexpr int kPages = 2;
constexpr std::string_view kOther = "home";  // the folder tasks move out to

uint64_t env_or(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// Appends `line` and a line feed to the file at `path` in one write, which a kill cannot cut.
void append_line(const fs::path& path, std::string_view line) {
  std::string text = std::string(line) + "\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_NE(fd, -1);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// ---- The model -----------------------------------------------------------------------------

using Grid = std::array<Slot, 16>;

struct Model {
  std::map<int, Grid> pages;              // page number -> visible cells
  std::map<std::string, bool> waiting;    // id -> star
  std::set<std::string> files;            // task files of the folder

  struct Where {
    int page;
    Cell cell;
  };

  std::optional<Where> find(const std::string& id) const {
    for (const auto& [n, grid] : pages) {
      for (Cell c : cell::kScanOrder) {
        if (grid[c.index()].id == id) return Where{n, c};
      }
    }
    return std::nullopt;
  }

  static std::optional<Cell> first_free(const Grid& grid) {
    for (Cell c : cell::kScanOrder) {
      if (grid[c.index()].is_free()) return c;
    }
    return std::nullopt;
  }

  // The first free cell of the lowest page with room.
  std::optional<Where> free_place() const {
    for (const auto& [n, grid] : pages) {
      if (auto c = first_free(grid)) return Where{n, *c};
    }
    return std::nullopt;
  }

  // Placed like a new or returning task: the first free cell, else waiting.
  void place_or_wait(const std::string& id, bool star) {
    if (auto at = free_place()) {
      pages[at->page][at->cell.index()] = Slot{id, star};
    } else {
      waiting[id] = star;
    }
  }

  void take_out(const std::string& id) {
    waiting.erase(id);
    if (auto at = find(id)) pages[at->page][at->cell.index()] = Slot{};
  }

  // Each column's tasks, page by page and top to bottom, refill the column from the top of the
  // first page.
  void compact() {
    for (std::size_t col = 0; col < 4; ++col) {
      std::vector<Slot> column;
      for (auto& [n, grid] : pages) {
        for (std::size_t row = 0; row < 4; ++row) {
          Slot& slot = grid[col * 4 + row];
          if (!slot.is_free()) column.push_back(slot);
          slot = Slot{};
        }
      }
      for (std::size_t k = 0; k < column.size(); ++k) {
        pages[static_cast<int>(k / 4) + 1][col * 4 + k % 4] = column[k];
      }
    }
  }
};

// The board on disk in the model's terms. Loading repairs nothing on a consistent board, so a
// problem reported by the load is a failure of its own.
Model read_board(const fs::path& folder) {
  auto f = folder::Folder::load(folder);
  EXPECT_TRUE(f) << f.error().text;
  Model m;
  if (!f) return m;
  for (const auto& p : f->problems) ADD_FAILURE() << "load repaired: " << p.message;
  for (const auto& [n, page] : f->pages) {
    Grid& grid = m.pages[n.number()];
    for (std::size_t i = 0; i < 16; ++i) {
      // A star on an empty cell is no task's; the model has no such thing.
      grid[i] = page.cells[i].id ? page.cells[i] : Slot{};
    }
  }
  for (const auto& [id, wait] : f->postponed.entries) m.waiting[id] = wait.star;
  for (const auto& [id, title] : f->titles) m.files.insert(id);
  return m;
}

std::string describe(const Model& m) {
  std::string out;
  for (const auto& [n, grid] : m.pages) {
    out += fmt::format("page {}:", n);
    for (Cell c : cell::kScanOrder) {
      const Slot& s = grid[c.index()];
      if (s.id) out += fmt::format(" {}:{}{}", c, s.id->substr(20), s.star ? "*" : "");
    }
    out += "\n";
  }
  out += "waiting:";
  for (const auto& [id, star] : m.waiting) out += fmt::format(" {}{}", id.substr(20), star ? "*" : "");
  return out + "\n";
}

bool same(const Model& a, const Model& b) {
  return a.pages == b.pages && a.waiting == b.waiting && a.files == b.files;
}

// ---- Random operations ---------------------------------------------------------------------

// One random operation at a time on the folder, through the core, with what the model says
// it must do. `model` is null where no one checks (a process about to be killed).
class Operations {
 public:
  // `ids` are the tasks the folder already has.
  Operations(fs::path repo, fs::path folder, uint64_t seed, std::vector<std::string> ids = {})
      : repo_(std::move(repo)), folder_(std::move(folder)), rng_(seed), ids_(std::move(ids)) {}

  // Runs one operation; returns its description. Without `stars`, no star is changed.
  std::string step(Model* model, bool stars = true) {
    size_t op = pick(stars ? 12 : 11);
    if (!stars && op >= 6) ++op;
    switch (op) {
      case 0:
      case 1: return create(model);
      case 2: return create_at(model);
      case 3: return move(model);
      case 4: return send(model);
      case 5: return swap(model);
      case 6: return star(model);
      case 7: return undelay(model);
      case 8: return remove(model);
      case 9: return compact(model);
      case 10: return move_out(model);
      default: return commit(model);
    }
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  PageId any_page() { return page_no(static_cast<int>(pick(kPages)) + 1); }
  Cell any_cell() { return Cell::from_index(pick(16)); }

  // A task id the folder had at some time, now and then one it never had.
  std::string any_id() {
    if (ids_.empty() || pick(20) == 0) return "0000000000000000000000000Z";
    return ids_[pick(ids_.size())];
  }

  // A task the model does not have is "no such task"; for any other the operation succeeds.
  // True when it succeeded.
  template <class R>
  static bool known(const R& r, const Model& m, const std::string& id, const std::string& what) {
    if (!m.find(id) && !m.waiting.contains(id)) {
      EXPECT_EQ(r ? std::string() : r.error().text, layout::not_found(id).text) << what;
      return false;
    }
    EXPECT_TRUE(r) << what << ": " << r.error().text;
    return r.has_value();
  }

  std::string create(Model* m) {
    auto made = create::create_issue(folder_, "task", std::nullopt, std::nullopt, std::nullopt);
    if (!m) return "create";
    EXPECT_TRUE(made) << made.error().text;
    if (!made) return "create";
    ids_.push_back(made->id);
    m->files.insert(made->id);
    auto at = m->free_place();
    m->place_or_wait(made->id, false);
    EXPECT_EQ(made->overflowed, !at);
    if (at) {
      EXPECT_EQ(made->page, page_no(at->page));
      EXPECT_EQ(made->cell, at->cell);
    }
    return "create " + made->id;
  }

  // The cell plan is nudge's own (tested there); the model checks that the task is where it
  // was asked to be and that every other task kept its place on the board or its wait.
  std::string create_at(Model* m) {
    PageId page = any_page();
    Cell cell = any_cell();
    auto made = create::create_issue(folder_, "task", cell, page, std::nullopt);
    std::string what = fmt::format("create at page {} {}", page.number(), cell);
    if (!m) return what;
    EXPECT_TRUE(made) << made.error().text;
    if (!made) return what;
    ids_.push_back(made->id);
    Model now = read_board(folder_);
    EXPECT_EQ(now.pages[page.number()][cell.index()], (Slot{made->id, false})) << what;
    for (const std::string& id : m->files) {
      auto before = m->find(id), after = now.find(id);
      bool was_waiting = m->waiting.contains(id), waits = now.waiting.contains(id);
      EXPECT_EQ(before.has_value() + was_waiting, 1) << id;
      EXPECT_EQ(after.has_value() + waits, 1) << what << ": " << id;
      bool star_before = before ? m->pages[before->page][before->cell.index()].star : m->waiting[id];
      bool star_after = after ? now.pages[after->page][after->cell.index()].star : now.waiting[id];
      EXPECT_EQ(star_before, star_after) << what << ": " << id;
      // Only the occupant of a full page leaves it, for the Postponed list.
      if (waits && !was_waiting) {
        EXPECT_EQ(made->bumped, id) << what;
      }
    }
    *m = now;
    return what;
  }

  std::string move(Model* m) {
    std::string id = any_id();
    PageId page = any_page();
    auto moved = layout::move_to_page(folder_, id, page);
    std::string what = fmt::format("move {} to page {}", id, page.number());
    if (!m || !known(moved, *m, id, what)) return what;
    auto at = m->find(id);
    Grid& target = m->pages[page.number()];
    if (at && at->page == page.number()) {
      EXPECT_EQ(*moved, at->cell) << what;
      return what;
    }
    auto free = Model::first_free(target);
    EXPECT_EQ(*moved, free) << what;
    if (!free) return what;
    bool star = at ? m->pages[at->page][at->cell.index()].star : m->waiting[id];
    m->take_out(id);
    target[free->index()] = Slot{id, star};
    return what;
  }

  std::string send(Model* m) {
    std::string id = any_id();
    PageId page = any_page();
    auto sent = layout::send_to_page(folder_, id, page, {});
    std::string what = fmt::format("send {} to page {}", id, page.number());
    if (!m || !known(sent, *m, id, what)) return what;
    auto at = m->find(id);
    if (at && at->page == page.number()) {
      EXPECT_EQ(sent->first, std::nullopt) << what;
      EXPECT_EQ(sent->second, at->cell) << what;
      return what;
    }
    bool star = at ? m->pages[at->page][at->cell.index()].star : m->waiting[id];
    m->take_out(id);
    Grid& target = m->pages[page.number()];
    std::optional<Cell> free = Model::first_free(target);
    std::optional<std::string> victim;
    if (!free) {
      // The last task in scan order goes to wait, bumped, its star kept.
      free = cell::kScanOrder.back();
      victim = target[free->index()].id;
      m->waiting[*victim] = target[free->index()].star;
    }
    target[free->index()] = Slot{id, star};
    EXPECT_EQ(sent->first, victim) << what;
    EXPECT_EQ(sent->second, *free) << what;
    return what;
  }

  std::string swap(Model* m) {
    PageId page = any_page();
    Cell a = any_cell(), b = any_cell();
    auto swapped = layout::swap_cells(folder_, page, a, b);
    std::string what = fmt::format("swap {} {} on page {}", a, b, page.number());
    if (!m) return what;
    EXPECT_TRUE(swapped) << what << ": " << swapped.error().text;
    Grid& grid = m->pages[page.number()];
    std::swap(grid[a.index()], grid[b.index()]);
    return what;
  }

  std::string star(Model* m) {
    std::string id = any_id();
    auto starred = layout::toggle_star(folder_, id);
    std::string what = "star " + id;
    if (!m || !known(starred, *m, id, what)) return what;
    auto at = m->find(id);
    bool* flag = at ? &m->pages[at->page][at->cell.index()].star : &m->waiting[id];
    *flag = !*flag;
    EXPECT_EQ(starred, *flag) << what;
    return what;
  }

  std::string undelay(Model* m) {
    std::string id = any_id();
    auto back = layout::undelay(folder_, id);
    std::string what = "undelay " + id;
    if (!m) return what;
    EXPECT_TRUE(back) << what << ": " << back.error().text;
    if (auto it = m->waiting.find(id); it != m->waiting.end() && m->free_place()) {
      bool star = it->second;
      m->waiting.erase(it);
      m->place_or_wait(id, star);
    }
    return what;
  }

  std::string remove(Model* m) {
    std::string id = any_id();
    std::string what = "delete " + id;
    if (deletions_) append_line(*deletions_, id);
    auto deleted = delete_::delete_issue(folder_, id);
    if (!m) return what;
    if (!m->find(id) && !m->waiting.contains(id)) {
      // Its file is read first, so the error is that read's.
      EXPECT_TRUE(!deleted && deleted.error().is_not_found()) << what;
      return what;
    }
    EXPECT_TRUE(deleted) << what << ": " << deleted.error().text;
    m->take_out(id);
    m->files.erase(id);
    return what;
  }

  // To the other folder, which the model does not follow: the task leaves the board.
  std::string move_out(Model* m) {
    std::string id = any_id();
    auto moved = layout::move_to_folder(repo_, folder_.filename().string(), kOther, id);
    std::string what = fmt::format("move {} to {}", id, kOther);
    if (!m) return what;
    if (m->waiting.contains(id)) {
      // Only a task on the grid moves.
      EXPECT_EQ(moved ? std::string() : moved.error().text, layout::not_found(id).text) << what;
      return what;
    }
    if (!known(moved, *m, id, what)) return what;
    m->take_out(id);
    m->files.erase(id);
    return what;
  }

  std::string compact(Model* m) {
    auto packed = compact::compact(folder_, {page_no(1), page_no(2)});
    if (!m) return "compact";
    EXPECT_TRUE(packed) << packed.error().text;
    m->compact();
    return "compact";
  }

  std::string commit(Model* m) {
    auto committed = git::commit_all(repo_, "velmo: board test");
    if (!m) return "commit";
    EXPECT_TRUE(committed) << committed.error().text;
    auto status = git::status(repo_);
    EXPECT_TRUE(status && !status->dirty) << "the commit left changes";
    return "commit";
  }

  fs::path repo_, folder_;
  std::mt19937_64 rng_;
  std::vector<std::string> ids_;

 public:
  // A file that gets each id to delete, one a line, before the deletion starts.
  std::optional<fs::path> deletions_;
};

class BoardModel : public velmo_testing::BoardTest {
 protected:
  fs::path other = repo / kOther;

  void SetUp() override {
    velmo_testing::isolate_git();
    velmo_testing::init_repo(repo.path());
    velmo_testing::make_folder(folder);
    for (int n = 1; n <= kPages; ++n) velmo_testing::write_page(folder, n, "");
    velmo_testing::make_folder(other);
    velmo_testing::write_page(other, 1, "");
    velmo_testing::commit_file(repo.path(), "README.md", "tasks\n");
  }
};

TEST_F(BoardModel, RandomOperationsDoWhatTheModelSays) {
  const uint64_t first = env_or("VELMO_BOARD_SEED", 1);
  const uint64_t seeds = std::getenv("VELMO_BOARD_SEED") ? 1 : 2;
  const uint64_t steps = env_or("VELMO_BOARD_ROUNDS", 150);
  for (uint64_t seed = first; seed < first + seeds; ++seed) {
    // A fresh board per seed.
    for (int n = 1; n <= kPages; ++n) velmo_testing::write_page(folder, n, "");
    fs::remove(paths::velmo_dir(folder) / "postponed.toml");
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().extension() == ".md") fs::remove(e.path());
    }
    Model model = read_board(folder);
    Operations ops(repo.path(), folder, seed);
    std::vector<std::string> done;
    for (uint64_t i = 0; i < steps; ++i) {
      done.push_back(ops.step(&model));
      Model disk = read_board(folder);
      if (!same(disk, model) || HasFailure()) {
        ADD_FAILURE() << "seed " << seed << ", after:\n  " << fmt::format("{}", fmt::join(done, "\n  "))
                      << "\nthe model:\n" << describe(model) << "the disk:\n" << describe(disk);
        return;
      }
    }
  }
}

// ---- Crashes -------------------------------------------------------------------------------

// Git that a killed process started runs on to its end; its lock goes with it.
void wait_for_git(const fs::path& repo) {
  for (int i = 0; i < 500 && fs::exists(repo / ".git" / "index.lock"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> task_ids(const fs::path& folder) {
  std::vector<std::string> ids;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    if (issue::is_issue_filename(name)) ids.push_back(name.substr(0, name.size() - 3));
  }
  return ids;
}

// Each task's star, on the grid or waiting.
std::map<std::string, bool> stars_of(const fs::path& folder) {
  std::map<std::string, bool> stars;
  auto f = folder::Folder::load(folder);
  EXPECT_TRUE(f) << f.error().text;
  if (!f) return stars;
  for (const auto& [n, page] : f->pages) {
    for (const Slot& slot : page.cells) {
      if (slot.id) stars[*slot.id] = slot.star;
    }
  }
  for (const auto& [id, wait] : f->postponed.entries) stars[id] = wait.star;
  return stars;
}

// No temporary file is staged, nor was one committed since the commit `since`; returns the
// commit now checked.
std::string check_commits(const fs::path& repo, const std::string& since) {
  const std::string temp = std::string(fsio::kTempSuffix) + "\n";
  std::string tracked = velmo_testing::run_git(repo, {"ls-files"}) +
                        velmo_testing::run_git(repo, {"log", "--name-only", "--format=", since + "..HEAD"});
  EXPECT_EQ(tracked.find(temp), std::string::npos) << "a temporary file was committed:\n" << tracked;
  return velmo_testing::run_git(repo, {"rev-parse", "HEAD"}).substr(0, 40);
}

// What a crash may leave in a folder: after a load, no page or list is torn, every task file is
// on the grid or waiting exactly once, every task that is left has the star it had, and no
// temporary file is left.
void check_whole(const fs::path& folder, const std::map<std::string, bool>& stars) {
  auto numbers = folder::page_ids(folder);
  ASSERT_TRUE(numbers) << numbers.error().text;
  for (PageId n : *numbers) {
    auto text = fsio::read_text(paths::page_path(folder, n));
    ASSERT_TRUE(text) << text.error().text;
    auto page = page::Page::parse(*text);
    EXPECT_TRUE(page) << n.filename() << " is torn:\n" << *text;
  }
  auto list = postponed::Postponed::load(folder);
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_FALSE(list->frozen) << "the Postponed list is torn:\n" << list->on_disk.value_or("");

  auto f = folder::Folder::load(folder);
  ASSERT_TRUE(f) << f.error().text;
  std::map<std::string, int> places;
  for (const auto& [n, page] : f->pages) {
    for (const Slot& slot : page.cells) {
      if (slot.id) ++places[*slot.id];
    }
    for (const Slot& slot : page.below) {
      if (slot.id) ++places[*slot.id];
    }
  }
  for (const auto& [id, wait] : f->postponed.entries) ++places[id];
  for (const std::string& id : task_ids(folder)) {
    EXPECT_EQ(places[id], 1) << id << " is on the board " << places[id] << " times";
  }
  for (const auto& [id, count] : places) {
    EXPECT_TRUE(fs::exists(paths::issue_path(folder, id))) << id << " is on the board without a file";
  }
  for (const auto& [id, star] : stars_of(folder)) {
    auto before = stars.find(id);
    if (before != stars.end()) {
      EXPECT_EQ(star, before->second) << id << " changed its star";
    }
  }

  // The killed writer's temporary files are gone with the load.
  for (const fs::path& dir : {folder, paths::velmo_dir(folder)}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      EXPECT_FALSE(e.path().native().ends_with(fsio::kTempSuffix)) << e.path() << " was left";
    }
  }
}

TEST_F(BoardModel, KilledOperationsLeaveABoardThatLoadsWhole) {
  const uint64_t seed = env_or("VELMO_BOARD_SEED", 1);
  const uint64_t rounds = env_or("VELMO_BOARD_ROUNDS", 100);
  std::mt19937_64 rng(seed);
  std::string checked = velmo_testing::run_git(repo.path(), {"rev-parse", "HEAD"}).substr(0, 40);
  for (uint64_t round = 0; round < rounds; ++round) {
    // Stars change here, between the rounds, so that a crash that loses one shows.
    const std::vector<std::string> ids = task_ids(folder);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (rng() % 4 == 0) {
        ASSERT_TRUE(layout::toggle_star(folder, ids[i]));
      }
    }
    std::map<std::string, bool> stars = stars_of(folder);
    stars.merge(stars_of(other));
    const uint64_t ops_seed = rng();
    const auto kill_after = std::chrono::microseconds(rng() % 40'000);
    const fs::path deletions = repo / ".git" / "deletions";
    fs::remove(deletions);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // Runs operations until it is killed.
      Operations ops(repo.path(), folder, ops_seed, ids);
      ops.deletions_ = deletions;
      for (;;) ops.step(nullptr, false);
    }
    std::this_thread::sleep_for(kill_after);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    wait_for_git(repo.path());
    // A deletion cut short leaves the file, which a load puts back on the board as a new,
    // unstarred task: the text is never lost.
    auto expected = stars;
    if (std::string last = fsio::read_file(deletions).value_or(""); !last.empty()) {
      last.pop_back();
      expected.erase(last.substr(last.rfind('\n') + 1));
    }
    for (const fs::path& f : {folder, other}) check_whole(f, expected);
    checked = check_commits(repo.path(), checked);
    if (HasFailure()) {
      ADD_FAILURE() << "seed " << seed << ", round " << round;
      return;
    }
  }
}

}  // namespace
}  // namespace velmo_core
