/*
 * Checks make_room against a table of boards written as cell names such as "B2", covering every
 * kind of plan and both tie rules, and checks that a star without an id leaves a cell free.
 */
#include "core/nudge.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "testing/board.hpp"

namespace velmo_core::nudge {
namespace {

constexpr auto c = velmo_testing::cell_at;

// A page whose listed cells hold a task; "all" fills every cell.
std::array<page::Slot, 16> taken(std::string_view cells) {
  // Unnamed cells keep a default slot with no id, so make_room treats them as empty.
  std::array<page::Slot, 16> slots{};
  if (cells == "all") {
    for (auto& s : slots) s.id = "T";
    return slots;
  }
  std::istringstream in{std::string(cells)};
  std::string word;
  while (in >> word) {
    cell::Cell at = c(word);
    // Each id differs per cell, but make_room only looks at whether an id is present.
    slots[at.col * 4 + at.row].id = "T" + word;
  }
  return slots;
}

// Every cell but the listed ones holds a task.
std::array<page::Slot, 16> free_only(std::string_view cells) {
  auto slots = taken("all");
  std::istringstream in{std::string(cells)};
  std::string word;
  while (in >> word) {
    cell::Cell at = c(word);
    slots[at.col * 4 + at.row].id.reset();
  }
  return slots;
}

// Builds the expected moves from name pairs in the order given; Room compares moves as a vector,
// so the order must match the plan exactly.
std::vector<Move> moves(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<Move> out;
  for (auto [from, to] : list) out.push_back({c(from), c(to)});
  return out;
}

struct Case {
  const char* name;
  std::array<page::Slot, 16> cells;
  const char* at;
  Room want;
};

TEST(MakeRoom, TableOfCases) {
  // In both jump-tie cases every free cell lies at squared distance 2. From B2 (index 5) the keys
  // are A1 11, A3 13, C1 3 and C3 5, so C1 wins. From C3 (index 10) the keys of B2, B4, D2 and D4
  // are 11, 13, 3 and 5, so D2 wins.
  const Case cases[] = {
      {"neighbour below is free", taken("A1"), "A1", {Room::Kind::Shift, moves({{"A1", "A2"}})}},
      {"down beats right at equal distance", taken("B2"), "B2",
       {Room::Kind::Shift, moves({{"B2", "B3"}})}},
      {"nearer gap to the right beats a farther one below", taken("B2 B3"), "B2",
       {Room::Kind::Shift, moves({{"B2", "C2"}})}},
      {"two-step shift down", free_only("B4 A1 A3 A4 C1 C3 C4 D1 D3 D4"), "B2",
       {Room::Kind::Shift, moves({{"B3", "B4"}, {"B2", "B3"}})}},
      {"distance three, down wins over right", free_only("A4 D1"), "A1",
       {Room::Kind::Shift, moves({{"A3", "A4"}, {"A2", "A3"}, {"A1", "A2"}})}},
      {"jump tie broken by scan order from the cell", free_only("A1 A3 C1 C3"), "B2",
       {Room::Kind::Jump, moves({{"B2", "C1"}})}},
      {"jump to the only free cell", free_only("D4"), "A1",
       {Room::Kind::Jump, moves({{"A1", "D4"}})}},
      {"full page", taken("all"), "C3", {Room::Kind::Full, {}}},
      {"free cell on an otherwise full page", free_only("C3"), "C3", {Room::Kind::Free, {}}},
      {"up when nothing below or right", free_only("B1"), "B4",
       {Room::Kind::Shift, moves({{"B2", "B1"}, {"B3", "B2"}, {"B4", "B3"}})}},
      {"left as the last direction", free_only("A4"), "D4",
       {Room::Kind::Shift, moves({{"B4", "A4"}, {"C4", "B4"}, {"D4", "C4"}})}},
      {"jump tie prefers the cell after the requested one over a lower index",
       free_only("B2 B4 D2 D4"), "C3", {Room::Kind::Jump, moves({{"C3", "D2"}})}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(make_room(k.cells, c(k.at)), k.want) << k.name;
  }
}

TEST(MakeRoom, StarAloneDoesNotTakeACell) {
  auto cells = taken("A1");
  cells[1].star = true;  // A2: star without a task
  EXPECT_EQ(make_room(cells, c("A1")), (Room{Room::Kind::Shift, moves({{"A1", "A2"}})}));
  // A2 holds only a star, so asking for it needs no moves.
  EXPECT_EQ(make_room(cells, c("A2")).kind, Room::Kind::Free);
}

}  // namespace
}  // namespace velmo_core::nudge
