/*
 * Carries out the folder commands for the desktop side. Each command resolves the repository from
 * a path the page sends, checks the name against the repository's listed folders, and calls the
 * core folder operations, committing with git around them. Creation and deletion run inside
 * runtime::blocking under the repository's working-tree lock, so no other commit can take their
 * changes in meanwhile. A deletion leaves its folder in the hold area and records it in the shared
 * LastAction. discard_held_folders later moves every held entry to the Trash except the one that
 * record can still bring back.
 */
#include "desktop/folders.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/folder.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/inbox.hpp"
#include "desktop/commands_undo.hpp"
#include "desktop/first_run.hpp"
#include "desktop/runtime.hpp"

namespace velmo_app_lib::folders {

namespace fs = std::filesystem;
using velmo_core::Error;
using velmo_core::fail;
using velmo_core::Result;
using velmo_core::Status;
using ordered_json = nlohmann::ordered_json;

namespace {

// Refuses a name that is not a folder of the repository before anything is
// committed in its name: "{name} folder is missing".
Status check_folder(const std::vector<std::string>& folders, const std::string& name) {
  // The match is exact and case-sensitive: with only "Work" listed, "work" is refused.
  if (std::find(folders.begin(), folders.end(), name) == folders.end())
    return fail(Error::not_found(fmt::format("{} folder is missing", name)));
  return {};
}

}  // namespace

Result<std::pair<commands::FolderView, bool>> existing_folder_view(const fs::path& folder) {
  auto lock = velmo_core::git::lock_tree(folder);
  auto loaded = velmo_core::folder::Folder::load(folder);
  if (!loaded) return fail(loaded.error());
  // Read before the move below, which hands the loaded folder to folder_view; the lock taken above
  // is still held while the view is built.
  bool changed = loaded->changed;
  return std::pair{commands::folder_view(std::move(*loaded)), changed};
}

Result<std::vector<std::string>> list_velmo_folders(const std::string& path) {
  auto repo = commands::repository(path);
  if (!repo) return fail(repo.error());
  return velmo_core::folders::velmo_folders(*repo);
}

Result<std::string> create_folder(const std::string& path, const std::string& name) {
  auto repo = commands::repository(path);
  if (!repo) return fail(repo.error());
  return runtime::blocking<std::string>("create task failed: {}", [repo = *repo, name]() -> Result<std::string> {
    // Held across the creation and its commit: a commit queued for another
    // change must not take the new folder in under its own message.
    auto held = velmo_core::git::lock_tree(repo);
    auto created = velmo_core::folders::create(repo, name);
    // A refused or failed creation returns here, so nothing is committed for it.
    if (!created) return created;
    (void)velmo_core::git::commit_all(repo, fmt::format("velmo: create folder {}", *created));
    // The created name comes back even when the commit above fails. It is the trimmed name from
    // core, so "  Ideas " commits as "velmo: create folder Ideas".
    return created;
  });
}

Result<std::string> rename_folder(const std::string& path, const std::string& to) {
  // The path is checked as a repository folder before its repository is looked up, so a path such
  // as the repository's .git answers "is not a folder of the repository".
  if (auto ok = commands::repo_folder(path); !ok) return fail(ok.error());
  auto repo = commands::repo_of(path);
  if (!repo) return fail(repo.error());
  // The current name is the path's last component: <repo>/Work gives "Work".
  std::string current = velmo_core::fsio::file_name(path);
  return runtime::blocking<std::string>("rename task failed: {}",
                                        [repo = *repo, current, to] { return rename_in(repo, current, to); });
}

Result<std::string> rename_in(const fs::path& repo, const std::string& current, const std::string& to) {
  if (auto problem = velmo_core::folders::new_name_problem(repo, to, current))
    return fail(Error::invalid(std::move(*problem)));
  auto folders = velmo_core::folders::velmo_folders(repo);
  if (!folders) return fail(folders.error());
  // Every refusal returns before the save commit below, which leaves the log untouched. That
  // commit records pending edits, such as a task changed outside, under their own message ahead of
  // the rename's commit. Its failure does not stop the rename.
  if (auto ok = check_folder(*folders, current); !ok) return fail(ok.error());
  (void)velmo_core::git::commit_all(repo, fmt::format("velmo: save before renaming folder {}", current));
  return velmo_core::folders::rename(repo, current, to);
}

// ordered_json keeps insertion order, so the answer reads {"name":"Home","tasks":2} with the keys
// in this order.
void to_json(ordered_json& j, const DeletedFolderView& v) { j = ordered_json{{"name", v.name}, {"tasks", v.tasks}}; }

Result<DeletedFolderView> delete_folder(commands::LastAction& last, const std::string& path) {
  if (auto ok = commands::repo_folder(path); !ok) return fail(ok.error());
  auto repo = commands::repo_of(path);
  if (!repo) return fail(repo.error());
  std::string name = velmo_core::fsio::file_name(path);
  // The lambda answers only the task count; the held folder itself goes into `last`.
  auto tasks = runtime::blocking<size_t>("delete task failed: {}", [&]() -> Result<size_t> {
    // The repository stays locked until the folder is held for its undo, so that the start's
    // discarding of what an earlier run held (under the same lock) never takes it meanwhile.
    auto lock = velmo_core::git::lock_tree(*repo);
    auto deleted = delete_in(*repo, name);
    if (!deleted) return fail(deleted.error());
    // `held` is moved into the record below, and `count` is what the command answers.
    auto& [held, count] = *deleted;
    // The time of deletion is taken after the deletion and its commit.
    commands::hold(last, {path, commands::undoable::DeletedFolder{*repo, std::move(held), last.clock->now()}}, expire);
    return count;
  });
  if (!tasks) return fail(tasks.error());
  return DeletedFolderView{name, *tasks};
}

Result<std::pair<velmo_core::folders::Held, size_t>> delete_in(const fs::path& repo, const std::string& name) {
  auto folders = velmo_core::folders::velmo_folders(repo);
  if (!folders) return fail(folders.error());
  // Checked before the name is looked up, so a sole folder answers with this message. Both
  // refusals return before the save commit, leaving pending edits uncommitted.
  if (folders->size() == 1 && folders->front() == name)
    return fail(Error::invalid(fmt::format("{} folder is your only folder. Create another one first.", name)));
  if (auto ok = check_folder(*folders, name); !ok) return fail(ok.error());
  (void)velmo_core::git::commit_all(repo, fmt::format("velmo: save before deleting folder {}", name));
  // The save commit's result above is ignored, as for a rename. Core deletes the folder into the
  // hold area and answers the held item with its task count.
  return velmo_core::folders::delete_(repo, name);
}

void to_json(ordered_json& j, const RescuedView& v) {
  // `renamedTo` is JSON null when no rename is known, so the key is always present.
  j = ordered_json{{"folder", v.folder},
                   {"tasks", v.tasks},
                   {"deleted", v.deleted},
                   {"renamedTo", v.renamed_to ? ordered_json(*v.renamed_to) : ordered_json()}};
}

RescuedView rescued_view(const velmo_core::folders::Rescued& rescued) {
  // A record without a cause keeps deleted false and no rename. Otherwise at most one of the two
  // is set, since `what` holds one alternative at a time.
  RescuedView view{rescued.name, rescued.tasks, false, std::nullopt};
  if (rescued.cause) {
    using Cause = velmo_core::folders::Cause;
    view.deleted = std::holds_alternative<Cause::Deleted>(rescued.cause->what);
    if (auto* renamed = std::get_if<Cause::RenamedTo>(&rescued.cause->what)) view.renamed_to = renamed->name;
  }
  return view;
}

Result<std::vector<RescuedView>> rescue_strays(const std::string& path) {
  auto repo = commands::repository(path);
  if (!repo) return fail(repo.error());
  (void)velmo_core::inbox::take_in_dated(*repo);
  // The dated captures were taken in just above and that step's failure ignored, so it never stops
  // the rescue.
  auto rescued = velmo_core::folders::rescue_strays(*repo);
  if (!rescued) return fail(rescued.error());
  std::vector<RescuedView> views;
  // One view per rescued folder, in core's order; nothing rescued answers an empty list.
  for (const auto& r : *rescued) views.push_back(rescued_view(r));
  return views;
}

Status expire(commands::LastAction& last, const fs::path& held) {
  // The predicate matches only DeletedFolder records, so the expiry started by delete_folder
  // concerns held folders alone.
  return commands::expire_held(last, held, [](const commands::Undoable& record) {
    return std::holds_alternative<commands::undoable::DeletedFolder>(record.kind);
  });
}

Result<uint64_t> discard_held_folders(commands::LastAction& last, const std::string& path) {
  auto repo = commands::repository(path);
  if (!repo) return fail(repo.error());
  // Locked throughout, as a deletion is until its folder is held: a folder held meanwhile is
  // either not there yet or kept as the last action's.
  auto lock = velmo_core::git::lock_tree(*repo);
  // The tree lock is taken first, then last.mutex only while the kept path is copied. The inner
  // guard named `lock` shadows the tree lock, which stays held until return.
  std::optional<fs::path> keep;
  {
    std::lock_guard lock(last.mutex);
    if (last.record) keep = commands::held_path(*last.record);
  }
  auto hold = velmo_core::folders::hold_dir(*repo);
  if (!hold) return fail(hold.error());
  std::error_code ec;
  // No hold area, or one whose state cannot be read, answers 0 rather than an error.
  if (!fs::is_directory(*hold, ec)) return 0;
  uint64_t moved = 0;
  auto listed = velmo_core::fsio::for_each_entry(*hold, [&](const fs::directory_entry& entry) -> Status {
    // same_path skips the entry the last action can restore: with Ideas and Home held and Home
    // deleted last, only Ideas goes.
    if (keep && commands::same_path(entry.path(), *keep)) return {};
    // A failed move returns its error, and the command then answers that error instead of the
    // count.
    if (auto trashed = first_run::to_trash(entry.path()); !trashed) return trashed;
    ++moved;
    return {};
  });
  if (!listed) return fail(listed.error());
  return moved;
}

}  // namespace velmo_app_lib::folders
