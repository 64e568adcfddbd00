#pragma once
// A small language for boards in tests. A task is named by a short tag ("x", "b2"): its id is
// the tag in capitals padded with '0' to 26 characters, so tags must not end in '0'. A grid is
// written as "A1:x* B2:y" (cell, tag, '*' for a star); a Postponed list as
// "x@2024-05-01T09:00*+!" ('*' star, '+' bumped, '!' exact), entries separated by blanks.

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/cell.hpp"
#include "core/paths.hpp"
#include "testing/clock.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_testing {

namespace fs = std::filesystem;

// The cell written as "B2", and the page numbered n.
velmo_core::cell::Cell cell_at(std::string_view text);
velmo_core::paths::PageId page_no(int n);

// The task id of a tag, and back.
std::string tid(std::string_view tag);
std::string tag_of(std::string_view id);

// Makes `folder` a board folder (with `.velmo`).
void make_folder(const fs::path& folder);

// Writes the task file of `tag` in `dir` ("# {tag}\n" unless given).
void write_task(const fs::path& dir, std::string_view tag, std::string_view text = {});

// Writes page `n` of `folder` holding the cells of `grid`, and the task files of the grid's
// tasks that have none yet. `fill` puts a task of tag
// "{fill}{cell}" (e.g. "fa1") into every cell the grid leaves empty, and writes its file.
void write_page(const fs::path& folder, int n, std::string_view grid, std::string_view fill = {});

// The visible cells of page `n` as a grid text, in scan order; "unreadable" when the file
// does not parse and "missing" when there is none.
std::string grid_of(const fs::path& folder, int n);

// Writes the Postponed list of `folder` from its text form.
void write_waiting(const fs::path& folder, std::string_view list);

// The Postponed list of `folder` in its text form, in id order ("" when empty).
std::string waiting_of(const fs::path& folder);

// A board folder "work" (not created yet) in a fresh repository directory, with the core's
// clock pinned at 2024-05-01T07:30Z, 09:30 in Berlin.
class BoardTest : public ::testing::Test {
 protected:
  TempDir repo;
  fs::path folder = repo / "work";
  PinnedClock clock{utc(2024, 5, 1, 7, 30)};
};

}  // namespace velmo_testing
