#pragma once
// What a folder's files look like on disk, taken without reading them: the periodic polls answer
// a folder from what its last read found while its stamp stays the same.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace velmo_core::stamp {

struct Stamp {
  // Over the name, inode, size, modification and change time of every entry of the folder and of
  // its `.velmo` (links followed), and of both directories themselves.
  uint64_t hash = 0;
  // Nothing in it changed within `settle` before the stamp was taken. Only such a stamp vouches
  // for the files: a file written again within the file system's clock tick of its last write
  // may keep every time it had, but never a change time older than the stamp.
  bool settled = false;
  bool operator==(const Stamp&) const = default;
};

// The stamp of `folder`. An entry gone while the folder is read counts as a change (it is left
// out); a missing folder is NotFound, other errors are the operating system's.
Result<Stamp> of_folder(const std::filesystem::path& folder, std::chrono::nanoseconds settle);

// The stamp of `folder` as far as the entries `names` directly in it go (a missing one counting as
// such), with the folder itself, whose times move whenever an entry is added, removed or renamed,
// and its `.velmo` whole. Fails as `of_folder` does.
Result<Stamp> of_entries(const std::filesystem::path& folder, const std::vector<std::string>& names,
                         std::chrono::nanoseconds settle);

// The stamp of the whole tree below `root` (every directory at any depth, links not followed into;
// the entry named `skip` directly in `root`, such as `.git`, left out with all it holds) and of
// each of `files`, a missing one counting as such. A missing or unreadable `root` fails as for `of_folder`;
// directories that vanish or cannot be read below it count as changes.
Result<Stamp> of_tree(const std::filesystem::path& root, const std::string& skip,
                      const std::vector<std::filesystem::path>& files, std::chrono::nanoseconds settle);

}  // namespace velmo_core::stamp
