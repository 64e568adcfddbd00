#pragma once
// Where a folder keeps its board: the `.velmo` directory and the page files in it.

#include <cassert>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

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

// What is at `path`, links not followed: a link, even to a directory, is a Link.
enum class Kind { Missing, Directory, File, Link, Other };
Kind kind_of(const fs::path& path);

// Refuses a link at `path` with "{path} is a link; Velmo writes only inside the repository"
// (invalid input); anything else, nothing there included, is fine. A board folder, its `.velmo`
// and its `assets` pass this before anything is written in them, so that no write or removal
// ever goes through a link to a place outside the repository.
Status refuse_link(const fs::path& path);

// True when `folder` and `<folder>/.velmo` are both directories themselves (links not followed).
bool has_velmo_dir(const fs::path& folder);

// `<folder>/.velmo`.
fs::path velmo_dir(const fs::path& folder);

// `<folder>/.velmo/page-{n}.toml`.
fs::path page_path(const fs::path& folder, PageId page);

// The file of task `id` in `folder` (or, for a capture, in the repository): "{id}.md".
// `id` must already be checked as a task id.
fs::path issue_path(const fs::path& folder, std::string_view id);

}  // namespace velmo_core::paths
