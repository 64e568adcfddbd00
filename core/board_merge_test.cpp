#include "core/board_merge.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "testing/board_check.hpp"

namespace velmo_core::board_merge {
namespace {

using page::Page;
using page::Slot;
using paths::PageId;
using velmo_testing::PageEdits;

constexpr std::string_view kNow = "2099-01-01T00:00";

// A task id made of `tag` and a number, 26 characters.
std::string task(std::string_view tag, int n) { return fmt::format("{}{:0>{}}", tag, n, 26 - tag.size()); }

// The board operations of one machine on a board in memory, as the board's own operations leave
// it. Every page holds a task of its own in A1 that never moves or goes (`fixed`), so that a page
// renamed on one side is known by what it holds.
class Machine {
 public:
  Machine(Board board, std::mt19937& random, std::string tag, PageEdits edits, std::set<std::string>& fixed)
      : board_(std::move(board)), random_(random), tag_(std::move(tag)), edits_(edits), fixed_(fixed) {}

  const Board& board() const { return board_; }

  void operate() {
    switch (pick(10)) {
      case 0: create(); break;
      case 1: swap(); break;
      case 2: send(); break;
      case 3: star(); break;
      case 4: postpone(); break;
      case 5: restore(); break;
      case 6: add_page(); break;
      case 7: edits_ == PageEdits::Renamed ? rename_page() : delete_page(); break;
      case 8: delete_task(); break;
      default: swap(); break;
    }
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  std::string fresh_task() { return task(tag_, ++made_); }
  std::string fresh_name() { return fmt::format("{} {}", tag_, ++named_); }
  Page& page_at(size_t i) { return std::next(board_.pages.begin(), static_cast<long>(i))->second; }
  // A base task sent to a page this side added, and then its page deleted, makes the new page
  // look like the deleted one, renamed: where a side deletes pages, tasks go to base pages only.
  bool may_receive(const Page& to) const {
    return edits_ == PageEdits::Renamed || (to.name && to.name->starts_with("Base "));
  }

  // The tasks that may move, on the grid: (page index, cell).
  std::vector<std::pair<size_t, size_t>> movable() {
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = 0; i < board_.pages.size(); ++i) {
      const Page& p = page_at(i);
      for (size_t c = 0; c < 16; ++c) {
        if (p.cells[c].id && !fixed_.contains(*p.cells[c].id)) out.emplace_back(i, c);
      }
    }
    return out;
  }
  std::vector<std::string> waiting() {
    std::vector<std::string> out;
    for (const auto& entry : board_.postponed.entries) out.push_back(entry.first);
    return out;
  }

  void create() {
    Page& p = page_at(pick(board_.pages.size()));
    size_t c = pick(16);
    if (p.cells[c].id) return;
    std::string id = fresh_task();
    p.cells[c] = Slot{id, pick(4) == 0};
    board_.tasks.insert(id);
  }
  void swap() {
    Page& p = page_at(pick(board_.pages.size()));
    size_t a = pick(16), b = pick(16);
    for (size_t c : {a, b}) {
      if (p.cells[c].id && fixed_.contains(*p.cells[c].id)) return;
    }
    std::swap(p.cells[a], p.cells[b]);
  }
  // A task that may move, at random: its cell (page index, cell) and id, or its id alone when
  // it waits.
  struct Picked {
    std::optional<std::pair<size_t, size_t>> cell;
    std::string id;
  };
  std::optional<Picked> pick_task() {
    auto grid = movable();
    auto list = waiting();
    if (grid.empty() && list.empty()) return std::nullopt;
    size_t n = pick(grid.size() + list.size());
    if (n >= grid.size()) return Picked{std::nullopt, list[n - grid.size()]};
    return Picked{grid[n], *page_at(grid[n].first).cells[grid[n].second].id};
  }
  Slot& slot_of(const Picked& t) { return page_at(t.cell->first).cells[t.cell->second]; }

  void send() {
    auto t = pick_task();
    Page& to = page_at(pick(board_.pages.size()));
    auto free = to.first_free();
    if (!t || !free || !may_receive(to) || (t->cell && &page_at(t->cell->first) == &to)) return;
    Slot moved{t->id, t->cell ? slot_of(*t).star : board_.postponed.get(t->id)->star};
    if (t->cell) {
      slot_of(*t) = Slot{};
    } else {
      board_.postponed.entries.erase(t->id);
    }
    to.set(*free, moved);
  }
  void star() {
    auto t = pick_task();
    if (!t) return;
    bool& star = t->cell ? slot_of(*t).star : board_.postponed.entries[t->id].star;
    star = !star;
  }
  void postpone() {
    const std::string date = fmt::format("2031-{:02}-{:02}", pick(12) + 1, pick(28) + 1);
    const bool exact = pick(2) == 0;
    auto t = pick_task();
    if (!t) return;
    const bool star = t->cell ? std::exchange(slot_of(*t), Slot{}).star : board_.postponed.get(t->id)->star;
    board_.postponed.set(t->id, postponed::Wait{date, star, false, exact});
  }
  void restore() {
    auto list = waiting();
    if (list.empty()) return;
    const std::string id = list[pick(list.size())];
    for (auto& [n, p] : board_.pages) {
      if (auto free = p.first_free()) {
        p.set(*free, Slot{id, board_.postponed.get(id)->star});
        board_.postponed.entries.erase(id);
        return;
      }
    }
  }
  void add_page() {
    if (board_.pages.size() >= 6) return;
    Page p;
    p.name = fresh_name();
    const std::string own = fresh_task();
    fixed_.insert(own);
    p.cells[0] = Slot{own, false};
    board_.tasks.insert(own);
    board_.pages.emplace(PageId(static_cast<std::uint8_t>(board_.pages.size() + 1)), std::move(p));
  }
  void rename_page() { page_at(pick(board_.pages.size())).name = fresh_name(); }
  void delete_page() {
    if (board_.pages.size() < 2) return;
    const size_t gone = pick(board_.pages.size());
    std::map<PageId, Page> kept;
    size_t i = 0;
    for (auto& [n, p] : board_.pages) {
      if (i++ == gone) {
        for (const auto& slot : p.cells) {
          if (slot.id) board_.tasks.erase(*slot.id);  // held with the page
        }
        continue;
      }
      kept.emplace(PageId(static_cast<std::uint8_t>(kept.size() + 1)), std::move(p));
    }
    board_.pages = std::move(kept);
  }
  void delete_task() {
    auto t = pick_task();
    if (!t) return;
    if (t->cell) slot_of(*t) = Slot{};
    board_.postponed.entries.erase(t->id);
    board_.tasks.erase(t->id);
  }

  Board board_;
  std::mt19937& random_;
  std::string tag_;
  PageEdits edits_;
  std::set<std::string>& fixed_;
  int made_ = 0, named_ = 0;
};

// A board of one to three named pages, each with its fixed task in A1, filled from sparse to
// full, with some tasks waiting.
Board random_board(std::mt19937& random, std::set<std::string>& fixed) {
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  Board b;
  int made = 0;
  const size_t fill = pick(17);
  for (size_t n = 1, pages = pick(3) + 1; n <= pages; ++n) {
    Page p;
    p.name = fmt::format("Base {}", n);
    p.cells[0] = Slot{task("01FIXED", ++made), false};
    fixed.insert(*p.cells[0].id);
    for (size_t c = 1; c < 16; ++c) {
      if (pick(16) < fill) p.cells[c] = Slot{task("01BASE", ++made), pick(4) == 0};
    }
    for (const auto& slot : p.cells) {
      if (slot.id) b.tasks.insert(*slot.id);
    }
    b.pages.emplace(PageId(static_cast<std::uint8_t>(n)), std::move(p));
  }
  for (size_t w = pick(4); w > 0; --w) {
    const std::string id = task("01BASE", ++made);
    b.postponed.set(id, postponed::Wait{"2030-06-01", pick(3) == 0, pick(2) == 0, pick(2) == 0});
    b.tasks.insert(id);
  }
  return b;
}

// From one board two machines each make a random sequence of board operations; the merge of what
// they made keeps the rules of merge_faults. VELMO_MERGE_SEED replays one seed.
TEST(BoardMerge, KeepsWhatEachSideMeantOnRandomBoards) {
  const char* one = std::getenv("VELMO_MERGE_SEED");
  const unsigned first = one ? static_cast<unsigned>(std::strtoul(one, nullptr, 10)) : 1;
  const unsigned last = one ? first : 5000;
  for (unsigned seed = first; seed <= last; ++seed) {
    std::mt19937 random(seed);
    std::set<std::string> fixed;
    const Board base = random_board(random, fixed);
    const PageEdits up_edits = random() % 2 ? PageEdits::Renamed : PageEdits::Deleted;
    const PageEdits our_edits = random() % 2 ? PageEdits::Renamed : PageEdits::Deleted;
    Machine upstream(base, random, "01UP", up_edits, fixed), ours(base, random, "01OURS", our_edits, fixed);
    for (size_t n = random() % 12; n > 0; --n) upstream.operate();
    for (size_t n = random() % 12; n > 0; --n) ours.operate();

    const Boards merged = merge({{"Work", base}}, {{"Work", upstream.board()}}, {{"Work", ours.board()}}, kNow);
    ASSERT_TRUE(merged.contains("Work")) << "seed " << seed;
    auto faults = velmo_testing::merge_faults(
        {base, upstream.board(), ours.board(), merged.at("Work"), up_edits, our_edits});
    ASSERT_TRUE(faults.empty()) << "seed " << seed << " (VELMO_MERGE_SEED=" << seed << "):\n"
                                << fmt::format("{}", fmt::join(faults, "\n")) << "\n== base\n"
                                << velmo_testing::board_text(base) << "== upstream\n"
                                << velmo_testing::board_text(upstream.board()) << "== ours\n"
                                << velmo_testing::board_text(ours.board()) << "== merged\n"
                                << velmo_testing::board_text(merged.at("Work"));
  }
}

// A board merged with itself on either side is that board, renumbered from 1; a side that did
// nothing leaves the other side's board as it is.
TEST(BoardMerge, ASideThatChangedNothingGivesTheOthersBoard) {
  std::mt19937 random(7);
  std::set<std::string> fixed;
  for (int round = 0; round < 200; ++round) {
    const Board base = random_board(random, fixed);
    Machine changed(base, random, "01UP", round % 2 ? PageEdits::Renamed : PageEdits::Deleted, fixed);
    for (int n = 0; n < 8; ++n) changed.operate();
    for (const auto& [up, our] : {std::pair{&changed.board(), &base}, std::pair{&base, &changed.board()}}) {
      const Boards merged = merge({{"Work", base}}, {{"Work", *up}}, {{"Work", *our}}, kNow);
      const Board& want = up == &base ? *our : *up;
      const Board& got = merged.at("Work");
      EXPECT_EQ(got.pages, want.pages) << round;
      EXPECT_EQ(got.postponed.entries, want.postponed.entries) << round;
      EXPECT_EQ(got.tasks, want.tasks) << round;
    }
  }
}

// Boards that cannot be read on some side are left out: nothing of them is written.
TEST(BoardMerge, LeavesOutABoardThatCannotBeReadOnSomeSide) {
  Board readable;
  readable.pages.emplace(PageId(1), Page::empty());
  Board broken_page = readable;
  broken_page.intact = false;
  Board frozen = readable;
  frozen.postponed.frozen = true;
  for (const Board* odd : {&broken_page, &frozen}) {
    EXPECT_TRUE(merge({{"Work", *odd}}, {{"Work", readable}}, {{"Work", readable}}, kNow).empty());
    EXPECT_TRUE(merge({{"Work", readable}}, {{"Work", *odd}}, {{"Work", readable}}, kNow).empty());
    EXPECT_TRUE(merge({{"Work", readable}}, {{"Work", readable}}, {{"Work", *odd}}, kNow).empty());
  }
  // A folder one side lacks (deleted there) is git's to settle.
  EXPECT_TRUE(merge({{"Work", readable}}, {{"Work", readable}}, {{"Home", readable}}, kNow).empty());
}

// A task moved to another folder on one side keeps the star the other side gave it there.
TEST(BoardMerge, AStarFollowsItsTaskIntoAnotherFolder) {
  const std::string x = task("01X", 1);
  auto board = [&](std::optional<Slot> a1) {
    Board b;
    Page p;
    if (a1) {
      p.cells[0] = *a1;
      b.tasks.insert(x);
    }
    b.pages.emplace(PageId(1), std::move(p));
    return b;
  };
  const Boards base{{"Work", board(Slot{x, false})}, {"Home", board(std::nullopt)}};
  const Boards starred{{"Work", board(Slot{x, true})}, {"Home", board(std::nullopt)}};
  const Boards moved{{"Work", board(std::nullopt)}, {"Home", board(Slot{x, false})}};
  for (const auto& [up, our] : {std::pair{&starred, &moved}, std::pair{&moved, &starred}}) {
    const Boards merged = merge(base, *up, *our, kNow);
    EXPECT_EQ(merged.at("Work").pages.at(PageId(1)), Page::empty());
    EXPECT_TRUE(merged.at("Work").tasks.empty());
    EXPECT_EQ(merged.at("Home").pages.at(PageId(1)).cells[0], (Slot{x, true}));
  }
}

}  // namespace
}  // namespace velmo_core::board_merge
