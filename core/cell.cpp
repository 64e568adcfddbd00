/*
 * Builds a cell's two-character text, column letter then row digit, which the stream operator also
 * prints.
 */
#include "core/cell.hpp"

namespace velmo_core::cell {

std::string to_string(Cell cell) {
  return {static_cast<char>('A' + cell.col), static_cast<char>('1' + cell.row)};
}

std::ostream& operator<<(std::ostream& out, Cell cell) { return out << to_string(cell); }

}  // namespace velmo_core::cell
