#pragma once
// The rules a merge of two machines' boards must keep, checked on its result: shared by the
// property tests of the merge in memory and through real git.

#include <string>
#include <vector>

#include "core/board_merge.hpp"

namespace velmo_testing {

// How a side changed the base's pages. Pages have no identity of their own, so a side either
// renamed base pages or deleted some, never both, for the checks to know which page is which:
// with renames a page is known by its place, with deletions by its name (names are unique).
enum class PageEdits { Renamed, Deleted };

// One folder's boards: at the base, on both sides, and as merged, with how each side edited pages.
struct MergeCase {
  const velmo_core::board_merge::Board& base;
  const velmo_core::board_merge::Board& upstream;
  const velmo_core::board_merge::Board& ours;
  const velmo_core::board_merge::Board& merged;
  PageEdits upstream_edits, our_edits;
};

// What the merged board breaks, one line per fault, empty when nothing:
// - every task with a file (as the side that changed it has it) stands exactly once, on a visible
//   cell or waiting, and nothing else does;
// - the pages are the base's pages neither side deleted (named as the side that renamed them has
//   them, upstream first), then upstream's new pages, then ours, with their names (one empty
//   page when that leaves none);
// - a task whose place only one side changed stands there: waiting as that side has it, or in
//   that side's cell, or, when another task holds that cell, on the same page, or when that page
//   is full, anywhere; a page the other side deleted makes it a stray;
// - a star only one side changed is that side's.
std::vector<std::string> merge_faults(const MergeCase& c);

// The board's files as text (its pages, its Postponed list) and its task files: to compare two
// boards, and to show one.
std::string board_text(const velmo_core::board_merge::Board& board);

}  // namespace velmo_testing
