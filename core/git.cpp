#include "core/git.hpp"

#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/fsio.hpp"
#include "core/inbox.hpp"
#include "core/issue.hpp"
#include "core/paths.hpp"
#include "core/stamp.hpp"
#include "core/sync_deleted.hpp"
#include "core/text.hpp"

namespace velmo_core::git {
namespace {

// The options of every status that tells whether there is something to commit, whatever the
// user's settings. Untracked files count: status.showUntrackedFiles=no would hide a task written
// outside Velmo, and a task git refused to take would pass for nothing to commit. In a folder that
// is a repository of its own (a submodule, or one made there by hand) only a new commit checked out
// there counts, which `add -A` takes: edits inside it are that repository's to commit, and counted
// here they would keep the tree dirty for good and hold back every sync.
constexpr std::string_view kUntracked = "--untracked-files=normal";
constexpr std::string_view kOwnChanges = "--ignore-submodules=dirty";

constexpr std::string_view kConflicted =
    "the repo has unresolved conflicts; resolve them before Velmo commits again";

fs::path real_or_absolute(const fs::path& dir) {
  std::error_code ec;
  fs::path real = fs::canonical(dir, ec);
  if (!ec) return real;
  fs::path abs = fs::absolute(dir, ec);
  return (ec ? dir : abs).lexically_normal();
}

process::Command git_command(const fs::path& repo, std::vector<std::string> args) {
  // Git's messages in English, whatever the session's language: the sync reads them (a stale
  // ref lock, a remote that is gone or refuses the user) and reports them by their first telling
  // line ("fatal:", "CONFLICT").
  process::Command c{"git", std::move(args), repo, {{"LANGUAGE", "C"}}, {}};
  fs::path root = repo_root(repo);
  fs::path ceiling = root.parent_path();
  if (!ceiling.empty() && ceiling != root) {
    std::string value = ceiling.string();
    if (const char* outer = ::getenv("GIT_CEILING_DIRECTORIES"); outer && *outer) {
      value += ':';
      value += outer;
    }
    c.env.emplace_back("GIT_CEILING_DIRECTORIES", std::move(value));
  }
  return c;
}

std::vector<std::string> with_options(std::initializer_list<std::string_view> options,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> all(options.begin(), options.end());
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

std::string trimmed_text(std::string_view bytes) {
  return std::string(text::trim(text::lossy_utf8(bytes)));
}

// ---- Commit refusals, kept per repository for the life of the process ----

struct Refusals {
  std::mutex mutex;
  std::map<std::string, std::string> by_repo;
};

Refusals& refusals() {
  static auto* r = new Refusals;  // never destroyed: commit workers may outlive main
  return *r;
}

void set_refusal(const fs::path& repo, std::optional<std::string> why) {
  auto& r = refusals();
  std::lock_guard lock(r.mutex);
  std::string key = repo_root(repo).string();
  if (why) {
    r.by_repo[key] = std::move(*why);
  } else {
    r.by_repo.erase(key);
  }
}

// After a commit that git did not make: whether there was anything to commit. `check` is a
// porcelain status of what the commit covered, taken after the attempt. A failed `add` is the
// better reason when there is one: the commit then only complains about what add left out.
Result<bool> judge_failed_commit(const fs::path& repo, const Output& add, const Output& commit,
                                 std::vector<std::string> check, bool whole_tree) {
  auto after = git(repo, std::move(check));
  if (!after) return fail(after.error());
  bool nothing_to_commit = after->status.success() && after->out.empty();
  if (!nothing_to_commit) {
    set_refusal(repo, diagnosis(add.status.success() ? commit : add));
  } else if (whole_tree) {
    set_refusal(repo, std::nullopt);
  }
  return false;
}

// ---- Temporary files stay out of commits ----

// The git directory shared by all worktrees of the repository (where `info/exclude` and our sync
// mark live): the git directory itself, or the one its `commondir` file names.
std::optional<fs::path> common_dir(const fs::path& repo) {
  auto gd = git_dir(repo);
  if (!gd) return std::nullopt;
  auto named = fsio::read_file(*gd / "commondir");
  if (!named) return gd;
  std::string_view where = text::trim(*named);
  return where.empty() ? *gd : (*gd / where).lexically_normal();
}

// Once per repository and process: makes git ignore the temporary files of fsio::write_file
// through the repository's own `info/exclude`, so that a leftover of a crash is never staged
// (nor counted as a change). Best effort: a commit goes ahead without it.
void ignore_temporaries(const fs::path& repo) {
  static auto* mutex = new std::mutex;  // never destroyed, as the refusals
  static auto* done = new std::set<std::string>;
  std::string root = repo_root(repo).string();
  {
    std::lock_guard lock(*mutex);
    if (done->contains(root)) return;
  }
  auto common = common_dir(repo);
  if (!common) return;
  const fs::path exclude = *common / "info" / "exclude";
  const std::string pattern = fmt::format("*{}", fsio::kTempSuffix);
  auto current = fsio::read_file(exclude);
  bool present = false;
  if (current) {
    for (std::string_view line : text::lines(*current)) present = present || line == pattern;
  }
  if (!present) {
    std::string text = current.value_or(std::string());
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    text += fmt::format("# Velmo's temporary files, left only by a crash\n{}\n", pattern);
    if (!fsio::create_dirs(exclude.parent_path()) || !fsio::write_file(exclude, text)) return;
  }
  std::lock_guard lock(*mutex);
  done->insert(std::move(root));
}

// ---- The working-tree locks ----

// One repository's lock: a mutex for the threads of this process and, held by the outermost
// taker only, an advisory lock on a file in the git directory for other processes (a second
// window, velmo-call beside the app).
struct RepoLock {
  std::recursive_mutex mutex;
  int depth = 0;  // under `mutex`
  int fd = -1;    // under `mutex`: the locked file while depth > 0, when there is a git directory
};

struct Locks {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<RepoLock>> by_repo;
};

Locks& locks() {
  static auto* l = new Locks;  // never destroyed: detached threads may still hold a lock
  return *l;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

size_t count_chars(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The byte length of the first `chars` characters of valid UTF-8 text.
size_t prefix_bytes(std::string_view s, size_t chars) {
  size_t i = 0;
  for (size_t n = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == chars) break;
  }
  return i;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (text.find(n) != std::string_view::npos) return true;
  }
  return false;
}

// Where git keeps each of `names`, in one run of `rev-parse --git-path` (see git_path).
Result<std::vector<fs::path>> git_paths(const fs::path& repo,
                                        std::initializer_list<std::string_view> names) {
  std::vector<std::string> args = {"rev-parse"};
  for (auto name : names) {
    args.push_back("--git-path");
    args.emplace_back(name);
  }
  auto o = git(repo, args);
  if (!o) return fail(o.error());
  std::string out = text::lossy_utf8(o->out);
  std::vector<fs::path> found;
  for (std::string_view line : text::lines(out)) {
    if (!line.empty()) found.push_back(repo / line);
  }
  if (!o->status.success() || found.size() != names.size()) {
    return fail(Error::other(fmt::format("git could not say where its {} is: {}", *names.begin(),
                                         trimmed_text(o->err))));
  }
  return found;
}

}  // namespace

fs::path repo_root(const fs::path& dir) {
  fs::path top = real_or_absolute(dir);
  struct stat st {};
  if (::lstat(paths::velmo_dir(top).c_str(), &st) == 0 && top.has_parent_path()) return top.parent_path();
  return top;
}

std::optional<fs::path> git_dir(const fs::path& dir) { return git_dir_at(repo_root(dir)); }

std::optional<fs::path> git_dir_at(const fs::path& root) {
  fs::path dot_git = root / ".git";
  struct stat st {};
  if (::stat(dot_git.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return dot_git;
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  auto text = fsio::read_file(dot_git);
  if (!text || !text->starts_with("gitdir: ")) return std::nullopt;
  std::string_view where = std::string_view(*text).substr(8);
  while (!where.empty() && (where.back() == '\n' || where.back() == '\r')) where.remove_suffix(1);
  if (where.empty()) return std::nullopt;
  return (root / where).lexically_normal();
}

bool tree_in_flux(const fs::path& dir) {
  auto gd = git_dir(dir);
  struct stat st {};
  return gd && ::lstat((*gd / "index.lock").c_str(), &st) == 0;
}

Result<Output> git(const fs::path& repo, const std::vector<std::string>& args, const Env& env) {
  process::Command c = git_command(repo, with_options({"-c", "core.symlinks=false"}, args));
  c.env.insert(c.env.end(), env.begin(), env.end());
  return process::run(c);
}

Result<fs::path> git_path(const fs::path& repo, std::string_view name) {
  auto where = git_paths(repo, {name});
  if (!where) return fail(where.error());
  return where->front();
}

bool is_repo(const fs::path& dir) {
  auto o = git(dir, {"rev-parse", "--git-dir"});
  return o && o->status.success();
}

Status parse_status(std::string_view porcelain, std::string_view remotes) {
  Status s;
  std::string decoded = text::lossy_utf8(porcelain);
  for (std::string_view line : text::lines(decoded)) {
    if (line.size() < 3) {
      s.dirty = true;
    } else if (line.starts_with("## ")) {
      // HEAD on no branch holds Velmo's commits (foreign_operation): never read as synced.
      if (line == "## HEAD (no branch)") s.dirty = true;
      auto at = line.find("[ahead ", 3);
      if (at == std::string_view::npos) continue;
      std::string_view rest = line.substr(at + 7);
      uint32_t n = 0;
      auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
      s.ahead = (ec == std::errc{} && end != rest.data()) ? n : 0;
      continue;
    } else {
      s.dirty = true;
    }
    if (line.size() >= 2) {
      std::string_view code = line.substr(0, 2);
      for (std::string_view c : {"UU", "AA", "DD", "AU", "UA", "DU", "UD"}) {
        if (code == c) s.conflicted = true;
      }
    }
  }
  for (char c : remotes) {
    if (!is_space(c)) s.has_remote = true;
  }
  return s;
}

namespace {

// True when `dir` is a git repository without a commit (a `git init` and no more).
bool without_commit(const fs::path& dir) {
  if (!fsio::occupied(dir / ".git")) return false;
  auto head = git(dir, {"rev-parse", "--verify", "-q", "HEAD"});
  return head && !head->status.success();
}

// The directory of an entry "?? {dir}/" of a porcelain status; none for any other entry.
std::optional<std::string_view> untracked_dir(std::string_view entry) {
  if (!entry.starts_with("?? ") || !entry.ends_with('/')) return std::nullopt;
  return entry.substr(3);
}

// The git repositories without a commit at and inside untracked directories. Git can take no
// commit of one, and its `add` of the whole tree stops there, so they stay out of our commits as
// the files of a repository with commits do; what is inside is that repository's own.
struct EmptyRepositories {
  std::vector<std::string> found;  // each "{path}/" from the top
  std::vector<std::string> alone;  // the directories given that hold nothing else git would take
};

// Looks at and into `dirs`, the untracked directories of a status of the repository `top`, each
// "{dir}/" from the top. Git lists the contents of only those that are no repository themselves,
// and walks those alone: a status with no such directory costs no more.
Result<EmptyRepositories> empty_repositories(const fs::path& top, const std::vector<std::string_view>& dirs) {
  EmptyRepositories r;
  std::vector<std::string> inside = {"--literal-pathspecs", "ls-files", "-z", "--others", "--exclude-standard", "--"};
  const size_t head = inside.size();
  for (std::string_view dir : dirs) {
    if (!fsio::occupied(top / std::string(dir) / ".git")) {
      inside.emplace_back(dir);
    } else if (without_commit(top / std::string(dir))) {
      r.found.emplace_back(dir);
      r.alone.emplace_back(dir);
    }
  }
  if (inside.size() == head) return r;
  auto listed = git(top, inside);
  if (!listed) return fail(listed.error());
  if (!listed->status.success()) return r;
  // Each listed path counts for the directory it lies in: a repository (listed as "{path}/")
  // without a commit, or anything else that directory then holds.
  std::vector<std::string_view> searched(inside.begin() + head, inside.end());
  std::ranges::sort(searched);
  std::map<std::string_view, bool> only_empty;
  for (std::string_view path : text::nul_split(listed->out)) {
    auto after = std::ranges::upper_bound(searched, path);
    if (after == searched.begin() || !path.starts_with(*std::prev(after))) continue;
    const bool empty = path.ends_with('/') && without_commit(top / std::string(path));
    if (empty) r.found.emplace_back(path);
    bool& alone = only_empty.try_emplace(*std::prev(after), true).first->second;
    alone = alone && empty;
  }
  for (const auto& [dir, alone] : only_empty) {
    if (alone) r.alone.emplace_back(dir);
  }
  return r;
}

// The runs of a status: `status --porcelain=v1 --branch` and `remote`.
struct StatusRuns {
  Result<Output> status, remotes;
};

StatusRuns run_status(const fs::path& repo) {
  // Side by side: `remote` only reads the configuration, and its start need not wait for status.
  auto asked = std::async(std::launch::async, [&repo] { return git(repo, {"remote"}); });
  // Without the optional locks: a status that refreshed the index would hold its lock, and a
  // commit's `git add` beside it would fail.
  auto st = git(repo, {"-c", "core.quotepath=off", "--no-optional-locks", "status", "--porcelain=v1", "--branch",
                       std::string(kUntracked), std::string(kOwnChanges)});
  return {std::move(st), asked.get()};
}

Result<Status> read_status(const fs::path& repo, const StatusRuns& runs) {
  const auto& st = runs.status;
  if (!st) return fail(st.error());
  if (!st->status.success() && git_dir(repo)) {
    return fail(Error::other(fmt::format("git status --porcelain=v1 --branch failed: {}", trimmed_text(st->err))));
  }
  if (!runs.remotes) return fail(runs.remotes.error());
  std::vector<std::string_view> dirs;
  for (std::string_view line : text::lines(st->out)) {
    if (auto dir = untracked_dir(line)) dirs.push_back(*dir);
  }
  if (dirs.empty()) return parse_status(st->out, runs.remotes->out);
  auto empty = empty_repositories(repo_root(repo), dirs);
  if (!empty) return fail(empty.error());
  std::string listed;
  for (std::string_view line : text::lines(st->out)) {
    auto dir = untracked_dir(line);
    if (dir && std::ranges::find(empty->alone, *dir) != empty->alone.end()) continue;
    listed += line;
    listed += '\n';
  }
  return parse_status(listed, runs.remotes->out);
}

}  // namespace

Result<Status> status(const fs::path& repo) { return read_status(repo, run_status(repo)); }

namespace {

// What `git status` reads besides the working tree: git's files of the repository, and the
// user's own settings and ignore rules where git looks for them unless told otherwise. A file
// named here that git does not read (the system's settings under GIT_CONFIG_NOSYSTEM) costs
// only a run of git when it changes.
std::vector<fs::path> status_inputs(const fs::path& gd) {
  std::vector<fs::path> files;
  for (const char* name : {"index", "HEAD", "config", "config.worktree", "packed-refs", "info/exclude",
                           "info/attributes"})
    files.push_back(gd / name);
  auto named = [](const char* variable) -> std::optional<fs::path> {
    const char* value = std::getenv(variable);
    if (value && *value) return fs::path(value);
    return std::nullopt;
  };
  // The files these variables name stand in for the usual ones.
  files.push_back(named("GIT_CONFIG_SYSTEM").value_or("/etc/gitconfig"));
  if (auto global = named("GIT_CONFIG_GLOBAL")) files.push_back(*global);
  auto home = named("HOME");
  auto config = named("XDG_CONFIG_HOME");
  if (!config && home) config = *home / ".config";
  if (home) files.push_back(*home / ".gitconfig");
  if (config) {
    for (const char* name : {"git/config", "git/ignore", "git/attributes"}) files.push_back(*config / name);
  }
  return files;
}

// The files the settings of `repo` name for a status: included settings files, and the ignore
// and attributes files of core.excludesFile and core.attributesFile. Empty when there are none
// or git cannot tell.
std::vector<fs::path> named_by_config(const fs::path& repo) {
  std::vector<fs::path> files;
  auto o = git(repo, {"config", "-z", "--show-origin", "--type=path", "--get-regexp",
                      R"(^(core\.(excludesfile|attributesfile)|include\.path|includeif\..*\.path)$)"});
  if (!o || !o->status.success()) return files;
  // Git reads these from the top of the work tree; an included file is found from the file that
  // includes it.
  const fs::path top = repo_root(repo);
  auto records = text::nul_split(o->out);
  for (size_t i = 0; i + 1 < records.size(); i += 2) {
    std::string_view origin = records[i], entry = records[i + 1];
    size_t newline = entry.find('\n');
    if (newline == std::string_view::npos || newline + 1 == entry.size()) continue;
    fs::path file(std::string(entry.substr(newline + 1)));
    if (file.is_relative()) {
      fs::path from = top;
      if (entry.starts_with("include") && origin.starts_with("file:")) {
        from = (top / std::string(origin.substr(5))).parent_path();
      }
      file = from / file;
    }
    files.push_back(std::move(file));
  }
  return files;
}

struct PolledStatus {
  std::vector<fs::path> named;  // named_by_config at the last run
  // The stamps taken before the last run, when its answer is kept.
  std::optional<stamp::Stamp> tree, refs;
  Status status;
};

}  // namespace

Result<Status> polled_status(const fs::path& repo, std::chrono::nanoseconds settle) {
  static std::mutex mutex;
  static std::map<fs::path, PolledStatus> last;
  auto gd = git_dir(repo);
  std::vector<fs::path> named;
  {
    std::lock_guard lock(mutex);
    if (auto it = last.find(repo); it != last.end()) named = it->second.named;
  }
  std::optional<stamp::Stamp> tree, refs;
  if (gd) {
    std::vector<fs::path> inputs = status_inputs(*gd);
    inputs.insert(inputs.end(), named.begin(), named.end());
    auto t = stamp::of_tree(repo, ".git", inputs, settle);
    auto r = stamp::of_tree(*gd / "refs", "", {}, settle);
    if (t && r && t->settled && r->settled) {
      tree = *t;
      refs = *r;
      std::lock_guard lock(mutex);
      if (auto it = last.find(repo); it != last.end() && it->second.tree == tree && it->second.refs == refs)
        return it->second.status;
    }
  }
  // Beside the status: what the settings name now, which the next poll's stamp covers.
  auto naming = std::async(std::launch::async, [&repo] { return named_by_config(repo); });
  // Checked only here: an answer kept above came from a repository whose git files kept their
  // stamp. And only when the status did not answer, since one that answered found a repository.
  auto runs = run_status(repo);
  std::vector<fs::path> named_now = naming.get();
  if (!runs.status || !runs.status->status.success()) {
    auto found = git(repo, {"rev-parse", "--git-dir"});
    if (!found || !found->status.success()) {
      {
        std::lock_guard lock(mutex);
        last.erase(repo);
      }
      // A repository git refuses (one owned by another user) is one all the same: git's reason,
      // with its advice on allowing it, says what to do.
      if (found && git_dir(repo) && found->err.find("not a git repository") == std::string::npos)
        return fail(Error::other(diagnosis(*found)));
      return fail(Error::other(fmt::format("{} is not a git repo", text::lossy_utf8(repo.native()))));
    }
  }
  auto st = read_status(repo, runs);
  // An answer is kept only when its stamp covered every file the settings now name.
  const bool keep = st && tree && named_now == named;
  std::lock_guard lock(mutex);
  // Stamps taken before the run: a change made while git reads moves them for the next poll.
  if (st) {
    last[repo] = PolledStatus{std::move(named_now), keep ? tree : std::nullopt, keep ? refs : std::nullopt, *st};
  } else {
    last.erase(repo);
  }
  return st;
}

std::optional<std::string> foreign_operation(const fs::path& repo) {
  auto gd = git_dir(repo);
  if (!gd) return std::nullopt;
  struct stat st {};
  auto exists = [&](std::string_view name) { return ::lstat((*gd / name).c_str(), &st) == 0; };
  std::optional<std::string_view> what;
  if (exists("rebase-merge") || exists("rebase-apply")) {
    what = "rebase";
  } else if (exists("MERGE_HEAD")) {
    what = "merge";
  } else if (exists("CHERRY_PICK_HEAD")) {
    what = "cherry-pick";
  } else if (exists("REVERT_HEAD")) {
    what = "revert";
  } else if (exists("BISECT_LOG")) {
    // HEAD is only the commit under test: what is committed on it, `bisect reset` leaves behind.
    what = "bisect";
  }
  if (what) return fmt::format("a {} is in progress; Velmo commits once it is finished", *what);
  // A commit checked out by itself: what is committed on it belongs to no branch, and checking
  // the branch out again leaves it behind.
  auto head = fsio::read_file(*gd / "HEAD");
  if (head && !head->starts_with("ref:")) {
    return std::string("HEAD is not on a branch; Velmo commits once a branch is checked out again "
                       "(git switch - goes back to the one you left)");
  }
  return std::nullopt;
}

namespace {

// False, with the refusal kept, while someone else's operation is in progress.
bool free_to_commit(const fs::path& repo) {
  auto foreign = foreign_operation(repo);
  if (!foreign) return true;
  set_refusal(repo, std::move(*foreign));
  return false;
}

}  // namespace

namespace {

// A task file where tasks live: "{id}.md" at the top level or in a top-level directory.
bool is_task_path(std::string_view path) {
  size_t slash = path.find('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.find('/') == std::string_view::npos && issue::is_issue_filename(name);
}

// A file of a folder's board: "{folder}/.velmo/page-{n}.toml" or "{folder}/.velmo/postponed.toml".
bool is_board_path(std::string_view path) {
  size_t slash = path.find('/');
  if (slash == std::string_view::npos || !path.substr(slash + 1).starts_with(".velmo/")) return false;
  std::string_view name = path.substr(slash + 1 + std::string_view(".velmo/").size());
  return name == "postponed.toml" || paths::PageId::parse_filename(name).has_value();
}

// What a commit of the whole tree must know first: unmerged paths, the tracked task files the
// working tree lost, whether a changed path is recorded as a link, and the task and board files
// ignore rules keep out of git though git does not track them.
struct TreeState {
  bool conflicted = false;
  bool changed_links = false;  // see stage_replaced_links
  std::vector<std::string> deleted_tasks;
  std::vector<std::string> empty_repositories;  // each "{path}/": see EmptyRepositories
  std::vector<std::string> ignored;  // task files (captures among them) and "{folder}/.velmo/{file}"
};

// The files of a folder's board in an ignored directory of a status, when it is the folder (its
// task files too) or its `.velmo`: git names the directory alone. Only a folder's directory is
// read; another ignored directory may be large.
void add_files_of(const fs::path& top, std::string_view dir, std::vector<std::string>& files) {
  const std::string folder(dir.substr(0, dir.find('/')));
  const bool whole = dir == folder + "/";
  if ((!whole && dir != folder + "/.velmo/") || !paths::has_velmo_dir(top / folder)) return;
  auto take = [&](const std::string& in, bool (*is_wanted)(std::string_view)) {
    (void)fsio::for_each_entry(top / in, [&](const fs::directory_entry& e) -> velmo_core::Status {
      std::string path = in + e.path().filename().string();
      if (is_wanted(path)) files.push_back(std::move(path));
      return velmo_core::Status{};
    });
  };
  take(folder + "/.velmo/", is_board_path);
  if (whole) take(folder + "/", is_task_path);
}

Result<TreeState> tree_state(const fs::path& repo) {
  // Version 2 gives each path's modes; the ignored paths come from the walk the status makes
  // anyway, and only those an ignore rule names (not the insides of an ignored directory).
  auto st = git(repo, {"-c", "core.quotepath=off", "status", "--porcelain=v2", "-z", "--no-renames",
                       std::string(kUntracked), "--ignored=matching"});
  if (!st) return fail(st.error());
  TreeState state;
  if (!st->status.success()) {
    if (!git_dir(repo)) return state;  // no repository: the commit itself says so
    return fail(Error::other(fmt::format("git status --porcelain=v2 failed: {}", trimmed_text(st->err))));
  }
  const fs::path top = repo_root(repo);
  std::vector<std::string_view> dirs;
  for (std::string_view record : text::nul_split(st->out)) {
    if (record.size() < 3) continue;
    std::string_view path = record.substr(2);
    switch (record[0]) {
      case 'u':
        state.conflicted = true;
        break;
      case '1': {
        // "1 {XY} {sub} {mH} {mI} {mW} {hH} {hI} {path}"
        std::string_view fields = record;
        std::array<std::string_view, 8> field;
        for (auto& f : field) {
          size_t space = fields.find(' ');
          if (space == std::string_view::npos) break;
          f = fields.substr(0, space);
          fields.remove_prefix(space + 1);
        }
        path = fields;
        state.changed_links |= field[3] == "120000" || field[4] == "120000";
        if ((field[1] == ".D" || field[1] == "D.") && is_task_path(path)) state.deleted_tasks.emplace_back(path);
        break;
      }
      case '?':
        if (path.ends_with('/')) dirs.push_back(path);
        break;
      case '!':
        if (is_task_path(path) || is_board_path(path)) {
          state.ignored.emplace_back(path);
        } else if (path.ends_with('/')) {
          add_files_of(top, path, state.ignored);
        }
        break;
    }
  }
  if (dirs.empty()) return state;
  auto empty = empty_repositories(top, dirs);
  if (!empty) return fail(empty.error());
  state.empty_repositories = std::move(empty->found);
  return state;
}

// "{source}:{line}:{pattern}" of each rule that makes git ignore one of `paths`, by path.
// `tracked` asks about files git may track (which ignore rules do not drop from the index).
std::map<std::string, std::string> ignore_rules(const fs::path& repo, const std::vector<std::string>& paths,
                                                bool tracked) {
  std::map<std::string, std::string> rules;
  if (paths.empty()) return rules;
  // Its arguments are paths, never patterns (it takes no pathspec magic).
  std::vector<std::string> args = {"-c", "core.quotepath=off", "check-ignore", "-v"};
  if (tracked) args.push_back("--no-index");
  args.push_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  auto checked = git(repo, args);
  if (!checked || !checked->status.success()) return rules;
  const std::string out = text::lossy_utf8(checked->out);
  for (std::string_view line : text::lines(out)) {
    size_t tab = line.rfind('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view rule = line.substr(0, tab);
    // An un-ignoring rule ("!pattern") is listed too; its pattern follows the line number.
    if (rule.find(":!") != std::string_view::npos) continue;
    rules.emplace(line.substr(tab + 1), rule);
  }
  return rules;
}

// The deleted tracked task files whose file now lies, under the same name, where git ignores it
// (a folder renamed to a name the user's ignore rules catch): committing their removal would
// take the tasks out of git. Each with where it went and the rule.
struct Hidden {
  std::string from, to, rule;
};

std::vector<Hidden> hidden_moves(const fs::path& repo, const std::vector<std::string>& deleted) {
  std::vector<Hidden> hidden;
  if (deleted.empty()) return hidden;
  std::vector<std::string> dirs = {""};
  (void)fsio::for_each_entry(repo, [&](const fs::directory_entry& e) -> velmo_core::Status {
    std::error_code ec;
    std::string name = e.path().filename().string();
    if (name != ".git" && e.is_directory(ec)) dirs.push_back(name + "/");
    return velmo_core::Status{};
  });
  std::vector<std::pair<std::string, std::string>> moves;  // from, to
  for (const auto& from : deleted) {
    std::string name = fs::path(from).filename().string();
    for (const auto& dir : dirs) {
      std::string to = dir + name;
      struct stat st {};
      if (to != from && ::lstat((repo / to).c_str(), &st) == 0 && S_ISREG(st.st_mode)) moves.emplace_back(from, to);
    }
  }
  std::vector<std::string> targets;
  for (const auto& [from, to] : moves) targets.push_back(to);
  auto rules = ignore_rules(repo, targets, false);
  for (const auto& [from, to] : moves) {
    if (auto it = rules.find(to); it != rules.end()) hidden.push_back({from, to, it->second});
  }
  return hidden;
}

// The note of the task files and the board files that ignore rules now match, one
// "{path}\t{rule}" a line.
std::optional<fs::path> ignored_note(const fs::path& dir) {
  auto gd = git_dir(dir);
  if (!gd) return std::nullopt;
  return *gd / "velmo" / "ignored-tasks";
}

// The tracked files that ignore rules match, as the index lists them.
Result<Output> list_ignored_in_index(const fs::path& repo) {
  return git(repo, {"-c", "core.quotepath=off", "ls-files", "-z", "--cached", "--ignored", "--exclude-standard"});
}

// Writes the note afresh: the tracked task and board files that ignore rules match, from
// `listed` (list_ignored_in_index, run before `add -A`: the add takes no ignored file into the
// index, and drops those gone from disk), and `untracked`, the task and board files a status
// found ignored, with their rules. Best effort: a note that cannot be written leaves the loads
// without the warning.
void note_ignored_tasks(const fs::path& repo, const Result<Output>& listed, std::vector<std::string> untracked) {
  auto note = ignored_note(repo);
  if (!note) return;
  const fs::path top = repo_root(repo);
  std::vector<std::string> files = std::move(untracked);
  if (listed && listed->status.success()) {
    for (std::string_view path : text::nul_split(listed->out)) {
      struct stat st {};
      if ((is_task_path(path) || is_board_path(path)) && ::lstat((top / path).c_str(), &st) == 0)
        files.emplace_back(path);
    }
  }
  std::string text;
  for (const auto& [path, rule] : ignore_rules(repo, files, true)) text += fmt::format("{}\t{}\n", path, rule);
  if (text.empty()) {
    ::unlink(note->c_str());
    return;
  }
  if (auto now = fsio::read_file(*note); now && *now == text) return;
  if (fsio::create_dirs(note->parent_path())) (void)fsio::write_file(*note, text);
}

// Under core.symlinks=false, `add` keeps the type of a path git records as a symbolic link even
// where a regular file took its place on disk (one we wrote over a link), and the commit would
// store the file's text as the link's target. Stages such files among `names` (relative to
// `repo`; all when empty) as the regular files they are, and answers whether there were any. A
// link that a checkout of ours wrote as a plain file is no staged change, and stays a link.
Result<bool> stage_replaced_links(const fs::path& repo, const std::vector<std::string>& names) {
  std::vector<std::string> args = {"-c", "core.quotepath=off", "--literal-pathspecs", "diff-index",
                                   "--cached", "-z", "--no-renames", "HEAD", "--"};
  args.insert(args.end(), names.begin(), names.end());
  auto staged = git(repo, args);
  if (!staged) return fail(staged.error());
  if (!staged->status.success()) return false;  // no commit yet: nothing recorded as a link
  const fs::path top = repo_root(repo);
  std::vector<std::string> replaced = {"-c", "core.symlinks=true", "--literal-pathspecs", "add", "--"};
  const size_t head = replaced.size();
  auto records = text::nul_split(staged->out);
  for (size_t i = 0; i + 1 < records.size(); i += 2) {
    // ":{old mode} {new mode} {old id} {new id} {status}", then the path from the top.
    std::string_view entry = records[i];
    std::string_view path = records[i + 1];
    struct stat st {};
    if (entry.size() > 14 && entry.substr(8, 6) == "120000" && ::lstat((top / path).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      replaced.emplace_back(path);
  }
  if (replaced.size() == head) return false;
  auto add = git(top, replaced);
  if (!add) return fail(add.error());
  return true;
}

}  // namespace

Result<bool> commit_all(const fs::path& repo, std::string_view message) {
  TreeLock held = lock_tree(repo);
  ignore_temporaries(repo);
  // Beside the status, which at most writes the index back with fresh file times: the entries
  // listed are the same either way.
  auto listed = std::async(std::launch::async, [&repo] { return list_ignored_in_index(repo); });
  auto st = tree_state(repo);
  if (!st) return fail(st.error());
  if (st->conflicted) return fail(Error::other(std::string(kConflicted)));
  if (!free_to_commit(repo)) return false;
  // The whole tree but its repositories without a commit, for the add and for the check after a
  // refused commit.
  std::vector<std::string> scope = {"--", ":/"};
  for (const auto& dir : st->empty_repositories) scope.push_back(":(top,exclude,literal)" + dir);
  std::vector<std::string> add_all = {"add", "-A"};
  add_all.insert(add_all.end(), scope.begin(), scope.end());
  auto add = git(repo, add_all);
  if (!add) return fail(add.error());
  // Our writers wait for the tree lock: only a path the status saw changed can have been written
  // over a link.
  if (st->changed_links) {
    if (auto replaced = stage_replaced_links(repo, {}); !replaced) return fail(replaced.error());
  }
  note_ignored_tasks(repo, listed.get(), std::move(st->ignored));
  // A task moved where git ignores it stays in git where it was.
  auto hidden = hidden_moves(repo, st->deleted_tasks);
  if (!hidden.empty()) {
    std::vector<std::string> keep = {"--literal-pathspecs", "reset", "-q", "--"};
    for (const auto& h : hidden) keep.push_back(h.from);
    auto reset = git(repo, keep);
    if (!reset) return fail(reset.error());
  }
  // Quiet: the summary git prints after a commit diffs every file and can cost more than the commit.
  auto commit = git(repo, {"commit", "-q", "-m", std::string(message)});
  if (!commit) return fail(commit.error());
  Result<bool> made = true;
  if (commit->status.success()) {
    set_refusal(repo, std::nullopt);
  } else {
    std::vector<std::string> check = {"status", "--porcelain=v1", std::string(kUntracked), std::string(kOwnChanges)};
    check.insert(check.end(), scope.begin(), scope.end());
    made = judge_failed_commit(repo, *add, *commit, std::move(check), true);
  }
  if (made && !hidden.empty()) {
    set_refusal(repo, fmt::format("Git ignores {} (rule {}), so Velmo keeps the task in git as {}.", hidden.front().to,
                                  hidden.front().rule, hidden.front().from));
  }
  return made;
}

Result<bool> commit_paths(const fs::path& repo, std::string_view message,
                          const std::vector<fs::path>& paths) {
  // With no paths, `add -A --` and `commit --` would take the whole tree.
  if (paths.empty()) return false;
  TreeLock held = lock_tree(repo);
  if (!free_to_commit(repo)) return false;
  ignore_temporaries(repo);
  std::vector<std::string> names;
  names.reserve(paths.size());
  // As their bytes: a name that is not UTF-8 still names its own file.
  for (const auto& p : paths) names.push_back(p.string());
  auto command = [&](std::initializer_list<std::string_view> head) {
    std::vector<std::string> args(head.begin(), head.end());
    args.push_back("--");
    args.insert(args.end(), names.begin(), names.end());
    return args;
  };
  auto add = git(repo, command({"--literal-pathspecs", "add", "-A"}));
  if (!add) return fail(add.error());
  auto replaced = stage_replaced_links(repo, names);
  if (!replaced) return fail(replaced.error());
  // `commit -- paths` stages the named files once more, each with the type HEAD records for it:
  // a replaced link needs git to tell links from files there too.
  auto commit = git(repo, *replaced ? command({"-c", "core.symlinks=true", "--literal-pathspecs", "commit", "-q",
                                               "-m", message})
                                    : command({"--literal-pathspecs", "commit", "-q", "-m", message}));
  if (!commit) return fail(commit.error());
  if (commit->status.success()) {
    set_refusal(repo, std::nullopt);
    return true;
  }
  return judge_failed_commit(repo, *add, *commit,
                             command({"--literal-pathspecs", "status", "--porcelain=v1", kUntracked, kOwnChanges}),
                             false);
}

std::vector<std::pair<std::string, std::string>> ignored_tasks(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> found;
  auto note = ignored_note(dir);
  if (!note) return found;
  auto text = fsio::read_file(*note);
  if (!text) return found;
  for (std::string_view line : text::lines(*text)) {
    size_t tab = line.find('\t');
    if (tab != std::string_view::npos) found.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return found;
}

std::optional<std::string> commit_refusal(const fs::path& repo) {
  auto& r = refusals();
  std::lock_guard lock(r.mutex);
  auto it = r.by_repo.find(repo_root(repo).string());
  if (it == r.by_repo.end()) return std::nullopt;
  return it->second;
}

TreeLock::~TreeLock() {
  if (!mutex_) return;
  auto* held = static_cast<RepoLock*>(mutex_);
  if (--held->depth == 0 && held->fd >= 0) {
    ::close(held->fd);  // releases the file lock
    held->fd = -1;
  }
  held->mutex.unlock();
}

TreeLock lock_tree(const fs::path& dir) {
  RepoLock* m;
  fs::path root = repo_root(dir);
  {
    auto& l = locks();
    std::lock_guard lock(l.mutex);
    auto& slot = l.by_repo[root.string()];
    if (!slot) slot = std::make_unique<RepoLock>();
    m = slot.get();
  }
  m->mutex.lock();
  if (m->depth++ == 0) {
    // Without a git directory, or where its file cannot be opened, only this process is kept
    // in order: there is nothing of git's to protect there.
    if (auto gd = git_dir_at(root)) {
      m->fd = ::open((*gd / std::string(kTreeLockFile)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      while (m->fd >= 0 && ::flock(m->fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  return TreeLock(m);
}

// ---- Network commands ----

Result<Output> over_the_network(const fs::path& repo, const std::vector<std::string>& args,
                                std::chrono::milliseconds silence) {
  if (args.empty()) return fail(Error::invalid("a network command needs a git command"));
  std::vector<std::string> line = {"-c", "core.symlinks=false", args[0], "--progress"};
  line.insert(line.end(), args.begin() + 1, args.end());
  process::Command c = git_command(repo, std::move(line));
  c.silence = silence;
  auto o = process::run(c);
  if (!o) return fail(o.error());
  if (o->killed) {
    if (!o->err.empty() && o->err.back() != '\n') o->err += '\n';
    o->err += kRemoteStoppedAnswering;
    o->err += '\n';
  }
  o->err = rewrite_progress(o->err);
  return o;
}

std::string rewrite_progress(std::string_view err) {
  std::string out;
  out.reserve(err.size());
  while (!err.empty()) {
    size_t nl = err.find('\n');
    bool has_nl = nl != std::string_view::npos;
    std::string_view line = err.substr(0, has_nl ? nl : err.size());
    err.remove_prefix(has_nl ? nl + 1 : err.size());
    std::string_view keep;
    while (!line.empty()) {
      size_t cr = line.rfind('\r');
      std::string_view piece = cr == std::string_view::npos ? line : line.substr(cr + 1);
      if (!piece.empty()) {
        keep = piece;
        break;
      }
      line = line.substr(0, cr);
    }
    out += keep;
    if (has_nl) out += '\n';
  }
  return out;
}

std::string diagnosis(const Output& output) {
  std::string err = text::lossy_utf8(output.err);
  std::string out = text::lossy_utf8(output.out);
  std::vector<std::string_view> kept;
  for (const std::string* stream : {&err, &out}) {
    for (std::string_view line : text::lines(*stream)) {
      line = text::trim(line);
      if (!line.empty() && !line.starts_with("hint:")) kept.push_back(line);
    }
  }
  if (kept.empty()) return "git failed without saying why";
  size_t start = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    std::string_view l = kept[i];
    bool telling = l.starts_with("fatal:") || l.starts_with("error:") || l.starts_with("CONFLICT") ||
                   l.starts_with("ssh:") || l.starts_with("remote: error") || l.starts_with("! [") ||
                   l.find(": Permission denied") != std::string_view::npos ||
                   l == kRemoteStoppedAnswering;
    if (telling) {
      start = i;
      break;
    }
  }
  std::string message;
  for (size_t i = start; i < kept.size() && i < start + 8; ++i) {
    if (i > start) message += '\n';
    message += kept[i];
  }
  if (count_chars(message) > 500) {
    message.resize(prefix_bytes(message, 500));
    message += "…";
  }
  return message;
}

bool means_denied(std::string_view text) {
  return contains_any(text, {"Permission denied", "Authentication failed", "could not read Username",
                             "could not read Password", "returned error: 401",
                             "returned error: 403", "Host key verification failed"});
}

bool means_offline(std::string_view text) {
  return contains_any(text, {"Could not resolve hostname", "Could not resolve host:",
                             "Temporary failure in name resolution", "Network is unreachable",
                             "No route to host", "timed out"});
}

bool means_unreachable(std::string_view text) {
  if (means_denied(text)) return false;
  return contains_any(text, {"does not appear to be a git repository", "Repository not found",
                             "' not found", "Connection refused", "Failed to connect",
                             "returned error: 404", kRemoteStoppedAnswering});
}


// ---- Sync ----

namespace {

// The sync lock: one sync at a time in the whole process. Never destroyed: a sync on a detached
// thread may still hold it at exit.
std::mutex& SYNCING() {
  static auto* m = new std::mutex;
  return *m;
}

void log_line(std::string_view line, const Error& e) {
  fmt::print(stderr, "{}{}\n", line, e.text);
}

// A file of the working tree as it was before a rebase was aborted.
struct Edit {
  fs::path path;
  std::string bytes;
};

// What the working tree holds that the index does not: files changed since they were staged and
// untracked files, conflicted paths left out (those are the rebase's, and its abort gives back
// our committed version). `rebase --abort` and `checkout -f` overwrite such files; writing them
// back afterwards keeps every edit made while a rebase was stopped.
Result<std::vector<Edit>> working_edits(const fs::path& repo) {
  auto listed = folders::git_stdout(
      repo, {"status", "--porcelain=v1", "-z", "--untracked-files=all", "--no-renames"});
  if (!listed) return fail(listed.error());
  std::vector<Edit> edits;
  for (std::string_view record : text::nul_split(*listed)) {
    if (record.size() < 4) continue;
    char x = record[0], y = record[1];
    bool unmerged = x == 'U' || y == 'U' || (x == 'A' && y == 'A') || (x == 'D' && y == 'D');
    bool edited = y == 'M' || y == 'T' || y == 'A' || y == '?';
    if (unmerged || !edited) continue;
    fs::path path = repo / record.substr(3);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto bytes = fsio::read_file(path);
    if (!bytes) {
      if (bytes.error().is_not_found()) continue;
      return fail(bytes.error());
    }
    edits.push_back({std::move(path), std::move(*bytes)});
  }
  return edits;
}

// Writes back every edit the abort changed. All are tried; the first error is returned.
velmo_core::Status write_back(const std::vector<Edit>& edits) {
  velmo_core::Status first;
  for (const auto& e : edits) {
    auto now = fsio::read_file(e.path);
    if (now && *now == e.bytes) continue;
    velmo_core::Status done = fsio::create_dirs(e.path.parent_path());
    if (done) done = fsio::write_file(e.path, e.bytes);
    if (!done && first) first = done;
  }
  return first;
}

// Undoes an interrupted rebase of our own: abort it, or, when git cannot, quit it, remove its
// state and put the branch it was rebasing back on HEAD. Edits found in the working tree
// survive.
velmo_core::Status recover(const fs::path& repo) {
  auto edits = working_edits(repo);
  if (!edits) return fail(edits.error());
  std::optional<std::string> branch;
  auto merge_head = git_path(repo, "rebase-merge/head-name");
  if (!merge_head) return fail(merge_head.error());
  auto head_name = fsio::read_file(*merge_head);
  if (!head_name) {
    if (auto apply_head = git_path(repo, "rebase-apply/head-name")) head_name = fsio::read_file(*apply_head);
  }
  if (head_name) branch = std::string(text::trim(text::lossy_utf8(*head_name)));

  auto abort = git(repo, {"rebase", "--abort"});
  if (!abort) return fail(abort.error());
  if (!abort->status.success()) {
    if (auto quit = git(repo, {"rebase", "--quit"}); !quit) return fail(quit.error());
    for (std::string_view name : {"rebase-merge", "rebase-apply"}) {
      auto state = git_path(repo, name);
      if (!state) return fail(state.error());
      if (state->filename() != name || !fsio::is_dir(*state)) continue;
      std::error_code ec;
      fs::remove_all(*state, ec);
      if (ec) return fail(Error::from_errno(ec.value()));
    }
    auto attached = git(repo, {"symbolic-ref", "-q", "HEAD"});
    if (!attached) return fail(attached.error());
    constexpr std::string_view kHeads = "refs/heads/";
    if (branch && branch->size() > kHeads.size() && branch->starts_with(kHeads) &&
        !attached->status.success()) {
      // "--": a branch name never reads as a path.
      auto checkout = git(repo, {"checkout", "-q", "-f", branch->substr(kHeads.size()), "--"});
      if (!checkout) return fail(checkout.error());
    }
  }
  return write_back(*edits);
}

// True when the index holds unmerged paths.
Result<bool> has_conflicts(const fs::path& repo) {
  auto unmerged = folders::git_stdout(repo, {"diff", "--name-only", "--diff-filter=U", "-z"});
  if (!unmerged) return fail(unmerged.error());
  return !unmerged->empty();
}

// Fetches, once more when git found a stale reference lock.
Result<Output> fetch(const fs::path& repo, std::chrono::milliseconds silence) {
  auto o = over_the_network(repo, {"fetch"}, silence);
  if (o && !o->status.success() && o->err.find("cannot lock ref") != std::string::npos) {
    o = over_the_network(repo, {"fetch"}, silence);
  }
  return o;
}

// A branch without an upstream, as a remote added by hand leaves it: fetches, and when the remote
// already has a branch of the same name takes it as the upstream, so that the sync pulls before
// it pushes (a push first would be refused at every sync). Returns whether it did; a failed fetch
// is the outcome's failure.
Result<bool> adopt_upstream(const fs::path& repo, SyncOutcome& outcome, std::chrono::milliseconds silence) {
  auto branch = git(repo, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (!branch) return fail(branch.error());
  if (!branch->status.success()) return false;  // a detached HEAD has no branch to track
  auto fetched = fetch(repo, silence);
  if (!fetched) return fail(fetched.error());
  if (!fetched->status.success()) {
    outcome.failure = diagnosis(*fetched);
    return false;
  }
  const std::string name(text::trim(text::lossy_utf8(branch->out)));
  auto known = git(repo, {"rev-parse", "--verify", "--quiet", "refs/remotes/origin/" + name});
  if (!known) return fail(known.error());
  if (!known->status.success()) return false;
  auto set = git(repo, {"branch", "--set-upstream-to=origin/" + name});
  if (!set) return fail(set.error());
  return set->status.success();
}

// Whether the working tree lets the sync go on to a rebase, as the status `st` read it: when
// `message` is given and git lists changes, they are committed under it first and the tree is
// read again. A tree left dirty stops the sync; someone else's operation holding HEAD (there may
// be no branch to push), a commit git keeps refusing or unresolved conflicts say why in `outcome`.
Result<bool> tree_ready(const fs::path& repo, std::optional<std::string_view> message, Status st,
                        SyncOutcome& outcome) {
  // Committing only now: never into a rebase, ours or the user's.
  if (message && st.dirty && !st.conflicted) {
    if (auto committed = commit_all(repo, *message); !committed) return fail(committed.error());
    auto again = git::status(repo);
    if (!again) return fail(again.error());
    st = *again;
  }
  if (!st.dirty) return true;
  outcome.failure = foreign_operation(repo);
  if (!outcome.failure) outcome.failure = commit_refusal(repo);
  // Velmo never commits over conflicts, so nothing moves until the user resolves them.
  if (!outcome.failure && st.conflicted) outcome.failure = std::string(kConflicted);
  return false;
}

// The upstream as this branch last shared it: the latest earlier tip of the remote-tracking
// branch (its reflog) that lies in our history, as `git pull --rebase` finds it. Only our commits
// after it are replayed; the upstream's commits before it that it no longer holds were rewritten
// or dropped there. None until a first pull has completed (an upstream taken on from a remote
// added by hand shares nothing with us yet).
Result<std::optional<std::string>> shared_upstream(const fs::path& repo) {
  auto fork = git(repo, {"merge-base", "--fork-point", "@{u}", "HEAD"});
  if (!fork) return fail(fork.error());
  if (!fork->status.success()) return std::nullopt;
  return trimmed_text(fork->out);
}

// HEAD and the upstream's tip, as commit ids.
Result<std::pair<std::string, std::string>> head_and_upstream(const fs::path& repo) {
  auto both = folders::git_stdout(repo, {"rev-parse", "HEAD", "@{u}"});
  if (!both) return fail(both.error());
  auto lines = text::lines(*both);
  if (lines.size() != 2) return fail(Error::other(fmt::format("git rev-parse HEAD @{{u}} answered: {}", *both)));
  return std::pair{std::string(lines[0]), std::string(lines[1])};
}

// How a pull ended: the sync stops (the outcome says why), or HEAD is the upstream's tip, or HEAD
// holds commits the upstream lacks.
enum class Pulled { Stopped, Level, Ahead };

// One pull, under the working-tree lock: replays our own commits onto the fetched upstream,
// settles and finishes the folders it deleted, merges the boards both sides changed, then rescues
// strays and takes in dated captures.
Result<Pulled> pull(const fs::path& repo, std::optional<std::string_view> message, const fs::path& mark,
                    SyncOutcome& outcome) {
  TreeLock held = lock_tree(repo);
  auto tips = head_and_upstream(repo);
  if (!tips) return fail(tips.error());
  const auto& [head, tip] = *tips;
  // Nothing to pull when HEAD holds the upstream as it is and the upstream dropped none of it.
  bool behind = head != tip;
  std::optional<std::string> fork;
  // Where the two sides parted: the fork point, else the merge base; none for unrelated
  // histories. Only the upstream's commits since the merge base may delete a folder.
  std::optional<std::string> parted;
  if (behind) {
    auto shared_before = shared_upstream(repo);
    if (!shared_before) return fail(shared_before.error());
    fork = std::move(*shared_before);
    behind = fork != tip;
  }
  if (behind) {
    auto shared = git(repo, {"merge-base", "HEAD", "@{u}"});
    if (!shared) return fail(shared.error());
    if (shared->status.success()) {
      parted = trimmed_text(shared->out);
      // Ahead only, where the reflog cannot say what the upstream was.
      behind = fork || *parted != tip;
    } else if (shared->status.code == 1 && fork) {
      // We shared history with the upstream and no longer do: the remote's history was replaced,
      // and a rebase would replay all of ours onto it.
      outcome.failure = std::string(kReplacedHistory);
      return Pulled::Stopped;
    }
  }
  std::optional<SyncMark> marked;
  if (behind) {
    // The tree as the commit reads it: one that changed since the sync's first look is committed
    // now when the sync commits, else the rebase waits for the next sync.
    auto st = git::status(repo);
    if (!st) return fail(st.error());
    auto ready = tree_ready(repo, message, *st, outcome);
    if (!ready) return fail(ready.error());
    if (!*ready) return Pulled::Stopped;
    auto set = SyncMark::set(mark);
    if (!set) return fail(set.error());
    marked.emplace(std::move(*set));
    auto rebase = git(repo, {"-c", "merge.directoryRenames=true", "rebase", "--autostash", "--onto", "@{u}",
                             fork.value_or("@{u}")});
    if (!rebase) return fail(rebase.error());
    if (!rebase->status.success()) {
      auto resolved = sync_deleted::resolve(repo);
      if (!resolved || !*resolved) {
        if (auto undone = recover(repo); !undone) return fail(undone.error());
        outcome.failure = diagnosis(*rebase);
        return Pulled::Stopped;
      }
    }
    // An autostash that does not apply cleanly leaves conflict markers behind a rebase that
    // "succeeded": a failure, with the user's changes safe in git's stash.
    auto conflicted = has_conflicts(repo);
    if (!conflicted) return fail(conflicted.error());
    if (*conflicted) {
      outcome.failure = diagnosis(*rebase);
      return Pulled::Stopped;
    }
    outcome.pulled = true;
    if (parted) {
      auto apart = sync_deleted::apart(repo, tip, head);
      if (!apart) return fail(apart.error());
      auto finished = sync_deleted::finish_deletes(repo, apart->deleted_boards);
      if (!finished) return fail(finished.error());
      // A board both sides changed is merged as a whole, with the boards of the other folders
      // either side changed, where a task may have gone.
      if (std::ranges::any_of(apart->upstream_boards, [&](const std::string& f) { return apart->our_boards.contains(f); })) {
        std::set<std::string> changed = apart->upstream_boards;
        changed.insert(apart->our_boards.begin(), apart->our_boards.end());
        if (auto merged = sync_deleted::merge_boards(repo, fork.value_or(*parted), tip, head, changed); !merged) {
          return fail(merged.error());
        }
      }
    }
  }
  // Given the HEAD we started from: a folder whose making the upstream took back left no trace
  // in the history the rebase ends with.
  if (auto rescued = folders::rescue_strays(repo, head)) {
    outcome.rescued.insert(outcome.rescued.end(), rescued->begin(), rescued->end());
  } else {
    log_line("velmo: tasks left in a folder that has gone stay there: ", rescued.error());
  }
  if (auto taken = inbox::take_in_dated(repo); !taken) {
    log_line("velmo: a capture under a dated name keeps that name: ", taken.error());
  }
  // HEAD again: the rebase, a rescue or a capture taken in may have moved it.
  auto now = folders::git_stdout(repo, {"rev-parse", "HEAD"});
  if (!now) return fail(now.error());
  return text::trim(*now) == tip ? Pulled::Level : Pulled::Ahead;
}

// How many times a sync pushes when another machine's push keeps coming in between its fetch
// and its push.
constexpr int kPushRounds = 3;

// Git refused the push because the remote moved on since the fetch: another machine pushed in
// between. Nothing is wrong; a fetch and a rebase bring that push in.
bool overtaken(std::string_view failure) {
  return failure.find("[rejected]") != std::string_view::npos &&
         contains_any(failure, {"(fetch first)", "(non-fast-forward)"});
}

Result<SyncOutcome> run_sync(const fs::path& repo, std::optional<std::string_view> message,
                             std::chrono::milliseconds silence) {
  SyncOutcome outcome;
  std::optional<TreeLock> tree;
  tree.emplace(lock_tree(repo));

  // 1. A rebase in progress: ours when our mark is there, else the user's, left alone. Every one
  // of these lives in the work tree's own git directory: found from `.git` without running git,
  // which would cost more than the rest of a sync with nothing to do.
  auto where = [&]() -> Result<std::vector<fs::path>> {
    auto gd = git_dir(repo);
    if (!gd) return git_paths(repo, {"rebase-merge", "rebase-apply", kSyncMark});
    return std::vector<fs::path>{*gd / "rebase-merge", *gd / "rebase-apply", *gd / kSyncMark};
  }();
  if (!where) return fail(where.error());
  const fs::path& mark = (*where)[2];
  if (fsio::is_dir((*where)[0]) || fsio::is_dir((*where)[1])) {
    if (!fsio::occupied(mark)) {
      outcome.rebasing = true;
      outcome.failure = std::string(kForeignRebase);
      return outcome;
    }
    if (auto r = recover(repo); !r) return fail(r.error());
    ::unlink(mark.c_str());
    outcome.recovered = true;
  } else {
    // A mark left by a sync that ended after its rebase; kept, it would make a rebase the user
    // starts later look like ours.
    ::unlink(mark.c_str());
  }

  // 2. Nothing to sync.
  auto st = git::polled_status(repo);
  if (!st) return fail(st.error());
  auto ready = tree_ready(repo, message, *st, outcome);
  if (!ready) return fail(ready.error());
  if (!*ready || !st->has_remote) return outcome;
  tree.reset();

  // 3. No upstream yet: origin's branch of the same name is taken on, fetched already.
  auto upstream = git(repo, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (!upstream) return fail(upstream.error());
  bool fetched = false;
  if (!upstream->status.success()) {
    auto adopted = adopt_upstream(repo, outcome, silence);
    if (!adopted) return fail(adopted.error());
    if (outcome.failure) return outcome;
    if (!*adopted) return push(repo, {"push", "-u", "origin", "HEAD"}, std::move(outcome), silence);
    fetched = true;
  }

  for (int round = 1;; ++round) {
    // 4. Fetch, without the working-tree lock: edits go on while the network is slow.
    if (!std::exchange(fetched, false)) {
      auto o = fetch(repo, silence);
      if (!o) return fail(o.error());
      if (!o->status.success()) {
        outcome.failure = diagnosis(*o);
        return outcome;
      }
    }
    // 5. Pull.
    auto pulled = pull(repo, message, mark, outcome);
    if (!pulled) return fail(pulled.error());
    if (*pulled != Pulled::Ahead) return outcome;
    // 6. Push, and again after a fetch and a rebase when another machine's push came in between.
    auto pushed = push(repo, {"push"}, std::move(outcome), silence);
    if (!pushed) return fail(pushed.error());
    outcome = std::move(*pushed);
    if (outcome.pushed || round == kPushRounds || !overtaken(*outcome.failure)) return outcome;
    outcome.failure.reset();
  }
}

}  // namespace

Result<SyncMark> SyncMark::set(const fs::path& path) {
  if (auto w = fsio::write_file(path, ""); !w) return fail(w.error());
  return SyncMark(path);
}

SyncMark::~SyncMark() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<SyncOutcome> push(const fs::path& repo, const std::vector<std::string>& args,
                         SyncOutcome outcome, std::chrono::milliseconds silence) {
  auto o = over_the_network(repo, args, silence);
  if (!o) return fail(o.error());
  outcome.pushed = o->status.success();
  if (!outcome.pushed) outcome.failure = diagnosis(*o);
  return outcome;
}

Result<SyncOutcome> sync_holding_the_lock(const fs::path& repo, std::chrono::milliseconds silence) {
  return run_sync(repo, std::nullopt, silence);
}

Result<SyncOutcome> sync(const fs::path& repo, std::chrono::milliseconds silence) {
  std::lock_guard syncing(SYNCING());
  return sync_holding_the_lock(repo, silence);
}

Result<SyncOutcome> commit_and_sync(const fs::path& repo, std::string_view message,
                                    std::chrono::milliseconds silence) {
  std::lock_guard syncing(SYNCING());
  return run_sync(repo, message, silence);
}

}  // namespace velmo_core::git
