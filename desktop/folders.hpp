#pragma once
// The folder commands and the views they build: listing, creating, renaming
// and deleting the folders of the repository of `path`, rescuing the tasks of
// folders that vanished, and the hold area of deleted folders. Creating,
// renaming and deleting commit at once, not through the commit worker;
// renaming and deleting first commit whatever the working tree holds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/folders.hpp"
#include "desktop/commands.hpp"

namespace velmo_app_lib::folders {

// Loads the board folder at `folder` under the repository's working-tree lock
// (so a load never writes back a copy that a commit or a sync has overtaken)
// and builds its view. The flag says whether the load changed files. The caller
// has checked that it is a board folder (`commands::board_folder`).
velmo_core::Result<std::pair<commands::FolderView, bool>> existing_folder_view(const std::filesystem::path& folder);

// The folders of the repository: the top-level directories holding `.velmo`,
// sorted.
velmo_core::Result<std::vector<std::string>> list_velmo_folders(const std::string& path);

// Creates the folder `name` (trimmed) with its first page and commits "velmo:
// create folder {name}"; the trimmed name. A failed commit leaves the folder.
velmo_core::Result<std::string> create_folder(const std::string& path, const std::string& name);

// Renames the folder at `path` to `to` (trimmed); its new name.
velmo_core::Result<std::string> rename_folder(const std::string& path, const std::string& to);

// The blocking part of `rename_folder`: the name rule first, and `current`
// must be a folder of the repository ("{current} folder is missing"); nothing
// is committed for a refusal. Then "velmo: save before renaming folder
// {current}", then the rename and its commit.
velmo_core::Result<std::string> rename_in(const std::filesystem::path& repo, const std::string& current,
                                          const std::string& to);

// What a deletion took: the folder's name and how many task files it held.
struct DeletedFolderView {
  std::string name;
  uint64_t tasks = 0;
};
void to_json(nlohmann::ordered_json& j, const DeletedFolderView& v);

// Deletes the folder at `path` into the hold area, stores it as the last
// action and starts its expiry.
velmo_core::Result<DeletedFolderView> delete_folder(commands::LastAction& last, const std::string& path);

// The blocking part of `delete_folder`: refuses the only folder ("{name} folder
// is your only folder. Create another one first.") and a name that is not a
// folder ("{name} folder is missing") before anything is committed, then "velmo: save before deleting folder {name}", then the
// deletion and its commit.
velmo_core::Result<std::pair<velmo_core::folders::Held, size_t>> delete_in(const std::filesystem::path& repo,
                                                                          const std::string& name);

// One folder whose stray tasks went to the Inbox: why it went, when known
// (`deleted`, or `renamedTo` the folder it became).
struct RescuedView {
  std::string folder;
  uint64_t tasks = 0;
  bool deleted = false;
  std::optional<std::string> renamed_to;
};
void to_json(nlohmann::ordered_json& j, const RescuedView& v);
RescuedView rescued_view(const velmo_core::folders::Rescued& rescued);

// Takes in captures saved under dated names (ignoring its failure), then
// rescues the tasks of every directory that stopped being a folder.
velmo_core::Result<std::vector<RescuedView>> rescue_strays(const std::string& path);

// The expiry of a held folder (see commands::expire_held).
velmo_core::Status expire(commands::LastAction& last, const std::filesystem::path& held);

// Moves every entry of the repository's hold area to the Trash but the one the
// last action can still bring back; how many went. The first error stops it.
velmo_core::Result<uint64_t> discard_held_folders(commands::LastAction& last, const std::string& path);

}  // namespace velmo_app_lib::folders
