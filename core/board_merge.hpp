#pragma once
// Merging the boards of two machines that changed them apart, three ways: from the boards at the
// point where they parted (the base), as upstream has them and as we have them.
//
// Git merges files line by line, but a task's place spans files (its page, another page, the
// Postponed list, another folder), so the boards are merged here as a whole, per task and per
// page, and git only brings the three sides and takes the result.
//
// Pages have no identity of their own: a side's page is taken for the base page it looks most
// like (the same text, then the same name, then the same tasks in the same cells, then the same
// tasks, then the same place), keeping their order; a page with neither the name (or the lack of
// one) nor a task in its cell in common with a base page is none of them. A page matched to no
// base page was added on that side; a base page matched to none was deleted there. So a page
// that one side both renamed and emptied is read as deleted there, with a new one added.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/page.hpp"
#include "core/paths.hpp"
#include "core/postponed.hpp"

namespace velmo_core::board_merge {

// One folder's board as a commit or the working tree holds it.
struct Board {
  std::map<paths::PageId, page::Page> pages;  // by number; only pages that parse
  postponed::Postponed postponed;
  std::set<std::string> tasks;  // the ids of the folder's task files
  bool intact = true;           // false when a page file does not parse
};

// Folder name -> board.
using Boards = std::map<std::string, Board>;

// Merges the folders that both `upstream` and `ours` hold; a folder missing from `base` counts
// as an empty board there. A folder whose board cannot be read on some side (a page that does not
// parse, a frozen Postponed list) is left out of the answer, so nothing of it is written.
//
// Task files: a task's file is in a folder when the side that changed that since the base has it
// there (upstream's change first), as git merges files.
// Each task's place (a cell of a page, waiting with its date and flags, or none) and its star
// take the side that changed them since the base; where both did, upstream's.
// Pages: a base page stays unless a side deleted it, named as the side that renamed it has it
// (upstream's first); then the pages upstream added, then ours. Pages are numbered from 1 in that
// order. Rows 5 to 8 of a page are taken whole from the side that changed them.
// Then every task with a file in the folder is laid out: in its cell, when its page stands and the
// cell is free (upstream's changes claim cells first, then ours, then what neither changed,
// each in id order); else on the first free cell of that page; else, as a load places a stray
// (in id order), on the first free cell of the lowest page with room, or waiting from `now`,
// bumped. Waiting tasks keep their wait. Every task holds its merged star wherever it lands.
Boards merge(const Boards& base, const Boards& upstream, const Boards& ours, std::string_view now);

}  // namespace velmo_core::board_merge
