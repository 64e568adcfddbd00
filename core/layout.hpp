#pragma once
// Dates as the board stores them, and the spans a user names a delay with.
//
// A date is a wall-clock text without a time zone: a minute "YYYY-MM-DDTHH:MM" or a day
// "YYYY-MM-DD". Texts sort as bytes, which for four-digit years is chronological order. The
// arithmetic here counts every day as 86,400 seconds of the proleptic Gregorian calendar and a
// day alone from 00:00. Nothing here fails: bad input gives an empty optional or a fallback.
//
// Below the dates: the grid operations that keep every task of a folder in exactly one place
// (finding, swapping, starring, moving, sending, moving to another folder, postponing undone).

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/cell.hpp"
#include "core/error.hpp"
#include "core/folder.hpp"
#include "core/page.hpp"
#include "core/paths.hpp"
#include "core/postponed.hpp"

namespace velmo_core::layout {

struct Date {
  std::string text;

  auto operator<=>(const Date&) const = default;

  // The present local wall-clock minute (from the injectable clock), seconds cut off.
  static Date now();

  // `text` when it is exactly a real calendar day "YYYY-MM-DD" (no 31 April, no 29 February
  // outside leap years, no month 00 or 13), else none.
  static std::optional<Date> day(std::string_view text);

  // Seconds from 1970-01-01T00:00 to the date of `text`, plus its hour and minute when the
  // text is at least 16 bytes long. Pieces that do not read as numbers fall back (year 1970,
  // month and day 1, hour and minute 0); ranges are not checked.
  static int64_t epoch_secs(std::string_view text);

  // The minute text of a moment given in seconds since 1970-01-01T00:00; seconds dropped
  // (rounding toward the past, so -1 is 1969-12-31T23:59).
  static Date from_epoch_secs(int64_t secs);
};

// Days from 1970-01-01 to the date at the start of `text` (negative before 1970). Year, month
// and day are read at bytes 0-3, 5-6 and 8-9, each a signed decimal, defaulting to 1970, 1 and 1
// when absent or unreadable; out-of-range months and days go into the formula unchecked.
int64_t days_from_civil(std::string_view text);

enum class SpanUnit { Hours, Days, Weeks, Months, Years };

// A wait of 1 to 99 units; a week is 7 days, a month 30 and a year 365 (no calendar months).
struct Span {
  uint32_t count = 1;
  SpanUnit unit = SpanUnit::Days;

  bool operator==(const Span&) const = default;

  // Optional leading digits (none means 1, leading zeros allowed), then exactly one of the
  // lower-case letters h, d, w, m, y. Anything else, or a count outside 1..99, gives none.
  static std::optional<Span> parse(std::string_view text);

  // When the span started at `now` ends: a minute for hours, otherwise a day (the time of
  // `now` is dropped).
  Date due(const Date& now) const;
};

// What a delay runs until: a span counted from the present, or a date the user chose.
struct Until {
  std::variant<Span, Date> value;

  bool operator==(const Until&) const = default;

  // The date to store and whether it was given exactly (true for a chosen date, which is
  // returned unchanged and not checked again; false for a span, resolved at `now`).
  std::pair<Date, bool> resolve(const Date& now) const;
};

// ---- Moving tasks about the board --------------------------------------------------------
// Every operation below loads the folder afresh (with its repairs), changes it in memory and
// saves only what it touched, holding the repository's working-tree lock from the load to the
// last write. An id that is not a task id is "no such task: {}".

// The first visible cell holding `id`: pages ascending, cells in scan order. The Postponed
// list is not consulted.
std::optional<folder::Place> locate(const folder::Folder& folder, std::string_view id);

// "no such task: {}", of kind not found.
Error not_found(std::string_view id);

// "page-{}.toml could not be read", of kind other: the refusal to put a task on a page whose
// file is kept but never written, where it would silently drop off the board.
Error unreadable_page(paths::PageId page);

// The refusal of an undo whose files changed after the action: writing them back would take
// back the later changes. Of kind other.
Error changed_since();

// Exchanges the whole slots (task and star) of `a` and `b` on `page`. "no such page: {}"; a page
// whose file cannot be read (malformed, conflict markers) is unreadable_page.
Status swap_cells(const std::filesystem::path& folder, paths::PageId page, cell::Cell a,
                  cell::Cell b);

// Flips the task's star (its Postponed entry's first, else its cell's) and returns the new one.
Result<bool> toggle_star(const std::filesystem::path& folder, std::string_view id);

// Sets the star of the task's Postponed entry (date and flags kept), else of its cell.
Status set_star(const std::filesystem::path& folder, std::string_view id, bool star);

// Moves the task (waiting or on the grid) into the first free cell of `page`, star carried.
// Returns that cell, the task's present cell when it already is on `page`, or none when the
// page is full (nothing changes). Refuses a page whose file could not be read.
Result<std::optional<cell::Cell>> move_to_page(const std::filesystem::path& folder,
                                               std::string_view id, paths::PageId page);

// Like `move_to_page`, but a full page makes room: its last task in reverse scan order that is
// not in `keep` is pushed into the Postponed list (dated now, `bumped`). Returns the pushed
// task's id, if any, and the task's cell. Refuses with "that page is full of tasks just sent
// there" when every task of a full page is in `keep`, and refuses an unreadable page.
Result<std::pair<std::optional<std::string>, cell::Cell>> send_to_page(
    const std::filesystem::path& folder, std::string_view id, paths::PageId page,
    const std::vector<std::string>& keep);

// Moves a task on the grid of folder `from` to folder `to` of `repository`, with its images.
// It takes the first free cell of the target's lowest readable page with room, keeping its
// star; the location is returned. When the target has no free cell the task still moves and
// waits in the target's Postponed list (dated now, `bumped`, its star kept): the result is
// none; a target without a free cell whose list cannot be read (frozen) is refused with
// postponed::kFrozen before anything moves. Folder names must be plain names of board folders
// ("no such folder: {}"); a target that already holds a file of the task's name is refused with
// "{} already holds a task {}", and a task whose text cannot be read (not UTF-8, say) with
// "{id}.md cannot be read ({why}), so its images could not go with it", before anything moves.
Result<std::optional<folder::Place>> move_to_folder(const std::filesystem::path& repository,
                                                    std::string_view from, std::string_view to,
                                                    std::string_view id);

// ---- Postponing and putting back ---------------------------------------------------------

// The undo record of one delay. Exactly one case holds: the task was waiting (`wait` holds
// its whole former entry, `page` and `cell` are none, `slot` is empty), or it was on the grid
// (`slot` is its former cell's content at `page`/`cell`, `wait` is none). `date` is the date
// the delay wrote.
struct Delayed {
  std::string id;
  std::string date;
  velmo_core::page::Slot slot;  // qualified: the members below are named page and cell
  std::optional<postponed::Wait> wait;
  std::optional<paths::PageId> page;
  std::optional<velmo_core::cell::Cell> cell;
  bool operator==(const Delayed&) const = default;
};

// Puts one delayed task back where the record says it was: its former Postponed entry
// exactly, or its former cell (whose present occupant moves to a new place). A former page
// that is gone gives the task a new place like a stray; one that cannot be read is refused
// before anything changes. A task no longer waiting with the date and star the delay gave it is
// refused with changed_since.
Status undo_delay(const std::filesystem::path& folder, const Delayed& record);

// Puts `slot` into `cell` of `page` in the loaded `f` and saves that page; the cell's present
// occupant gets a new place (`place_or_wait`, its own star). When the page is gone, the slot's
// task gets a new place instead. Refuses a page that could not be read, changing nothing.
// Does not take the working-tree lock: the caller holds it.
Status restore_slot(folder::Folder& f, const std::filesystem::path& folder, paths::PageId page,
                    cell::Cell cell, const page::Slot& slot);

// Takes a waiting task out of the Postponed list and gives it the first free cell of the
// lowest readable page with room (star kept), or, in a full folder, a new entry dated now and
// `bumped`. A task that is not waiting is left alone without an error.
Status undelay(const std::filesystem::path& folder, std::string_view id);

}  // namespace velmo_core::layout
