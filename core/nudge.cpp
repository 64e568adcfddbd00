/*
 * Finds room at one of the sixteen visible cells, which are indexed col * 4 + row. A taken cell
 * first looks outward along its column and row, in kDirections order, for the nearest empty cell,
 * and slides the line of tasks between them one step. Failing that, it jumps the occupant to the
 * empty cell with the smallest squared distance, and reports Full when none is empty.
 */
#include "core/nudge.hpp"

#include <cstdint>
#include <optional>

namespace velmo_core::nudge {
namespace {

struct Step {
  int dc;
  int dr;
};

// Down, right, up, left: on equal distance the earlier direction wins.
constexpr std::array<Step, 4> kDirections{{{0, 1}, {1, 0}, {0, -1}, {-1, 0}}};

bool on_page(int col, int row) { return col >= 0 && col < 4 && row >= 0 && row < 4; }

cell::Cell at_of(int col, int row) {
  return cell::Cell{static_cast<std::uint8_t>(col), static_cast<std::uint8_t>(row)};
}

bool empty(const std::array<page::Slot, 16>& cells, int col, int row) {
  return !cells[static_cast<size_t>(col * 4 + row)].id.has_value();
}

}  // namespace

Room make_room(const std::array<page::Slot, 16>& cells, cell::Cell at) {
  const int col = at.col;
  const int row = at.row;
  if (empty(cells, col, row)) return {Room::Kind::Free, {}};

  std::optional<Step> best;
  int best_distance = 0;
  for (const Step& s : kDirections) {
    for (int d = 1; on_page(col + s.dc * d, row + s.dr * d); ++d) {
      if (!empty(cells, col + s.dc * d, row + s.dr * d)) continue;
      // The break below stops each direction at its first gap, so only the nearest gap per
      // direction is compared, and a later direction must be strictly nearer to win.
      if (!best || d < best_distance) {
        best = s;
        best_distance = d;
      }
      break;
    }
  }
  if (best) {
    Room room{Room::Kind::Shift, {}};
    // Moves are listed from the gap back toward the requested cell, so each target is empty when
    // its move runs: with a gap at A4 and A1 requested, A3→A4, then A2→A3, then A1→A2.
    for (int k = best_distance - 1; k >= 0; --k) {
      room.moves.push_back({at_of(col + best->dc * k, row + best->dr * k),
                            at_of(col + best->dc * (k + 1), row + best->dr * (k + 1))});
    }
    return room;
  }

  // Nearest empty cell anywhere; ties go to the first one met reading the scan order forward
  // from the requested cell, wrapping around.
  const int from_index = col * 4 + row;
  std::optional<int> target;
  int target_distance = 0;
  int target_key = 0;
  for (int i = 0; i < 16; ++i) {
    int c = i / 4;
    int r = i % 4;
    if (!empty(cells, c, r)) continue;
    int distance = (c - col) * (c - col) + (r - row) * (r - row);
    // Counts the steps forward from the requested cell in index order, wrapping at 16: from B2
    // (index 5), index 8 gives 3 and index 0 gives 11.
    int key = ((i - from_index) % 16 + 16) % 16;
    if (!target || distance < target_distance ||
        (distance == target_distance && key < target_key)) {
      target = i;
      target_distance = distance;
      target_key = key;
    }
  }
  if (!target) return {Room::Kind::Full, {}};
  return {Room::Kind::Jump, {{at, at_of(*target / 4, *target % 4)}}};
}

}  // namespace velmo_core::nudge
