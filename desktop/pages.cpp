/*
 * Desktop wrappers over the core page commands: each resolves the board folder from `path`,
 * returning its error when that fails, and hands the folder to the core. A successful rename or
 * move then calls forget_stale, while a failed one returns first and leaves the last action as it
 * was. delete_page turns the core's held page into the last undoable action and passes expire as
 * the expiry for that record.
 */
#include "desktop/pages.hpp"

#include "core/pages.hpp"
#include "desktop/commands_undo.hpp"

namespace velmo_app_lib::pages {

using velmo_core::fail;
using velmo_core::Result;
using velmo_core::Status;
using ordered_json = nlohmann::ordered_json;

void to_json(ordered_json& j, const DeletedPageView& v) {
  // An absent name serialises as JSON null, as in {"number":1,"name":null,"tasks":1}.
  j = ordered_json{{"number", v.number}, {"name", v.name ? ordered_json(*v.name) : ordered_json()}, {"tasks", v.tasks}};
}

Result<uint8_t> add_page(const std::string& path) {
  auto folder = commands::board_folder(path);
  if (!folder) return fail(folder.error());
  return velmo_core::pages::add_page(*folder);
}

Status rename_page(commands::LastAction& last, const std::string& path, uint8_t n, const std::string& name) {
  auto folder = commands::board_folder(path);
  if (!folder) return fail(folder.error());
  if (auto done = velmo_core::pages::rename_page(*folder, n, name); !done) return done;
  forget_stale(last);
  return {};
}

Status move_page(commands::LastAction& last, const std::string& path, uint8_t from, uint8_t to) {
  auto folder = commands::board_folder(path);
  if (!folder) return fail(folder.error());
  if (auto done = velmo_core::pages::move_page(*folder, from, to); !done) return done;
  forget_stale(last);
  return {};
}

Result<DeletedPageView> delete_page(commands::LastAction& last, const std::string& path, uint8_t n) {
  auto folder = commands::board_folder(path);
  if (!folder) return fail(folder.error());
  auto held = velmo_core::pages::delete_page(*folder, n);
  if (!held) return fail(held.error());
  // The view is copied out before the held page is moved into the undo record below.
  DeletedPageView view{held->number, held->name, held->tasks};
  // The record is filed under `path` and stamped with the action clock's current time, which is
  // where the fifteen seconds of the hold are counted from.
  commands::hold(last, {path, commands::undoable::DeletedPage{*folder, std::move(*held), last.clock->now()}}, expire);
  return view;
}

void forget_stale(commands::LastAction& last) {
  std::lock_guard lock(last.mutex);
  // Only a record with no held path is dropped, so a held page or folder stays undoable across the
  // rename or move.
  if (last.record && !commands::held_path(*last.record)) last.record.reset();
}

Status expire(commands::LastAction& last, const std::filesystem::path& held) {
  // The predicate limits expire_held to records whose kind is a DeletedPage.
  return commands::expire_held(last, held, [](const commands::Undoable& record) {
    return std::holds_alternative<commands::undoable::DeletedPage>(record.kind);
  });
}

}  // namespace velmo_app_lib::pages
