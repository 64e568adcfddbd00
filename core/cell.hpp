#pragma once
// A grid address on a page: columns A to D, rows 1 to 4.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include <fmt/format.h>

namespace velmo_core::cell {

struct Cell {
  std::uint8_t col = 0;  // 0 to 3 for columns A to D
  std::uint8_t row = 0;  // 0 to 3 for rows 1 to 4

  // The position of this cell's slot in a page: col * 4 + row, 0 to 15.
  constexpr std::size_t index() const { return std::size_t{col} * 4 + row; }

  // The cell whose slot index is `index` (0 to 15).
  static constexpr Cell from_index(std::size_t index) {
    return Cell{static_cast<std::uint8_t>(index / 4), static_cast<std::uint8_t>(index % 4)};
  }

  // Ordering follows scan order.
  friend constexpr auto operator<=>(Cell, Cell) = default;
};

// The sixteen cells in scan order: down each column, columns left to right (A1, A2, A3, A4,
// B1 ... D4). Every walk over a page's cells uses this order.
inline constexpr std::array<Cell, 16> kScanOrder = [] {
  std::array<Cell, 16> cells{};
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = Cell::from_index(i);
  return cells;
}();

// The text form: the column letter and the row number, "A1" to "D4".
std::string to_string(Cell cell);

std::ostream& operator<<(std::ostream& out, Cell cell);

}  // namespace velmo_core::cell

template <>
struct fmt::formatter<velmo_core::cell::Cell> : fmt::formatter<std::string_view> {
  auto format(velmo_core::cell::Cell cell, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(velmo_core::cell::to_string(cell), ctx);
  }
};
