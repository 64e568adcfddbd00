#pragma once
// Plans how to free a taken cell of a page for a new task, preferring to slide a short line of
// tasks toward a nearby gap, then to move the occupant alone, and reporting a full page last.
// Only the sixteen visible cells count. Pure: writes nothing.

#include <array>
#include <vector>

#include "core/cell.hpp"
#include "core/page.hpp"

namespace velmo_core::nudge {

// One step of a plan: the slot (task and star) in `from` goes to `to`, leaving `from` empty.
struct Move {
  cell::Cell from;
  cell::Cell to;
  bool operator==(const Move&) const = default;
};

// The plan for freeing a cell.
struct Room {
  enum class Kind { Free, Shift, Jump, Full };
  Kind kind = Kind::Free;
  // Shift: the moves in an order that never overwrites a task (the first fills the gap, the
  // last empties the requested cell), all on the requested cell's column or row.
  // Jump: exactly one move, from the requested cell to the nearest empty cell anywhere.
  // Free and Full: empty.
  std::vector<Move> moves;
  bool operator==(const Room&) const = default;
};

// How to free `at` on a page whose visible slots are `cells` (slot-index order). A requested
// cell without a task is Free; a page without any empty cell is Full. Never fails.
Room make_room(const std::array<page::Slot, 16>& cells, cell::Cell at);

}  // namespace velmo_core::nudge
