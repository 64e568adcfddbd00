#pragma once
// The commands over the whole repository of the current folder: the Inbox of
// captures, the due list, filing captures into folders, deleting captures and
// the search list. Each finds the repository with `repo_of` from `path`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "desktop/commands.hpp"
#include "desktop/commands_undo.hpp"
#include "desktop/folders.hpp"

namespace velmo_app_lib::commands {

// The captures and what the Inbox says of them: {"captures": an array of
// InboxItemView {"id", "title", "body"} by id, "problems": as a folder's
// (inbox::capture_problems)}.
using CapturesView = nlohmann::ordered_json;
Result<CapturesView> load_captures(const std::string& path);

// The waiting tasks of every folder that are due now, by date then title: an
// array of DueView {"folder", "id", "title", "bumped" (pushed off a full
// page), "star", "body"}. Queues "velmo: open folder" when a folder's load
// wrote a repair.
using DueViews = nlohmann::ordered_json;
Result<DueViews> load_due(Commits& commits, const std::string& path);

// Every task of the repository: the captures, then folder by folder the tasks
// on the pages and the waiting ones. An array of RepoIssueView {"folder" (null
// for a capture), "id", "title", "body", "page" (key) and "cell" (null unless
// on a page), "star", "due"}. Queues "velmo: open folder" when a folder's
// load wrote a repair.
using RepoIssueViews = nlohmann::ordered_json;
Result<RepoIssueViews> search_repo(Commits& commits, const std::string& path);

// Files the capture `id` into the Postponed list of the board folder `folder`
// until the day or for the span `key` ("not a span or a day: {key}" before
// anything else). Queues "velmo: file into {folder}, waiting".
Status file_postponed(Commits& commits, const std::string& path, const std::string& folder, const std::string& id,
                      const std::string& key, bool star);

// Where a filed capture went, and the title of the task it pushed into the
// Postponed list (null when none, or when that task's file cannot be read).
// `send_to_page`'s SentView names the pushed task by its id instead.
struct FiledView {
  std::string cell;
  std::optional<std::string> bumped;
};
void to_json(nlohmann::ordered_json& j, const FiledView& v);

// Files the capture `id` onto the page at position `page` (1 for the folder's
// first page) of the board folder `folder`; on a full page its last task not
// in `keep` waits instead. "no such page: {page}" for a position the folder
// does not have. Queues "velmo: file into {folder}".
Result<FiledView> file_untriaged(Commits& commits, const std::string& path, const std::string& folder,
                                 const std::string& id, uint8_t page, bool star, const std::vector<std::string>& keep);

// Deletes the captures of `ids` in order, then `finish_delete`.
Result<DeletedView> delete_captures(LastAction& last, Commits& commits, const std::string& path,
                                    const std::vector<std::string>& ids);

// ---- Sync ----

// How the repository stands.
struct SyncStatusView {
  uint64_t ahead = 0;
  bool dirty = false;
  bool conflicted = false;
  bool has_remote = false;
};
void to_json(nlohmann::ordered_json& j, const SyncStatusView& v);

// The status of the repository of `path`; "{repo} is not a git repo" when it
// is none.
Result<SyncStatusView> sync_status(const std::string& path);

// What one sync did, with its failure (if any) read by the three classifiers.
struct SyncOutcomeView {
  bool pulled = false;
  bool pushed = false;
  std::optional<std::string> failure;
  bool offline = false;
  bool unreachable = false;
  bool denied = false;
  std::vector<folders::RescuedView> rescued;
  bool recovered = false;
  bool rebasing = false;
};
void to_json(nlohmann::ordered_json& j, const SyncOutcomeView& v);

// Syncs the repository of `path` with its remote, first committing changes
// made outside as "velmo: changes made outside Velmo" when `commit_external`.
// What the remote or git report is the outcome's `failure`, not an error.
Result<SyncOutcomeView> sync_now(const std::string& path, bool commit_external);

}  // namespace velmo_app_lib::commands
