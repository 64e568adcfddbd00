#pragma once
// Text helpers shared by every module: lossy UTF-8, Unicode white space, line splitting,
// merge-conflict markers and the TOML string form used by all of our file writers.

#include <string>
#include <string_view>
#include <vector>

namespace velmo_core::text {

// Returns `bytes` as valid UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True when `bytes` is valid UTF-8.
bool is_utf8(std::string_view bytes);

// True for the code points Unicode gives the White_Space property.
bool is_white_space(char32_t c);

// `s` without leading and trailing Unicode white space. `s` must be valid UTF-8.
std::string_view trim(std::string_view s);

// `s` without trailing Unicode white space. `s` must be valid UTF-8.
std::string_view trim_end(std::string_view s);

// Length of the valid UTF-8 sequence at the start of `s`, decoded into `out`; 0 when `s` is
// empty or does not start with one.
size_t decode_one(std::string_view s, char32_t& out);

// Splits at "\n"; a "\r" ending a line is dropped; a final empty line after the last "\n"
// is not a line. An empty text has no lines.
std::vector<std::string_view> lines(std::string_view s);

// The first of `lines(rest)`, taken off `rest` with its "\n"; for a reader that stops early.
// `rest` must not be empty.
std::string_view next_line(std::string_view& rest);

// The NUL-separated pieces of git's `-z` output; empty pieces are skipped.
std::vector<std::string_view> nul_split(std::string_view s);

// True when a line (as split by `lines`) is at least 7 bytes long and its first 7 bytes are
// all '<', all '=' or all '>': the text holds unresolved merge-conflict markers.
bool has_conflict_markers(std::string_view s);

// The text as a TOML string value: between double quotes unchanged when it holds no double
// quote, backslash or control character; between single quotes unchanged when it holds a
// double quote or backslash but no single quote or control character; otherwise a basic
// string with TOML escapes. Always reads back to the same text.
std::string toml_string(std::string_view s);

// The text as a TOML basic string (double quotes, escapes where TOML needs them).
std::string toml_basic_string(std::string_view s);

}  // namespace velmo_core::text
