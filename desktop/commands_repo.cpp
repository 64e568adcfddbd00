/*
 * Implements the repository-wide commands: the Inbox of captures, the due list, the search list,
 * filing a capture into a folder, deleting captures and syncing with git. Each command first turns
 * `path` into the repository with `repository`, except `file_postponed`, which parses its key
 * before that. It then calls the core and builds its JSON reply row by row. Commands that change
 * files, or whose reads wrote a repair, queue a commit message through `record` on the shared
 * `Commits`. `load_due` keeps one process-wide `WaitingCache` across calls. The two sync commands
 * run their git work through `runtime::blocking` and copy the outcome into a view.
 */
#include "desktop/commands_repo.hpp"

#include <fmt/format.h>

#include "core/folder.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/inbox.hpp"
#include "core/issue.hpp"
#include "core/layout.hpp"
#include "core/paths.hpp"
#include "core/search.hpp"
#include "core/text.hpp"
#include "desktop/runtime.hpp"
#include "desktop/startup.hpp"

namespace velmo_app_lib::commands {

using velmo_core::Error;
using velmo_core::fail;
using ordered_json = nlohmann::ordered_json;

namespace {

// A new row at the end of `rows`, its keys to be added in order. Rows are
// built key by key with their texts moved in: these lists run to thousands of
// rows, each with a task's whole text.
ordered_json& new_row(ordered_json& rows, size_t keys) {
  // `rows` must already be an array. The new object is reserved for `keys` entries: an
  // `ordered_json` object is an `ordered_map`, a vector of pairs, so emplacing up to `keys` pairs
  // never reallocates it.
  auto& row = rows.emplace_back(ordered_json::object());
  row.get_ref<ordered_json::object_t&>().reserve(keys);
  return row;
}

// The array is reserved for `count` rows, so `new_row` never moves the rows already built.
// `load_due` skips some items, so fewer rows than `count` is fine.
ordered_json rows_for(size_t count) {
  ordered_json rows = ordered_json::array();
  rows.get_ref<ordered_json::array_t&>().reserve(count);
  return rows;
}

// A board folder of the repository by its name, else "no such folder: {name}".
Result<fs::path> named_folder(const fs::path& repo, const std::string& name) {
  // The name is checked as a folder name before it is joined to `repo`. So names such as "..",
  // "../repo/Work" or "/tmp", and a plain directory without a velmo dir like "Plain", all give the
  // same not-found error.
  if (!velmo_core::paths::is_folder_name(name) || !velmo_core::paths::has_velmo_dir(repo / name))
    return fail(Error::not_found(fmt::format("no such folder: {}", name)));
  return repo / name;
}

}  // namespace

// The dated-name intake runs before `untriaged`, so a capture it renames already appears in this
// same reply under its id. Its result is dropped so that a failed intake never fails the listing.
Result<CapturesView> load_captures(const std::string& path) {
  auto repo = repository(path);
  if (!repo) return fail(repo.error());
  // A capture saved under a dated name while no sync runs (no remote) is taken in here, by the
  // Inbox's poll; a failure leaves it under its dated name for the next poll.
  (void)velmo_core::inbox::take_in_dated(*repo);
  // `startup::timed` runs the lambda under the label "native: load_captures" and hands its result
  // back unchanged.
  auto items = startup::timed("native: load_captures", [&] { return velmo_core::inbox::untriaged(*repo); });
  if (!items) return fail(items.error());
  ordered_json rows = rows_for(items->size());
  for (auto& item : *items) {
    auto& row = new_row(rows, 3);
    row.emplace("id", std::move(item.id));
    row.emplace("title", std::move(item.title));
    row.emplace("body", std::move(item.text));
  }
  return ordered_json{{"captures", std::move(rows)},
                      {"problems", problem_views(velmo_core::inbox::capture_problems(*repo))}};
}

// `due_issues` is passed the current time, so the same files can give a different list from one
// poll to the next.
Result<DueViews> load_due(Commits& commits, const std::string& path) {
  auto repo = repository(path);
  if (!repo) return fail(repo.error());
  // The Inbox polls the due list every 30 s: unchanged folders are answered from their last read.
  static velmo_core::inbox::WaitingCache waiting;
  bool repaired = false;
  auto items = startup::timed("native: load_due", [&] {
    return velmo_core::inbox::due_issues(*repo, velmo_core::layout::Date::now(), &waiting, &repaired);
  });
  // The repair is recorded before `items` is checked, so a repair that was written is still queued
  // when the listing itself then fails.
  if (repaired) record(commits, path, std::string(sync::kRepairMessage));
  if (!items) return fail(items.error());
  ordered_json rows = rows_for(items->size());
  for (auto& item : *items) {
    // Items without a folder get no row, which is why the reply can be shorter than the
    // reservation.
    if (!item.folder) continue;
    auto& row = new_row(rows, 6);
    row.emplace("folder", std::move(*item.folder));
    row.emplace("id", std::move(item.id));
    row.emplace("title", std::move(item.title));
    row.emplace("bumped", item.reason == 2);
    row.emplace("star", item.star);
    row.emplace("body", std::move(item.text));
  }
  return rows;
}

Result<RepoIssueViews> search_repo(Commits& commits, const std::string& path) {
  auto repo = repository(path);
  if (!repo) return fail(repo.error());
  bool repaired = false;
  // This uses the same repaired-flag pattern as `load_due`, but without a timing label or a cache.
  auto issues = velmo_core::search::repo_issues(*repo, velmo_core::layout::Date::now(), &repaired);
  if (repaired) record(commits, path, std::string(sync::kRepairMessage));
  if (!issues) return fail(issues.error());
  ordered_json rows = rows_for(issues->size());
  for (auto& issue : *issues) {
    auto& row = new_row(rows, 8);
    // A capture has no folder, and `or_null` turns that into JSON null. Likewise `page` and `cell`
    // are null unless the task sits on a page.
    row.emplace("folder", or_null(std::move(issue.folder)));
    row.emplace("id", std::move(issue.id));
    row.emplace("title", std::move(issue.title));
    row.emplace("body", std::move(issue.body));
    row.emplace("page", issue.page ? ordered_json(page_key(*issue.page)) : ordered_json());
    row.emplace("cell", issue.cell ? ordered_json(velmo_core::cell::to_string(*issue.cell)) : ordered_json());
    row.emplace("star", issue.star);
    row.emplace("due", issue.due);
  }
  return rows;
}

Status file_postponed(Commits& commits, const std::string& path, const std::string& folder, const std::string& id,
                      const std::string& key, bool star) {
  // The key is parsed before the repository is resolved. A bad key is therefore reported even when
  // `path` is also bad, as with path "/" and key "tomorrow".
  auto until = until_of(key);
  if (!until) return fail(until.error());
  auto repo = repository(path);
  if (!repo) return fail(repo.error());
  if (auto ok = check_id(id); !ok) return ok;
  if (auto filed = velmo_core::inbox::file_postponed(*repo, folder, id, *until, velmo_core::layout::Date::now(), star);
      !filed)
    return filed;
  // The commit is queued only after the filing succeeded, so a refused call leaves nothing to
  // commit.
  record(commits, path, fmt::format("velmo: file into {}, waiting", folder));
  return {};
}

void to_json(ordered_json& j, const FiledView& v) {
  j = ordered_json{{"cell", v.cell}, {"bumped", or_null(v.bumped)}};
}

Result<FiledView> file_untriaged(Commits& commits, const std::string& path, const std::string& folder,
                                 const std::string& id, uint8_t page, bool star, const std::vector<std::string>& keep) {
  auto repo = repository(path);
  if (!repo) return fail(repo.error());
  auto dir = named_folder(*repo, folder);
  if (!dir) return fail(dir.error());
  if (auto ok = check_id(id); !ok) return fail(ok.error());
  auto pages = velmo_core::folder::page_ids(*dir);
  if (!pages) return fail(pages.error());
  // `page` is a 1-based position in the folder's page list, not a page number. With pages 1, 4 and
  // 7, position 2 is page 4, and 0 or 4 are refused. Being `uint8_t`, it can never exceed 255.
  if (page == 0 || page > pages->size()) return fail(Error::not_found(fmt::format("no such page: {}", page)));
  auto filed = velmo_core::inbox::file_untriaged(*repo, folder, id, (*pages)[page - 1], star, keep);
  if (!filed) return fail(filed.error());
  record(commits, path, fmt::format("velmo: file into {}", folder));
  auto& [bumped, cell, number] = *filed;
  FiledView view{velmo_core::cell::to_string(cell), std::nullopt};
  // A bumped task whose file cannot be read leaves `bumped` null, while the filing itself still
  // stands.
  if (bumped)
    if (auto task = velmo_core::issue::read_task(velmo_core::paths::issue_path(*dir, *bumped)))
      view.bumped = std::move(task->title);
  return view;
}

Result<DeletedView> delete_captures(LastAction& last, Commits& commits, const std::string& path,
                                    const std::vector<std::string>& ids) {
  auto repo = repository(path);
  if (!repo) return fail(repo.error());
  // `delete_each` works through `ids` in order, calling `delete_capture` for each. It shares
  // `last` with undo.
  return delete_each(last, commits, path, *repo, ids, velmo_core::delete_::delete_capture);
}

// ---- Sync ----

void to_json(ordered_json& j, const SyncStatusView& v) {
  j = ordered_json{{"ahead", v.ahead}, {"dirty", v.dirty}, {"conflicted", v.conflicted}, {"hasRemote", v.has_remote}};
}

Result<SyncStatusView> sync_status(const std::string& path) {
  auto repo = repository(path);
  if (!repo) return fail(repo.error());
  // The lambda captures a copy of the repository path, so the blocking task does not refer to this
  // frame's `repo`.
  auto status = runtime::blocking<velmo_core::git::Status>("sync status task failed: {}",
                                                           [repo = *repo] { return velmo_core::git::polled_status(repo); });
  if (!status) return fail(status.error());
  return SyncStatusView{status->ahead, status->dirty, status->conflicted, status->has_remote};
}

void to_json(ordered_json& j, const SyncOutcomeView& v) {
  j = ordered_json{{"pulled", v.pulled},
                   {"pushed", v.pushed},
                   {"failure", or_null(v.failure)},
                   {"offline", v.offline},
                   {"unreachable", v.unreachable},
                   {"denied", v.denied},
                   {"rescued", v.rescued},
                   {"recovered", v.recovered},
                   {"rebasing", v.rebasing}};
}

Result<SyncOutcomeView> sync_now(const std::string& path, bool commit_external) {
  auto repo = repository(path);
  if (!repo) return fail(repo.error());
  auto outcome = runtime::blocking<velmo_core::git::SyncOutcome>(
      "sync task failed: {}", [repo = *repo, commit_external]() -> Result<velmo_core::git::SyncOutcome> {
        if (commit_external) return velmo_core::git::commit_and_sync(repo, "velmo: changes made outside Velmo");
        return velmo_core::git::sync(repo);
      });
  if (!outcome) return fail(outcome.error());
  // The three classifier flags start false and are set only when there is a failure text.
  // `rescued` starts empty and is filled below.
  SyncOutcomeView view{outcome->pulled, outcome->pushed, outcome->failure, false, false, false, {},
                       outcome->recovered, outcome->rebasing};
  if (view.failure) {
    view.offline = velmo_core::git::means_offline(*view.failure);
    view.unreachable = velmo_core::git::means_unreachable(*view.failure);
    view.denied = velmo_core::git::means_denied(*view.failure);
  }
  // Each rescued entry is turned into the same view that the folder commands use.
  for (const auto& r : outcome->rescued) view.rescued.push_back(folders::rescued_view(r));
  return view;
}

}  // namespace velmo_app_lib::commands
