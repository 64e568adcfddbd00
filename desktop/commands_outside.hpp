#pragma once
// The commands that reach outside the board: the fingerprint and the folder
// watch, the user's editor and terminal, the file manager, web links, and task
// images. Each takes the current folder's absolute `path` (checked as every
// command checks it, see commands.hpp) unless it says so.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "desktop/app.hpp"
#include "desktop/commands.hpp"
#include "desktop/platform/opener.hpp"

namespace velmo_app_lib::commands {

// ---- Fingerprint and watch ----

// Nanoseconds since 1970, wide enough for any date.
__extension__ typedef unsigned __int128 Nanos;

// Regular files directly in `dir` (links and directories not counted) and the
// newest of their modification times in nanoseconds since 1970 (0 when none).
velmo_core::Result<std::pair<uint64_t, Nanos>> scan_mtimes(const std::filesystem::path& dir);

// "{count}:{newest}" over the folder and its `.velmo` directory. Runs on the
// blocking pool; "fingerprint task failed: {}" when that job fails.
velmo_core::Result<std::string> folder_fingerprint(const std::string& path);

// Replaces the one folder watch with a watch of `path`. A watch that cannot
// start leaves the previous one running.
velmo_core::Status watch_folder(App& app, const std::string& path, Watch& watch);

// ---- Editor, terminal, file manager and links ----

// The editor and terminal settings split into words on Unicode white space;
// quotes and backslashes mean nothing.
std::vector<std::string> split_words(std::string_view command);

// "exit status: 1", "signal: 9 (SIGKILL)", with " (core dumped)" when it was.
std::string status_words(int code, int signal, bool core_dumped);

// The page file of `key` in the folder: "no such page: {key}" for a key that
// is not a page key or names no page file.
velmo_core::Result<std::filesystem::path> page_file(const std::string& path, const std::string& key);

// Starts the editor command with `file` as its last argument, with our
// standard streams, and waits for it to end. "editor command is empty",
// "could not launch {program}: {error}", "{program} exited with {status}".
velmo_core::Status launch_editor(const std::string& editor, const std::filesystem::path& file);

// Reads the settings and runs launch_editor on the blocking pool; the
// no-editor text when `editor` is not set.
velmo_core::Status edit_file(const std::filesystem::path& file);

velmo_core::Status edit_page(const std::string& path, const std::string& page);
// Writes the comment header into the folder's `.velmo/config.toml` when it is
// missing; `path` must be an existing top-level folder of the repository (never
// the repository itself) and an editor must be set, else nothing is written.
velmo_core::Status edit_folder_config(const std::string& path);
velmo_core::Status edit_config();
// Refuses an id that is not a task id with "no such task: {id}".
velmo_core::Status open_in_editor(const std::string& path, const std::string& id);

// Starts the `terminal` setting with the folder as last argument, or
// x-terminal-emulator, in the folder; does not wait.
velmo_core::Status open_terminal(const std::string& path);

// The repository itself opens in the file manager; a folder is shown selected
// in its parent, or, when no file manager answers, its parent opens. `done`
// gets the outcome once the file manager was asked (at once for a refused
// path), from the main loop: "could not launch the file manager: {}" when
// nothing could be asked.
void reveal_folder(const std::string& path, platform::Opener& opener, std::function<void(velmo_core::Status)> done);
void reveal_folder(const std::string& path, std::function<void(velmo_core::Status)> done);

// Opens an http, https or mailto link (scheme in any case) with the default
// handler, as one argument; "{url} is not a web link" otherwise.
velmo_core::Status open_link(const std::string& url, platform::Opener& opener);
velmo_core::Status open_link(const std::string& url);

// ---- Task images ----

// The largest image add_asset stores.
inline constexpr size_t kMaxImageBytes = 32u << 20;

// Stores the image in the folder's `assets`, links it from the task, queues
// "velmo: add {name}" and returns the stored name. Refused before anything is
// written: a bad path, an id that is not a task id, a task file that does not
// exist, an image over kMaxImageBytes.
velmo_core::Result<std::string> add_asset(const std::string& path, const std::string& id, const std::string& filename,
                                          const std::vector<uint8_t>& bytes, Commits& commits);

// Deletes the board folder's images that neither a Markdown file of the folder
// nor a task that undoing `last` would bring back refers to; queues "velmo:
// reclaim {n} unused image(s)" when n > 0. Refuses a path that is not a board
// folder (a top-level directory of the configured repository holding `.velmo`)
// with "{path} is not a board folder".
velmo_core::Result<uint64_t> sweep_assets(LastAction& last, const std::string& path, Commits& commits);

}  // namespace velmo_app_lib::commands
