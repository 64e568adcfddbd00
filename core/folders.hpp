#pragma once
// The life of a folder as a directory of the repository: the rule a folder name obeys, creating,
// deleting into the hold area, renaming and restoring folders, and rescuing the tasks of a
// directory that stopped being a folder.
//
// The hold area is `<git dir>/velmo/deleted`: deleted folders and pages wait there, unseen by
// git, until they are restored or moved to the Trash.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace velmo_core::folders {

namespace fs = std::filesystem;

// Runs `git -c core.symlinks=false -c core.quotepath=off --literal-pathspecs <args...>` in
// `repo` (bounded as every git run, see core/git.hpp). On exit status 0, standard output as text
// (invalid UTF-8 replaced), untrimmed. Otherwise "git {args joined by spaces} failed: {trimmed
// stderr}"; a git that cannot be started is the operating system's error.
Result<std::string> git_stdout(const fs::path& repo, const std::vector<std::string>& args);

// A folder deleted into the hold area: its name before deletion and its held directory.
struct Held {
  std::string name;
  fs::path path;
  friend bool operator==(const Held&, const Held&) = default;
};

// The hold area of the repository that `dir` (its root or a folder in it) belongs to:
// `git rev-parse --absolute-git-dir` joined with `velmo/deleted`. Not created here.
Result<fs::path> hold_dir(const fs::path& dir);

// The first rule `proposed` (trimmed of Unicode white space) breaks, checked in this order, or
// none: "Give the folder a name."; "That is already its name." (equals `current` byte for byte);
// "A folder name cannot have a slash in it." ("/" or "\"); "A folder name cannot have control
// characters in it." (NUL, line breaks, any C0 or C1 control, DEL); "A folder name cannot start with a
// dot."; "assets is where Velmo keeps images. Pick another name." (any ASCII case); "A folder name
// cannot be longer than 222 bytes." (the names the folder's deletions make from it must fit in a
// file name); "There is already something by that name." (an entry of `dir` other than exactly
// `current` whose name is the same under Unicode full lower-casing and canonical normalisation;
// an unreadable directory clashes with nothing).
std::optional<std::string> name_problem(const fs::path& dir, std::string_view proposed,
                                        std::optional<std::string_view> current);

// `name_problem` against the repository `repo`, then one more rule for a folder about to be
// created or renamed: git must not ignore it, its task files or its board files (an ignore rule
// of the repository, of `info/exclude` or of the user's global ignore file), or its tasks would
// never reach a commit and the rename would commit only their removal. That rule's text is "Git
// would ignore the tasks of {name} (rule \"{pattern}\" in {source}:{line}), so they would never be
// committed. Pick another name." A git that cannot answer breaks no rule.
std::optional<std::string> new_name_problem(const fs::path& repo, std::string_view proposed,
                                            std::optional<std::string_view> current);

// The names of the repository's folders (top-level directories holding `.velmo`), sorted.
Result<std::vector<std::string>> velmo_folders(const fs::path& repo);

// Creates the folder `proposed` (trimmed) with its `.velmo` and first page; commits nothing.
// A broken name rule (`new_name_problem`) is its text (invalid input); an existing directory the
// system's error.
Result<std::string> create(const fs::path& repo, std::string_view proposed);

// Moves the folder `name` into the hold area as "{name}-{milliseconds since 1970}" and commits
// its removal ("velmo: delete folder {name}"). Returns the held folder and how many task files
// it held. Refuses a name that is not a folder of the repository ("{name} folder is missing",
// not found) and the only folder ("{name} folder is your only folder. Create another one
// first."). When git does not commit, the folder is put back, nothing of it stays staged and the
// error is the commit's, or "{name} folder could not be deleted: git did not commit". (Named
// `delete_` as `delete` is a keyword.)
Result<std::pair<Held, std::size_t>> delete_(const fs::path& repo, std::string_view name);

// Renames the folder `current` to `proposed` (trimmed) and commits everything ("velmo: rename
// folder {current} to {new}"); a change of letter case or of how accents are typed alone goes
// through ".{new}.renaming" and drops the index entries under the old spelling. `current` must be a folder of the repository
// ("{current} folder is missing"); the new name must pass `new_name_problem`. A rename that does
// not reach its commit (a git error, or git refusing: "{current} folder could not be renamed:
// {reason}") is taken back: the folder is under its old name again and nothing of either name
// stays staged. Nothing to commit is no error.
Result<std::string> rename(const fs::path& repo, std::string_view current, std::string_view proposed);

// Moves a held folder back under its name. Refused by the name rule when the name is taken in
// any letter case ("There is already something by that name."). Commits nothing.
Status restore(const fs::path& repo, const Held& held);

// ---- Rescuing stray tasks ----

// Why a folder went, as told by the commit that last touched its `.velmo`: deleted, or renamed
// to the folder `RenamedTo::name`.
struct Cause {
  struct Deleted {
    friend bool operator==(const Deleted&, const Deleted&) = default;
  };
  struct RenamedTo {
    std::string name;
    friend bool operator==(const RenamedTo&, const RenamedTo&) = default;
  };
  std::variant<Deleted, RenamedTo> what;
  friend bool operator==(const Cause&, const Cause&) = default;
};

// One directory whose stray tasks went to the Inbox.
struct Rescued {
  std::string name;
  std::size_t tasks = 0;
  std::optional<Cause> cause;
  friend bool operator==(const Rescued&, const Rescued&) = default;
};

// Moves the task files (with their images) of every top-level directory that lost its `.velmo`
// but once had one to the repository root, one commit per directory ("velmo: move {n} task(s)
// left in {name} folder to the Inbox"), and removes each directory left empty. A directory once
// had a `.velmo` when git's history holds one, or, given `before` (the HEAD a sync started
// from), that commit's history does: a sync onto an upstream that took back the commits making
// a folder leaves no trace of it in the history it ends with. The cause is read from the commit
// that last touched the `.velmo`, in HEAD's history first. A task whose name is taken at the
// root stays. Directories are handled in byte order; a repository with no such directory runs no
// git. The first git or file error ends the call (moves already made stay, possibly
// uncommitted). Holds the working-tree lock.
Result<std::vector<Rescued>> rescue_strays(const fs::path& repo,
                                           std::optional<std::string_view> before = std::nullopt);

// The cause in `git show -M --name-status -z --format=` output for the directory `name`: the
// first entry deleting a path under "{name}/.velmo/", or renaming one to a path holding
// "/.velmo/" (the new folder is the part before it).
std::optional<Cause> cause_of(std::string_view name_status, std::string_view name);

}  // namespace velmo_core::folders
