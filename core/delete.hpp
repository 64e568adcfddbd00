#pragma once
// Deleting tasks and captures for good, each with a record that lets undo write the file back
// and put the task where it was. (`delete` is a C++ keyword, hence the namespace `delete_`.)

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/cell.hpp"
#include "core/error.hpp"
#include "core/page.hpp"
#include "core/paths.hpp"
#include "core/postponed.hpp"

namespace velmo_core::delete_ {

namespace place {
struct Grid {  // a visible cell of a page
  velmo_core::page::Slot slot;  // qualified: the members are named cell and page
  velmo_core::cell::Cell cell;
  paths::PageId page{1};
};
struct Postponed {  // waiting, with its whole entry
  postponed::Wait wait;
};
struct Capture {};  // a loose file at the repository's top level
}  // namespace place

// Where a deleted task was.
struct Place {
  using Grid = place::Grid;
  using Postponed = place::Postponed;
  using Capture = place::Capture;
  std::variant<Grid, Postponed, Capture> value;
};

// The undo record of one deletion: complete in itself.
struct Deleted {
  std::string id;
  std::string text;  // the whole former file content
  Place place;
};

// Deletes task `id` of `folder`: its file, and its cell or Postponed entry. The board is saved
// before the file is removed, so a failed save leaves the task as it was, and a failed removal
// puts it back on the board. "no such task: {}" when it is neither waiting nor on the grid
// (or the id is not a task id); an unreadable file is its read error, and nothing changes.
Result<Deleted> delete_issue(const std::filesystem::path& folder, std::string_view id);

// Deletes the capture `id` at the top level of `repository`; no folder is touched.
Result<Deleted> delete_capture(const std::filesystem::path& repository, std::string_view id);

// Writes the file back into `path` (the folder; the repository for a capture) and puts the
// task back: its exact Postponed entry, or its cell (whose present occupant moves to a new
// place; a page that is gone gives the task a stray's place). A former page whose file cannot
// be read is refused before anything is written ("page-{}.toml could not be read"); so is a
// task whose file is back by other means, which the restore would overwrite
// (layout::changed_since).
Status restore_issue(const std::filesystem::path& path, const Deleted& record);

// `restore_issue` for each record from the last to the first; stops at the first error. Refuses
// before anything is written when any file is back (layout::changed_since).
Status restore_issues(const std::filesystem::path& path, const std::vector<Deleted>& records);

}  // namespace velmo_core::delete_
