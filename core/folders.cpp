#include "core/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "core/assets.hpp"
#include "core/clock.hpp"
#include "core/folder.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/inbox.hpp"
#include "core/issue.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace velmo_core::folders {
namespace {

// The form in which two folder names are the same name: Unicode full lower-casing (the same in
// every locale) between canonical decompositions, so that a letter and its accent typed apart
// match the letter typed whole, as on a file system that normalises names.
std::string folded(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString name = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if (U_SUCCESS(status)) name = nfd->normalize(name, status);
  name.toLower(icu::Locale::getRoot());
  if (U_SUCCESS(status)) name = nfd->normalize(name, status);
  std::string out;
  name.toUTF8String(out);
  return out;
}

// The longest name made from a folder's: a deleted page of it, held and then moved to the Trash,
// has its Trash record named "{folder}-page-{page}-{milliseconds}.trashinfo". A longer folder
// name could be made, but neither deleted nor its pages taken away.
constexpr std::string_view kLongestAddition = "-page-255-1765000000000.trashinfo";
constexpr size_t kMaxNameBytes = NAME_MAX - kLongestAddition.size();

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return low(x) == low(y);
  });
}

// True when `name` holds a control character (C0, DEL or C1): NUL would cut the path short and a
// line break would split the commit message that names the folder.
bool has_control(std::string_view name) {
  while (!name.empty()) {
    char32_t c = 0;
    size_t n = text::decode_one(name, c);
    if (n == 0) {
      n = 1;
      c = static_cast<unsigned char>(name.front());
    }
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    name.remove_prefix(n);
  }
  return false;
}

Status invalid_if(std::optional<std::string> problem) {
  if (problem) return fail(Error::invalid(std::move(*problem)));
  return {};
}

// The repository's folders, refused unless `name` is one of them: renaming and deleting act
// only on a live board folder, never on `.git`, "..", a path outside or a plain directory.
Result<std::vector<std::string>> folders_with(const fs::path& repo, std::string_view name) {
  auto names = velmo_folders(repo);
  if (!names) return fail(names.error());
  if (std::ranges::find(*names, name) == names->end()) {
    return fail(Error::not_found(fmt::format("{} folder is missing", name)));
  }
  return names;
}

// The entry's own type: a link is a link, not what it points to.
Result<fs::file_type> own_type(const fs::directory_entry& e) {
  std::error_code ec;
  fs::file_type type = e.symlink_status(ec).type();
  if (ec) return fail(Error::from_errno(ec.value()));
  return type;
}

// Renames the folder `from` to `to`. A change of letter case or of how accents are typed alone
// takes two real renames through ".{to}.renaming", so that a file system that takes both
// spellings for one name sees the new one.
Status move_dir(const fs::path& repo, const std::string& from, const std::string& to) {
  if (folded(from) != folded(to)) return fsio::rename(repo / from, repo / to);
  fs::path temp = repo / fmt::format(".{}.renaming", to);
  if (auto r = fsio::rename(repo / from, temp); !r) return r;
  if (auto r = fsio::rename(temp, repo / to); !r) {
    (void)fsio::rename(temp, repo / from);
    return r;
  }
  return {};
}

}  // namespace

Result<std::string> git_stdout(const fs::path& repo, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", "core.quotepath=off", "--literal-pathspecs"};
  all.insert(all.end(), args.begin(), args.end());
  auto o = git::git(repo, all);
  if (!o) return fail(o.error());
  if (!o->status.success()) {
    return fail(Error::other(fmt::format("git {} failed: {}", fmt::join(args, " "),
                                         text::trim(text::lossy_utf8(o->err)))));
  }
  return text::lossy_utf8(o->out);
}

Result<fs::path> hold_dir(const fs::path& dir) {
  auto out = git_stdout(dir, {"rev-parse", "--absolute-git-dir"});
  if (!out) return fail(out.error());
  while (!out->empty() && out->back() == '\n') out->pop_back();
  return fs::path(*out) / "velmo" / "deleted";
}

std::optional<std::string> name_problem(const fs::path& dir, std::string_view proposed,
                                        std::optional<std::string_view> current) {
  std::string_view name = text::trim(proposed);
  if (name.empty()) return "Give the folder a name.";
  if (current && name == *current) return "That is already its name.";
  if (name.find_first_of("/\\") != std::string_view::npos) return "A folder name cannot have a slash in it.";
  if (has_control(name)) return "A folder name cannot have control characters in it.";
  if (name.starts_with('.')) return "A folder name cannot start with a dot.";
  if (ascii_iequals(name, "assets")) return "assets is where Velmo keeps images. Pick another name.";
  if (name.size() > kMaxNameBytes) return fmt::format("A folder name cannot be longer than {} bytes.", kMaxNameBytes);
  std::string wanted = folded(name);
  bool clash = false;
  (void)fsio::for_each_entry(dir, [&](const fs::directory_entry& e) -> Status {
    std::string entry = text::lossy_utf8(e.path().filename().native());
    if ((!current || entry != *current) && folded(entry) == wanted) clash = true;
    return {};
  });
  if (clash) return "There is already something by that name.";
  return std::nullopt;
}

std::optional<std::string> new_name_problem(const fs::path& repo, std::string_view proposed,
                                            std::optional<std::string_view> current) {
  if (auto problem = name_problem(repo, proposed, current)) return problem;
  const std::string name(text::trim(proposed));
  // The folder itself, a task file and the board files: a rule may catch any of them.
  auto checked = git::git(repo, {"check-ignore", "-v", "--", name + "/",
                                 name + "/00000000000000000000000000.md", name + "/.velmo/page-1.toml",
                                 name + "/.velmo/postponed.toml"});
  if (!checked || !checked->status.success()) return std::nullopt;
  // Lines of "{source}:{line}:{pattern}\t{path}"; a pattern of "!" un-ignores.
  const std::string out = text::lossy_utf8(checked->out);
  for (std::string_view line : text::lines(out)) {
    std::string_view rule = line.substr(0, line.rfind('\t'));
    // The line number is the first field of digits alone between colons.
    for (size_t colon = rule.find(':'); colon != std::string_view::npos; colon = rule.find(':', colon + 1)) {
      size_t end = rule.find(':', colon + 1);
      if (end == std::string_view::npos) break;
      std::string_view number = rule.substr(colon + 1, end - colon - 1);
      if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) continue;
      std::string_view pattern = rule.substr(end + 1);
      if (pattern.starts_with('!')) break;
      return fmt::format("Git would ignore the tasks of {} (rule \"{}\" in {}:{}), so they would never be "
                         "committed. Pick another name.",
                         name, pattern, rule.substr(0, colon), number);
    }
  }
  return std::nullopt;
}

Result<std::vector<std::string>> velmo_folders(const fs::path& repo) {
  auto folders = inbox::issue_folders(repo);
  if (!folders) return fail(folders.error());
  std::vector<std::string> names;
  names.reserve(folders->size());
  for (auto& [name, path] : *folders) names.push_back(std::move(name));
  return names;
}

Result<std::string> create(const fs::path& repo, std::string_view proposed) {
  git::TreeLock held_tree = git::lock_tree(repo);
  if (auto r = invalid_if(new_name_problem(repo, proposed, std::nullopt)); !r) return fail(r.error());
  std::string name(text::trim(proposed));
  fs::path dir = repo / name;
  if (::mkdir(dir.c_str(), 0777) != 0) return fail(Error::from_errno(errno));
  if (auto f = folder::Folder::load(dir); !f) return fail(f.error());
  return name;
}

Result<std::pair<Held, std::size_t>> delete_(const fs::path& repo, std::string_view name) {
  git::TreeLock held_tree = git::lock_tree(repo);
  auto names = folders_with(repo, name);
  if (!names) return fail(names.error());
  if (names->size() == 1) {
    return fail(Error::invalid(fmt::format("{} folder is your only folder. Create another one first.", name)));
  }
  fs::path dir = repo / name;
  size_t tasks = 0;
  auto counted = fsio::for_each_entry(dir, [&](const fs::directory_entry& e) -> Status {
    auto type = own_type(e);
    if (!type) return fail(type.error());
    if (*type == fs::file_type::regular && issue::is_issue_filename(text::lossy_utf8(e.path().filename().native()))) {
      ++tasks;
    }
    return {};
  });
  if (!counted) return fail(counted.error());

  auto area = hold_dir(repo);
  if (!area) return fail(area.error());
  if (auto r = fsio::create_dirs(*area); !r) return fail(r.error());
  Held held{std::string(name), *area / fmt::format("{}-{}", name, clock::unix_millis())};
  if (auto r = fsio::rename(dir, held.path); !r) return fail(r.error());

  auto committed = git::commit_paths(repo, fmt::format("velmo: delete folder {}", name), {dir});
  if (committed && *committed) return std::pair{std::move(held), tasks};
  (void)fsio::rename(held.path, dir);
  (void)git_stdout(repo, {"reset", "-q", "--", std::string(name)});
  if (!committed) return fail(committed.error());
  return fail(Error::other(fmt::format("{} folder could not be deleted: git did not commit", name)));
}

Result<std::string> rename(const fs::path& repo, std::string_view current, std::string_view proposed) {
  git::TreeLock held_tree = git::lock_tree(repo);
  if (auto r = folders_with(repo, current); !r) return fail(r.error());
  if (auto r = invalid_if(new_name_problem(repo, proposed, current)); !r) return fail(r.error());
  std::string name(text::trim(proposed));
  const std::string old_name(current);
  if (auto r = move_dir(repo, old_name, name); !r) return fail(r.error());
  // A rename that does not reach its commit is taken back whole, so that it never turns up later
  // in another commit: the folder under its old name, nothing of either name staged.
  auto put_back = [&](Error why) -> Result<std::string> {
    (void)move_dir(repo, name, old_name);
    (void)git_stdout(repo, {"reset", "-q", "--", old_name, name});
    return fail(std::move(why));
  };
  if (folded(old_name) == folded(name)) {
    auto st = git::status(repo);
    if (!st) return put_back(st.error());
    if (!st->conflicted) {
      auto rm = git_stdout(repo, {"rm", "-r", "-q", "--cached", "--ignore-unmatch", "--", old_name});
      if (!rm) return put_back(rm.error());
    }
  }
  auto committed = git::commit_all(repo, fmt::format("velmo: rename folder {} to {}", current, name));
  if (!committed) return put_back(committed.error());
  if (!*committed) {
    // A reason kept means git refused; none, that there was nothing to commit.
    if (auto refusal = git::commit_refusal(repo))
      return put_back(Error::other(fmt::format("{} folder could not be renamed: {}", current, *refusal)));
  }
  return name;
}

Status restore(const fs::path& repo, const Held& held) {
  if (auto r = invalid_if(name_problem(repo, held.name, std::nullopt)); !r) return r;
  return fsio::rename(held.path, repo / held.name);
}

// ---- Rescuing stray tasks ----

std::optional<Cause> cause_of(std::string_view name_status, std::string_view name) {
  std::string prefix = fmt::format("{}/.velmo/", name);
  constexpr std::string_view kVelmo = "/.velmo/";
  std::vector<std::string_view> fields = text::nul_split(name_status);
  for (size_t i = 0; i < fields.size();) {
    std::string_view status = fields[i];
    // Renames and copies name two paths, every other status one.
    bool two = status.starts_with('R') || status.starts_with('C');
    if (i + (two ? 2 : 1) >= fields.size()) break;
    std::string_view old_path = fields[i + 1];
    if (status == "D" && old_path.starts_with(prefix)) return Cause{Cause::Deleted{}};
    if (status.starts_with('R') && old_path.starts_with(prefix)) {
      std::string_view new_path = fields[i + 2];
      if (size_t at = new_path.find(kVelmo); at != std::string_view::npos) {
        return Cause{Cause::RenamedTo{std::string(new_path.substr(0, at))}};
      }
    }
    i += two ? 3 : 2;
  }
  return std::nullopt;
}

Result<std::vector<Rescued>> rescue_strays(const fs::path& repo, std::optional<std::string_view> before) {
  git::TreeLock held_tree = git::lock_tree(repo);
  std::vector<std::string> dirs;
  auto listed = fsio::for_each_entry(repo, [&](const fs::directory_entry& e) -> Status {
    auto type = own_type(e);
    if (!type) return fail(type.error());
    std::string name = e.path().filename().native();
    if (*type != fs::file_type::directory || name.empty() || name.starts_with('.') || name == "assets" || !text::is_utf8(name)) return {};
    // A `.velmo` that is a link is no board, but its folder is no stray's either: left alone.
    auto velmo = paths::kind_of(paths::velmo_dir(e.path()));
    if (velmo != paths::Kind::Directory && velmo != paths::Kind::Link) dirs.push_back(std::move(name));
    return {};
  });
  if (!listed) return fail(listed.error());
  std::ranges::sort(dirs);

  std::vector<Rescued> rescued;
  for (const std::string& name : dirs) {
    fs::path dir = repo / name;
    std::vector<std::string> tasks;
    auto found = fsio::for_each_entry(dir, [&](const fs::directory_entry& e) -> Status {
      auto type = own_type(e);
      if (!type) return fail(type.error());
      std::string file_name = e.path().filename().native();
      if (*type == fs::file_type::regular && issue::is_issue_filename(text::lossy_utf8(file_name))) tasks.push_back(std::move(file_name));
      return {};
    });
    if (!found) return fail(found.error());
    if (tasks.empty()) continue;

    const std::string velmo = fmt::format("{}/.velmo", name);
    auto last = git_stdout(repo, {"log", "-1", "--format=%H", "--", velmo});
    if (!last) return fail(last.error());
    std::string commit(text::trim(*last));
    if (commit.empty() && before) {
      last = git_stdout(repo, {"log", "-1", "--format=%H", std::string(*before), "--", velmo});
      if (!last) return fail(last.error());
      commit = text::trim(*last);
    }
    if (commit.empty()) continue;  // never a folder: the user's own directory

    auto listed_in_git = git_stdout(repo, {"ls-files", "-z", "--cached", "--", name});
    if (!listed_in_git) return fail(listed_in_git.error());
    std::set<std::string, std::less<>> tracked;
    for (std::string_view path : text::nul_split(*listed_in_git)) tracked.emplace(path);

    // Only what the rescue moves is committed: the user's other files, in the old directory or
    // in the root's `assets`, stay as they were.
    std::ranges::sort(tasks);
    std::vector<std::string> moved;
    std::vector<fs::path> commit_these;
    auto left = [&](const std::string& old_path) {
      if (tracked.contains(old_path) && !fsio::occupied(repo / old_path)) commit_these.emplace_back(old_path);
    };
    for (const std::string& task : tasks) {
      if (fsio::occupied(repo / task)) continue;  // never overwrite; a later rescue tries again
      if (auto r = fsio::rename(dir / task, repo / task); !r) return fail(r.error());
      auto carried = assets::relocate_assets(dir, repo, std::string_view(task).substr(0, task.size() - 3));
      if (!carried) return fail(carried.error());
      moved.push_back(task);
      commit_these.emplace_back(task);
      left(fmt::format("{}/{}", name, task));
      for (const auto& [from, to] : *carried) {
        commit_these.emplace_back(fs::path("assets") / to);
        left(fmt::format("{}/assets/{}", name, from));
      }
    }
    if (moved.empty()) continue;

    auto message = fmt::format("velmo: move {} {} left in {} folder to the Inbox", moved.size(),
                               moved.size() == 1 ? "task" : "tasks", name);
    if (auto c = git::commit_paths(repo, message, commit_these); !c) return fail(c.error());
    ::rmdir((dir / "assets").c_str());
    ::rmdir(dir.c_str());

    auto shown = git_stdout(repo, {"show", "-M", "--name-status", "-z", "--format=", commit});
    if (!shown) return fail(shown.error());
    rescued.push_back(Rescued{name, moved.size(), cause_of(*shown, name)});
  }
  return rescued;
}

}  // namespace velmo_core::folders
