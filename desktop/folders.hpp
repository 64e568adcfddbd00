#pragma once
// Folder-level commands and the views they build.

#include <filesystem>
#include <utility>

#include "core/error.hpp"
#include "desktop/commands.hpp"

namespace velmo_app_lib::folders {

// Loads the board folder at `folder` under the repository's working-tree lock
// (so a load never writes back a copy that a commit or a sync has overtaken)
// and builds its view. The flag says whether the load changed files. A folder
// without `.velmo` is "{name} folder is missing", and nothing is written.
velmo_core::Result<std::pair<commands::FolderView, bool>> existing_folder_view(const std::filesystem::path& folder);

}  // namespace velmo_app_lib::folders
