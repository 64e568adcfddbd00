#pragma once
// Task files: which names are tasks, and how a task's title is read from its text.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace velmo_core::issue {

// True when `text` is a task id: exactly 26 ASCII digits or capital letters. Every id that
// reaches a path is checked with this first, so an id can never name another file.
bool is_issue_id(std::string_view text);

// True when `name` is a task file name: a task id followed by ".md" (lower case).
bool is_issue_filename(std::string_view name);

// The title of a task text: the first line that is not empty once its leading run of '#'
// and the white space around it are removed; "Untitled" when there is none. Never empty.
// A UTF-8 byte-order mark at the start of the text is not part of its first line.
std::string title_of(std::string_view text);

// True when the text has a title line, false when `title_of` falls back to "Untitled".
bool has_title(std::string_view text);

// Task files larger than this are not read whole: no note comes near it, and a file of hundreds
// of megabytes would make every load, search and Inbox poll take seconds and as much memory.
inline constexpr uint64_t kMaxTaskFile = uint64_t{8} << 20;

// A task file as the board reads it.
struct TaskFile {
  std::string title;
  std::string text;        // the whole text; empty when the file is too large or not UTF-8
  bool too_large = false;  // larger than kMaxTaskFile: the title is read from its start
  bool not_utf8 = false;   // not UTF-8: "Untitled", and no text
};

// Reads the task file at `path`. A file over kMaxTaskFile gives the title of its first 64 KB and
// no text. A file that is not UTF-8 has no text ("Untitled"). A missing file is NotFound.
Result<TaskFile> read_task(const std::filesystem::path& path);

// The refusal to open a task file larger than kMaxTaskFile in the app's own editor.
Error too_large(const std::filesystem::path& path);

}  // namespace velmo_core::issue
