#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace velmo_core::fsio {

namespace fs = std::filesystem;

// The whole file as bytes. A missing file is an error of kind NotFound. Only regular files are
// read (links followed): a directory is the system's EISDIR, and anything else, a named pipe or a
// device, fails at once with "not a regular file", never waiting on a writer or reading forever.
// So do read_bounded and read_text.
Result<std::string> read_file(const fs::path& path);

// A file read whole, or only its start when it was larger than the reader's limit.
struct Bounded {
  std::string bytes;
  bool whole = true;  // false: larger than the limit, and `bytes` holds its first bytes
};

// The whole file when it holds at most `limit` bytes (by its size when opened), else its first
// `head` bytes. A missing file is an error of kind NotFound.
Result<Bounded> read_bounded(const fs::path& path, uint64_t limit, size_t head);

// The whole file, which must be valid UTF-8 text; invalid UTF-8 is an error of kind
// InvalidInput with the text "stream did not contain valid UTF-8".
Result<std::string> read_text(const fs::path& path);

// The end of the name of every temporary file write_file makes.
inline constexpr std::string_view kTempSuffix = ".velmo-tmp";

// Replaces the file's content with `data` as one step: the bytes go to a temporary file in the
// same directory (unnamed while it is written, where the file system allows), are flushed to
// disk, and the temporary file is renamed over `path`. A crash leaves either the old or the new
// content, never a mix, and at most a temporary file named ".{name}.{pid}.{n}.{random}" with
// kTempSuffix after it, which carries its writer's process id. The directory must exist. A new
// file gets the usual permissions (0666 less the umask); an existing file keeps its own.
Status write_file(const fs::path& path, std::string_view data);

// Waits the moment another program takes to finish a save that renames a file aside, or empties
// it, before it writes the new text: what looked missing or empty is looked at again after it.
void wait_for_outside_save();

// Replaces that wait for the whole process; an empty function restores it. Meant for tests, to
// act within the moment whatever the machine's load.
void set_outside_save_wait(std::function<void()> wait);

// True when anything, of any kind, is at `path` (links not followed, so a dangling link counts).
bool occupied(const fs::path& path);

// True when `path` is a directory, links followed; false when it cannot be read.
bool is_dir(const fs::path& path);

// rename(2): `from` takes the name `to`, replacing what is there. The system's error as it is.
Status rename(const fs::path& from, const fs::path& to);

// Writes all of `data` to the open descriptor `fd`, going on after interruptions.
Status write_all(int fd, std::string_view data);

// True when `name` is the name of a temporary file of write_file whose writer process is gone:
// a leftover of a crash, safe to delete.
bool is_leftover(std::string_view name);

// Board files (page files, Postponed lists) larger than this are not read but treated as
// unreadable: no real board comes near it, and parsing one would take seconds and memory.
inline constexpr uint64_t kMaxBoardFile = uint64_t{8} << 20;

// True when `path` names a file (links followed) of more than `limit` bytes.
bool larger_than(const fs::path& path, uint64_t limit);

// The error of a file operation on `path`, naming the file: "{path}: {message}". An error about
// the content (invalid input, such as text that is not UTF-8) comes back unchanged.
Error about(const fs::path& path, Error error);

// Creates `dir` and its missing parents; an existing directory is fine.
Status create_dirs(const fs::path& dir);

// Calls `each` for every entry of `dir` in directory order. The first error of listing the
// directory or of `each` ends the walk and is returned.
Status for_each_entry(const fs::path& dir, const std::function<Status(const fs::directory_entry&)>& each);

// Whether a listed entry is a regular file, links not followed: from the type the listing gave,
// so that a walk pays no call per entry where the file system gives one.
Result<bool> is_plain_file(const fs::directory_entry& entry);

// The last component of `path` as text (invalid UTF-8 replaced), ignoring a trailing slash.
std::string file_name(const fs::path& path);

}  // namespace velmo_core::fsio
