#pragma once
// Task files: which names are tasks, and how a task's title is read from its text.

#include <string>
#include <string_view>

namespace velmo_core::issue {

// True when `text` is a task id: exactly 26 ASCII digits or capital letters. Every id that
// reaches a path is checked with this first, so an id can never name another file.
bool is_issue_id(std::string_view text);

// True when `name` is a task file name: a task id followed by ".md" (lower case).
bool is_issue_filename(std::string_view name);

// The title of a task text: the first line that is not empty once its leading run of '#'
// and the white space around it are removed; "Untitled" when there is none. Never empty.
std::string title_of(std::string_view text);

// True when the text has a title line, false when `title_of` falls back to "Untitled".
bool has_title(std::string_view text);

}  // namespace velmo_core::issue
