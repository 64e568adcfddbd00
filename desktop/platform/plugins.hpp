#pragma once
// The platform services the page may use besides its own commands: the
// clipboard, notifications, open and save dialogs and restarting the program.
// Every call here runs on the main thread.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace velmo_app_lib::plugins {

// Puts `text` on the clipboard.
velmo_core::Status write_text(const std::string& text);

struct NotifyOptions {
  std::string title;
  std::optional<std::string> body;
};

// Notifications need no permission on this desktop.
bool is_permission_granted();
std::string request_permission();
// Shows a notification. Without a notification server the call still
// succeeds: a missed notification is not the page's fault.
void notify(const NotifyOptions& options);

struct DialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  bool directory = false;
  bool multiple = false;
};

// Asks the person for a file or folder: null when they cancel, the path, or
// a list of paths when `multiple`.
nlohmann::ordered_json open(const DialogOptions& options);
// Asks for a place to save: the path or null.
nlohmann::ordered_json save(const DialogOptions& options);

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
