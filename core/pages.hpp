#pragma once
// The page operations: adding, renaming, moving, deleting and restoring a folder's pages. Each
// but restoring commits exactly the paths it touched at once and, when git makes no commit,
// puts the page and task files back as they were and resets those paths in the index.
//
// A page is named by its position: 1 for the lowest page number of the folder, 2 for the next,
// and so on. Position and number agree while the pages are numbered without gaps; the position
// says which file is meant, the number names the file. The operations read page files directly
// and never load or repair the whole folder. Each holds the working-tree lock.
//
// Renumbering renames each page file straight to its new name when that name is free and parks
// a file as "page-{n}.toml.renumbering" only when every remaining target is taken. A parked
// file left by a crash is put back by `put_back_parked` before any page operation or folder
// load looks at the pages.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/page.hpp"
#include "core/paths.hpp"

namespace velmo_core::pages {

namespace fs = std::filesystem;
using paths::PageId;

// A renumbering plan: (old number, new number) for each page file whose number changes.
using Plan = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

// The renames one operation has done, to roll them back in reverse order.
class Moves {
 public:
  // Renames `from` to `to`, refusing when anything (a dangling link too) is at `to`: "{to} is
  // in the way" (already exists). A failed rename is the system's error and is not recorded.
  Status rename(const fs::path& from, const fs::path& to);

  // Renames everything back, last first, going on past failures. Each failure reads "{old} is
  // still at {new} ({why})", "its old name is taken" when something is at the old name; all
  // of them joined with "; " in one error of kind other.
  Status undo() &&;

 private:
  std::vector<std::pair<fs::path, fs::path>> done_;
};

// A page deleted into the hold area: the held directory (the page file under its old name and
// the task files only it referred to), the page's name, how many task files went with it and
// the position it had.
struct HeldPage {
  fs::path dir;
  std::optional<std::string> name;
  std::size_t tasks = 0;
  std::uint8_t number = 0;
  friend bool operator==(const HeldPage&, const HeldPage&) = default;
};

// Adds an empty page after the last one ("velmo: add page to {folder}"); returns its position.
// "A folder cannot have more pages." when the last number is 255.
Result<std::uint8_t> add_page(const fs::path& folder);

// Names page `n` (trimmed; empty clears the name) and commits ("velmo: rename page {n} of
// {folder} to {name}" or "velmo: clear the name of page {n} of {folder}"); the current name
// writes and commits nothing. "A page name has to fit on one line.", "There is no page {n}.",
// "Page {n} will not parse, so Velmo leaves it alone."
Status rename_page(const fs::path& folder, std::uint8_t n, std::string_view name);

// Moves the page at position `from` to position `to`, renumbering from the lower of the two on
// so the numbers have no gaps, and commits ("velmo: move page {from} of {folder} to {to}").
// "There is no page {n}." for either position; the same position does nothing.
Status move_page(const fs::path& folder, std::uint8_t from, std::uint8_t to);

// Takes page `n` and the task files no other page refers to into a new held directory
// "{folder}-page-{n}-{milliseconds since 1970}" of the hold area, closes the gap in the
// numbers and commits ("velmo: delete page {n} of {folder}"). An id that an unparsable page's
// text merely contains counts as referred to. "There is no page {n}.", "Page {n} is your only
// page.", "Page {n} will not parse, so Velmo leaves it alone."
Result<HeldPage> delete_page(const fs::path& folder, std::uint8_t n);

// Puts a held page back at its position (or after the last page, when there are fewer now),
// with its tasks, and removes the held directory when it is left empty. Returns the page's new
// number. Commits nothing. "The deleted page is no longer held." when the held directory has
// no page file (of several, the last in byte order of their names); "A task from that page is
// already back in the folder."; "A folder cannot have more pages."; a missing held directory
// is the system's not-found error. A failed restore leaves the held directory as it was.
Result<std::uint8_t> restore_page(const fs::path& folder, const HeldPage& held);

// Renames every "page-{n}.toml.renumbering" of the folder back to "page-{n}.toml", or, when
// that name is taken, to the lowest free page number. Returns the parked names that could not
// be put back (no number free, or the rename failed). Meant for files a crash left behind.
std::vector<std::string> put_back_parked(const fs::path& folder);

// ---- The shared machinery ----

// The page file's text and the page. "Page {position} will not parse, so Velmo leaves it
// alone." (invalid input) when it does not parse; read errors as they are.
Result<std::pair<std::string, page::Page>> read_page(const fs::path& folder, PageId number,
                                                     std::uint8_t position);

// `numbers` with the first `k` kept and every later entry numbered on from the k-th plus one
// (from 1 when k is 0). "A folder cannot have more pages." past 255.
Result<std::vector<std::uint8_t>> numbering(const std::vector<std::uint8_t>& numbers, std::size_t k);

// The pairs of `old_numbers` and `new_numbers` that change, in order; an old 0 (a slot without
// a file yet) never renames.
Plan renames(const std::vector<std::uint8_t>& old_numbers, const std::vector<std::uint8_t>& new_numbers);

// The relative paths `.velmo/page-{n}.toml` of both numbers of every pair, sorted, once each.
std::vector<std::string> renamed_paths(const fs::path& folder, const Plan& plan);

// Carries out `plan` in `velmo_dir`, recording each rename in `moves` for the caller's rollback.
// "the pages could not be renumbered" (other) when no target is free and nothing can be parked.
Status renumber(const fs::path& velmo_dir, const Plan& plan, Moves& moves);

// `error`, or, when the rollback failed too, an error of its kind reading "{error}, and not
// everything could be put back: {rollback}".
Error also_undone(Error error, std::optional<Error> rollback);

// Commits exactly those of `paths` (relative to the folder) that git tracks or that exist.
// True when committed, or when there was nothing to commit.
Result<bool> record(const fs::path& folder, std::string_view message, const std::vector<std::string>& paths);

// The end of every committing page operation: when `work` succeeded and `record` commits,
// success. Otherwise runs `rollback`, resets `paths` in the index and fails with the work's or
// record's error, or "{subject}: git did not commit", joined with the rollback's error.
Status commit_or_undo(const fs::path& folder, std::string_view message, std::string_view subject,
                      const std::vector<std::string>& paths, Status work,
                      const std::function<Status()>& rollback);

// `path` without the leading `base` (the whole path when it does not start with it), as text.
std::string rel(const fs::path& base, const fs::path& path);

// What the folder's other pages say about task ids at the time of a deletion: the ids in every
// readable page (rows 5 to 8 included) and the whole text of every page that does not parse.
struct Elsewhere {
  std::set<std::string, std::less<>> ids;
  std::vector<std::string> texts;

  // Reads every page of `numbers` but `deleted`; a page that vanished is skipped, any other
  // read error is returned.
  static Result<Elsewhere> read(const fs::path& folder, const std::vector<PageId>& numbers, PageId deleted);

  // True when another page holds `id`, or an unparsable page's text contains it anywhere.
  bool names(std::string_view id) const;
};

}  // namespace velmo_core::pages
