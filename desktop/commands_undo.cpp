/*
 * Implements the board commands that change tasks and pages (delay, undelay, delete, compact) and
 * the single-slot undo that goes with them. Each command works in the folder given by
 * board_folder(path), records a commit message through record, and stores one Undoable in
 * LastAction through remember, replacing whatever was there. undo_last takes the repository lock
 * and then the LastAction mutex, dispatches on the record's kind and reports where things came
 * back as a RestoredView. Deleted folders and pages are held instead: hold stores the record and
 * starts a detached thread that waits kHold on the shared clock, then calls expire, which clears
 * the matching record and moves the item to the Trash.
 */
#include "desktop/commands_undo.hpp"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/assets.hpp"
#include "core/compact.hpp"
#include "core/folder.hpp"
#include "core/folders.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/issue.hpp"
#include "core/layout.hpp"
#include "core/pages.hpp"
#include "core/postponed.hpp"
#include "desktop/first_run.hpp"

namespace velmo_app_lib::commands {

using velmo_core::Error;
using velmo_core::fail;
using velmo_core::layout::Date;
using velmo_core::layout::Delayed;
using velmo_core::layout::Until;
using ordered_json = nlohmann::ordered_json;

namespace {

// The real-time HoldClock that HoldClock::steady hands out; it reads and sleeps on the monotonic
// steady clock, so changes to the wall clock neither shorten nor stretch a hold.
class SteadyHoldClock final : public HoldClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_until(time_point deadline) override { std::this_thread::sleep_until(deadline); }
};

// Delays one task of the board folder, loaded afresh, and gives its undo
// record. A waiting task keeps its star and gets the new date; a task on the
// grid leaves its cell (the page is saved first) for a new entry.
Result<Delayed> delay_one(const fs::path& folder, const std::string& id, const Until& until, const Date& now) {
  if (auto ok = check_id(id); !ok) return fail(ok.error());
  // The lock lives until return, so loading, the page save and the list save all happen under it.
  auto lock = velmo_core::git::lock_tree(folder);
  auto f = velmo_core::folder::Folder::load(folder);
  if (!f) return fail(f.error());
  // A frozen list is never written: the task would leave its cell for an entry never recorded.
  if (f->postponed.frozen) return fail(Error::other(std::string(velmo_core::postponed::kFrozen)));
  // `exact` is kept in the new waiting entry next to the resolved date text.
  auto [date, exact] = until.resolve(now);
  Delayed record;
  record.id = id;
  record.date = date.text;
  // An already waiting task keeps its old entry in the record, so undoing this delay brings back
  // its earlier date rather than putting it on the grid.
  if (auto wait = f->postponed.get(id)) {
    record.wait = *wait;
    f->postponed.set(id, {date.text, wait->star, false, exact});
  } else if (auto at = velmo_core::layout::locate(*f, id)) {
    auto& page = f->page(at->first);
    // The cell is copied before it is cleared; undo needs the old contents and position to put the
    // task back.
    record.slot = page.cells[at->second.index()];
    record.page = at->first;
    record.cell = at->second;
    page.set(at->second, {});
    // If this save fails, nothing has been written yet. If the list save below then fails, the
    // cell is already empty on disk and the error is returned.
    if (auto saved = f->save_page(folder, at->first); !saved) return fail(saved.error());
    f->postponed.set(id, {date.text, record.slot.star, false, exact});
  } else {
    return fail(velmo_core::layout::not_found(id));
  }
  if (auto saved = f->postponed.save(folder); !saved) return fail(saved.error());
  return record;
}

// The one place an undo of deleted tasks brings back, when it is one cell.
RestoredView restored(const undoable::DeletedTasks& d) {
  // Several deletions, or a single one that was not on the grid, give an empty view.
  if (d.records.size() == 1)
    if (auto* grid = std::get_if<velmo_core::delete_::Place::Grid>(&d.records.front().place.value))
      return {page_key(grid->page), velmo_core::cell::to_string(grid->cell), std::nullopt};
  return {};
}

RestoredView restored(const undoable::DelayedTasks& d) {
  // delay_one fills page and cell only for tasks taken off the grid, so a delay of a waiting task
  // gives an empty view.
  if (d.records.size() == 1 && d.records.front().page && d.records.front().cell)
    return {page_key(*d.records.front().page), velmo_core::cell::to_string(*d.records.front().cell), std::nullopt};
  return {};
}

// Whether a held item deleted at `at` can still come back at `now`: less than
// fifteen whole seconds have passed.
bool within(HoldClock::time_point at, HoldClock::time_point now) {
  // duration_cast truncates, so 14.9 seconds counts as 14 and the item still comes back.
  auto passed = std::chrono::duration_cast<std::chrono::seconds>(now - at);
  return passed < kHold;
}

// Moves whatever is at `held` (a link itself, not its target) to the Trash.
Status trash_held(const fs::path& held) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as present. A missing
  // path, or a failed status read (type none), counts as absent and succeeds without trashing
  // anything.
  if (!fs::exists(fs::symlink_status(held, ec))) return {};
  return first_run::to_trash(held);
}

// Carries out the undo of `record` at `now`: where things came back, or none
// when a held item's time ran out (it then goes to the Trash).
Result<std::optional<RestoredView>> undo(const Undoable& record, HoldClock::time_point now) {
  using Undone = Result<std::optional<RestoredView>>;
  // Only the held kinds read `now`; the other kinds restore whatever their age.
  struct Visit {
    HoldClock::time_point now;
    Undone operator()(const undoable::DeletedTasks& d) const {
      if (auto done = velmo_core::delete_::restore_issues(d.dir, d.records); !done) return fail(done.error());
      return restored(d);
    }
    Undone operator()(const undoable::DelayedTasks& d) const {
      // Undone newest first. If one id was delayed twice, the second record's `wait` holds the
      // first delay's entry, so reverse order ends at the original state.
      for (auto it = d.records.rbegin(); it != d.records.rend(); ++it)
        if (auto done = velmo_core::layout::undo_delay(d.folder, *it); !done) return fail(done.error());
      return restored(d);
    }
    Undone operator()(const undoable::CompactedPages& c) const {
      if (auto done = velmo_core::compact::restore(c.folder, c.pages); !done) return fail(done.error());
      return RestoredView{};
    }
    Undone operator()(const undoable::DeletedFolder& d) const {
      // No value means the hold ran out; undo_last then trashes the item and drops the record.
      if (!within(d.at, now)) return std::nullopt;
      if (auto done = velmo_core::folders::restore(d.repo, d.held); !done) return fail(done.error());
      return RestoredView{"", "", d.held.name};
    }
    Undone operator()(const undoable::DeletedPage& d) const {
      if (!within(d.at, now)) return std::nullopt;
      auto number = velmo_core::pages::restore_page(d.folder, d.held);
      if (!number) return fail(number.error());
      // The page key comes from the number restore_page returns, not from the record.
      return RestoredView{page_key(velmo_core::paths::PageId(*number)), "", velmo_core::fsio::file_name(d.folder)};
    }
  };
  return std::visit(Visit{now}, record.kind);
}

}  // namespace

std::shared_ptr<HoldClock> HoldClock::steady() { return std::make_shared<SteadyHoldClock>(); }

void to_json(ordered_json& j, const DeletedView& v) { j = ordered_json{{"title", v.title}, {"count", v.count}}; }

void to_json(ordered_json& j, const RestoredView& v) {
  // An absent folder becomes JSON null.
  j = ordered_json{{"page", v.page}, {"cell", v.cell}, {"folder", v.folder ? ordered_json(*v.folder) : ordered_json()}};
}

// Only one action is remembered: a new one overwrites the previous record, which can then no
// longer be undone.
void remember(LastAction& last, Undoable record) {
  std::lock_guard lock(last.mutex);
  last.record = std::move(record);
}

Result<std::string> delay_issues(LastAction& last, Commits& commits, const std::string& path,
                                 const std::vector<std::string>& ids, const std::string& key) {
  // `now` is read once below, so every id resolves `until` against the same date.
  auto until = until_of(key);
  if (!until) return fail(until.error());
  auto folder = board_folder(path);
  if (!folder) return fail(folder.error());
  const Date now = Date::now();
  std::vector<Delayed> done;
  std::optional<Error> stop;
  // Stops at the first failure. Tasks already delayed stay delayed, and they are still remembered
  // and committed before the error is returned.
  for (const auto& id : ids) {
    auto one = delay_one(*folder, id, *until, now);
    if (!one) {
      stop = one.error();
      break;
    }
    done.push_back(std::move(*one));
  }
  if (done.empty()) {
    if (stop) return fail(*stop);
    // An empty id list succeeds with an empty string and leaves the previous undo record in place.
    return std::string();
  }
  std::string first = done.front().date;
  remember(last, {path, undoable::DelayedTasks{*folder, std::move(done)}});
  record(commits, path, fmt::format("velmo: delay {}", key));
  if (stop) return fail(*stop);
  // Returns the date text of the first task that was delayed.
  return first;
}

// No undo record is made, so the previous one in LastAction stays and can still be undone.
Status undelay(Commits& commits, const std::string& path, const std::string& id) {
  auto folder = board_folder(path);
  if (!folder) return fail(folder.error());
  if (auto ok = check_id(id); !ok) return ok;
  if (auto done = velmo_core::layout::undelay(*folder, id); !done) return done;
  record(commits, path, "velmo: undelay");
  return {};
}

Result<DeletedView> delete_issues(LastAction& last, Commits& commits, const std::string& path,
                                  const std::vector<std::string>& ids) {
  auto folder = board_folder(path);
  if (!folder) return fail(folder.error());
  return delete_each(last, commits, path, *folder, ids, velmo_core::delete_::delete_issue);
}

// `erase` does the actual deletion, so callers choose what is deleted. The loop stops at the first
// failure, and finish_delete still commits and remembers the ones already done.
Result<DeletedView> delete_each(
    LastAction& last, Commits& commits, const std::string& path, const fs::path& dir,
    const std::vector<std::string>& ids,
    const std::function<Result<velmo_core::delete_::Deleted>(const fs::path&, std::string_view)>& erase) {
  std::vector<velmo_core::delete_::Deleted> records;
  std::optional<Error> stop;
  for (const auto& id : ids) {
    auto deleted = erase(dir, id);
    if (!deleted) {
      stop = deleted.error();
      break;
    }
    records.push_back(std::move(*deleted));
  }
  return finish_delete(last, commits, path, dir, std::move(records), std::move(stop));
}

Result<DeletedView> finish_delete(LastAction& last, Commits& commits, const std::string& path, const fs::path& dir,
                                  std::vector<velmo_core::delete_::Deleted> records, std::optional<Error> stop) {
  DeletedView view;
  view.count = records.size();
  if (!records.empty()) {
    // One task gives its own title; three give "3 tasks".
    view.title = records.size() == 1 ? velmo_core::issue::title_of(records.front().text)
                                     : fmt::format("{} tasks", records.size());
    record(commits, path, fmt::format("velmo: delete {}", view.title));
    remember(last, {path, undoable::DeletedTasks{dir, std::move(records)}});
  }
  // The error comes only after any partial deletions have been recorded, so they remain undoable.
  if (stop) return fail(*stop);
  return view;
}

Result<uint64_t> compact_page(LastAction& last, Commits& commits, const std::string& path, const std::string& page) {
  auto folder = board_folder(path);
  if (!folder) return fail(folder.error());
  auto number = page_from_key(page);
  if (!number) return fail(number.error());
  return compact(last, commits, path, *folder, {*number}, "velmo: compact page");
}

Result<uint64_t> compact_folder(LastAction& last, Commits& commits, const std::string& path) {
  auto folder = board_folder(path);
  if (!folder) return fail(folder.error());
  auto pages = velmo_core::folder::page_ids(*folder);
  if (!pages) return fail(pages.error());
  return compact(last, commits, path, *folder, *pages, "velmo: compact folder");
}

Result<uint64_t> compact(LastAction& last, Commits& commits, const std::string& path, const fs::path& folder,
                         const std::vector<velmo_core::paths::PageId>& pages, const std::string& message) {
  auto packed = velmo_core::compact::compact(folder, pages);
  if (!packed) return fail(packed.error());
  // `earlier` holds the pages as they were before, which is what compact::restore puts back on
  // undo.
  auto& [changed, earlier] = *packed;
  // When nothing changed, nothing is committed or remembered, and the earlier undo record
  // survives.
  if (changed == 0) return 0;
  remember(last, {path, undoable::CompactedPages{folder, std::move(earlier)}});
  record(commits, path, message);
  return changed;
}

Result<std::optional<RestoredView>> undo_last(LastAction& last, Commits& commits, const std::string& path) {
  auto repo = repository(path);
  if (!repo) return fail(repo.error());
  // `now` is read before either lock, so time spent waiting for the locks does not count against a
  // hold.
  const auto now = last.clock->now();
  std::string made_in;
  RestoredView view;
  {
    // Held for the whole restore, so an expiry cannot overlap it; a failed
    // restore leaves the record in place. The repository is locked first, as
    // a deletion holds it while it records its undo.
    auto tree = velmo_core::git::lock_tree(*repo);
    std::lock_guard lock(last.mutex);
    if (!last.record) return std::nullopt;
    auto undone = undo(*last.record, now);
    if (!undone) return fail(undone.error());
    if (!*undone) {
      // A failure to trash is ignored; the record is cleared either way, so the expired undo
      // cannot be tried again.
      if (auto held = held_path(*last.record)) (void)trash_held(*held);
      last.record.reset();
      return std::nullopt;
    }
    view = std::move(**undone);
    // The path is moved out before the reset, and the commit happens after both locks are
    // released.
    made_in = std::move(last.record->path);
    last.record.reset();
  }
  record(commits, made_in, "velmo: undo");
  return view;
}

// Gives the texts that undo would bring back into `folder`: deleted tasks' texts, or the task
// files of a held page. Any other kind or folder gives an empty list.
Result<std::vector<std::string>> undoable_texts(LastAction& last, const fs::path& folder) {
  std::lock_guard lock(last.mutex);
  std::vector<std::string> texts;
  if (!last.record) return texts;
  if (auto* tasks = std::get_if<undoable::DeletedTasks>(&last.record->kind); tasks && same_path(tasks->dir, folder)) {
    for (const auto& deleted : tasks->records) texts.push_back(deleted.text);
  } else if (auto* page = std::get_if<undoable::DeletedPage>(&last.record->kind); page && same_path(page->folder, folder)) {
    auto files = velmo_core::assets::task_files(page->held.dir);
    if (!files) return fail(files.error());
    for (const auto& file : *files) {
      auto text = velmo_core::fsio::read_text(file);
      if (!text) return fail(text.error());
      texts.push_back(std::move(*text));
    }
  }
  return texts;
}

// Only deleted folders and pages have something held on disk.
std::optional<fs::path> held_path(const Undoable& record) {
  if (auto* folder = std::get_if<undoable::DeletedFolder>(&record.kind)) return folder->held.path;
  if (auto* page = std::get_if<undoable::DeletedPage>(&record.kind)) return page->held.dir;
  return std::nullopt;
}

void hold(LastAction& last, Undoable record, Expire expire) {
  HoldClock::time_point at;
  if (auto* folder = std::get_if<undoable::DeletedFolder>(&record.kind)) {
    at = folder->at;
  } else if (auto* page = std::get_if<undoable::DeletedPage>(&record.kind)) {
    at = page->at;
  } else {
    return;  // only deleted folders and pages are held
  }
  // The kind was checked above, so held_path has a value here.
  fs::path held = *held_path(record);
  remember(last, std::move(record));
  try {
    // The thread keeps `last` by reference, so LastAction must outlive it; the clock is shared, so
    // it stays alive. Sleeping until `at + kHold` counts time that had already passed since the
    // deletion.
    std::thread([&last, clock = last.clock, at, held = std::move(held), expire] {
      clock->sleep_until(at + kHold);
      (void)expire(last, held);
    }).detach();
  } catch (const std::system_error&) {
    // Without its thread the item stays held until the next start discards it.
  }
}

// The record is cleared only if it is still the same kind and path, so an action remembered in the
// meantime survives. Trashing runs regardless and does nothing when nothing remains at `held`.
Status expire_held(LastAction& last, const fs::path& held, bool (*is_kind)(const Undoable&)) {
  {
    std::lock_guard lock(last.mutex);
    if (last.record && is_kind(*last.record)) {
      auto path = held_path(*last.record);
      if (path && same_path(*path, held)) last.record.reset();
    }
  }
  return trash_held(held);
}

}  // namespace velmo_app_lib::commands
