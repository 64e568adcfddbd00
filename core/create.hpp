#pragma once
// Creating tasks: a new Markdown file under a fresh ULID, taken onto the board by the folder
// loader and then moved to the cell the user asked for. A new task always gets the cell it
// asks for, and nothing on the board is lost: the occupant is shifted, moved or postponed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/cell.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"

namespace velmo_core::create {

// Where a new task went.
struct Created {
  std::string id;
  // The task's page and cell; when `overflowed`, the folder's lowest page and A1 (placeholders).
  paths::PageId page{1};
  velmo_core::cell::Cell cell;  // qualified: the member is named cell
  bool overflowed = false;              // the task waits in the Postponed list
  std::optional<std::string> bumped;    // the occupant sent to the Postponed list to make room
  bool operator==(const Created&) const = default;
};

// A fresh ULID text: 48 bits of the clock's milliseconds and 80 random bits, 26 characters
// of Crockford's base 32.
std::string new_id();

// Creates the task "# {title}\n", or "# {title}\n\n{body}\n" with the body's leading and
// trailing blank lines dropped and every inner run of blank lines made one empty line. The
// title is made one line (control characters become blanks, the ends trimmed); a NUL in the
// body becomes a blank. Refuses, as create_issue_text does, a text without a title: "a task
// needs a title" (invalid input), writing nothing.
Result<Created> create_issue(const std::filesystem::path& folder, std::string_view title,
                             std::optional<cell::Cell> cell, std::optional<paths::PageId> page,
                             std::optional<std::string_view> body);

// Creates the task from a whole typed text (trailing white space replaced by one "\n", a NUL
// made a blank).
// Refuses a text without a title: "a task needs a title" (invalid input), writing nothing.
Result<Created> create_issue_text(const std::filesystem::path& folder, std::string_view text,
                                  std::optional<cell::Cell> cell,
                                  std::optional<paths::PageId> page);

// Writes `text` as a new task and places it. Without a cell, or with a page the folder lacks,
// the task stays where the loader put it (the first free cell of the lowest readable page, or
// the Postponed list: `overflowed`). With a cell, the task takes that cell of `page` (or of
// the page the loader chose; the lowest page when it overflowed), making room by the plan of
// `nudge::make_room`; on a full page the occupant is sent to the Postponed list (`bumped`).
// A requested page whose file cannot be read is refused ("page-{}.toml could not be read")
// before the task file is written; so is, after it, a cell on an unreadable lowest page. A create that fails after writing the task file deletes it
// again; errors of the file system name the file ("{path}: {message}"). Holds the repository's
// working-tree lock throughout.
Result<Created> place(const std::filesystem::path& folder, std::string_view text,
                      std::optional<cell::Cell> cell, std::optional<paths::PageId> page);

}  // namespace velmo_core::create
