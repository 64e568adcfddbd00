/*
 * Adds, renames, moves, deletes and restores the numbered page files of a folder, each under the
 * git tree lock. Callers address pages by 1-based position, while the files carry numbers that may
 * have gaps. numbering and renames compute new numbers, and renumber performs them through Moves,
 * which records each rename so undo can reverse it. commit_or_undo keeps the work only when it
 * succeeded and record returned true; otherwise it rolls back and unstages the paths. renumber may
 * park a file under the `.renumbering` suffix to break a cycle, and put_back_parked, run before
 * each listing of numbers, restores parked files after a crash.
 */
#include "core/pages.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/clock.hpp"
#include "core/folder.hpp"
#include "core/folders.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/issue.hpp"
#include "core/text.hpp"

namespace velmo_core::pages {
namespace {

// Appended to a page file's whole name while it is parked; put_back_parked recognises parked files
// by it.
constexpr std::string_view kParked = ".renumbering";
constexpr std::string_view kTooMany = "A folder cannot have more pages.";

Error no_page(std::uint8_t n) { return Error::not_found(fmt::format("There is no page {}.", n)); }

// The folder's page numbers, after putting back what a crashed renumbering parked.
Result<std::vector<std::uint8_t>> numbers_of(const fs::path& folder) {
  (void)put_back_parked(folder);
  auto ids = folder::page_ids(folder);
  if (!ids) return fail(ids.error());
  std::vector<std::uint8_t> numbers;
  numbers.reserve(ids->size());
  for (PageId id : *ids) numbers.push_back(id.number());
  return numbers;
}

fs::path page_file(const fs::path& folder, std::uint8_t number) {
  return paths::page_path(folder, PageId(number));
}

std::string page_rel(const fs::path& folder, std::uint8_t number) {
  return rel(folder, page_file(folder, number));
}

std::string folder_name(const fs::path& folder) { return fsio::file_name(folder); }

}  // namespace

// ---- Moves ----

Status Moves::rename(const fs::path& from, const fs::path& to) {
  // A target taken by anything refuses the rename, and nothing is recorded.
  if (fsio::occupied(to)) return fail(Error::exists(fmt::format("{} is in the way", to.string())));
  if (auto r = fsio::rename(from, to); !r) return r;
  // Recorded only after success, so undo reverses exactly the renames that happened.
  done_.emplace_back(from, to);
  return {};
}

// Used up through std::move(moves).undo(). Renames are reversed newest first, so a file that was
// parked and then moved goes back through its parked name to its old one.
Status Moves::undo() && {
  std::vector<std::string> failures;
  for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
    const auto& [old_path, new_path] = *it;
    // A step whose old name is taken is skipped instead of overwriting; each failure is collected
    // and the remaining steps still run.
    Status step = fsio::occupied(old_path) ? Status(fail(Error::exists("its old name is taken")))
                                     : fsio::rename(new_path, old_path);
    if (!step) {
      failures.push_back(fmt::format("{} is still at {} ({})", old_path.string(), new_path.string(), step.error().text));
    }
  }
  done_.clear();
  if (!failures.empty()) return fail(Error::other(fmt::format("{}", fmt::join(failures, "; "))));
  return {};
}

// ---- The shared machinery ----

Result<std::pair<std::string, page::Page>> read_page(const fs::path& folder, PageId number,
                                                     std::uint8_t position) {
  auto text = fsio::read_text(paths::page_path(folder, number));
  if (!text) return fail(text.error());
  auto parsed = page::Page::parse(*text);
  if (!parsed) {
    // The error names the page by its position, not its file number.
    return fail(Error::invalid(fmt::format("Page {} will not parse, so Velmo leaves it alone.", position)));
  }
  return std::pair{std::move(*text), std::move(*parsed)};
}

// Keeps the first k numbers and numbers the rest consecutively from the k-th plus one, or from 1
// when k is 0. For example, {1, 3, 7, 8} with k = 1 gives {1, 2, 3, 4}. Going past 255 fails.
Result<std::vector<std::uint8_t>> numbering(const std::vector<std::uint8_t>& numbers, std::size_t k) {
  std::vector<std::uint8_t> out(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(k));
  unsigned next = k > 0 ? numbers[k - 1] + 1u : 1u;
  for (std::size_t i = k; i < numbers.size(); ++i, ++next) {
    if (next > 255) return fail(Error::invalid(std::string(kTooMany)));
    out.push_back(static_cast<std::uint8_t>(next));
  }
  return out;
}

Plan renames(const std::vector<std::uint8_t>& old_numbers, const std::vector<std::uint8_t>& new_numbers) {
  Plan plan;
  for (std::size_t i = 0; i < old_numbers.size() && i < new_numbers.size(); ++i) {
    // An old number of 0 marks an inserted slot with no file yet, so it gets no rename; unchanged
    // numbers need none either.
    if (old_numbers[i] != 0 && old_numbers[i] != new_numbers[i]) plan.emplace_back(old_numbers[i], new_numbers[i]);
  }
  return plan;
}

std::vector<std::string> renamed_paths(const fs::path& folder, const Plan& plan) {
  std::vector<std::string> out;
  for (auto [from, to] : plan) {
    out.push_back(page_rel(folder, from));
    out.push_back(page_rel(folder, to));
  }
  // Sorted and deduplicated, since one number can be both a source and a target.
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Status renumber(const fs::path& velmo_dir, const Plan& plan, Moves& moves) {
  struct Pending {
    fs::path at;
    fs::path target;
  };
  std::vector<Pending> pending;
  pending.reserve(plan.size());
  for (auto [from, to] : plan) {
    pending.push_back({velmo_dir / PageId(from).filename(), velmo_dir / PageId(to).filename()});
  }
  // Performs any pending rename whose target is free. When none is, it parks one .toml source
  // under kParked and leaves it pending, so it reaches its real target later. For the plan {1→2,
  // 2→1}, file 1 is parked, then 2→1 runs, then the parked file goes to 2. A parked path no longer
  // ends in .toml, so it is never parked twice.
  while (!pending.empty()) {
    auto free = std::ranges::find_if(pending, [](const Pending& p) { return !fsio::occupied(p.target); });
    if (free != pending.end()) {
      Pending next = std::move(*free);
      pending.erase(free);
      if (auto r = moves.rename(next.at, next.target); !r) return r;
      continue;
    }
    // Every target is taken: a cycle, or a name held by something outside the plan.
    auto park = std::ranges::find_if(pending, [](const Pending& p) { return p.at.extension() == ".toml"; });
    if (park == pending.end()) return fail(Error::other("the pages could not be renumbered"));
    fs::path parked = park->at;
    parked += kParked;
    if (auto r = moves.rename(park->at, parked); !r) return r;
    park->at = std::move(parked);
  }
  return {};
}

// Appends the rollback's failure text to the original error, keeping its kind.
Error also_undone(Error error, std::optional<Error> rollback) {
  if (!rollback) return error;
  return Error{error.kind,
               fmt::format("{}, and not everything could be put back: {}", error.text, rollback->text), 0};
}

Result<bool> record(const fs::path& folder, std::string_view message, const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  std::vector<std::string> args;
  // Only a path that is gone needs git to say whether it is tracked; with none, git runs once
  // less (a move or a rename touches only files that exist).
  if (std::ranges::all_of(paths, [&](const std::string& p) { return fsio::occupied(folder / p); })) {
    kept = paths;
  } else {
    args = {"ls-files", "--cached", "-z", "--"};
    args.insert(args.end(), paths.begin(), paths.end());
    auto listed = folders::git_stdout(folder, args);
    if (!listed) return fail(listed.error());
    std::vector<std::string_view> pieces = text::nul_split(*listed);
    std::set<std::string_view> tracked(pieces.begin(), pieces.end());
    for (const auto& p : paths) {
      // A gone path is kept only when git tracks it, so its deletion gets committed; an untracked
      // file that vanished is dropped.
      if (tracked.contains(p) || fsio::occupied(folder / p)) kept.push_back(p);
    }
  }
  // Nothing left to record counts as success.
  if (kept.empty()) return true;
  args = {"status", "--porcelain", "-z", "--untracked-files=all", "--"};
  args.insert(args.end(), kept.begin(), kept.end());
  auto changed = folders::git_stdout(folder, args);
  if (!changed) return fail(changed.error());
  // No change under the paths also counts as success, with no commit made.
  if (changed->empty()) return true;
  return git::commit_paths(folder, message, std::vector<fs::path>(kept.begin(), kept.end()));
}

Status commit_or_undo(const fs::path& folder, std::string_view message, std::string_view subject,
                      const std::vector<std::string>& paths, Status work,
                      const std::function<Status()>& rollback) {
  std::optional<Error> error;
  if (!work) {
    error = work.error();
  } else {
    auto committed = record(folder, message, paths);
    if (committed && *committed) return {};
    if (!committed) error = committed.error();
  }
  // The rollback runs for failed work and for a failed or false record alike.
  Status undone = rollback();
  // Unstages whatever the failed commit may have left in the index for these paths; the reset's
  // own result is not checked.
  std::vector<std::string> reset = {"reset", "-q", "--"};
  reset.insert(reset.end(), paths.begin(), paths.end());
  (void)folders::git_stdout(folder, reset);
  // When the work succeeded and record gave false without an error, the reported text is the
  // subject plus "git did not commit".
  Error reported = error ? std::move(*error) : Error::other(fmt::format("{}: git did not commit", subject));
  return fail(also_undone(std::move(reported), undone ? std::nullopt : std::optional(undone.error())));
}

std::string rel(const fs::path& base, const fs::path& path) {
  // When base is a component-wise prefix of path, the result is the remaining components;
  // otherwise it is the whole path. Either way it passes through lossy_utf8.
  auto [b, p] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  if (b != base.end()) return text::lossy_utf8(path.native());
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return text::lossy_utf8(rest.native());
}

// ---- Recovering from a crash between the phases of a renumbering ----

std::vector<std::string> put_back_parked(const fs::path& folder) {
  fs::path dir = paths::velmo_dir(folder);
  std::vector<std::pair<PageId, std::string>> parked;
  (void)fsio::for_each_entry(dir, [&](const fs::directory_entry& e) -> Status {
    std::string name = e.path().filename().native();
    if (!name.ends_with(kParked)) return {};
    // Only a page filename followed by the suffix counts; other names ending in it are left alone.
    if (auto id = PageId::parse_filename(std::string_view(name).substr(0, name.size() - kParked.size()))) {
      parked.emplace_back(*id, std::move(name));
    }
    return {};
  });
  // Sorted by page id, so restores go in a fixed order.
  std::ranges::sort(parked);
  std::vector<std::string> left;
  for (auto& [id, name] : parked) {
    fs::path target = paths::page_path(folder, id);
    // If its own name is taken, the file goes to the lowest free number from 1 to 255. When none
    // is free or the rename fails, its name is returned as left behind.
    for (unsigned n = 1; fsio::occupied(target) && n <= 255; ++n) target = page_file(folder, static_cast<std::uint8_t>(n));
    if (fsio::occupied(target) || !fsio::rename(dir / name, target)) left.push_back(std::move(name));
  }
  return left;
}

// ---- Adding, renaming, moving ----

Result<std::uint8_t> add_page(const fs::path& folder) {
  git::TreeLock held_tree = git::lock_tree(folder);
  auto numbers = numbers_of(folder);
  if (!numbers) return fail(numbers.error());
  // A new page takes the highest number plus one, so 255 at the end refuses even when lower
  // numbers are free.
  if (!numbers->empty() && numbers->back() == 255) return fail(Error::invalid(std::string(kTooMany)));
  std::uint8_t number = numbers->empty() ? 1 : numbers->back() + 1;
  fs::path file = page_file(folder, number);
  // O_EXCL fails instead of overwriting a file that already has this name.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::from_errno(errno));
  Status written = fsio::write_all(fd, page::Page::empty().to_toml());
  // A close error is reported only when the write succeeded, so the first failure wins.
  if (::close(fd) != 0 && written) written = fail(Error::from_errno(errno));
  auto done = commit_or_undo(folder, fmt::format("velmo: add page to {}", folder_name(folder)),
                             "The page could not be added", {page_rel(folder, number)}, std::move(written),
                             [&]() -> Status {
                               if (::unlink(file.c_str()) != 0) return fail(Error::from_errno(errno));
                               return {};
                             });
  if (!done) return fail(done.error());
  // Returns the new page's position, one past the earlier count, not its file number.
  return static_cast<std::uint8_t>(numbers->size() + 1);
}

Status rename_page(const fs::path& folder, std::uint8_t n, std::string_view name) {
  std::string_view trimmed = text::trim(name);
  if (trimmed.find_first_of("\n\r") != std::string_view::npos) {
    return fail(Error::invalid("A page name has to fit on one line."));
  }
  git::TreeLock held_tree = git::lock_tree(folder);
  auto numbers = numbers_of(folder);
  if (!numbers) return fail(numbers.error());
  if (n == 0 || n > numbers->size()) return fail(no_page(n));
  std::uint8_t number = (*numbers)[n - 1];
  auto read = read_page(folder, PageId(number), n);
  if (!read) return fail(read.error());
  auto& [before, page] = *read;
  std::optional<std::string> wanted;
  // A blank name clears the name, so the file loses its name line.
  if (!trimmed.empty()) wanted = std::string(trimmed);
  // An unchanged name writes and commits nothing.
  if (page.name == wanted) return {};
  page.name = wanted;
  fs::path file = page_file(folder, number);
  std::string message = wanted ? fmt::format("velmo: rename page {} of {} to {}", n, folder_name(folder), *wanted)
                               : fmt::format("velmo: clear the name of page {} of {}", n, folder_name(folder));
  // The rollback writes back the exact bytes read before, not a re-serialised page.
  return commit_or_undo(folder, message, fmt::format("Page {} could not be renamed", n), {page_rel(folder, number)},
                        fsio::write_file(file, page.to_toml()), [&] { return fsio::write_file(file, before); });
}

Status move_page(const fs::path& folder, std::uint8_t from, std::uint8_t to) {
  git::TreeLock held_tree = git::lock_tree(folder);
  auto numbers = numbers_of(folder);
  if (!numbers) return fail(numbers.error());
  if (from == 0 || from > numbers->size()) return fail(no_page(from));
  if (to == 0 || to > numbers->size()) return fail(no_page(to));
  if (from == to) return {};
  std::vector<std::uint8_t> order = *numbers;
  std::uint8_t moving = order[from - 1];
  order.erase(order.begin() + (from - 1));
  order.insert(order.begin() + (to - 1), moving);
  // Positions before the lower of from and to keep their numbers. For example, {1, 2, 4, 5} moving
  // 4 to 2 gives the order {1, 5, 2, 4}, renumbered to {1, 2, 3, 4}. That makes the plan 5→2 and
  // 2→3, and renumber does 2→3 first.
  auto fresh = numbering(order, std::min(from, to) - 1u);
  if (!fresh) return fail(fresh.error());
  Plan plan = renames(order, *fresh);
  Moves moves;
  Status work = renumber(paths::velmo_dir(folder), plan, moves);
  // Commits every file name the plan renamed from or to.
  return commit_or_undo(folder, fmt::format("velmo: move page {} of {} to {}", from, folder_name(folder), to),
                        fmt::format("Page {} could not be moved", from), renamed_paths(folder, plan), std::move(work),
                        [&] { return std::move(moves).undo(); });
}

// ---- Deleting and restoring ----

Result<Elsewhere> Elsewhere::read(const fs::path& folder, const std::vector<PageId>& numbers, PageId deleted) {
  // Gathers the ids held on every other page. A page that will not parse is kept as raw text so
  // names can still search it, and a file gone since listing is skipped.
  Elsewhere e;
  for (PageId id : numbers) {
    if (id == deleted) continue;
    auto text = fsio::read_text(paths::page_path(folder, id));
    if (!text) {
      if (text.error().is_not_found()) continue;
      return fail(text.error());
    }
    auto parsed = page::Page::parse(*text);
    if (!parsed) {
      e.texts.push_back(std::move(*text));
      continue;
    }
    for (const auto& slot : parsed->cells) {
      if (slot.id) e.ids.insert(*slot.id);
    }
    for (std::string_view below : parsed->below_the_fold()) e.ids.emplace(below);
  }
  return e;
}

bool Elsewhere::names(std::string_view id) const {
  if (ids.contains(id)) return true;
  // Unparsed pages match on any substring, so a mention anywhere in such a file counts.
  return std::ranges::any_of(texts, [&](const std::string& t) { return t.find(id) != std::string::npos; });
}

Result<HeldPage> delete_page(const fs::path& folder, std::uint8_t n) {
  git::TreeLock held_tree = git::lock_tree(folder);
  auto numbers = numbers_of(folder);
  if (!numbers) return fail(numbers.error());
  if (n == 0 || n > numbers->size()) return fail(no_page(n));
  // The only page cannot be deleted.
  if (numbers->size() == 1) return fail(Error::invalid(fmt::format("Page {} is your only page.", n)));
  std::uint8_t number = (*numbers)[n - 1];
  auto read = read_page(folder, PageId(number), n);
  if (!read) return fail(read.error());
  const page::Page& page = read->second;

  std::vector<PageId> ids;
  for (std::uint8_t x : *numbers) ids.emplace_back(x);
  auto elsewhere = Elsewhere::read(folder, ids, PageId(number));
  if (!elsewhere) return fail(elsewhere.error());

  std::vector<std::string> tasks;
  // A task file goes with the page only when no other page names its id, and the name is an issue
  // filename of a regular file in the folder.
  auto consider = [&](std::string_view id) {
    if (elsewhere->names(id)) return;
    std::string file = fmt::format("{}.md", id);
    std::error_code ec;
    if (issue::is_issue_filename(file) && fs::is_regular_file(folder / file, ec)) tasks.push_back(std::move(file));
  };
  for (const auto& slot : page.cells) {
    if (slot.id) consider(*slot.id);
  }
  for (std::string_view below : page.below_the_fold()) consider(below);
  std::ranges::sort(tasks);
  // One id can sit in several cells of the page.
  tasks.erase(std::unique(tasks.begin(), tasks.end()), tasks.end());

  auto area = folders::hold_dir(folder);
  if (!area) return fail(area.error());
  if (auto r = fsio::create_dirs(*area); !r) return fail(r.error());
  fs::path held = *area / fmt::format("{}-page-{}-{}", folder_name(folder), n, clock::unix_millis());
  // mkdir fails if the held directory already exists, instead of mixing two deletions.
  if (::mkdir(held.c_str(), 0777) != 0) return fail(Error::from_errno(errno));

  std::vector<std::uint8_t> remaining = *numbers;
  remaining.erase(remaining.begin() + (n - 1));
  // Later pages close the gap: {1, 3, 5} with position 2 removed gives {1, 2, 3}, so 3→2 and 5→3.
  auto fresh = numbering(remaining, n - 1u);
  // On this early failure the still-empty held directory is removed.
  if (!fresh) {
    ::rmdir(held.c_str());
    return fail(fresh.error());
  }
  Plan plan = renames(remaining, *fresh);
  std::vector<std::string> touched = renamed_paths(folder, plan);
  touched.push_back(page_rel(folder, number));
  touched.insert(touched.end(), tasks.begin(), tasks.end());

  Moves moves;
  auto work = [&]() -> Status {
    // The page file leaves first, freeing its number before renumber needs it.
    if (auto r = moves.rename(page_file(folder, number), held / PageId(number).filename()); !r) return r;
    for (const auto& task : tasks) {
      if (auto r = moves.rename(folder / task, held / task); !r) return r;
    }
    return renumber(paths::velmo_dir(folder), plan, moves);
  };
  // work() runs as an argument, before commit_or_undo decides; the rollback undoes every recorded
  // move, then removes the held directory.
  auto done = commit_or_undo(folder, fmt::format("velmo: delete page {} of {}", n, folder_name(folder)),
                             fmt::format("Page {} could not be deleted", n), touched, work(), [&] {
                               Status undone = std::move(moves).undo();
                               ::rmdir(held.c_str());
                               return undone;
                             });
  if (!done) return fail(done.error());
  // Carries the held directory, old name, count of tasks moved and former position, which
  // restore_page reads.
  return HeldPage{std::move(held), page.name, tasks.size(), n};
}

Result<std::uint8_t> restore_page(const fs::path& folder, const HeldPage& held) {
  git::TreeLock held_tree = git::lock_tree(folder);
  std::vector<std::string> names;
  auto listed = fsio::for_each_entry(held.dir, [&](const fs::directory_entry& e) -> Status {
    names.push_back(text::lossy_utf8(e.path().filename().native()));
    return {};
  });
  if (!listed) return fail(listed.error());
  // Byte order, so that the choice among several page files never depends on the directory.
  std::ranges::sort(names);
  std::optional<std::string> page_name;
  std::vector<std::string> tasks;
  for (auto& name : names) {
    // With several page files, the last in byte order wins.
    if (PageId::parse_filename(name)) {
      page_name = name;
    } else if (issue::is_issue_filename(name)) {
      tasks.push_back(name);
    }
  }
  if (!page_name) return fail(Error::not_found("The deleted page is no longer held."));
  for (const auto& task : tasks) {
    // Refuses before moving anything if any task's name is taken in the folder.
    if (fsio::occupied(folder / task)) return fail(Error::invalid("A task from that page is already back in the folder."));
  }

  auto numbers = numbers_of(folder);
  if (!numbers) return fail(numbers.error());
  // Returns to the old position, clamped to 1 through one past the last page, and inserts a 0 slot
  // there, which renames skips. With numbers {1, 2, 3} and held.number 2, the slots {1, 0, 2, 3}
  // become {1, 2, 3, 4}: 2→3 and 3→4 run, and the page takes 2.
  std::size_t p = std::min<std::size_t>(std::max<std::size_t>(held.number, 1), numbers->size() + 1);
  std::vector<std::uint8_t> slots = *numbers;
  slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(p - 1), 0);
  auto fresh = numbering(slots, p - 1);
  if (!fresh) return fail(fresh.error());
  std::uint8_t number = (*fresh)[p - 1];

  Moves moves;
  auto work = [&]() -> Status {
    if (auto r = renumber(paths::velmo_dir(folder), renames(slots, *fresh), moves); !r) return r;
    if (auto r = moves.rename(held.dir / *page_name, page_file(folder, number)); !r) return r;
    for (const auto& task : tasks) {
      if (auto r = moves.rename(held.dir / task, folder / task); !r) return r;
    }
    return {};
  };
  // Nothing is committed here; a failure undoes the moves made so far.
  if (auto r = work(); !r) {
    Status undone = std::move(moves).undo();
    return fail(also_undone(r.error(), undone ? std::nullopt : std::optional(undone.error())));
  }
  ::rmdir(held.dir.c_str());
  // The file number given to the page, which may differ from its position when earlier numbers
  // have gaps.
  return number;
}

}  // namespace velmo_core::pages
