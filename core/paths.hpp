#pragma once
// Where a folder keeps its board: the `.velmo` directory and the page files in it.

#include <cassert>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmo_core::paths {

namespace fs = std::filesystem;

// A page number, 1 to 255. Page n is stored in "page-{n}.toml".
class PageId {
 public:
  // `number` must not be 0.
  constexpr explicit PageId(std::uint8_t number) : number_(number) { assert(number != 0); }

  constexpr std::uint8_t number() const { return number_; }

  // "page-{n}.toml".
  std::string filename() const;

  // The file name without ".toml" ("page-3"): how commands name a page.
  std::string key() const;

  // The page whose exact file name is `name`; none for every other name (page-0.toml,
  // page-256.toml, page-07.toml, page-+1.toml, page-1.TOML, ...).
  static std::optional<PageId> parse_filename(std::string_view name);

  friend constexpr auto operator<=>(PageId, PageId) = default;

 private:
  std::uint8_t number_;
};

// True when `name` can only name a directory directly inside the repository: one plain path
// component, not empty, without '/' or NUL, and not "." or "..". Folder names from outside are
// checked with this before they reach a path, so they never escape the repository or name
// the repository itself.
bool is_folder_name(std::string_view name);

// True when `<folder>/.velmo` exists and is a directory (a link to a directory counts).
bool has_velmo_dir(const fs::path& folder);

// `<folder>/.velmo`.
fs::path velmo_dir(const fs::path& folder);

// `<folder>/.velmo/page-{n}.toml`.
fs::path page_path(const fs::path& folder, PageId page);

// The file of task `id` in `folder` (or, for a capture, in the repository): "{id}.md".
// `id` must already be checked as a task id.
fs::path issue_path(const fs::path& folder, std::string_view id);

}  // namespace velmo_core::paths
