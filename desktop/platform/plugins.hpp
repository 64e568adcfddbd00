#pragma once
// The platform services the page may use besides its own commands: events,
// the clipboard, notifications, the badge, open and save dialogs and
// restarting the program. Every call here runs on the main thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "desktop/app.hpp"

namespace velmo_app_lib::plugins {

// Starts a listener of the page for `event`; its id.
uint32_t listen(App& app, const std::string& event);
// Stops listener `id` of `event`.
void unlisten(App& app, const std::string& event, uint32_t id);

// Puts `text` on the clipboard.
velmo_core::Status write_text(const std::string& text);

struct NotifyOptions {
  std::optional<int32_t> id;  // the page's own number for it
  std::string title;
  std::optional<std::string> body;
  nlohmann::json extra = nlohmann::json::object();  // handed back when tapped
};

// The event through which a tapped notification reaches the page, with the
// payload {"actionId": "tap", "notification": {"id", "title", "body", "extra"}}.
inline constexpr std::string_view kNotificationAction = "notification-action";

// Notifications need no permission on this desktop.
bool is_permission_granted();
std::string request_permission();
// Shows a notification that the person can tap (click it or its "Open"
// button); a tap sends kNotificationAction through `app`, from the main loop.
// Returns without waiting for the notification server, which is asked
// through the main loop; a tap is heard once the server has answered.
// Without a notification server the call still succeeds: a missed
// notification is not the page's fault.
void notify(App& app, const NotifyOptions& options);
// Starts a listener of the page for taps; its id (stopped like any event's).
uint32_t listen_actions(App& app);

// Shows `count` on the application's launcher icon, or no badge for none,
// through the Unity LauncherEntry signal that docks listen to. Where no dock
// listens, or there is no session bus, nothing happens.
void set_badge_count(const App& app, std::optional<uint32_t> count);

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // "png", or "*" for any file
};

struct DialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<DialogFilter> filters;
};

// The file-name pattern of one filter extension: any case of ".{extension}"
// at the end of the name ("png" gives "*.[pP][nN][gG]"); "*" matches all.
std::string filter_pattern(std::string_view extension);

// Asks the person for a file or folder, in a dialog that belongs to `parent`:
// null when they cancel, the path, or a list of paths when `multiple`.
nlohmann::ordered_json open(Window& parent, const DialogOptions& options);
// Asks for a place to save: the path or null.
nlohmann::ordered_json save(Window& parent, const DialogOptions& options);

// Under automation a test answers the open and save dialogs in place of a
// person, from the file at `queue`: from then on no dialog shows and each one
// answers `take_queued_answer(queue)`. Only the shell's automation start calls
// this. Main thread.
void answer_dialogs_from(std::filesystem::path queue);
// Takes the first line of `queue`, a JSON value (a path text, or null for a
// cancel), and writes the other lines back. A missing or empty file, or a
// line that is not JSON, answers null.
nlohmann::ordered_json take_queued_answer(const std::filesystem::path& queue);

// The program's own executable and its arguments as it was started.
struct Command {
  std::string exe;
  std::vector<std::string> argv;
};
velmo_core::Result<Command> own_command();
// Replaces the process by a fresh run of the same command. Comes back only
// when that fails.
velmo_core::Status restart();

}  // namespace velmo_app_lib::plugins
