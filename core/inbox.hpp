#pragma once
// The folders of a repository and its Inbox: loose task files at the top level ("captures"),
// and captures saved under a dated name, turned into task ids.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/ulid.hpp"

namespace velmo_core::inbox {

namespace fs = std::filesystem;

// One row of the Inbox or of the due list.
struct InboxItem {
  std::string id;
  std::string title;
  std::string text;  // the whole task text; empty when it cannot be read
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

}  // namespace velmo_core::inbox
