#pragma once
// The page commands: adding, renaming, moving and deleting a page of the board
// folder at `path`, each named by its position (1 for the folder's first page).
// The core commits each change itself, so nothing is queued here. Renaming and
// moving forget undo records that name pages by number; deleting holds the
// page for fifteen seconds of undo.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "desktop/commands.hpp"

namespace velmo_app_lib::pages {

// The new page's position.
velmo_core::Result<uint8_t> add_page(const std::string& path);

velmo_core::Status rename_page(commands::LastAction& last, const std::string& path, uint8_t n, const std::string& name);

velmo_core::Status move_page(commands::LastAction& last, const std::string& path, uint8_t from, uint8_t to);

// What a deletion took: the page's position, its name and how many task files
// went with it into the hold area.
struct DeletedPageView {
  uint8_t number = 0;
  std::optional<std::string> name;
  uint64_t tasks = 0;
};
void to_json(nlohmann::ordered_json& j, const DeletedPageView& v);

// Deletes the page into the hold area, stores it as the last action and starts
// its expiry.
velmo_core::Result<DeletedPageView> delete_page(commands::LastAction& last, const std::string& path, uint8_t n);

// Drops a remembered deletion of tasks, delay or compaction: they name pages by
// number, which a rename or move may have changed. Held folders and pages stay.
void forget_stale(commands::LastAction& last);

// The expiry of a held page (see commands::expire_held).
velmo_core::Status expire(commands::LastAction& last, const std::filesystem::path& held);

}  // namespace velmo_app_lib::pages
