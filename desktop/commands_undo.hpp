#pragma once
// The commands that change several tasks at once and can be undone (delay,
// delete, compact), and the undo of the last action. Each successful batch
// replaces the undo record with its own and queues one commit message; a batch
// that changed nothing leaves both alone. A batch is not all-or-nothing: the
// tasks handled before a failing id stay changed, undoable and committed, and
// the command then fails with that id's text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/delete.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"
#include "desktop/commands.hpp"

namespace velmo_app_lib::commands {

// What a deletion did: the one task's title, "{n} tasks", or "" for none.
struct DeletedView {
  std::string title;
  uint64_t count = 0;
};
void to_json(nlohmann::ordered_json& j, const DeletedView& v);

// Where an undo brought things back: a page key and cell when there is one
// place ("" otherwise), and the folder to show for a restored folder or page.
struct RestoredView {
  std::string page;
  std::string cell;
  std::optional<std::string> folder;
};
void to_json(nlohmann::ordered_json& j, const RestoredView& v);

// Stores `record` as the last action, dropping the one before.
void remember(LastAction& last, Undoable record);

// Postpones each task of `ids`, in order, until the day `key` ("2025-06-01")
// or for the span `key` ("3d"), all resolved against one present moment: a
// task on the grid leaves its cell (its star goes with it), a waiting task
// gets the new date. Returns the first task's new date ("" for no ids).
// "not a span or a day: {key}" before anything is touched. Queues
// "velmo: delay {key}".
Result<std::string> delay_issues(LastAction& last, Commits& commits, const std::string& path,
                                 const std::vector<std::string>& ids, const std::string& key);

// Puts a waiting task back on the grid (or leaves a task that is not waiting
// alone). Queues "velmo: undelay" either way; stores no undo record.
Status undelay(Commits& commits, const std::string& path, const std::string& id);

// Deletes each task of `ids` in order, then `finish_delete`.
Result<DeletedView> delete_issues(LastAction& last, Commits& commits, const std::string& path,
                                  const std::vector<std::string>& ids);

// Deletes each task of `ids` from `dir` in order with `erase`, stopping at the
// first failure, then `finish_delete`.
Result<DeletedView> delete_each(
    LastAction& last, Commits& commits, const std::string& path, const fs::path& dir,
    const std::vector<std::string>& ids,
    const std::function<Result<velmo_core::delete_::Deleted>(const fs::path&, std::string_view)>& erase);

// Ends a batch of deletions from `dir` (the folder, or the repository for
// captures): queues "velmo: delete {title}" and stores the records for undo
// when there are any, then fails with `stop` when the batch was cut short.
Result<DeletedView> finish_delete(LastAction& last, Commits& commits, const std::string& path, const fs::path& dir,
                                  std::vector<velmo_core::delete_::Deleted> records,
                                  std::optional<velmo_core::Error> stop);

// Packs one page (by key) or every page of the folder toward the top of their
// columns; the number of visible cells that changed. Queues "velmo: compact
// page" / "velmo: compact folder" when any did.
Result<uint64_t> compact_page(LastAction& last, Commits& commits, const std::string& path, const std::string& page);
Result<uint64_t> compact_folder(LastAction& last, Commits& commits, const std::string& path);

// `compact_page` and `compact_folder` on the board folder at `folder`.
Result<uint64_t> compact(LastAction& last, Commits& commits, const std::string& path, const fs::path& folder,
                         const std::vector<velmo_core::paths::PageId>& pages, const std::string& message);

// Undoes the last action: null when there is none. On success queues
// "velmo: undo" in the repository the action was made in. A failed undo keeps
// the record, so the same undo can be tried again.
Result<std::optional<RestoredView>> undo_last(LastAction& last, Commits& commits, const std::string& path);

// The texts of the tasks that undoing the last action would write back into
// `folder`: deleted tasks, and the task files of a deleted page while it is
// held. A held file that cannot be read is its error.
Result<std::vector<std::string>> undoable_texts(LastAction& last, const fs::path& folder);

// ---- Held deletions ----

// The held path of a deleted folder's or page's record; none for other kinds.
std::optional<fs::path> held_path(const Undoable& record);

// What runs when a held item's time is up, with its held path.
using Expire = Status (*)(LastAction& last, const fs::path& held);

// Stores the record of a deleted folder or page as the last action and starts
// its expiry thread, which sleeps until fifteen seconds after the deletion on
// the hold clock and then runs `expire`.
void hold(LastAction& last, Undoable record, Expire expire);

// The work of an expiry: clears the last action when it is a record for which
// `is_kind` holds and whose held path is `held`, then moves whatever is at
// `held` to the Trash (the Trash's error is returned). An item an undo brought
// back has left nothing to move.
Status expire_held(LastAction& last, const fs::path& held, bool (*is_kind)(const Undoable&));

}  // namespace velmo_app_lib::commands
