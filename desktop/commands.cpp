/*
 * Implements the window's commands over a repository of task folders. Most commands first check
 * the folder path text against the configured repository (`repo_folder`, `board_folder`), then the
 * ids, cells and page keys. They then call into `velmo_core` and, when files changed, pass a
 * commit message to `record`. `record` keeps one debounced commit worker for one repository in the
 * shared `Commits`, guarded by its mutex, and replaces it when the repository differs.
 * `commit_queued` takes the worker out under the lock and waits for it outside. Other functions
 * build the JSON views the page reads: folder contents, settings and saved session state.
 */
#include "desktop/commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/config.hpp"
#include "core/create.hpp"
#include "core/edit.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/issue.hpp"
#include "core/layout.hpp"
#include "core/nudge.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "desktop/folders.hpp"
#include "desktop/runtime.hpp"
#include "desktop/trace.hpp"
#include "desktop/updater.hpp"

namespace velmo_app_lib::commands {

namespace text = velmo_core::text;
using velmo_core::Error;
using velmo_core::fail;
using velmo_core::paths::PageId;
using ordered_json = nlohmann::ordered_json;

namespace {

// The delay given to every commit worker that `record` creates.
constexpr std::chrono::milliseconds kCommitWindow{2000};

// The normal components of a path text: separators collapsed, "." left out, a
// leading "/" kept as a component of its own (paths compare as a whole).
std::vector<std::string_view> components(std::string_view path) {
  // For example, "/r//Work/./x/" gives "/", "r", "Work", "x". ".." is kept as is, so paths compare
  // without resolving it.
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.push_back("/");
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") out.push_back(part);
    // Moving past a trailing '/' ends the loop, so no empty part is added.
    i = end + 1;
  }
  return out;
}

// The last component when it is a name (not "..", not the root); what the
// folder's name is taken from.
std::optional<std::string_view> last_name(std::string_view path) {
  auto parts = components(path);
  // "/r/Work/" gives Work, while "/" and "/r/.." give none.
  if (parts.empty() || parts.back() == "/" || parts.back() == "..") return std::nullopt;
  return parts.back();
}

}  // namespace

// None becomes JSON null.
ordered_json or_null(std::optional<std::string> v) { return v ? ordered_json(std::move(*v)) : ordered_json(); }

fs::path state_path() { return velmo_core::config::config_dir() / "state.toml"; }

// ---- Helpers ----

Result<fs::path> repo_of(std::string_view path) {
  // When the configured repository's components are a prefix of the path's, the repository is the
  // answer. With repo /r, both /r and /r/Work/x give /r.
  auto config = velmo_core::config::Config::load(velmo_core::config::config_path());
  if (config && config->repo) {
    auto repo = components(config->repo->native());
    auto folder = components(path);
    if (folder.size() >= repo.size() && std::equal(repo.begin(), repo.end(), folder.begin())) return *config->repo;
  }
  // The parent, lexically: drop trailing separators, the last component, and
  // the separators before it (but never the root itself).
  std::string_view p = path;
  while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
  // Otherwise the lexical parent. "/r/Work//" trims to "/r/Work" and gives "/r". "/Work" gives
  // "/". A bare "Work" gives an empty path. "" and "/" fail.
  size_t slash = p.rfind('/');
  if (p.empty() || p == "/") return fail(Error::other(fmt::format("{} has no parent directory", path)));
  if (slash == std::string_view::npos) return fs::path();
  p = p.substr(0, slash);
  while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
  return fs::path(p.empty() ? std::string_view("/") : p);
}

void record(Commits& commits, std::string_view path, std::string message) {
  auto repo = repo_of(path);
  // A path with no repository records nothing. The trace line needs a UTF-8 folder name and is
  // written before taking the lock.
  if (!repo) return;
  if (auto name = last_name(path); name && text::is_utf8(*name)) trace::write(*name, message);
  std::lock_guard lock(commits.mutex);
  // No worker yet, or one for another repository, means a new worker for this one.
  if (!commits.worker || !same_path(commits.worker->first, *repo)) {
    sync::Debouncer fresh(*repo, kCommitWindow, commits.app());
    // The replaced worker commits what it holds at once and ends.
    commits.worker.reset();
    commits.worker.emplace(*repo, std::move(fresh));
  }
  (void)commits.worker->second.send(std::move(message));
}

void commit_queued(Commits& commits, std::optional<std::chrono::steady_clock::time_point> deadline) {
  // The worker is moved out under the lock but closed outside it, so a `record` waiting on the
  // mutex is not held through the wait. A later `record` starts a fresh worker.
  std::optional<sync::Debouncer> worker;
  {
    std::lock_guard lock(commits.mutex);
    if (commits.worker) worker.emplace(std::move(commits.worker->second));
    commits.worker.reset();
  }
  if (worker) worker->close_and_wait(deadline);
}

// Compared lexically: "/r/" and "/r/./" are the same path, but "/r/x/.." and "/r" are not.
bool same_path(const fs::path& a, const fs::path& b) { return components(a.native()) == components(b.native()); }

std::string page_key(PageId page) { return page.key(); }

Result<PageId> page_from_key(std::string_view key) {
  // A key is valid exactly when the key plus ".toml" parses as a page file name.
  auto page = PageId::parse_filename(std::string(key) + ".toml");
  if (!page) return fail(Error::not_found(fmt::format("no such page: {}", key)));
  return *page;
}

std::optional<velmo_core::cell::Cell> cell_of(std::string_view t) {
  // Cells run from A1 to D4. The letter A–D gives 0–3 and the digit 1–4 gives 0–3, so "C2" becomes
  // {2, 1}.
  if (t.size() != 2 || t[0] < 'A' || t[0] > 'D' || t[1] < '1' || t[1] > '4') return std::nullopt;
  return velmo_core::cell::Cell{static_cast<uint8_t>(t[0] - 'A'), static_cast<uint8_t>(t[1] - '1')};
}

Result<std::vector<std::string>> folders_in(const fs::path& repo) {
  std::vector<std::string> names;
  auto listed = velmo_core::fsio::for_each_entry(repo, [&](const fs::directory_entry& e) -> Status {
    std::string name = e.path().filename().native();
    // Hidden entries and the assets directory never count as folders.
    if (name.starts_with('.') || name == "assets") return {};
    std::error_code ec;
    // `symlink_status` does not follow links, so a link to a directory is caught here. On error
    // the type is neither link nor directory, so the entry is skipped.
    auto type = e.symlink_status(ec).type();
    if (type == fs::file_type::symlink) {
      std::fprintf(stderr, "velmo: %s is a link, so Velmo leaves it out of the folders\n",
                   text::lossy_utf8(name).c_str());
      return {};
    }
    if (type != fs::file_type::directory) return {};
    // Its name as text would be a path that no command can open.
    if (!text::is_utf8(name)) {
      std::fprintf(stderr, "velmo: a folder's name is not valid UTF-8, so Velmo leaves it out: %s\n",
                   text::lossy_utf8(name).c_str());
      return {};
    }
    names.push_back(std::move(name));
    return {};
  });
  // A listing failure fails the whole call. Names come back in directory order, unsorted.
  if (!listed) return fail(listed.error());
  return names;
}

Result<fs::path> folder_path(std::string_view path) {
  // Requires an absolute path with no NUL, no ".." component and a last component that is a name.
  // "/r/Work" passes; "r/Work", "/r/../x" and "/" fail.
  bool plain = path.starts_with('/') && path.find('\0') == std::string_view::npos;
  for (auto part : components(path)) plain = plain && part != "..";
  if (!plain || !last_name(path)) return fail(Error::invalid(fmt::format("{} is not an absolute folder path", path)));
  return fs::path(path);
}

Result<fs::path> repo_folder(std::string_view path, bool inbox) {
  auto folder = folder_path(path);
  if (!folder) return folder;
  auto config = velmo_core::config::Config::load(velmo_core::config::config_path());
  bool inside = false;
  if (config && config->repo) {
    auto repo = components(config->repo->native());
    auto parts = components(path);
    // `parts` is never empty here, because `folder_path` already required a last name.
    std::string_view name = parts.back();
    bool is_repo = parts == repo;
    parts.pop_back();
    // Inside means the repository's parts plus one name that is neither hidden nor "assets". The
    // repository itself counts only when `inbox` is set.
    inside = (inbox && is_repo) || (parts == repo && !name.starts_with('.') && name != "assets");
    // A folder that is a link would carry every write to wherever it points.
    if (inside && !is_repo)
      if (auto own = velmo_core::paths::refuse_link(*folder); !own) return fail(own.error());
  }
  // Without a configured repository nothing is inside, so every path fails here.
  if (!inside) return fail(Error::invalid(fmt::format("{} is not a folder of the repository", path)));
  return folder;
}

Result<fs::path> repository(std::string_view path) {
  // Accepts the repository itself as well as its folders, then gives the repository for either
  // one.
  if (auto ok = repo_folder(path, true); !ok) return fail(ok.error());
  return repo_of(path);
}

Result<fs::path> board_folder(std::string_view path) {
  auto folder = repo_folder(path);
  if (!folder) return folder;
  // The folder's velmo directory must not be a link, and then it must exist.
  if (auto own = velmo_core::paths::refuse_link(velmo_core::paths::velmo_dir(*folder)); !own) return fail(own.error());
  if (!velmo_core::paths::has_velmo_dir(*folder))
    return fail(Error::not_found(fmt::format("{} folder is missing", velmo_core::fsio::file_name(*folder))));
  return folder;
}

Result<velmo_core::layout::Until> until_of(std::string_view key) {
  // A day is tried before a span, so a key that parses as both becomes a day.
  if (auto day = velmo_core::layout::Date::day(key)) return velmo_core::layout::Until{*day};
  if (auto span = velmo_core::layout::Span::parse(key)) return velmo_core::layout::Until{*span};
  return fail(Error::invalid(fmt::format("not a span or a day: {}", key)));
}

Status check_id(std::string_view id) {
  // A malformed id gets the same not-found error as a task that does not exist.
  if (!velmo_core::issue::is_issue_id(id)) return fail(velmo_core::layout::not_found(id));
  return {};
}

void allow_assets_in(App& app, const fs::path& repo) {
  app.allow_assets(repo);
  std::error_code ec;
  auto canonical = fs::canonical(repo, ec);
  // The repository is allowed as given and also by its canonical path when links resolve it
  // elsewhere. If canonicalising fails, only the given path is allowed.
  if (!ec && canonical != repo) app.allow_assets(canonical);
}

// ---- Folders ----

Result<std::vector<std::string>> list_folders(const std::string& path) {
  auto repo = repository(path);
  if (!repo) return fail(repo.error());
  auto names = folders_in(*repo);
  if (!names) return fail(names.error());
  // Sorted here because `folders_in` keeps directory order.
  std::sort(names->begin(), names->end());
  return names;
}

// ---- Folder view and loading ----

ordered_json problem_views(std::vector<velmo_core::folder::Problem> problems) {
  // A missing id or page becomes null, and reason carries the problem's message.
  ordered_json views = ordered_json::array();
  for (auto& p : problems)
    views.push_back(ordered_json{{"id", or_null(p.id)},
                                 {"page", p.page ? ordered_json(p.page->key()) : ordered_json(nullptr)},
                                 {"reason", std::move(p.message)}});
  return views;
}

FolderView folder_view(velmo_core::folder::Folder folder) {
  // Each task stands in one place after the load's repairs, so its text can
  // move into the record; a text already taken reads as missing.
  auto take = [](auto& map, const std::string& id) -> std::optional<std::string> {
    auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    return std::move(it->second);
  };

  ordered_json pages = ordered_json::array();
  // Cells are listed in `kScanOrder`. An empty slot gets a null id and title and an empty body. A
  // taken or missing text also reads as null title or empty body.
  for (auto& [page, content] : folder.pages) {
    ordered_json cells = ordered_json::array();
    cells.get_ref<ordered_json::array_t&>().reserve(16);
    for (auto cell : velmo_core::cell::kScanOrder) {
      auto& slot = content.cells[cell.index()];
      std::optional<std::string> title, body;
      if (slot.id) {
        title = take(folder.titles, *slot.id);
        body = take(folder.texts, *slot.id);
      }
      // Built key by key: the initializer-list form costs a small array per key.
      auto& row = cells.emplace_back(ordered_json::object());
      row.get_ref<ordered_json::object_t&>().reserve(5);
      row.emplace("cell", velmo_core::cell::to_string(cell));
      row.emplace("id", or_null(std::move(slot.id)));
      row.emplace("title", or_null(title));
      row.emplace("star", slot.star);
      row.emplace("body", body ? std::move(*body) : std::string());
    }
    pages.push_back(ordered_json{{"id", page.key()}, {"name", or_null(content.name)}, {"cells", std::move(cells)}});
  }

  ordered_json problems = problem_views(std::move(folder.problems));

  struct Waiting {
    std::string id, title, date, body;
    velmo_core::postponed::Wait wait;
  };
  std::vector<Waiting> waiting;  // in id order, as the list keeps them
  for (auto& [id, wait] : folder.postponed.entries)
    waiting.push_back({id, take(folder.titles, id).value_or(""), wait.date, take(folder.texts, id).value_or(""), wait});
  // Sorted by date, then title. Being stable, it keeps id order among equal pairs.
  std::stable_sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) {
    if (a.date != b.date) return a.date < b.date;
    return a.title < b.title;
  });
  ordered_json rows = ordered_json::array();
  for (auto& w : waiting) {
    auto& row = rows.emplace_back(ordered_json::object());
    row.get_ref<ordered_json::object_t&>().reserve(7);
    row.emplace("id", std::move(w.id));
    row.emplace("title", std::move(w.title));
    row.emplace("date", std::move(w.date));
    row.emplace("star", w.wait.star);
    row.emplace("bumped", w.wait.bumped);
    row.emplace("body", std::move(w.body));
    row.emplace("exact", w.wait.exact);
  }

  std::vector<std::string> frozen;
  // Keys of the unreadable pages, sorted.
  for (auto page : folder.unreadable) frozen.push_back(page.key());
  std::sort(frozen.begin(), frozen.end());

  return ordered_json{{"pages", std::move(pages)},
                      {"problems", std::move(problems)},
                      {"waiting", std::move(rows)},
                      {"frozen", std::move(frozen)}};
}

Result<FolderView> load_folder(Commits& commits, const std::string& path) {
  auto folder = board_folder(path);
  if (!folder) return fail(folder.error());
  // The load is timed under "native: load_folder". When its second member reports a change, a
  // repair commit is recorded.
  auto loaded = startup::timed("native: load_folder", [&] { return folders::existing_folder_view(*folder); });
  if (!loaded) return fail(loaded.error());
  if (loaded->second) record(commits, path, std::string(sync::kRepairMessage));
  return std::move(loaded->first);
}

Status open_folder(Commits& commits, const std::string& path) {
  // Never the repository itself, `.git` or a directory elsewhere, which the load
  // would turn into a board.
  auto folder = repo_folder(path);
  if (!folder) return fail(folder.error());
  std::error_code ec;
  // The path must already be a directory.
  if (!fs::is_directory(*folder, ec))
    return fail(Error::not_found(fmt::format("{} folder is missing", velmo_core::fsio::file_name(*folder))));
  bool changed = false;
  {
    // The tree lock covers only the load. It is released at the end of this scope, before `record`
    // runs.
    auto lock = velmo_core::git::lock_tree(*folder);
    auto loaded = velmo_core::folder::Folder::load(*folder);
    if (!loaded) return fail(loaded.error());
    changed = loaded->changed;
  }
  if (changed) record(commits, path, std::string(sync::kRepairMessage));
  return {};
}

// ---- Tasks and the grid ----

namespace {

CreatedView created_view(const velmo_core::create::Created& c) {
  return {c.id, c.page.key(), velmo_core::cell::to_string(c.cell), c.overflowed, c.bumped};
}

// The optional page key of a create: converted, or "no such page: {}".
Result<std::optional<PageId>> optional_page(const std::optional<std::string>& key) {
  // No key means no page was asked for: success holding none.
  if (!key) return std::nullopt;
  auto page = page_from_key(*key);
  if (!page) return fail(page.error());
  return *page;
}

}  // namespace

void to_json(ordered_json& j, const CreatedView& v) {
  j = ordered_json{{"id", v.id}, {"page", v.page}, {"cell", v.cell}, {"overflowed", v.overflowed}, {"bumped", or_null(v.bumped)}};
}

void to_json(ordered_json& j, const SentView& v) { j = ordered_json{{"cell", v.cell}, {"bumped", or_null(v.bumped)}}; }

void to_json(ordered_json& j, const MoveView& v) { j = ordered_json{{"from", v.from}, {"to", v.to}}; }

void to_json(ordered_json& j, const RoomView& v) { j = ordered_json{{"moves", v.moves}, {"bumps", v.bumps}}; }

Result<CreatedView> create_issue(Commits& commits, const std::string& path, const std::string& title,
                                 const std::optional<std::string>& cell, const std::optional<std::string>& page,
                                 const std::optional<std::string>& body) {
  auto folder = board_folder(path);
  if (!folder) return fail(folder.error());
  auto at = optional_page(page);
  if (!at) return fail(at.error());
  // A cell text that is not a valid cell is passed as none rather than refused.
  auto created = velmo_core::create::create_issue(*folder, title, cell ? cell_of(*cell) : std::nullopt, *at,
                                                  body ? std::optional<std::string_view>(*body) : std::nullopt);
  if (!created) return fail(created.error());
  auto view = created_view(*created);
  // The message names the cell the task landed in.
  record(commits, path, fmt::format("velmo: create {}", view.cell));
  return view;
}

Result<CreatedView> create_issue_text(Commits& commits, const std::string& path, const std::string& text,
                                      const std::optional<std::string>& cell, const std::optional<std::string>& page) {
  auto folder = board_folder(path);
  if (!folder) return fail(folder.error());
  auto at = optional_page(page);
  if (!at) return fail(at.error());
  auto created = velmo_core::create::create_issue_text(*folder, text, cell ? cell_of(*cell) : std::nullopt, *at);
  if (!created) return fail(created.error());
  auto view = created_view(*created);
  record(commits, path, fmt::format("velmo: create {}", view.cell));
  return view;
}

Result<std::string> read_issue(const std::string& path, const std::string& id) {
  // Reading also allows the repository itself and does not require a velmo directory.
  auto folder = repo_folder(path, true);
  if (!folder) return fail(folder.error());
  if (auto ok = check_id(id); !ok) return fail(ok.error());
  const auto file = velmo_core::paths::issue_path(*folder, id);
  // Files larger than `kMaxTaskFile` are refused before they are read.
  if (velmo_core::fsio::larger_than(file, velmo_core::issue::kMaxTaskFile)) return fail(velmo_core::issue::too_large(file));
  return velmo_core::fsio::read_text(file);
}

Result<std::string> rewrite_issue(Commits& commits, const std::string& path, const std::string& id,
                                  const std::string& text, const std::string& opened) {
  auto folder = repo_folder(path, true);
  if (!folder) return fail(folder.error());
  if (auto ok = check_id(id); !ok) return fail(ok.error());
  // Off the window's thread: the save carries the whole text twice and waits
  // for the working tree while a commit or a sync holds it.
  auto outcome = runtime::blocking<velmo_core::edit::Rewrite>(
      "save task failed: {}", [&] { return velmo_core::edit::rewrite_issue(*folder, id, text, opened); });
  if (!outcome) return fail(outcome.error());
  // Only `Written` records a commit. The other outcomes return their name with nothing recorded.
  switch (*outcome) {
    case velmo_core::edit::Rewrite::Written:
      record(commits, path, "velmo: edit");
      return std::string("written");
    case velmo_core::edit::Rewrite::Unchanged:
      return std::string("unchanged");
    case velmo_core::edit::Rewrite::Changed:
      break;
  }
  return std::string("changed");
}

Status swap_cells(Commits& commits, const std::string& path, const std::string& page, const std::string& a,
                  const std::string& b) {
  auto folder = board_folder(path);
  if (!folder) return fail(folder.error());
  // Both cells are checked before the page key, so a bad cell is reported first.
  auto first = cell_of(a);
  if (!first) return fail(Error::invalid(fmt::format("bad cell: {}", a)));
  auto second = cell_of(b);
  if (!second) return fail(Error::invalid(fmt::format("bad cell: {}", b)));
  auto number = page_from_key(page);
  if (!number) return fail(number.error());
  if (auto swapped = velmo_core::layout::swap_cells(*folder, *number, *first, *second); !swapped) return swapped;
  record(commits, path, fmt::format("velmo: swap {} and {} on {}", a, b, page));
  return {};
}

Result<bool> toggle_star(Commits& commits, const std::string& path, const std::string& id) {
  auto folder = board_folder(path);
  if (!folder) return fail(folder.error());
  if (auto ok = check_id(id); !ok) return fail(ok.error());
  auto star = velmo_core::layout::toggle_star(*folder, id);
  if (!star) return fail(star.error());
  // The result is the new star state, and the message matches it.
  record(commits, path, *star ? "velmo: star" : "velmo: unstar");
  return *star;
}

Result<std::optional<std::string>> move_to_page(Commits& commits, const std::string& path, const std::string& id,
                                                const std::string& page) {
  auto folder = board_folder(path);
  if (!folder) return fail(folder.error());
  if (auto ok = check_id(id); !ok) return fail(ok.error());
  auto number = page_from_key(page);
  if (!number) return fail(number.error());
  auto cell = velmo_core::layout::move_to_page(*folder, id, *number);
  if (!cell) return fail(cell.error());
  // When no cell comes back, nothing is recorded and null is returned.
  if (!*cell) return std::nullopt;
  std::string at = velmo_core::cell::to_string(**cell);
  record(commits, path, fmt::format("velmo: move to {} {}", page, at));
  return at;
}

Result<SentView> send_to_page(Commits& commits, const std::string& path, const std::string& id,
                              const std::string& page, const std::vector<std::string>& keep) {
  auto folder = board_folder(path);
  if (!folder) return fail(folder.error());
  if (auto ok = check_id(id); !ok) return fail(ok.error());
  auto number = page_from_key(page);
  if (!number) return fail(number.error());
  auto sent = velmo_core::layout::send_to_page(*folder, id, *number, keep);
  if (!sent) return fail(sent.error());
  // The second part of the core result is the cell and the first is the bumped task, which the
  // message mentions when present.
  SentView view{velmo_core::cell::to_string(sent->second), sent->first};
  record(commits, path,
         view.bumped ? fmt::format("velmo: send to {} {}, its last task to the inbox", page, view.cell)
                     : fmt::format("velmo: send to {} {}", page, view.cell));
  return view;
}

Result<std::optional<std::string>> move_to_folder(Commits& commits, const std::string& path, const std::string& to,
                                                  const std::string& id) {
  auto folder = board_folder(path);
  if (!folder) return fail(folder.error());
  if (auto ok = check_id(id); !ok) return fail(ok.error());
  auto repo = repo_of(path);
  if (!repo) return fail(repo.error());
  // The target must be a valid folder name with a velmo directory under the repository; anything
  // else reads as "no such folder".
  if (!velmo_core::paths::is_folder_name(to) || !velmo_core::paths::has_velmo_dir(*repo / to))
    return fail(Error::not_found(fmt::format("no such folder: {}", to)));
  auto from = last_name(path);
  if (!from) return fail(Error::invalid(fmt::format("{} has no folder name", path)));
  // The source name comes lossily from the path's last component. The move is recorded even when
  // no cell comes back.
  auto place = velmo_core::layout::move_to_folder(*repo, text::lossy_utf8(*from), to, id);
  if (!place) return fail(place.error());
  record(commits, path, fmt::format("velmo: move to {}", to));
  if (!*place) return std::nullopt;
  return velmo_core::cell::to_string((*place)->second);
}

Result<RoomView> plan_room(const std::string& path, const std::string& page, const std::string& cell) {
  auto folder = board_folder(path);
  if (!folder) return fail(folder.error());
  auto at = cell_of(cell);
  if (!at) return fail(Error::invalid(fmt::format("no such cell: {}", cell)));
  // Changes nothing and records nothing. It loads under the tree lock and asks `make_room` which
  // moves would free the cell. `bumps` is set when the page is full.
  auto lock = velmo_core::git::lock_tree(*folder);
  auto loaded = velmo_core::folder::Folder::load(*folder);
  if (!loaded) return fail(loaded.error());
  auto number = page_from_key(page);
  if (!number) return fail(number.error());
  if (auto has = loaded->check_page(*number); !has) return fail(has.error());
  auto room = velmo_core::nudge::make_room(loaded->page(*number).cells, *at);
  RoomView view;
  view.bumps = room.kind == velmo_core::nudge::Room::Kind::Full;
  for (const auto& m : room.moves)
    view.moves.push_back({velmo_core::cell::to_string(m.from), velmo_core::cell::to_string(m.to)});
  return view;
}

// ---- Start-up and updates ----

Status app_ready(Window& window) {
  // A failed show is returned as is, and no start-up mark is made.
  if (auto shown = window.show(); !shown) return shown;
  startup::mark("native: window shown");
  return {};
}

Result<std::string> startup_report(double origin, const std::vector<startup::WebMark>& marks) {
  // The report is written and flushed to standard error first, then to the log. A failed log write
  // still fails the command.
  std::string report = startup::finish(marks, origin);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  if (auto kept = startup::write_log(velmo_core::config::config_dir(), report); !kept) return fail(kept.error());
  return report;
}

// True when the updater finds a source in the app's context.
bool updates_ready(App& app) { return updater::source_of(app.context()).has_value(); }

std::optional<std::string> open_target() {
  auto config = velmo_core::config::Config::load(velmo_core::config::config_path());
  // Picks the saved last folder if it is still listed, otherwise the smallest name. Gives none
  // without a configured repository or folders. A state that fails to load falls back to the
  // smallest name.
  if (!config || !config->repo) return std::nullopt;
  auto names = folders_in(*config->repo);
  if (!names || names->empty()) return std::nullopt;
  auto state = velmo_core::config::State::load(state_path());
  std::string chosen;
  if (state && state->last_folder && std::find(names->begin(), names->end(), *state->last_folder) != names->end()) {
    chosen = *state->last_folder;
  } else {
    chosen = *std::min_element(names->begin(), names->end());
  }
  return text::lossy_utf8((*config->repo / chosen).native());
}

// ---- Settings and view state ----

std::string config_location() { return text::lossy_utf8(velmo_core::config::config_path().native()); }

void to_json(ordered_json& j, const ConfigView& v) {
  j = ordered_json{
      {"gridWidth", v.grid_width}, {"fontSize", v.font_size}, {"repo", or_null(v.repo)},
      {"theme", v.theme},          {"hasEditor", v.has_editor}, {"hardcore", v.hardcore},
      {"checkUpdates", v.check_updates}, {"problem", or_null(v.problem)}, {"broken", v.broken},
  };
}

Result<ConfigView> get_config() {
  // `config` is read whatever `problem` and `broken` say, and both are passed on for the page to
  // show.
  auto read = velmo_core::config::read_settings(velmo_core::config::config_path());
  const velmo_core::config::Config& config = read.config;
  ConfigView view;
  view.grid_width = config.grid_width;
  view.font_size = config.font_size;
  if (config.repo) view.repo = text::lossy_utf8(config.repo->native());
  view.theme = config.theme;
  view.has_editor = config.editor.has_value();
  view.hardcore = config.hardcore;
  view.check_updates = config.check_updates;
  view.problem = std::move(read.problem);
  view.broken = read.broken;
  return view;
}

void to_json(ordered_json& j, const SessionStateView& v) {
  j = ordered_json{{"lastFolder", or_null(v.last_folder)},
                   {"lastPage", v.last_page},
                   {"tabs", v.tabs ? ordered_json(*v.tabs) : ordered_json(nullptr)},
                   {"activeTab", v.active_tab},
                   {"lastSpan", or_null(v.last_span)}};
}

Result<SessionStateView> get_state() {
  auto state = velmo_core::config::State::load(state_path());
  if (!state) return fail(state.error());
  // A failed state load fails the command. Unlike `open_target`, it does not fall back.
  return SessionStateView{state->last_folder, state->last_page, state->tabs, state->active_tab, state->last_span};
}

Status set_state(const std::optional<std::string>& folder, uint32_t page, const std::vector<std::string>& tabs,
                 uint32_t active_tab, const std::optional<std::string>& span) {
  // A fresh `State`, so every saved field is replaced by these arguments.
  velmo_core::config::State state;
  state.last_folder = folder;
  state.last_page = static_cast<int32_t>(page);
  state.tabs = tabs;
  state.active_tab = static_cast<int32_t>(active_tab);
  state.last_span = span;
  return state.save(state_path());
}

}  // namespace velmo_app_lib::commands
