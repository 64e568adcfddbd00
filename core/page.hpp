#pragma once
// One page of a folder's board, as stored in `.velmo/page-{n}.toml`: 16 visible cells (rows 1
// to 4) and 16 more (rows 5 to 8) that are kept and written back but never shown or filled.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cell.hpp"

namespace velmo_core::page {

// One cell's content. A slot is free when it has no id, whatever its star.
struct Slot {
  std::optional<std::string> id;
  bool star = false;

  bool is_free() const { return !id.has_value(); }
  friend bool operator==(const Slot&, const Slot&) = default;
};

// Why a page file could not be read. Such a file is reported and never overwritten.
struct PageError {
  enum class Kind {
    Conflict,  // unresolved merge-conflict markers
    Toml,      // not acceptable TOML for a page; `text` says why
  };
  Kind kind = Kind::Toml;
  std::string text;

  friend bool operator==(const PageError&, const PageError&) = default;
};

// A visible cell holding a task, with a reference into the page it came from.
struct CellSlot {
  cell::Cell cell;
  const Slot& slot;
};

struct Page {
  std::optional<std::string> name;
  std::array<Slot, 16> cells;  // rows 1 to 4, by slot index (col * 4 + row)
  std::array<Slot, 16> below;  // rows 5 to 8, by col * 4 + (row - 5): A5, A6, A7, A8, B5 ...

  // No name and 32 free, unstarred slots.
  static Page empty() { return Page{}; }

  // Reads a page file's text. Merge-conflict markers give Conflict before any TOML parsing;
  // a syntax error, a key under [cells] that is not A1 to D8 ("bad cell address: {}") or a
  // cell that is not an inline table ("cell {} is not a table") give Toml. A missing or inline
  // `cells` table is a page without tasks; unknown keys and tables are ignored.
  static std::expected<Page, PageError> parse(std::string_view text);

  // The page file's text, fixed to the byte: the name line (if any) and a blank line,
  // "[cells]", then all 32 cells A1 ... A8, B1 ... D8, one line each. Parsing it gives the
  // same page back, so an unchanged page always gives the same bytes.
  std::string to_toml() const;

  // Replaces the visible slot at `cell` (A1 to D4).
  void set(cell::Cell cell, Slot slot);

  // The first visible cell without a task in scan order; none when all sixteen are taken.
  std::optional<cell::Cell> first_free() const;

  // The visible cells holding a task, in scan order. Valid while the page is unchanged.
  std::vector<CellSlot> occupied() const;

  // The ids kept in rows 5 to 8, in the order A5, A6, A7, A8, B5 ... D8. Valid while the page
  // is unchanged.
  std::vector<std::string_view> below_the_fold() const;

  friend bool operator==(const Page&, const Page&) = default;
};

}  // namespace velmo_core::page
