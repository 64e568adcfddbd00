#include "core/folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/issue.hpp"
#include "core/layout.hpp"
#include "core/pages.hpp"
#include "core/text.hpp"

namespace velmo_core::folder {
namespace {

Problem problem(std::string message, std::optional<std::string> id, std::optional<PageId> page) {
  return Problem{std::move(message), std::move(id), page};
}

}  // namespace

Status ensure_velmo_dir(const fs::path& folder) {
  if (auto own = paths::refuse_link(folder); !own) return own;
  if (paths::kind_of(folder) != paths::Kind::Directory) {
    return fail(Error::not_found(fmt::format("{} folder is missing", fsio::file_name(folder))));
  }
  const fs::path velmo = paths::velmo_dir(folder);
  if (auto own = paths::refuse_link(velmo); !own) return own;
  if (::mkdir(velmo.c_str(), 0777) != 0 && errno != EEXIST) return fail(Error::from_errno(errno));
  return {};
}

namespace {

// Deletes the entry when it is a temporary file of a writer that crashed.
bool removed_leftover(const fs::directory_entry& e) {
  return fsio::is_leftover(e.path().filename().native()) && ::unlink(e.path().c_str()) == 0;
}

// page_ids, deleting the leftovers of crashed writers on the way when `tidy`.
Result<std::vector<PageId>> list_pages(const fs::path& folder, bool tidy) {
  std::vector<PageId> ids;
  auto listed = fsio::for_each_entry(paths::velmo_dir(folder), [&](const fs::directory_entry& e) -> Status {
    if (tidy && removed_leftover(e)) return {};
    auto id = PageId::parse_filename(e.path().filename().native());
    if (!id) return {};
    std::error_code ec;
    bool file = e.is_regular_file(ec);  // follows a link, as a link to a file counts
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(Error::from_errno(ec.value()));
    if (file) ids.push_back(*id);
    return {};
  });
  if (!listed) return fail(listed.error());
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

Result<std::vector<PageId>> page_ids(const fs::path& folder) { return list_pages(folder, false); }

Result<Folder> Folder::load(const fs::path& folder) {
  if (auto r = ensure_velmo_dir(folder); !r) return fail(r.error());
  Folder f;
  for (const auto& name : pages::put_back_parked(folder)) {
    f.problems.push_back(problem(fmt::format("{} was left by an interrupted page move and could not be put back", name),
                                 std::nullopt, std::nullopt));
  }

  // Pages. Reading one answers whether its file was empty.
  auto take_page = [&](PageId id) -> Result<bool> {
    const fs::path file = paths::page_path(folder, id);
    std::string unreadable;  // why the page cannot be read, when it cannot
    if (fsio::larger_than(file, fsio::kMaxBoardFile)) {
      unreadable = fmt::format("page file is malformed: larger than {} MB", fsio::kMaxBoardFile >> 20);
    } else {
      auto text = fsio::read_text(file);
      if (!text) {
        if (text.error().is_not_found()) return false;  // vanished since the listing
        return fail(fsio::about(file, text.error()));
      }
      auto parsed = page::Page::parse(*text);
      if (parsed) {
        const bool blank = text->empty();
        f.pages.insert_or_assign(id, std::move(*parsed));
        f.on_disk_.insert_or_assign(id, std::move(*text));
        return blank;
      }
      unreadable = parsed.error().kind == page::PageError::Kind::Conflict
                       ? std::string("page file has unresolved conflict markers")
                       : fmt::format("page file is malformed: {}", parsed.error().text);
    }
    f.problems.push_back(problem(std::move(unreadable), std::nullopt, id));
    f.unreadable.insert(id);
    f.pages.insert_or_assign(id, page::Page::empty());
    return false;
  };
  auto ids = list_pages(folder, true);
  if (!ids) return fail(ids.error());
  std::vector<PageId> blank;  // page files read empty
  for (PageId id : *ids) {
    auto taken = take_page(id);
    if (!taken) return fail(taken.error());
    if (*taken) blank.push_back(id);
  }
  const bool no_page_file = ids->empty();
  if (f.pages.empty()) f.pages.emplace(PageId(1), page::Page::empty());

  // Task files. An unreadable one still exists; it is kept with an empty text ("Untitled"), and
  // said, for the board alone would not tell it from a task without a title.
  auto take_task = [&](const fs::path& file, std::string id) {
    auto read = issue::read_task(file);
    auto task = read.value_or(issue::TaskFile{issue::title_of(""), "", false});
    // A file removed since the listing is gone, not unreadable.
    if ((!read && !read.error().is_not_found()) || task.not_utf8) {
      f.problems.push_back(problem(fmt::format("task file {}.md can't be read, so it shows as Untitled: {}", id,
                                               read ? std::string("not UTF-8 text") : read.error().text),
                                   id, std::nullopt));
    }
    if (task.too_large) {
      f.problems.push_back(problem(
          fmt::format("task file is larger than {} MB: shown by its title alone", issue::kMaxTaskFile >> 20), id,
          std::nullopt));
    }
    f.titles.emplace(id, std::move(task.title));
    f.texts.emplace(std::move(id), std::move(task.text));
  };
  std::vector<std::string> repositories;  // directories of the folder holding a `.git`
  auto listed = fsio::for_each_entry(folder, [&](const fs::directory_entry& e) -> Status {
    if (removed_leftover(e)) return {};
    std::string name = text::lossy_utf8(e.path().filename().native());
    std::error_code ec;
    if (!issue::is_issue_filename(name)) {
      if (e.is_directory(ec) && !e.is_symlink(ec) && paths::kind_of(e.path() / ".git") != paths::Kind::Missing)
        repositories.push_back(std::move(name));
      return {};
    }
    bool link = e.is_symlink(ec);
    if (ec) return fail(Error::from_errno(ec.value()));
    if (link) return {};
    take_task(e.path(), name.substr(0, name.size() - 3));
    return {};
  });
  if (!listed) return fail(listed.error());

  auto list = postponed::Postponed::load(folder);
  if (!list) return fail(list.error());
  f.postponed = std::move(*list);

  // While another git process changes the tree (a checkout, a pull, a rebase), a task file may be
  // missing only for a moment: the board is answered as read, and repaired at a later load.
  const bool in_flux = git::tree_in_flux(folder);
  if (!in_flux) {
    // So may it while an editor saves by deleting and re-creating it, and a board file may be
    // empty while an editor writes it again: a task that a cell or the list names, a page file or
    // list read empty, and the pages of tasks found with no page file, are looked at once more, a
    // moment later, before a cell, a star or a wait is given up for them.
    std::vector<std::string> missing;
    for (const auto& [id, pg] : f.pages) {
      if (f.unreadable.contains(id)) continue;
      for (const auto& slot : pg.cells) {
        if (slot.id && !f.titles.contains(*slot.id) && issue::is_issue_id(*slot.id)) missing.push_back(*slot.id);
      }
    }
    if (!f.postponed.frozen) {
      for (const auto& [id, wait] : f.postponed.entries) {
        if (!f.titles.contains(id) && issue::is_issue_id(id)) missing.push_back(id);
      }
    }
    const bool blank_list = f.postponed.on_disk && f.postponed.on_disk->empty();
    const bool pages_gone = no_page_file && !f.titles.empty();
    if (!missing.empty() || !blank.empty() || blank_list || pages_gone) {
      fsio::wait_for_outside_save();
      for (auto& id : missing) {
        const fs::path file = paths::issue_path(folder, id);
        struct stat st {};
        if (!f.titles.contains(id) && ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
          take_task(file, std::move(id));
        }
      }
      for (PageId id : blank) {
        if (auto taken = take_page(id); !taken) return fail(taken.error());
      }
      if (pages_gone) {
        auto again = list_pages(folder, false);
        if (!again) return fail(again.error());
        if (!again->empty()) f.pages.clear();  // page 1 was made up for a folder without pages
        for (PageId id : *again) {
          if (auto taken = take_page(id); !taken) return fail(taken.error());
        }
        if (f.pages.empty()) f.pages.emplace(PageId(1), page::Page::empty());
      }
      if (blank_list) {
        auto again = postponed::Postponed::load(folder);
        if (!again) return fail(again.error());
        f.postponed = std::move(*again);
      }
    }
  }

  // Visible cells: clear what names a missing task or repeats an earlier cell. A repeat hands its
  // star to the cell kept: a page file repaired by hand brings back tasks that were placed again
  // as strays meanwhile, and only the repaired copy knows the star. Placed ids map to their kept
  // visible slot (none for rows 5 to 8).
  std::map<std::string, page::Slot*, std::less<>> placed;
  for (auto& [id, pg] : f.pages) {
    if (f.unreadable.contains(id)) continue;
    for (auto& slot : pg.cells) {
      if (!slot.id) continue;
      if (in_flux) {
        placed.emplace(*slot.id, &slot);
      } else if (!f.titles.contains(*slot.id)) {
        f.problems.push_back(problem("cell points at a file that no longer exists", *slot.id, id));
        slot = page::Slot{};
      } else if (auto [first, fresh] = placed.emplace(*slot.id, &slot); !fresh) {
        f.problems.push_back(problem("the same task appeared twice; kept the earlier cell", *slot.id, id));
        first->second->star |= slot.star;
        slot = page::Slot{};
      }
    }
  }

  // Rows 5 to 8 count as placed, unchecked.
  size_t below = 0;
  std::vector<std::string> below_pages;
  for (const auto& [id, pg] : f.pages) {
    auto ids_below = pg.below_the_fold();
    if (ids_below.empty()) continue;
    below += ids_below.size();
    below_pages.push_back(id.filename());
    for (std::string_view b : ids_below) placed.emplace(b, nullptr);
  }
  if (below) {
    f.problems.push_back(problem(
        fmt::format("{} in rows 5\u20138 of {} \u2014 not drawn by this 4\u00d74 build, still in the file", below,
                    fmt::join(below_pages, ", ")),
        std::nullopt, std::nullopt));
  }

  // The Postponed list: the grid wins over a waiting entry, and entries need their file.
  if (f.postponed.frozen) {
    f.problems.push_back(problem(std::string(postponed::kFrozen), std::nullopt, std::nullopt));
  }
  // Task and board files an ignore rule catches travel no further, and new ones are never
  // committed: one problem for the board's files, one for the tasks.
  const std::string prefix = fsio::file_name(folder) + "/";
  bool board_told = false, tasks_told = false;
  for (const auto& [path, rule] : git::ignored_tasks(folder)) {
    if (!path.starts_with(prefix)) continue;
    const std::string name = path.substr(prefix.size());
    if (name.starts_with(".velmo/")) {
      if (std::exchange(board_told, true)) continue;
      f.problems.push_back(problem(fmt::format("git ignores board files here ({} by the rule {}), so new pages and "
                                               "a new Postponed list are not committed", name, rule),
                                   std::nullopt, std::nullopt));
    } else if (!std::exchange(tasks_told, true)) {
      f.problems.push_back(problem(fmt::format("git ignores task files here ({} by the rule {}), so new tasks are "
                                               "not committed", name, rule),
                                   std::nullopt, std::nullopt));
    }
  }
  // A repository of its own inside ours (made there by hand, or a submodule): git keeps only a
  // link to its commit, so these tasks stay on this machine.
  if (paths::kind_of(folder / ".git") != paths::Kind::Missing) {
    f.problems.push_back(problem("its own .git makes it a separate git repo, so its tasks are not committed or synced "
                                 "with the rest",
                                 std::nullopt, std::nullopt));
  }
  // The same for a directory in it (its assets made a repository): its files stay here. A `.git`
  // that names no git directory (one moved or deleted since) keeps them out of our commits alike.
  std::ranges::sort(repositories);
  for (const auto& name : repositories) {
    auto named = git::git_dir_at(folder / name);
    const bool nowhere = !named || !fsio::is_dir(*named);
    f.problems.push_back(problem(fmt::format("{} has {}, so its files are not committed or synced with the rest", name,
                                             nowhere ? "a .git that points to no git repo"
                                                     : "its own .git, which makes it a separate git repo"),
                                 std::nullopt, std::nullopt));
  }
  if (in_flux) return f;
  auto& entries = f.postponed.entries;
  for (auto it = entries.begin(); it != entries.end();) {
    if (placed.contains(it->first)) {
      f.problems.push_back(problem("waiting and on the grid at once; kept the cell", it->first, std::nullopt));
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = entries.begin(); it != entries.end();) {
    if (!f.titles.contains(it->first)) {
      f.problems.push_back(problem("waiting on a file that no longer exists", it->first, std::nullopt));
      it = entries.erase(it);
    } else {
      ++it;
    }
  }

  // Stray tasks, in id order: the first free cell, else waiting from now. Their pages and the
  // list are written once below rather than once per stray.
  std::optional<layout::Date> now;
  for (const auto& [id, title] : f.titles) {
    if (placed.contains(id) || entries.contains(id)) continue;
    f.changed = true;
    if (f.place(id)) continue;
    if (!now) now = layout::Date::now();
    f.postponed.set(id, postponed::Wait{now->text, false, true, false});
  }

  // Write what changed.
  for (const auto& [id, pg] : f.pages) {
    auto wrote = f.save_page(folder, id);
    if (!wrote) return fail(wrote.error());
    f.changed |= *wrote;
  }
  auto wrote = f.postponed.save(folder);
  if (!wrote) return fail(wrote.error());
  f.changed |= *wrote;
  return f;
}

Status Folder::check_page(PageId id) const {
  if (!pages.contains(id)) return fail(Error::not_found(fmt::format("no such page: {}", id.key())));
  return {};
}

page::Page& Folder::page(PageId id) {
  auto it = pages.find(id);
  assert(it != pages.end());
  return it->second;
}

const page::Page& Folder::page(PageId id) const {
  auto it = pages.find(id);
  assert(it != pages.end());
  return it->second;
}

std::optional<Place> Folder::place(std::string_view id) {
  for (auto& [pid, pg] : pages) {
    if (unreadable.contains(pid)) continue;
    if (auto c = pg.first_free()) {
      pg.set(*c, page::Slot{std::string(id), false});
      return Place{pid, *c};
    }
  }
  return std::nullopt;
}

Result<std::optional<Place>> Folder::place_or_wait(const fs::path& folder, std::string_view id, bool star) {
  if (auto p = place(id)) {
    page(p->first).set(p->second, page::Slot{std::string(id), star});
    auto wrote = save_page(folder, p->first);
    if (!wrote) return fail(wrote.error());
    return p;
  }
  postponed.set(std::string(id), postponed::Wait{layout::Date::now().text, star, true, false});
  auto wrote = postponed.save(folder);
  if (!wrote) return fail(wrote.error());
  return std::optional<Place>();
}

Result<bool> Folder::save_page(const fs::path& folder, PageId id) {
  if (unreadable.contains(id)) return false;
  std::string text = page(id).to_toml();
  auto known = on_disk_.find(id);
  if (known != on_disk_.end()) {
    if (known->second == text) return false;
  } else if (auto current = fsio::read_file(paths::page_path(folder, id)); current && *current == text) {
    on_disk_.emplace(id, std::move(text));
    return false;
  }
  if (auto r = ensure_velmo_dir(folder); !r) return fail(r.error());
  if (auto w = fsio::write_file(paths::page_path(folder, id), text); !w) {
    return fail(fsio::about(paths::page_path(folder, id), w.error()));
  }
  on_disk_.insert_or_assign(id, std::move(text));
  return true;
}

}  // namespace velmo_core::folder
