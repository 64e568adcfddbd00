/*
 * Manages the capture inbox at the top of a repository and each folder's list of postponed tasks.
 * untriaged lists captures, and take_in_dated renames date-named captures to ULID names and
 * commits the renames. file_untriaged and file_postponed move a capture into a folder, onto a page
 * cell or onto its Postponed list; both hold the git tree lock, validate with check_filing, move
 * with move_capture and then adjust the reloaded folder through take_out. due_issues walks the
 * folders from issue_folders and keeps the Postponed entries whose date has come, optionally
 * reusing rows held in a WaitingCache whose entries are touched only under its mutex.
 */
#include "core/inbox.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "core/folder.hpp"
#include "core/folders.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/issue.hpp"
#include "core/layout.hpp"
#include "core/page.hpp"
#include "core/paths.hpp"
#include "core/postponed.hpp"
#include "core/text.hpp"

namespace velmo_core::inbox {
namespace {

using ulid::Ulid;

// Passes the error code's numeric value to Error as an errno.
Error fs_error(const std::error_code& ec) { return Error::from_errno(ec.value()); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Deterministic hash of a file name; dated_capture_ulid uses it beside the time, so the same name
// always gives the same id and two captures stamped in the same second most likely differ.
Ulid fnv1a_128(std::string_view bytes) {
  const Ulid basis = (Ulid{0x6c62272e07bb0142ull} << 64) | 0x62b821756295c58dull;
  const Ulid prime = (Ulid{1} << 88) + 0x13B;
  Ulid hash = basis;
  for (char c : bytes) {
    // The byte goes through unsigned char so values above 0x7F are not sign-extended before the
    // xor.
    hash ^= static_cast<unsigned char>(c);
    hash *= prime;
  }
  return hash;
}

}  // namespace

// Lists the repository's task folders as (name, path) pairs; a failed walk fails the whole call.
Result<std::vector<FolderRef>> issue_folders(const fs::path& repo) {
  std::vector<FolderRef> folders;
  auto walked = fsio::for_each_entry(repo, [&](const fs::directory_entry& entry) -> velmo_core::Status {
    std::string name = text::lossy_utf8(entry.path().filename().string());
    fs::path path = repo / entry.path().filename();
    // A link is no folder of the repository, and neither is one whose `.velmo` is a link.
    auto velmo = paths::kind_of(paths::velmo_dir(path));
    // Dot-named entries such as .git are skipped whatever they contain.
    if (paths::kind_of(path) == paths::Kind::Directory && !name.starts_with('.') && velmo != paths::Kind::Missing &&
        velmo != paths::Kind::Link) {
      folders.emplace_back(std::move(name), std::move(path));
    }
    return {};
  });
  if (!walked) return fail(walked.error());
  // Directory iteration order is unspecified, so sorting by name gives callers a fixed order.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const FolderRef& a, const FolderRef& b) { return a.first < b.first; });
  return folders;
}

// Lists the capture files directly inside dir; a capture whose task can't be read still appears,
// with empty title and text.
Result<std::vector<InboxItem>> untriaged(const fs::path& dir) {
  std::vector<InboxItem> items;
  auto walked = fsio::for_each_entry(dir, [&](const fs::directory_entry& entry) -> velmo_core::Status {
    auto plain = fsio::is_plain_file(entry);
    if (!plain) return fail(plain.error());
    std::string name = text::lossy_utf8(entry.path().filename().string());
    if (!*plain || !issue::is_issue_filename(name)) return {};
    auto task = issue::read_task(entry.path()).value_or(issue::TaskFile{issue::title_of(""), "", false});
    // Drops the last three characters, the extension, leaving the ULID text.
    std::string id = name.substr(0, name.size() - 3);
    auto parsed = ulid::parse(id);
    // ULID time is in milliseconds; integer division keeps whole seconds, so 1500 ms gives 1, and
    // an unparsable id dates to the epoch.
    int64_t secs = parsed ? static_cast<int64_t>(ulid::millis(*parsed) / 1000) : 0;
    items.push_back(InboxItem{.id = id,
                              .title = std::move(task.title),
                              .text = std::move(task.text),
                              .date = layout::Date::from_epoch_secs(secs).text,
                              .folder = std::nullopt});
    return {};
  });
  if (!walked) return fail(walked.error());
  // ULID text starts with the timestamp, so ordering by id orders captures by creation time.
  std::stable_sort(items.begin(), items.end(),
                   [](const InboxItem& a, const InboxItem& b) { return a.id < b.id; });
  return items;
}

// Reports at most one problem, for the first ignored path with no slash, a capture in the root;
// paths with a slash lie inside folders and are passed over.
std::vector<folder::Problem> capture_problems(const fs::path& repo) {
  for (const auto& [path, rule] : git::ignored_tasks(repo)) {
    if (path.find('/') != std::string::npos) continue;
    return {folder::Problem{
        fmt::format("git ignores captures here ({} by the rule {}), so new captures are not committed", path, rule),
        std::nullopt, std::nullopt}};
  }
  return {};
}

std::optional<Ulid> dated_capture_ulid(std::string_view name) {
  // Thirteen is the ten-character date plus ".md"; the six-digit check below demands the clock
  // part too.
  if (name.size() < 13 || !name.ends_with(".md")) return std::nullopt;
  if (name[4] != '-' || name[7] != '-') return std::nullopt;
  std::string clock;
  // Separators may sit anywhere in the clock part and are dropped: "YYYY-MM-DDT14:22:07.md" gives
  // substr(10, 9) = "T14:22:07" and clock "142207", while any other character leaves a non-digit
  // or a wrong count.
  for (char c : name.substr(10, name.size() - 13)) {
    if (c == ' ' || c == '-' || c == '.' || c == ':' || c == 'T' || c == '_') continue;
    clock += c;
  }
  if (clock.size() != 6 || !std::all_of(clock.begin(), clock.end(), is_digit)) return std::nullopt;
  // Checks the digits and that the day exists.
  if (!layout::Date::day(name.substr(0, 10))) return std::nullopt;
  int hh = (clock[0] - '0') * 10 + (clock[1] - '0');
  int mm = (clock[2] - '0') * 10 + (clock[3] - '0');
  int ss = (clock[4] - '0') * 10 + (clock[5] - '0');
  if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  // For that example this adds 14*3600 + 22*60 + 7 = 51727 seconds to the day's start.
  int64_t secs = layout::days_from_civil(name) * 86'400 + hh * 3'600 + mm * 60 + ss;
  // Dates before the epoch are refused; the cast below to unsigned would wrap them.
  if (secs < 0) return std::nullopt;
  // The time part is always whole seconds; the name's hash fills the rest of the id.
  return ulid::make(static_cast<uint64_t>(secs) * 1000, fnv1a_128(name));
}

// Renames every dated capture in the root to its ULID name and commits all renames in one commit,
// returning the new ids; with none found, nothing is committed. The tree lock is held throughout.
Result<std::vector<std::string>> take_in_dated(const fs::path& repo) {
  git::TreeLock held = git::lock_tree(repo);
  std::vector<std::pair<std::string, Ulid>> dated;
  auto walked = fsio::for_each_entry(repo, [&](const fs::directory_entry& entry) -> velmo_core::Status {
    auto plain = fsio::is_plain_file(entry);
    if (!plain) return fail(plain.error());
    std::string name = entry.path().filename().string();
    // Names that are not valid UTF-8 are left where they are.
    if (!*plain || !text::is_utf8(name)) return {};
    if (auto id = dated_capture_ulid(name)) dated.emplace_back(std::move(name), *id);
    return {};
  });
  if (!walked) return fail(walked.error());
  if (dated.empty()) return std::vector<std::string>{};
  // Sorted by name so renames and any id bumps happen in the same order on every run.
  std::sort(dated.begin(), dated.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  // -z gives NUL-separated output so names with spaces or newlines survive, and "--" keeps names
  // from being read as options.
  std::vector<std::string> ls = {"ls-files", "-z", "--cached", "--"};
  for (const auto& d : dated) ls.push_back(d.first);
  auto listed = folders::git_stdout(repo, ls);
  if (!listed) return fail(listed.error());
  std::set<std::string, std::less<>> tracked;
  for (std::string_view path : text::nul_split(*listed)) tracked.emplace(path);
  // Folders are consulted so the new id is unused in any folder, not only in the root.
  auto folders = issue_folders(repo);
  if (!folders) return fail(folders.error());

  std::vector<fs::path> paths;
  std::vector<std::string> ids;
  for (const auto& [name, first] : dated) {
    Ulid id = first;
    std::string file;
    // Starting from the derived id, count up until no file by that name exists in the root or in
    // any folder.
    for (;; ++id) {
      file = ulid::to_text(id) + ".md";
      bool taken = fsio::occupied(repo / file);
      for (const auto& folder : *folders) taken = taken || fsio::occupied(folder.second / file);
      if (!taken) break;
    }
    std::error_code ec;
    fs::rename(repo / name, repo / file, ec);
    if (ec) return fail(fs_error(ec));
    // Only a tracked original has a removal for git to record; the new file is always staged.
    if (tracked.contains(name)) paths.emplace_back(name);
    paths.emplace_back(file);
    ids.push_back(file.substr(0, file.size() - 3));
  }
  // Two files give "velmo: take in 2 captures written under a dated name".
  std::string message = fmt::format("velmo: take in {} {} written under a dated name", ids.size(),
                                    ids.size() == 1 ? "capture" : "captures");
  if (auto committed = git::commit_paths(repo, message, paths); !committed) {
    return fail(committed.error());
  }
  return ids;
}

// ---- Filing captures and the due list ----------------------------------------------------

namespace {

using Slot = page::Slot;  // `page` is also the name of page numbers below

// A capture's file in the root, its target folder and the task path it will take there, as
// check_filing found them.
struct Filing {
  fs::path capture;
  fs::path folder;
  fs::path destination;
};

// The checks both filings make before anything moves.
Result<Filing> check_filing(const fs::path& repository, std::string_view folder_name,
                            std::string_view id) {
  std::error_code ec;
  const fs::path capture = paths::issue_path(repository, id);
  if (!issue::is_issue_id(id) || !fs::is_regular_file(capture, ec)) {
    return fail(Error::not_found(fmt::format("nothing to file: {}", id)));
  }
  const fs::path folder = repository / folder_name;
  if (!paths::is_folder_name(folder_name) || !paths::has_velmo_dir(folder)) {
    return fail(Error::not_found(fmt::format("no such folder: {}", folder_name)));
  }
  const fs::path destination = paths::issue_path(folder, id);
  // An existing task with the same id refuses the filing instead of being overwritten.
  if (fs::exists(destination, ec)) {
    return fail(Error::other(fmt::format("{} already holds a task {}", folder_name, id)));
  }
  return Filing{capture, folder, destination};
}

// Rename, else copy and remove (the capture may sit on another file system).
Status move_capture(const Filing& filing) {
  // Any rename failure, not only a cross-device one, falls through to the copy.
  if (::rename(filing.capture.c_str(), filing.destination.c_str()) == 0) return {};
  auto bytes = fsio::read_file(filing.capture);
  if (!bytes) return fail(bytes.error());
  if (auto w = fsio::write_file(filing.destination, *bytes); !w) return w;
  // The capture is removed only after the copy is written, so the content is never absent from
  // both places.
  if (::unlink(filing.capture.c_str()) != 0) return fail(Error::from_errno(errno));
  return {};
}

}  // namespace

// Removes id from the folder's Postponed list or, if it is not there, from the page cell
// layout::locate finds, saving what changed; yields the star it had, or an empty optional when the
// folder held it in neither place.
Result<std::optional<bool>> take_out(const fs::path& folder, folder::Folder& f,
                                     std::string_view id) {
  const std::string key(id);
  if (auto wait = f.postponed.get(key)) {
    f.postponed.entries.erase(key);
    if (auto s = f.postponed.save(folder); !s) return fail(s.error());
    return std::optional<bool>{wait->star};
  }
  if (auto at = layout::locate(f, id)) {
    const bool star = f.page(at->first).cells[at->second.index()].star;
    f.page(at->first).set(at->second, Slot{});
    if (auto s = f.save_page(folder, at->first); !s) return fail(s.error());
    return std::optional<bool>{star};
  }
  return std::optional<bool>{};
}

// Files a capture onto page of a folder, returning any task it displaced, the cell it took and the
// page; keep names tasks that must not be displaced, so several filings onto one page don't push
// each other out.
Result<std::tuple<std::optional<std::string>, cell::Cell, paths::PageId>> file_untriaged(
    const fs::path& repository, std::string_view folder_name, std::string_view id,
    paths::PageId page, bool star, const std::vector<std::string>& keep) {
  auto lock = git::lock_tree(repository);
  auto filing = check_filing(repository, folder_name, id);
  if (!filing) return fail(filing.error());
  {
    auto f = folder::Folder::load(filing->folder);
    if (!f) return fail(f.error());
    if (auto c = f->check_page(page); !c) return fail(c.error());
    if (f->unreadable.contains(page)) return fail(layout::unreadable_page(page));
  }
  if (auto m = move_capture(*filing); !m) return fail(m.error());

  // Reloaded after the move so the load sees the arrived task; it must have placed it somewhere,
  // and take_out lifts it from there so it can go where asked.
  auto f = folder::Folder::load(filing->folder);
  if (!f) return fail(f.error());
  auto had = take_out(filing->folder, *f, id);
  if (!had) return fail(had.error());
  if (!*had) {
    return fail(Error::other(fmt::format("{} arrived in {} but was not placed", id, folder_name)));
  }
  // Starred if the caller asked or the task was starred where the load put it.
  const Slot mine{std::string(id), star || **had};
  auto& p = f->page(page);
  if (auto free = p.first_free()) {
    p.set(*free, mine);
    if (auto s = f->save_page(filing->folder, page); !s) return fail(s.error());
    return std::tuple{std::optional<std::string>{}, *free, page};
  }
  std::optional<cell::Cell> at;
  // With no free cell, the last cell in scan order whose task is not in keep is displaced.
  for (auto it = cell::kScanOrder.rbegin(); it != cell::kScanOrder.rend(); ++it) {
    const auto& victim = p.cells[it->index()];
    if (victim.id && std::find(keep.begin(), keep.end(), *victim.id) != keep.end()) continue;
    at = *it;
    break;
  }
  if (!at) return fail(Error::other("that page is full of tasks just filed there"));
  const Slot victim = p.cells[at->index()];
  // The displaced task waits dated now with its star kept and the third flag true, which
  // waiting_rows shows as reason 2.
  f->postponed.set(*victim.id,
                   postponed::Wait{layout::Date::now().text, victim.star, true, false});
  if (auto s = f->postponed.save(filing->folder); !s) return fail(s.error());
  p.set(*at, mine);
  if (auto s = f->save_page(filing->folder, page); !s) return fail(s.error());
  return std::tuple{victim.id, *at, page};
}

// Files a capture onto the folder's Postponed list at the date until resolves to from now; unlike
// file_untriaged, a task the load did not place is not an error.
Status file_postponed(const fs::path& repository, std::string_view folder_name,
                      std::string_view id, const layout::Until& until, const layout::Date& now,
                      bool star) {
  const auto [date, exact] = until.resolve(now);
  auto lock = git::lock_tree(repository);
  auto filing = check_filing(repository, folder_name, id);
  if (!filing) return fail(filing.error());
  if (auto m = move_capture(*filing); !m) return fail(m.error());
  auto f = folder::Folder::load(filing->folder);
  if (!f) return fail(f.error());
  auto had = take_out(filing->folder, *f, id);
  if (!had) return fail(had.error());
  f->postponed.set(std::string(id),
                   postponed::Wait{date.text, star || had->value_or(false), false, exact});
  if (auto s = f->postponed.save(filing->folder); !s) return fail(s.error());
  return {};
}

// A bare ten-character day falls due eight hours after the time epoch_secs gives for it; a day at
// 86400 is due from 115200, while a full date and time is due at that moment.
bool is_due(std::string_view date, int64_t now_secs) {
  int64_t due = layout::Date::epoch_secs(date);
  if (date.size() == 10) due += 8 * 3600;
  return now_secs >= due;
}

// Counts folder loads made by due_issues through this cache; reuse of kept rows does not count.
size_t WaitingCache::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

namespace {

// A row for every Postponed entry of the loaded folder `name`.
std::vector<InboxItem> waiting_rows(const std::string& name, folder::Folder& f) {
  std::vector<InboxItem> rows;
  rows.reserve(f.postponed.entries.size());
  for (const auto& [id, wait] : f.postponed.entries) {
    InboxItem row;
    row.id = id;
    if (auto t = f.titles.find(id); t != f.titles.end()) row.title = std::move(t->second);
    if (auto t = f.texts.find(id); t != f.texts.end()) row.text = std::move(t->second);
    row.date = wait.date;
    row.folder = name;
    row.star = wait.star;
    row.reason = wait.bumped ? 2 : 1;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The file names of the rows' tasks.
std::vector<std::string> task_files(const std::vector<InboxItem>& rows) {
  // due_issues stamps these files to tell whether kept rows still hold.
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const auto& row : rows) names.push_back(row.id + ".md");
  return names;
}

}  // namespace

// Returns the postponed tasks of every folder whose date has come, sorted by date then title;
// cache may be null, and repaired is only ever set true, so the caller starts it false. Only rows
// are kept, so dueness is judged afresh each call.
Result<std::vector<InboxItem>> due_issues(const fs::path& repository, const layout::Date& now, WaitingCache* cache,
                                          bool* repaired) {
  auto folders = issue_folders(repository);
  if (!folders) return fail(folders.error());
  const int64_t now_secs = layout::Date::epoch_secs(now.text);
  std::vector<InboxItem> rows;
  auto take_due = [&](const std::vector<InboxItem>& waiting) {
    for (const auto& row : waiting)
      if (is_due(row.date, now_secs)) rows.push_back(row);
  };
  // Folders visited this call; cache entries for any other path are dropped at the end.
  std::set<fs::path> seen;
  for (const auto& [name, path] : *folders) {
    // Held for the load alone: it may write repairs, and must not interleave with an
    // operation's load and writes.
    auto lock = git::lock_tree(repository);
    std::optional<stamp::Stamp> before;
    if (cache) {
      seen.insert(path);
      // A kept read is checked against the files its rows come from alone: tasks on pages may
      // change as they like, while a task added, removed or renamed moves the folder's own times.
      std::optional<std::vector<std::string>> files;
      {
        std::lock_guard held(cache->mutex_);
        if (auto e = cache->entries_.find(path); e != cache->entries_.end()) files = task_files(e->second.waiting);
      }
      if (files) {
        // Stamping reads the file system outside the mutex, so the entry is looked up again
        // afterwards in case another thread replaced or removed it.
        auto now = stamp::of_entries(path, *files, cache->settle_);
        std::lock_guard held(cache->mutex_);
        if (auto e = cache->entries_.find(path); now && now->settled && e != cache->entries_.end() && e->second.stamp == *now) {
          take_due(e->second.waiting);
          continue;
        }
      }
      // Stamp before the load; when it is missing or unsettled, this read is not kept.
      if (auto s = stamp::of_folder(path, cache->settle_); s && s->settled) before = *s;
    }
    auto f = folder::Folder::load(path);
    if (!f) return fail(f.error());
    // A load that changed files counts as a repair.
    if (repaired && f->changed) *repaired = true;
    auto waiting = waiting_rows(name, *f);
    take_due(waiting);
    if (!cache) continue;
    // Kept only for files that held still through the read: a load that repaired, a git
    // process changing the tree, or any change since the first stamp leaves nothing to vouch for.
    // The stamp of the rows' own files is taken between the folder's two, so it shows what was read.
    std::optional<stamp::Stamp> rows_stamp;
    if (before && !f->changed && !git::tree_in_flux(repository)) {
      auto rows = stamp::of_entries(path, task_files(waiting), cache->settle_);
      auto after = stamp::of_folder(path, cache->settle_);
      if (rows && after && *after == *before) rows_stamp = *rows;
    }
    std::lock_guard held(cache->mutex_);
    ++cache->reads_;
    // A read that can't be vouched for removes any older entry, so stale rows are never served.
    if (rows_stamp)
      cache->entries_[path] = WaitingCache::Entry{*rows_stamp, std::move(waiting)};
    else
      cache->entries_.erase(path);
  }
  if (cache) {
    std::lock_guard held(cache->mutex_);
    std::erase_if(cache->entries_, [&](const auto& e) { return !seen.contains(e.first); });
  }
  // The stable sort keeps folder order among rows with equal date and title.
  std::stable_sort(rows.begin(), rows.end(), [](const InboxItem& a, const InboxItem& b) {
    return std::tie(a.date, a.title) < std::tie(b.date, b.title);
  });
  return rows;
}

}  // namespace velmo_core::inbox
