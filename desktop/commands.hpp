#pragma once
// The commands that the page calls by name, the shared states they keep, and
// the helpers the shell's steps call directly. Routing and argument reading
// live in lib; each command here is a plain function.
//
// Every argument that becomes a path is checked before anything touches the
// disk: `path` must be an absolute path without "." or ".." components, a task
// id must be a task id ("no such task: {}"), a folder name one plain name of a
// board folder ("no such folder: {}").

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cell.hpp"
#include "core/compact.hpp"
#include "core/delete.hpp"
#include "core/error.hpp"
#include "core/folder.hpp"
#include "core/folders.hpp"
#include "core/layout.hpp"
#include "core/pages.hpp"
#include "core/paths.hpp"
#include "desktop/app.hpp"
#include "desktop/startup.hpp"
#include "desktop/sync.hpp"
#include "desktop/watcher.hpp"

namespace velmo_app_lib::commands {

namespace fs = std::filesystem;
using velmo_core::Result;
using velmo_core::Status;

// ---- Shared states ----

// The monotonic clock of held deletions: undo compares its readings with the
// time of a deletion, and expiry threads sleep on it. Tests put in a clock they
// move by hand, so no test waits fifteen seconds.
class HoldClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~HoldClock() = default;
  virtual time_point now() = 0;
  virtual void sleep_until(time_point deadline) = 0;
  // The system's steady clock.
  static std::shared_ptr<HoldClock> steady();
};

// How long a deleted folder or page can be brought back.
inline constexpr std::chrono::seconds kHold{15};

// The kinds of undoable action.
namespace undoable {
// Tasks deleted from `dir` (a folder, or the repository for captures), in
// deletion order.
struct DeletedTasks {
  fs::path dir;
  std::vector<velmo_core::delete_::Deleted> records;
};
// Tasks delayed in `folder`, in delay order.
struct DelayedTasks {
  fs::path folder;
  std::vector<velmo_core::layout::Delayed> records;
};
// Pages of `folder` as they were before a compaction.
struct CompactedPages {
  fs::path folder;
  velmo_core::compact::Earlier pages;
};
// A folder of `repo` in the hold area since `at`.
struct DeletedFolder {
  fs::path repo;
  velmo_core::folders::Held held;
  HoldClock::time_point at;
};
// A page of `folder` in the hold area since `at`.
struct DeletedPage {
  fs::path folder;
  velmo_core::pages::HeldPage held;
  HoldClock::time_point at;
};
}  // namespace undoable

// The one action `undo_last` can still undo, with the `path` of the command
// that made it: the undo commits in that path's repository, whatever folder
// the user looks at when undoing.
struct Undoable {
  using DeletedTasks = undoable::DeletedTasks;
  using DelayedTasks = undoable::DelayedTasks;
  using CompactedPages = undoable::CompactedPages;
  using DeletedFolder = undoable::DeletedFolder;
  using DeletedPage = undoable::DeletedPage;
  std::string path;
  std::variant<DeletedTasks, DelayedTasks, CompactedPages, DeletedFolder, DeletedPage> kind;
};

// The one undoable last action (none at start).
struct LastAction {
  std::mutex mutex;
  std::optional<Undoable> record;  // under `mutex`
  std::shared_ptr<HoldClock> clock = HoldClock::steady();
};

// The application handle, stored once by the setup step, and the commit worker
// of the repository last written to (none at start).
struct Commits {
  std::mutex mutex;
  // Under `mutex`: the repository root and its commit worker.
  std::optional<std::pair<std::filesystem::path, sync::Debouncer>> worker;

  // Stores `app` unless a handle is stored already.
  void set_app(App* app) {
    App* none = nullptr;
    app_.compare_exchange_strong(none, app);
  }
  App* app() const { return app_.load(); }

 private:
  std::atomic<App*> app_{nullptr};
};

// The one active folder watcher (none at start).
struct Watch {
  std::mutex mutex;
  std::optional<watcher::Guard> guard;  // under `mutex`
};

// ---- Helpers of every command ----

// The repository of the folder at `path` (the text as sent, not looked up on
// disk): the configured repository when the path lies inside it (whole
// components compared), else the path's parent directory. Reads config.toml
// afresh. "{path} has no parent directory" for "/" and the empty path.
Result<fs::path> repo_of(std::string_view path);

// Traces the change and hands `message` to the commit worker of the folder's
// repository, starting a worker (2 s window) when the last one served another
// repository. Never fails and never waits for a commit: a path without a
// repository, or a worker that has ended, drops the message.
void record(Commits& commits, std::string_view path, std::string message);

// Takes the commit worker out of `commits` and waits until it has committed
// the message it still held, or (given one) until `deadline`: for a process
// that exits after its last command.
void commit_queued(Commits& commits, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// True when the two paths name the same place component by component (a
// doubled or trailing separator, or a "." component, makes no difference).
bool same_path(const fs::path& a, const fs::path& b);

// "page-{n}".
std::string page_key(velmo_core::paths::PageId page);

// The page named by a canonical key (page-1 to page-255); "no such page: {key}"
// for any other text. Whether the folder has that page is not checked.
Result<velmo_core::paths::PageId> page_from_key(std::string_view key);

// The cell of a cell text: exactly "A1" to "D4"; none for anything else.
std::optional<velmo_core::cell::Cell> cell_of(std::string_view text);

// The names of the repository's top-level directories that may be folders
// (names starting with "." and "assets" do not), in directory order. A link
// is no folder of the repository: it is left out and reported on standard
// error, as is a name that is not valid UTF-8. Listing errors are returned.
Result<std::vector<std::string>> folders_in(const fs::path& repo);

// A `path` argument as a path: absolute, with a last component, no "." or ".."
// components. Else "{path} is not an absolute folder path".
Result<fs::path> folder_path(std::string_view path);

// The one rule for the `path` of every command: `folder_path`, and a
// top-level folder of the configured repository (a name right inside it that
// may be a folder: not hidden, not "assets"), or, when `inbox` (commands that
// also serve the Inbox), the repository itself. Anything else, a board nested
// deeper or a directory elsewhere, is "{path} is not a folder of the
// repository": a command never acts on a folder other than the one named.
// A folder that is a link is refused (`paths::refuse_link`), wherever it
// points. Whether the folder exists is left to the command.
Result<fs::path> repo_folder(std::string_view path, bool inbox = false);

// The repository of a command that serves the whole repository (the Inbox,
// the folder list, sync): `repo_folder(path, true)`, then `repo_of`.
Result<fs::path> repository(std::string_view path);

// `repo_folder`, and the folder must be a board folder (hold `.velmo`, a
// directory itself: a link is refused as by `repo_folder`), else
// "{name} folder is missing". Commands that change a folder start here, so no
// command ever writes a board into a directory that is not one.
Result<fs::path> board_folder(std::string_view path);

// What a wait `key` runs until: a day ("2025-06-01"), else a span ("3d");
// "not a span or a day: {key}" for anything else.
Result<velmo_core::layout::Until> until_of(std::string_view key);

// A task id as sent; anything but a task id is "no such task: {id}".
Status check_id(std::string_view id);

// Lets the asset scheme serve the repository's files: the path as written and,
// when it resolves, its canonical form. Reports nothing.
void allow_assets_in(App& app, const fs::path& repo);

// ---- Folders ----

// The candidate folders of the repository of `path` (`folders_in`), sorted by
// their bytes.
Result<std::vector<std::string>> list_folders(const std::string& path);

// ---- Folder view and loading ----

// The board as the page draws it: a JSON object
//   {"pages", "problems", "waiting", "frozen"}
// pages    every page by number: {"id" (page key), "name" (or null),
//          "cells": the 16 visible cells in scan order, each {"cell", "id",
//          "title" (null without a task file), "star", "body" (empty without
//          a task file)}};
// problems the load's repairs in order: {"id", "page" (key), "reason"};
// waiting  the Postponed list by date, then title, then id: {"id", "title",
//          "date", "star", "bumped", "body", "exact"}, title and body empty
//          without a task file;
// frozen   the keys of the pages that could not be read, sorted as text.
using FolderView = nlohmann::ordered_json;

// The view of a loaded folder. Takes the folder to move its texts into the
// record rather than copy them.
FolderView folder_view(velmo_core::folder::Folder folder);

// Problems as the page reads them, in order: {"id", "page" (key), "reason"}.
nlohmann::ordered_json problem_views(std::vector<velmo_core::folder::Problem> problems);

// Loads the board folder at `path` (with its repairs, under the working-tree
// lock) and returns its view; queues "velmo: open folder" when the load
// changed files. "{name} folder is missing" without `.velmo`.
Result<FolderView> load_folder(Commits& commits, const std::string& path);

// Loads a top-level directory of the configured repository for its repairs,
// making it a board folder when it is not one yet; queues "velmo: open folder"
// when the load changed files. A path that is not such a directory is refused
// before anything is written.
Status open_folder(Commits& commits, const std::string& path);

// ---- Tasks and the grid ----

// Where a new task went: its page and cell, or, when `overflowed`, the first
// page and A1 while the task waits in the Postponed list.
struct CreatedView {
  std::string id;
  std::string page;
  std::string cell;
  bool overflowed = false;
  std::optional<std::string> bumped;  // the occupant pushed into the Postponed list
};

struct SentView {
  std::string cell;
  std::optional<std::string> bumped;
};

struct MoveView {
  std::string from;
  std::string to;
};

// How a cell would be freed: the moves in order, or `bumps` on a full page.
struct RoomView {
  std::vector<MoveView> moves;
  bool bumps = false;
};

// A text as a JSON string, an absent one as null.
nlohmann::ordered_json or_null(std::optional<std::string> v);

void to_json(nlohmann::ordered_json& j, const CreatedView& v);
void to_json(nlohmann::ordered_json& j, const SentView& v);
void to_json(nlohmann::ordered_json& j, const MoveView& v);
void to_json(nlohmann::ordered_json& j, const RoomView& v);

// Creates the task "# {title}" (with `body`) in the board folder at `path`, in
// `cell` of `page` when `cell` is a cell text (any other text means no cell).
// Queues "velmo: create {cell}".
Result<CreatedView> create_issue(Commits& commits, const std::string& path, const std::string& title,
                                 const std::optional<std::string>& cell, const std::optional<std::string>& page,
                                 const std::optional<std::string>& body);

// The same from the whole typed text; "a task needs a title" without one.
Result<CreatedView> create_issue_text(Commits& commits, const std::string& path, const std::string& text,
                                      const std::optional<std::string>& cell, const std::optional<std::string>& page);

// The whole text of the task file "{id}.md" in the folder (a board folder or
// the repository itself, for a capture).
Result<std::string> read_issue(const std::string& path, const std::string& id);

// Saves an edited task unless the file no longer holds `opened`: "written"
// (queues "velmo: edit"), "unchanged" or "changed". The save runs on the pool
// for blocking work; a job that fails there gives "save task failed: {}".
Result<std::string> rewrite_issue(Commits& commits, const std::string& path, const std::string& id,
                                  const std::string& text, const std::string& opened);

// Exchanges two cells of a page; "bad cell: {}" for a text that is not a cell.
Status swap_cells(Commits& commits, const std::string& path, const std::string& page, const std::string& a,
                  const std::string& b);

// Flips the task's star and returns the new one.
Result<bool> toggle_star(Commits& commits, const std::string& path, const std::string& id);

// Moves the task to the first free cell of `page`: that cell, or none when the
// page is full (nothing changes then and nothing is queued).
Result<std::optional<std::string>> move_to_page(Commits& commits, const std::string& path, const std::string& id,
                                                const std::string& page);

// Moves the task onto `page`, pushing the last task not in `keep` into the
// Postponed list when the page is full.
Result<SentView> send_to_page(Commits& commits, const std::string& path, const std::string& id,
                              const std::string& page, const std::vector<std::string>& keep);

// Moves a task on the grid, with its images, to the board folder `to` of the
// same repository: its cell there, or none when the target had no free cell
// and the task waits in the target's Postponed list.
Result<std::optional<std::string>> move_to_folder(Commits& commits, const std::string& path, const std::string& to,
                                                  const std::string& id);

// How `cell` of `page` would be freed for a new task. Changes nothing beyond
// the load's own repairs; "no such cell: {}" for a text that is not a cell.
Result<RoomView> plan_room(const std::string& path, const std::string& page, const std::string& cell);

// ---- Start-up and updates ----

// Shows the window, then records "native: window shown". On failure the
// window shell's text, and no mark.
Status app_ready(Window& window);

// Builds the start-up report from the page's marks, prints it to standard
// error, and keeps it as startup.log in the configuration directory.
Result<std::string> startup_report(double origin, const std::vector<startup::WebMark>& marks);

// Whether the build carries an update endpoint and key.
bool updates_ready(App& app);

// The folder to open first: the remembered last folder when it is still a
// candidate folder of the configured repository, else the first candidate by
// name; none without a repository or candidates.
std::optional<std::string> open_target();

// ---- Settings and view state ----

// The path of config.toml.
std::string config_location();

// The settings as the page reads them, loaded afresh on every call.
struct ConfigView {
  int64_t grid_width = 960;
  int64_t font_size = 15;
  std::optional<std::string> repo;
  std::map<std::string, std::string> theme;
  bool has_editor = false;
  bool hardcore = false;
  bool check_updates = true;
  std::optional<std::string> problem;  // what the user should hear about the file, if anything
  bool broken = false;                 // the file does not parse; the settings are the last read
};
void to_json(nlohmann::ordered_json& j, const ConfigView& v);

Result<ConfigView> get_config();

// state.toml in the configuration directory.
fs::path state_path();

// The remembered view, as state.toml holds it (defaults when it cannot be read).
struct SessionStateView {
  std::optional<std::string> last_folder;
  int32_t last_page = 0;
  std::optional<std::vector<std::string>> tabs;
  int32_t active_tab = 0;
  std::optional<std::string> last_span;
};
void to_json(nlohmann::ordered_json& j, const SessionStateView& v);

Result<SessionStateView> get_state();

// Replaces state.toml whole with these values; the numbers are kept as 32-bit
// signed values.
Status set_state(const std::optional<std::string>& folder, uint32_t page, const std::vector<std::string>& tabs,
                 uint32_t active_tab, const std::optional<std::string>& span);

}  // namespace velmo_app_lib::commands
