#pragma once
// A folder's Postponed list: the tasks waiting for a date, kept in `.velmo/postponed.toml`.
//
// A list whose file cannot be understood (merge-conflict markers, broken TOML, a file larger
// than fsio::kMaxBoardFile) loads frozen:
// empty, and never written, so the file stays on disk for the user to repair.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace velmo_core::postponed {

// What a load reports about a frozen list, and what a change that must record an entry in it
// is refused with.
inline constexpr std::string_view kFrozen = "the Postponed list can't be read, so Velmo won't change it";

// One waiting task.
struct Wait {
  std::string date;     // when it is due again; a layout date text, or whatever the file held
  bool star = false;    // the task is starred
  bool bumped = false;  // pushed off a full page rather than postponed by the user
  bool exact = false;   // the date was given explicitly, not computed from a span

  bool operator==(const Wait&) const = default;
};

struct Postponed {
  // Task id to entry, in byte order of the id.
  std::map<std::string, Wait, std::less<>> entries;
  // The file exists but is not a readable list; then `entries` starts empty and `save`
  // never writes.
  bool frozen = false;
  // The file's text as this list last read or wrote it; none when there was no file or the
  // list was made in memory.
  std::optional<std::string> on_disk;

  // Reads `folder`/.velmo/postponed.toml, first renaming an older `later.toml` to it when only
  // that one exists. A missing file is an empty list. Fails only when the rename fails (other
  // than the file vanishing) or the file exists but cannot be read as UTF-8 text; content
  // that does not parse freezes the list instead. Entries that are not inline tables with a
  // string "date" are skipped; flags that are not booleans read as false.
  static Result<Postponed> load(const std::filesystem::path& folder);

  // The list a file's text gives, `on_disk` set to the text; the entries as for `load`, and
  // frozen when the text holds merge-conflict markers or is not TOML.
  static Postponed parse(std::string text);

  // The list's text in the fixed layout `save` writes.
  std::string to_toml() const;

  // Writes the list in its fixed layout, creating `.velmo` as needed. Returns true when the
  // file was written; false for a frozen list, for an empty list with no file, and when the
  // file already holds exactly this text (as loaded, when the list was loaded from it). An
  // emptied list leaves a file holding "[tasks]".
  Result<bool> save(const std::filesystem::path& folder);

  // The entry of `id`, if it waits here.
  std::optional<Wait> get(std::string_view id) const;

  // Inserts the entry of `id` or replaces it.
  void set(std::string id, Wait wait);
};

}  // namespace velmo_core::postponed
