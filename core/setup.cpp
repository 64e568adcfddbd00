/*
 * Runs the first-run setup through plain git calls. It classifies a chosen directory from `git
 * rev-parse --show-toplevel`, its entries and `git status`, checks and stores a git identity, and
 * builds a new task repository. make_repo inspects the directory before touching it. Its steps
 * then run inside one lambda that records what has been made, so a failure can undo those steps.
 * No state is kept between calls.
 */
#include "core/setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/create.hpp"
#include "core/folders.hpp"
#include "core/fsio.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace velmo_core::setup {
namespace {

// One starter task: the cell it is placed in, and the title and body its file is created with.
struct Starter {
  cell::Cell cell;
  std::string_view title, body;
};

// The first folder teaches the main keys, one task per key, in the cells a reader meets first.
constexpr Starter kStarters[] = {
    {{0, 0}, "1. Move with h j k l, or arrows",
     "`Alt+J` and `Alt+K` turn the page. A page holds sixteen tasks."},
    {{1, 0}, "2. Press d to delete selected task",
     "`u` undoes it. Clear this page as you learn each key."},
    {{2, 0}, "3. Press i to write a new task",
     "It lands in the cell the cursor is on. Every task is a markdown file in this folder; its "
     "first line is its title."},
    {{3, 0}, "4. Press s to star selected task", "Its title turns yellow; `s` again takes it off."},
    {{0, 1}, "5. Press space to postpone selected task",
     "It waits in Postponed until the day you pick, then comes back in the Inbox, `n`."},
    {{1, 1}, "6. Press ? to see all the hotkeys", "`Enter` opens the task you are on; `Esc` goes back."},
};

// Written only into a repository that make_repo initialises itself, never into one that existed
// before.
constexpr std::string_view kGitignore = ".DS_Store\n";
// Returned by make_repo for any directory that inspect does not classify as Empty; tests compare
// this text exactly.
constexpr std::string_view kNotOurs = "Velmo keeps its tasks in a repo of their own.";
constexpr std::string_view kBrokenGit = "There is a .git here that git cannot read.";

// Runs plain `git` in `dir` with no fixed options, so git finds an enclosing repository by itself;
// `env` adds environment variables for this run only.
Result<process::Output> git(const fs::path& dir, std::vector<std::string> args, const Env& env = {}) {
  return process::run({"git", std::move(args), dir, env, {}});
}

// Git output is decoded with lossy UTF-8 before trimming, so bytes that are not valid UTF-8 still
// give usable text.
std::string trimmed(std::string_view bytes) { return std::string(text::trim(text::lossy_utf8(bytes))); }

// Resolves links and relative parts, so inspect can compare a chosen directory and git's top
// directory as plain paths. A failure becomes an errno error.
Result<fs::path> canonical_dir(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  if (ec) return fail(Error::from_errno(ec.value()));
  return p;
}

// The top directory's entries that could be folders: directories (links followed) whose names
// do not begin with "." and are not `assets`. Unreadable entries and directories count as none.
std::vector<fs::path> folder_candidates(const fs::path& top) {
  std::vector<fs::path> found;
  std::error_code ec;
  // The error code ends the loop at the first failure, and the entries found before it are kept.
  for (fs::directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = fsio::file_name(it->path());
    if (name.starts_with(".") || name == "assets") continue;
    if (fsio::is_dir(it->path())) found.push_back(it->path());
  }
  return found;
}

bool only_ds_store(std::string_view porcelain_z) {
  for (std::string_view piece : text::nul_split(porcelain_z)) {
    std::string_view path = piece.size() > 3 ? piece.substr(3) : std::string_view();
    if (path != ".DS_Store" && !path.ends_with("/.DS_Store")) return false;
  }
  return true;
}

// True only when `git config <key>` succeeds and prints a character other than space, tab,
// newline, form feed or carriage return; a value such as " \t" counts as blank.
bool prints_something(const fs::path& dir, std::string key, const Env& env) {
  auto o = git(dir, {"config", std::move(key)}, env);
  if (!o || !o->status.success()) return false;
  for (char c : o->out) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return true;
  }
  return false;
}

// Creates `path`, which must not exist yet, with `data`; `created` tells whether it was made.
Status create_new_file(const fs::path& path, std::string_view data, bool& created) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::from_errno(errno));
  created = true;
  auto written = fsio::write_all(fd, data);
  if (::close(fd) != 0 && written) return fail(Error::from_errno(errno));
  return written;
}

}  // namespace

Status run(const fs::path& dir, const std::vector<std::string>& args) {
  auto o = git(dir, args);
  if (!o) return fail(o.error());
  if (!o->status.success()) {
    std::string said = trimmed(o->err);
    if (!said.empty()) return fail(Error::other(std::move(said)));
    // A hook that fails without a word would leave the user an empty error: name the step.
    auto step = std::find_if(args.begin(), args.end(), [](const std::string& a) { return !a.starts_with('-'); });
    // A non-zero signal means git was killed by it, and its exit code is then not reported.
    std::string how = o->status.signal ? fmt::format("signal {}", o->status.signal)
                                       : fmt::format("exit status {}", o->status.code);
    return fail(Error::other(fmt::format("git {} failed with {} and said nothing",
                                         step == args.end() ? std::string("run") : *step, how)));
  }
  return {};
}

Result<Inspection> inspect(const fs::path& path) { return inspect_with_env(path, {}); }

Result<Inspection> inspect_with_env(const fs::path& path, const Env& env) {
  auto dir = canonical_dir(path);
  if (!dir) return fail(dir.error());
  auto top_run = git(*dir, {"rev-parse", "--show-toplevel"}, env);
  if (!top_run) return fail(top_run.error());

  // rev-parse failed: the directory is not inside a repository, or the `.git` here is one that git
  // cannot use.
  if (!top_run->status.success()) {
    // When fsio::occupied reports something at `.git`, git's own message is the error rather than
    // a classification of empty.
    if (fsio::occupied(*dir / ".git")) return fail(Error::other(trimmed(top_run->err)));
    bool other_content = false;
    auto listed = fsio::for_each_entry(*dir, [&](const fs::directory_entry& e) -> Status {
      std::string name = fsio::file_name(e.path());
      if (name != ".DS_Store" && name != ".git") other_content = true;
      return {};
    });
    if (!listed) return fail(listed.error());
    if (other_content) return Inspection{Inspection::NotEmpty{}};
    return Inspection{Inspection::Empty{false}};
  }

  // Git prints the top with a trailing newline; trimming and making it canonical lets it compare
  // equal to `dir`.
  auto top = canonical_dir(trimmed(top_run->out));
  if (!top) return fail(top.error());
  const auto candidates = folder_candidates(*top);
  // The first candidate holding a `.velmo` directory decides the kind: the repository itself when
  // `dir` is its top, otherwise a place below it.
  for (const auto& c : candidates) {
    if (fsio::is_dir(paths::velmo_dir(c))) {
      if (*top == *dir) return Inspection{Inspection::VelmoRepo{*top}};
      return Inspection{Inspection::InsideVelmoRepo{*top}};
    }
  }
  // A directory below the top, or a top that has any folder candidate without `.velmo`, is someone
  // else's repository. For example, a repository whose only content is `deep/.DS_Store` has the
  // candidate `deep`.
  if (*top != *dir || !candidates.empty()) return Inspection{Inspection::InsideOtherRepo{*top}};
  auto st = git(*top, {"status", "--porcelain", "-z"}, env);
  // A failed status, or a change other than ".DS_Store" files, also keeps the repository as
  // someone else's. Committed files alone, such as a clean README, still leave it Empty{true}.
  if (!st || !st->status.success() || !only_ds_store(st->out)) {
    return Inspection{Inspection::InsideOtherRepo{*top}};
  }
  return Inspection{Inspection::Empty{true}};
}

bool has_identity(const fs::path& dir) { return has_identity_with_env(dir, {}); }

bool has_identity_with_env(const fs::path& dir, const Env& env) {
  // Both keys must print something that is not blank; the name is checked first, and the e-mail is
  // asked for only when it passes.
  return prints_something(dir, "user.name", env) && prints_something(dir, "user.email", env);
}

Status set_identity(const fs::path& dir, const Identity& identity) {
  // Git refuses some names only when it commits (a name of nothing but "<>" and the like). Asking
  // it to build the committer line from the proposed pair applies its own rules, before anything
  // is stored.
  auto check = git(dir, {"var", "GIT_COMMITTER_IDENT"},
                   {{"GIT_COMMITTER_NAME", identity.name}, {"GIT_COMMITTER_EMAIL", identity.email}});
  if (!check) return fail(check.error());
  if (!check->status.success()) return fail(Error::invalid(trimmed(check->err)));
  // The name is stored before the e-mail, so a failure storing the e-mail leaves the new name in
  // place.
  if (auto r = run(dir, {"config", "--local", "user.name", identity.name}); !r) return r;
  return run(dir, {"config", "--local", "user.email", identity.email});
}

bool developer_tools() {
  // Runs with no directory or extra environment; only the process starting and exiting with
  // success counts.
  auto o = process::run({"git", {"--version"}, {}, {}, {}});
  return o && o->status.success();
}

std::optional<std::string> folder_name_problem(const fs::path& dir, std::string_view name) {
  return folders::name_problem(dir, name, std::nullopt);
}

Result<fs::path> make_repo(const fs::path& dir_in, std::string_view name_in,
                           const std::optional<Identity>& identity) {
  auto dir = canonical_dir(dir_in);
  if (!dir) return fail(dir.error());
  // Surrounding blanks are dropped before every check, so "  Learn  " makes the folder "Learn".
  const std::string name = trimmed(name_in);
  // The name is checked before the kind of directory, so a clashing name such as "notes.txt" in a
  // full directory gets the name rule's text.
  if (auto problem = folders::name_problem(*dir, name, std::nullopt)) {
    return fail(Error::other(*problem));
  }
  auto kind = inspect(*dir);
  if (!kind) return fail(kind.error());
  const auto* empty = std::get_if<Inspection::Empty>(&kind->kind);
  if (!empty) return fail(Error::other(std::string(kNotOurs)));
  // Only a directory that is not yet a repository gets `git init`, `.gitignore` and, on failure,
  // the removal of `.git`.
  const bool made_repo = !empty->is_repo;
  if (made_repo) {
    if (fsio::occupied(*dir / ".git")) return fail(Error::other(std::string(kBrokenGit)));
    if (auto r = run(*dir, {"init", "-q", "-b", "main"}); !r) return fail(r.error());
  }

  const fs::path folder = *dir / name;
  // Progress flags read by the undo below, to know what this call itself made.
  bool made_folder = false, wrote_gitignore = false, staging = false;
  auto build = [&]() -> Status {
    // The identity is set before the folder is made, so an identity git refuses stops the build
    // with nothing created.
    if (identity) {
      if (auto r = set_identity(*dir, *identity); !r) return r;
    }
    // mkdir fails if anything already has the folder's name, which keeps an existing entry from
    // being taken over.
    if (::mkdir(folder.c_str(), 0777) != 0) return fail(Error::from_errno(errno));
    made_folder = true;
    for (const auto& s : kStarters) {
      auto c = create::create_issue(folder, s.title, s.cell, std::nullopt, s.body);
      if (!c) return fail(c.error());
    }
    // `--literal-pathspecs` makes git take the name as a path and not a pattern, and `--` keeps a
    // name beginning with '-' from being read as an option.
    std::vector<std::string> add = {"--literal-pathspecs", "add", "--", name};
    if (made_repo) {
      if (auto w = create_new_file(*dir / ".gitignore", kGitignore, wrote_gitignore); !w) return w;
      add.push_back(".gitignore");
    }
    staging = true;
    if (auto r = run(*dir, add); !r) return r;
    return run(*dir, {"commit", "-q", "-m", "velmo: first folder"});
  };
  if (auto built = build(); !built) {
    std::error_code ignored;
    if (made_folder) fs::remove_all(folder, ignored);
    if (wrote_gitignore && staging) fs::remove(*dir / ".gitignore", ignored);
    // A repository made here is removed whole. In one that existed before, `reset -q` unstages
    // what `add` staged, and its own failure is ignored; an identity stored in that repository
    // stays.
    if (made_repo) {
      fs::remove_all(*dir / ".git", ignored);
    } else {
      (void)run(*dir, {"reset", "-q"});
    }
    return fail(built.error());
  }
  return folder;
}

}  // namespace velmo_core::setup
