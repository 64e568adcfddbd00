/*
 * These tests check that the three text forms agree, that slot index and from_index round-trip,
 * and that scan order runs down each column and then right.
 */
#include "core/cell.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace velmo_core::cell {
namespace {

TEST(Cell, TextFormDisplayAndFormatAgree) {
  EXPECT_EQ(to_string(Cell{3, 3}), "D4");
  EXPECT_EQ(to_string(Cell{0, 1}), "A2");
  std::ostringstream out;
  out << Cell{2, 0};
  EXPECT_EQ(out.str(), "C1");
  EXPECT_EQ(fmt::format("{}", Cell{1, 2}), "B3");
}

TEST(Cell, SlotIndexIsColumnTimesFourPlusRow) {
  EXPECT_EQ((Cell{0, 1}).index(), 1u);
  EXPECT_EQ((Cell{3, 3}).index(), 15u);
  // C2 is column 2 times 4 plus row 1, which is 9.
  EXPECT_EQ((Cell{2, 1}).index(), 9u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(Cell::from_index(i).index(), i);
}

TEST(Cell, ScanOrderRunsDownEachColumnThenRight) {
  std::string joined;
  for (Cell c : kScanOrder) joined += to_string(c) + " ";
  EXPECT_EQ(joined, "A1 A2 A3 A4 B1 B2 B3 B4 C1 C2 C3 C4 D1 D2 D3 D4 ");
  // Position in kScanOrder equals slot index, so walking the array visits slots 0 to 15 in turn.
  for (std::size_t i = 0; i < kScanOrder.size(); ++i) EXPECT_EQ(kScanOrder[i].index(), i);
  EXPECT_LT((Cell{0, 3}), (Cell{1, 0}));  // A4 comes before B1
}

}  // namespace
}  // namespace velmo_core::cell
