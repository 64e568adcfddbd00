/*
 * Compaction is checked on a temporary folder. A table of grid texts checks the packed layout, the
 * changed count and that restore brings every page back. Other tests cover page names and rows 5
 * to 8, missing or unreadable pages on compact and on restore, and pack on pages held in memory.
 */
#include "core/compact.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/board.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::compact {
namespace {

using velmo_testing::grid_of;
using velmo_testing::tid;
using velmo_testing::write_page;
using velmo_testing::write_task;
namespace fs = std::filesystem;

// pg turns a plain page number into the PageId that compact and restore take.
constexpr auto pg = velmo_testing::page_no;

class CompactTest : public ::testing::Test {
 protected:
  velmo_testing::TempDir repo;
  // Every test writes its pages under a folder named work inside the temporary directory.
  fs::path folder = repo / "work";

  void tasks(std::initializer_list<const char*> tags) {
    for (auto t : tags) write_task(folder, t);
  }
  // The task files of the tasks a grid text names.
  void write_tasks_of(std::string_view grid) {
    std::istringstream in{std::string(grid)};
    std::string w;
    while (in >> w) {
      std::string tag = w.substr(w.find(':') + 1);
      if (!tag.empty() && tag.back() == '*') tag.pop_back();
      if (!tag.empty()) write_task(folder, tag);
    }
  }
};

TEST_F(CompactTest, Cases) {
  struct Case {
    const char* name;
    std::vector<const char*> before;  // pages 1, 2, ...
    std::vector<int> packed;
    std::vector<const char*> after;
    size_t changed;
  };
  // For example, in the second case column B gathers p, q and r into page 1's B1 to B3. Page 1
  // changes B1, B2, B3 and B4, and page 2 empties B1 and B3, giving 6.
  const Case cases[] = {
      {"gaps in a column close", {"A2:x A4:y"}, {1}, {"A1:x A2:y"}, 3},
      {"across pages, first page first", {"B4:p", "B1:q B3:r"}, {1, 2}, {"B1:p B2:q B3:r", ""}, 6},
      {"a long column spills onto the next page",
       {"C1:a C3:b C4:c", "C1:d C2:e C4:f"},
       {1, 2},
       {"C1:a C2:b C3:c C4:d", "C1:e C2:f"},
       6},
      {"never another column", {"D4:z"}, {1}, {"D1:z"}, 2},
      {"a star on an empty cell is dropped", {"A1:x A2:*"}, {1}, {"A1:x"}, 1},
      {"already packed", {"A1:x B1:y*"}, {1}, {"A1:x B1:y*"}, 0},
      {"only the listed pages", {"A2:x", "A2:y"}, {2}, {"A2:x", "A1:y"}, 2},
      {"a page listed twice counts once", {"A1:a A2:b A3:c", "A2:d A3:e"}, {1, 2, 1},
       {"A1:a A2:b A3:c A4:d", "A1:e"}, 4},
  };
  // The folder is removed first so no page from an earlier case is left behind.
  for (const Case& k : cases) {
    fs::remove_all(folder);
    for (size_t i = 0; i < k.before.size(); ++i) write_page(folder, static_cast<int>(i) + 1, k.before[i]);
    for (const char* grid : k.before) write_tasks_of(grid);
    std::vector<paths::PageId> pages;
    for (int n : k.packed) pages.push_back(pg(n));
    std::vector<std::string> before_grids;
    // The grids are read back before compaction, so the undo check compares with what the folder
    // held rather than with the case text.
    for (size_t i = 0; i < k.before.size(); ++i) before_grids.push_back(grid_of(folder, static_cast<int>(i) + 1));

    auto r = compact(folder, pages);
    ASSERT_TRUE(r.has_value()) << k.name << ": " << r.error().text;
    EXPECT_EQ(r->first, k.changed) << k.name;
    for (size_t i = 0; i < k.after.size(); ++i) {
      EXPECT_EQ(grid_of(folder, static_cast<int>(i) + 1), k.after[i]) << k.name << " page " << i + 1;
    }
    // The same Earlier that compact returned goes back in, which is the pairing restore's check
    // relies on.
    ASSERT_TRUE(restore(folder, r->second)) << k.name;
    for (size_t i = 0; i < k.before.size(); ++i) {
      EXPECT_EQ(grid_of(folder, static_cast<int>(i) + 1), before_grids[i]) << k.name << " undo";
    }
  }
}

// Page 1 gets a name line and a task in row 5. Packing must move x from A3 to A1 and leave both
// the name and the row-5 task as they were.
TEST_F(CompactTest, NamesAndRowsFiveToEightStay) {
  write_page(folder, 1, "A3:x");
  tasks({"x"});
  const fs::path file = folder / ".velmo" / "page-1.toml";
  std::string text = velmo_testing::read(file);
  text = "name = \"Home\"\n\n" + text;
  // 8 is the length of "A5 = { }", the empty row-5 entry the written page holds.
  text.replace(text.find("A5 = { }"), 8, "A5 = { id = \"" + tid("k") + "\" }");
  velmo_testing::write(file, text);
  auto r = compact(folder, {pg(1)});
  ASSERT_TRUE(r);
  auto packed = page::Page::parse(velmo_testing::read(file));
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->name, "Home");
  EXPECT_EQ(packed->below[0].id, tid("k"));
  EXPECT_EQ(packed->cells[0].id, tid("x"));
  ASSERT_EQ(r->second.size(), 1u);
  EXPECT_EQ(r->second[0].second.name, "Home");
}

// Page 2 does not parse and page 5 was never written, so nothing is kept. The count is zero,
// Earlier is empty and the broken file's bytes stay as they were.
TEST_F(CompactTest, MissingAndUnreadablePagesAreSkipped) {
  write_page(folder, 1, "A2:x");
  tasks({"x"});
  velmo_testing::write(folder / ".velmo" / "page-2.toml", "=======\n");
  auto r = compact(folder, {pg(2), pg(5)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, 0u);
  EXPECT_TRUE(r->second.empty());
  EXPECT_EQ(velmo_testing::read(folder / ".velmo" / "page-2.toml"), "=======\n");
}

// After the compaction, page 2 is deleted and page 3 is overwritten with text that does not parse.
// Restore must still succeed, and only page 1 gets its old grid back.
TEST_F(CompactTest, RestoreSkipsPagesThatAreGoneOrUnreadable) {
  write_page(folder, 1, "A2:x");
  write_page(folder, 2, "A2:y");
  write_page(folder, 3, "A2:z");
  tasks({"x", "y", "z"});
  auto r = compact(folder, {pg(1), pg(2), pg(3)});
  ASSERT_TRUE(r);
  fs::remove(folder / ".velmo" / "page-2.toml");
  velmo_testing::write(folder / ".velmo" / "page-3.toml", "<<<<<<<\n");
  ASSERT_TRUE(restore(folder, r->second));
  EXPECT_EQ(grid_of(folder, 1), "A2:x");
  EXPECT_EQ(grid_of(folder, 2), "missing");
  EXPECT_EQ(grid_of(folder, 3), "unreadable");
}

// Column C gathers a (page 1, C4, starred) and then b (page 2, C1) into page 1's C1 and C2, at
// slots 8 and 9. c moves from A4 to A1, and the second page ends up empty.
TEST(Pack, KeepsEachColumnInOrder) {
  std::vector<page::Page> pages(2);
  pages[0].set(cell::Cell{2, 3}, page::Slot{"a", true});
  pages[1].set(cell::Cell{2, 0}, page::Slot{"b", false});
  pages[1].set(cell::Cell{0, 3}, page::Slot{"c", false});
  auto packed = pack(pages);
  ASSERT_EQ(packed.size(), 2u);
  EXPECT_EQ(packed[0].cells[8], (page::Slot{"a", true}));   // C1
  EXPECT_EQ(packed[0].cells[9], (page::Slot{"b", false}));  // C2
  EXPECT_EQ(packed[0].cells[0], (page::Slot{"c", false}));  // A1
  EXPECT_EQ(packed[1], page::Page{});
}

}  // namespace
}  // namespace velmo_core::compact
