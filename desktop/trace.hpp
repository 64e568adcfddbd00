#pragma once
// The optional trace: when VELMO_TRACE names a file, one compact JSON object
// per line for every change a board command makes, and the page's own lines.
// The file is only ever appended to.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace velmo_app_lib::trace {

// The trace file, read once from VELMO_TRACE on first use (any thread); unset
// or empty means no trace for the whole run. A relative path stays relative.
const std::optional<std::filesystem::path>& path();

// Appends {"folder","t","via":"write","what"} for a change message. Does
// nothing when the trace is off; a failed append loses only this line.
void write(std::string_view folder, std::string_view message);

// The back-end line for a change at Unix time `millis`, without a line break.
std::string change_line(std::string_view folder, std::string_view message, uint64_t millis);

// Appends `line` and one line break in a single write to the file at `file`
// (created 0666 less the umask). Nothing without a file. Open and write
// failures are returned; every caller ignores them.
velmo_core::Status append_line_to(const std::optional<std::filesystem::path>& file, std::string_view line);

// Command trace_enabled: whether a trace file is configured.
bool trace_enabled();

// Command trace_line: appends the page's line; failures are ignored.
void trace_line(const std::string& line);

}  // namespace velmo_app_lib::trace
