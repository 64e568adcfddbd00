#pragma once
// One flat list of every task the user can reach, for searching across the repository.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/cell.hpp"
#include "core/error.hpp"
#include "core/layout.hpp"
#include "core/paths.hpp"

namespace velmo_core::search {

// One row: a capture (no folder, page or cell), a task on a page (its page and cell), or a
// waiting task (neither; `due` tells whether its date has come).
struct RepoIssue {
  std::string id;
  std::string title;
  std::string body;
  std::optional<std::string> folder;
  std::optional<paths::PageId> page;
  std::optional<velmo_core::cell::Cell> cell;  // qualified: the member is named cell
  bool star = false;
  bool due = false;
  bool operator==(const RepoIssue&) const = default;
};

// The captures (by id), then folder by folder (by name) the tasks on the pages (pages
// ascending, cells in scan order) and the waiting tasks (by id). A waiting day without a time
// is due from 08:00. Each folder is loaded (and repaired) under the repository's working-tree
// lock; a listing or load error ends the call. `repaired`, when given, is set when a load wrote
// a repair (Folder::changed), which nothing here commits.
Result<std::vector<RepoIssue>> repo_issues(const std::filesystem::path& repository,
                                           const layout::Date& now, bool* repaired = nullptr);

}  // namespace velmo_core::search
