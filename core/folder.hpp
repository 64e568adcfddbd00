#pragma once
// A folder's board as loaded from disk: its pages, its Postponed list and its task files,
// repaired on every load so that every task has exactly one place.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cell.hpp"
#include "core/error.hpp"
#include "core/page.hpp"
#include "core/paths.hpp"
#include "core/postponed.hpp"

namespace velmo_core::folder {

namespace fs = std::filesystem;
using paths::PageId;

// One repair or notice made while loading, in the order found.
struct Problem {
  std::string message;
  std::optional<std::string> id;
  std::optional<PageId> page;
  friend bool operator==(const Problem&, const Problem&) = default;
};

// A cell of a page: where a task stands on the grid.
using Place = std::pair<PageId, cell::Cell>;

struct Folder {
  std::vector<Problem> problems;
  postponed::Postponed postponed;
  std::map<std::string, std::string, std::less<>> titles;  // task id -> title
  std::map<std::string, std::string, std::less<>> texts;   // task id -> whole file text
  std::set<PageId> unreadable;               // page files that exist but do not parse
  std::map<PageId, page::Page> pages;        // never empty after a load; unreadable ones empty
  bool changed = false;                      // the load wrote a file or placed a stray task

  // Loads `folder` (the folder's directory) and repairs it: cells naming missing or repeated
  // tasks are cleared, Postponed entries on the grid or without a file are dropped, every task
  // on no page and not waiting is placed on the first free cell (or made waiting from now when
  // the board is full), and every file whose text changed is written. Unreadable page files
  // and an unreadable Postponed list are reported and never written. While another git process
  // is changing the repository (git::tree_in_flux), the board is answered as read: no repair is
  // made and nothing is written, so a file missing for a moment loses neither its cell nor its
  // star; so does a task a cell or the Postponed list names that is missing only for a moment,
  // as an editor that deletes and re-creates its file leaves it: it is looked for once more before
  // its cell or its wait is dropped. A page file or Postponed list read empty, as an editor leaves
  // it between truncating and writing it, is read once more before its tasks are placed
  // elsewhere, and so are the page files of a folder that has tasks but had none. A task file
  // larger than issue::kMaxTaskFile is reported and kept by its title, with an empty text; one
  // that cannot be read (the system refuses it, or it is not UTF-8) is reported naming its file
  // and kept as "Untitled" with an empty text. A folder gets one problem naming a file and the
  // rule when an ignore rule now matches its task files, and another when one matches its page
  // files or Postponed list, tracked or not (git::ignored_tasks); a folder that is a git repository
  // of its own (holds a `.git`), whose tasks git never takes, gets one too, and so does each
  // directory in it that holds a `.git`. Temporary files of crashed writers in the folder and in
  // `.velmo` are deleted (fsio::is_leftover). A missing folder is NotFound "{name} folder is
  // missing"; other I/O errors end the load with their text.
  static Result<Folder> load(const fs::path& folder);

  // NotFound "no such page: page-{n}" when the folder has no such page.
  Status check_page(PageId page) const;

  // The page, which must exist (see check_page).
  page::Page& page(PageId page);
  const page::Page& page(PageId page) const;

  // Puts `id` unstarred into the first free visible cell of the readable pages (pages
  // ascending, cells in scan order). Writes nothing. None when every readable page is full.
  std::optional<Place> place(std::string_view id);

  // `place`, then sets the star and saves that page. When no cell is free, the task waits from
  // now (bumped, not exact) and the Postponed list is saved; the result is then none.
  Result<std::optional<Place>> place_or_wait(const fs::path& folder, std::string_view id, bool star);

  // Writes the page's file when its text differs from the file's text as last read or written
  // by this Folder (never for an unreadable page). Returns whether it wrote.
  Result<bool> save_page(const fs::path& folder, PageId page);

 private:
  // Each page file's text as read by the load or last written, to write only real changes and
  // never overwrite an outside edit with an unchanged copy.
  std::map<PageId, std::string> on_disk_;
};

// Creates `folder`/.velmo when the folder is a directory (an existing one is fine); a missing
// folder, or one that is not a directory, is NotFound "{name} folder is missing".
Status ensure_velmo_dir(const fs::path& folder);

// The page numbers of the folder's page files, ascending: entries of `.velmo` with a canonical
// page file name that are regular files (or links to one).
Result<std::vector<PageId>> page_ids(const fs::path& folder);

}  // namespace velmo_core::folder
