#pragma once
// The folders of a repository and its Inbox: loose task files at the top level ("captures"),
// and captures saved under a dated name, turned into task ids.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cell.hpp"
#include "core/error.hpp"
#include "core/folder.hpp"
#include "core/layout.hpp"
#include "core/paths.hpp"
#include "core/stamp.hpp"
#include "core/ulid.hpp"

namespace velmo_core::inbox {

namespace fs = std::filesystem;

// One row of the Inbox or of the due list.
struct InboxItem {
  std::string id;
  std::string title;
  std::string text;  // the whole task text; empty when it cannot be read or is too large (issue::read_task)
  std::string date;  // for a capture, the id's creation minute in UTC ("1970-01-01T00:00" for an id that is no ULID)
  std::optional<std::string> folder;  // absent for a capture
  bool star = false;
  uint8_t reason = 0;  // 0 for a capture; 1 came due, 2 bumped off a full page
  bool operator==(const InboxItem&) const = default;
};

// A folder: its name (invalid UTF-8 replaced) and its path.
using FolderRef = std::pair<std::string, fs::path>;

// The repository's folders: its top-level directories (a link to one counts) whose name does not
// begin with "." and that hold a `.velmo` entry of any kind, sorted by name. The error is the
// directory's when it cannot be read.
Result<std::vector<FolderRef>> issue_folders(const fs::path& repo);

// The captures lying directly in `dir` (callers pass the repository root): regular files (links
// skipped) with task file names, sorted by id. A capture that cannot be read is listed with an
// empty text; only a failure to read the directory is an error.
Result<std::vector<InboxItem>> untriaged(const fs::path& dir);

// What the Inbox says of the captures of repository `repo`, as a folder's load says its problems:
// one problem naming a capture and the rule when an ignore rule matches captures, tracked or not
// (git::ignored_tasks), since new ones are then never committed. Runs no git.
std::vector<folder::Problem> capture_problems(const fs::path& repo);

// The task id for a capture saved under a dated name ("2024-05-01 09.30.00.md"): the name's day
// and time taken as UTC in the top 48 bits, the low 80 bits of the FNV-1a-128 hash of the whole
// name below them. None when `name` is not a dated name. Touches no file.
std::optional<ulid::Ulid> dated_capture_ulid(std::string_view name);

// Renames every dated capture at the repository's top level to "{ULID}.md" (the next free ULID
// when a task of that name exists at the top level or in any folder), in byte order of the old
// names, and commits the renames with "velmo: take in {n} capture(s) written under a dated
// name". Returns the new ids in renaming order. Every check runs before the first rename; a
// failed rename or commit leaves the renames done so far on disk, uncommitted. Holds the
// working-tree lock.
Result<std::vector<std::string>> take_in_dated(const fs::path& repo);

// ---- Filing captures and the due list ----------------------------------------------------

// Takes task `id` out of the loaded folder `f` (its Postponed entry first, else its first
// visible cell) and saves what changed; returns the star it had there, or none when the folder
// holds it nowhere. The caller holds the working-tree lock.
Result<std::optional<bool>> take_out(const std::filesystem::path& folder, folder::Folder& f,
                                     std::string_view id);

// Files the capture `id` of `repository` onto `page` of folder `folder_name`: the first free
// cell, or, on a full page, the cell of its last task in reverse scan order that is not in
// `keep` (that task is pushed into the Postponed list, dated now and `bumped`). Starred when
// `star` is set or the task was starred. Returns the pushed task, the cell and the page.
// Refuses before moving anything: "nothing to file: {}", "no such folder: {}", "{} already
// holds a task {}", "no such page: {}", "page-{}.toml could not be read"; and, after the move,
// "that page is full of tasks just filed there" (the next load places the task).
Result<std::tuple<std::optional<std::string>, cell::Cell, paths::PageId>> file_untriaged(
    const std::filesystem::path& repository, std::string_view folder_name, std::string_view id,
    paths::PageId page, bool star, const std::vector<std::string>& keep);

// Files the capture `id` into the Postponed list of folder `folder_name`, waiting until
// `until` resolved at `now` (`exact` for a chosen date). Same refusals as `file_untriaged`
// but for the page ones.
Status file_postponed(const std::filesystem::path& repository, std::string_view folder_name,
                      std::string_view id, const layout::Until& until, const layout::Date& now,
                      bool star);

// True when a waiting date has come at `now_secs` (`Date::epoch_secs` of the present): a day
// without a time falls due at 08:00 of that day.
bool is_due(std::string_view date, int64_t now_secs);

// What the last reads of each folder found of its waiting tasks, so that a poll of the due list
// reads again only the folders that changed since: a folder whose settled stamp (stamp.hpp) of
// its own times, its `.velmo` and its waiting tasks' files is the one its last read was taken with
// is answered from that read. Shared between threads.
class WaitingCache {
 public:
  explicit WaitingCache(std::chrono::nanoseconds settle = std::chrono::seconds(2)) : settle_(settle) {}
  // How many folders were read from disk through this cache.
  size_t reads() const;

 private:
  friend Result<std::vector<InboxItem>> due_issues(const std::filesystem::path&, const layout::Date&,
                                                   WaitingCache*, bool*);
  struct Entry {
    stamp::Stamp stamp;  // of_entries over the waiting tasks' files
    std::vector<InboxItem> waiting;  // one row per Postponed entry, `date` its waiting date
  };
  std::chrono::nanoseconds settle_;
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, Entry> entries_;
  size_t reads_ = 0;
};

// Every waiting task of every folder whose date has come at `now`, sorted by date, then title
// (bytes, stable; ties keep folder then id order). `reason` is 2 for a bumped entry, else 1.
// Each folder is loaded (and repaired) under the repository's working-tree lock, or, with a
// `cache`, answered from it while the folder is unchanged. `repaired`, when given, is set when a
// load wrote a repair (Folder::changed), which nothing here commits.
Result<std::vector<InboxItem>> due_issues(const std::filesystem::path& repository,
                                          const layout::Date& now, WaitingCache* cache = nullptr,
                                          bool* repaired = nullptr);

}  // namespace velmo_core::inbox
