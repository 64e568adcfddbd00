#pragma once
// Start-up, the window's life and the command dispatcher: the run step, the
// routing table of the 67 commands, the dispatcher, the call channel's own
// checks and the navigation guard.

#include <span>
#include <string>
#include <string_view>

#include "desktop/bridge.hpp"

namespace velmo_app_lib {

// The run step: sets the start clock, builds the application and runs the
// event loop until the user quits. `--automation` (or VELMO_AUTOMATION=1) lets
// WebKitWebDriver drive the window. Returns the process's exit status.
int run(int argc, char** argv);

namespace lib {

enum class Runs { main_thread, task, task_blocking };

// One line of the routing table. A command not built yet has no handler and
// is answered as an unknown name.
struct Route {
  std::string_view name;
  Runs runs;
  bridge::Handler handler;
};

// The routing table, sorted by name.
std::span<const Route> routes();

// The platform operations the shell itself carries out ("plugin:window|show"),
// sorted by name. Only granted ones are ever reached.
std::span<const Route> plugin_routes();

// Finds the command by its exact name and runs it: inline on the main thread,
// or as a task that answers later from a worker. Returns false, leaving the
// call unanswered, when no built command has the name.
bool dispatch(std::span<const Route> table, bridge::Call call);
bool dispatch(bridge::Call call);

// The call channel's end: `message` is the page's JSON text {"cmd", "args"},
// with "known" when the page keeps an answer of the command (see
// `bridge::unless_known`), `page_url` the calling page's address. Refuses pages
// outside the app's origin and platform operations not granted, answers
// unknown names, and hands the rest to `dispatch`. A call of a command that
// runs as a task is read and checked on a worker too. Every outcome goes to
// `call.respond`.
void receive(std::string message, std::string_view page_url, bridge::Call call);

// The show fallback, run 5 s after setup: shows the window "main" unless it is
// gone or already shown (a shown window is not raised again).
void show_fallback(App& app);

// The navigation guard: only the app's own origin, and paths below it.
bool allowed_navigation(std::string_view url);

// The URL's text with its scheme and host in lower case.
std::string normalize_url(std::string_view url);

}  // namespace lib
}  // namespace velmo_app_lib
