#include "desktop/folders.hpp"

#include "core/folder.hpp"
#include "core/git.hpp"

namespace velmo_app_lib::folders {

velmo_core::Result<std::pair<commands::FolderView, bool>> existing_folder_view(const std::filesystem::path& folder) {
  auto board = commands::board_folder(folder.native());
  if (!board) return velmo_core::fail(board.error());
  auto lock = velmo_core::git::lock_tree(folder);
  auto loaded = velmo_core::folder::Folder::load(folder);
  if (!loaded) return velmo_core::fail(loaded.error());
  bool changed = loaded->changed;
  return std::pair{commands::folder_view(std::move(*loaded)), changed};
}

}  // namespace velmo_app_lib::folders
