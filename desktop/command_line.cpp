/*
 * Answers velmo's and velmo-call's command-line questions without opening a window. `answer_velmo`
 * scans the arguments in order and stops at the first help, version or unknown option, returning
 * an exit status. Otherwise it returns none and the caller goes on to run. `velmo_call_help`
 * prints usage and then the command names from the routing table.
 */
#include "desktop/command_line.hpp"

#include <string_view>

#include <fmt/format.h>

#include "core/config.hpp"
#include "desktop/context.hpp"
#include "desktop/lib.hpp"

namespace velmo_app_lib::command_line {

std::optional<int> answer_velmo(int argc, char** argv, std::ostream& out, std::ostream& err) {
  const context::Context about;
  // Starts at 1 to skip the program name. The first match wins: `velmo -h --bogus` prints help and
  // returns 0.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      out << fmt::format(
          "Usage: velmo [--automation]\n"
          "\n"
          "{}: a keyboard-driven task board kept as Markdown files in your own git repository.\n"
          "Started with no option it opens its window; the first run asks where your tasks live.\n"
          "\n"
          "Options:\n"
          "  --automation   let WebKitWebDriver drive the window (also VELMO_AUTOMATION=1)\n"
          "  -h, --help     show this help and exit\n"
          "  -V, --version  show the version and exit\n"
          "\n"
          "In the window, ? lists the keys and Ctrl+K every command.\n"
          "Settings: {}\n",
          about.product_name, velmo_core::config::config_path().native());
      return 0;
    }
    if (arg == "--version" || arg == "-V") {
      out << fmt::format("{} {}\n", about.product_name, about.version);
      return 0;
    }
    // Arguments that do not start with '-' fall through, as does `--automation`. A lone "-" counts
    // as an unknown option.
    if (arg.starts_with('-') && arg != "--automation") {
      err << fmt::format("velmo: unknown option {}\nTry velmo --help.\n", arg);
      return 2;
    }
  }
  return std::nullopt;
}

void velmo_call_help(std::ostream& out) {
  out << "Usage: velmo-call <command> ['<json arguments>']\n"
         "       velmo-call -\n"
         "\n"
         "Runs commands through Velmo's command bridge, as the window calls them, and prints each\n"
         "answer as JSON (an error's text on standard error, exit status 1). With -, reads one call\n"
         "a line from standard input, {\"cmd\": \"<command>\", \"args\": {...}}, and prints one line\n"
         "a call, {\"ok\": <answer>} or {\"error\": \"<text>\"}.\n"
         "\n"
         "Commands:\n";
  for (const auto& route : lib::routes()) {
    // Routes without a handler are left out of the list.
    if (route.handler) out << "  " << route.name << "\n";
  }
}

}  // namespace velmo_app_lib::command_line
