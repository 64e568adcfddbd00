/*
 * Deletes tasks and captures and writes them back on undo, holding the working-tree lock.
 * delete_issue reads the task's text, clears its Postponed entry or grid cell and saves that board
 * file. Only then does it unlink the task file, undoing the board change if the unlink fails; the
 * returned Deleted keeps the text and the place. restore_issue writes the file back, clears any
 * cell the reloading loader gave it, then restores the exact Postponed entry or hands the cell to
 * layout::restore_slot. restore_issues checks every record before restoring any, newest first.
 */
#include "core/delete.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/folder.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/issue.hpp"
#include "core/layout.hpp"
#include "core/paths.hpp"

namespace velmo_core::delete_ {
namespace {

namespace fs = std::filesystem;


// A file of the record's id back by other means (a sync, an editor) holds later text.
bool came_back(const fs::path& path, const Deleted& record) {
  // True when a file already sits at the task's path, for example one a sync put back.
  return fsio::occupied(paths::issue_path(path, record.id));
}

Status remove_file(const fs::path& path) {
  // The errno of the failed unlink becomes the error; nothing is retried.
  if (::unlink(path.c_str()) != 0) return fail(Error::from_errno(errno));
  return {};
}

}  // namespace

Result<Deleted> delete_issue(const fs::path& folder, std::string_view id) {
  // The id is checked first, so a path such as "../x" never becomes a file name.
  if (!issue::is_issue_id(id)) return fail(layout::not_found(id));
  auto lock = git::lock_tree(folder);
  auto f = folder::Folder::load(folder);
  if (!f) return fail(f.error());
  const fs::path file = paths::issue_path(folder, id);
  // Reading before any board change means an unreadable task file fails with nothing changed.
  auto text = fsio::read_text(file);
  if (!text) return fail(text.error());
  const std::string key(id);

  // A waiting task is looked up before the grid.
  if (auto wait = f->postponed.get(key)) {
    f->postponed.entries.erase(key);
    if (auto s = f->postponed.save(folder); !s) return fail(s.error());
    if (auto r = remove_file(file); !r) {
      // The entry is put back. A failure of this second save is ignored, and the unlink error is
      // the one reported.
      f->postponed.set(key, *wait);
      (void)f->postponed.save(folder);
      return fail(r.error());
    }
    return Deleted{key, std::move(*text), Place{Place::Postponed{*wait}}};
  }
  if (auto at = layout::locate(*f, id)) {
    // The slot is copied before it is cleared, so both the failure path and undo can put the same
    // slot back.
    const page::Slot slot = f->page(at->first).cells[at->second.index()];
    f->page(at->first).set(at->second, page::Slot{});
    if (auto s = f->save_page(folder, at->first); !s) return fail(s.error());
    if (auto r = remove_file(file); !r) {
      f->page(at->first).set(at->second, slot);
      (void)f->save_page(folder, at->first);
      return fail(r.error());
    }
    return Deleted{key, std::move(*text), Place{Place::Grid{slot, at->second, at->first}}};
  }
  return fail(layout::not_found(id));
}

Result<Deleted> delete_capture(const fs::path& repository, std::string_view id) {
  if (!issue::is_issue_id(id)) return fail(layout::not_found(id));
  auto lock = git::lock_tree(repository);
  const fs::path file = paths::issue_path(repository, id);
  auto text = fsio::read_text(file);
  if (!text) return fail(text.error());
  if (auto r = remove_file(file); !r) return fail(r.error());
  return Deleted{std::string(id), std::move(*text), Place{Place::Capture{}}};
}

Status restore_issue(const fs::path& path, const Deleted& record) {
  if (!issue::is_issue_id(record.id)) return fail(layout::not_found(record.id));
  auto lock = git::lock_tree(path);
  // A file already at the path would be overwritten by the record's older text, so the restore is
  // refused.
  if (came_back(path, record)) return fail(layout::changed_since());
  if (std::holds_alternative<Place::Capture>(record.place.value)) {
    return fsio::write_file(paths::issue_path(path, record.id), record.text);
  }
  if (const auto* grid = std::get_if<Place::Grid>(&record.place.value)) {
    // Check the former page before the file comes back, so a refusal changes nothing.
    auto f = folder::Folder::load(path);
    if (!f) return fail(f.error());
    if (f->unreadable.contains(grid->page)) return fail(layout::unreadable_page(grid->page));
  }
  if (auto w = fsio::write_file(paths::issue_path(path, record.id), record.text); !w) return w;
  // The reload lets the loader place the written file as a stray. That cell is cleared so the task
  // does not hold two places.
  auto f = folder::Folder::load(path);
  if (!f) return fail(f.error());
  if (auto at = layout::locate(*f, record.id)) {
    f->page(at->first).set(at->second, page::Slot{});
    if (auto s = f->save_page(path, at->first); !s) return fail(s.error());
  }
  if (const auto* waiting = std::get_if<Place::Postponed>(&record.place.value)) {
    f->postponed.set(record.id, waiting->wait);
    if (auto s = f->postponed.save(path); !s) return fail(s.error());
    return {};
  }
  // A full folder's loader made the returning task wait; it is going back to its cell, and a
  // task must not be waiting and on the grid at once.
  if (f->postponed.entries.erase(record.id) > 0) {
    if (auto s = f->postponed.save(path); !s) return fail(s.error());
  }
  const auto& grid = std::get<Place::Grid>(record.place.value);
  // restore_slot puts the saved slot back in its cell and moves the present occupant.
  return layout::restore_slot(*f, path, grid.page, grid.cell, grid.slot);
}

Status restore_issues(const fs::path& path, const std::vector<Deleted>& records) {
  auto lock = git::lock_tree(path);
  for (const auto& record : records) {
    // Records whose ids are not task ids skip this check; restore_issue refuses them itself.
    if (issue::is_issue_id(record.id) && came_back(path, record)) return fail(layout::changed_since());
  }
  // Reverse order restores a later deletion from the same cell first, so the earlier task ends in
  // its own cell.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (auto r = restore_issue(path, *it); !r) return r;
  }
  return {};
}

}  // namespace velmo_core::delete_
