#pragma once
// What `velmo` and `velmo-call` answer on their command lines without opening a window.

#include <optional>
#include <ostream>

namespace velmo_app_lib::command_line {

// Reads velmo's options. `--help` (or `-h`) and `--version` (or `-V`) are answered on `out`, an
// unknown option is named on `err` with a pointer to `--help`; each returns the exit status (0,
// or 2 for an unknown option). `--automation` and arguments that are no options are left to the
// run: none is returned then.
std::optional<int> answer_velmo(int argc, char** argv, std::ostream& out, std::ostream& err);

// velmo-call's help: how to call it and every command of the routing table, one a line.
void velmo_call_help(std::ostream& out);

}  // namespace velmo_app_lib::command_line
