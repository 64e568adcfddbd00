#pragma once
// The first run: what a chosen directory is, whether git knows who the user is, and making a new
// repository with its first folder and six starter tasks. Plain blocking functions that run git
// (plain `git`, no fixed options: git must be free to find an enclosing repository here) and keep
// no state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/process.hpp"

namespace velmo_core::setup {

namespace fs = std::filesystem;

using process::Env;

// A git identity, stored as the repository's own user.name and user.email.
struct Identity {
  std::string name;
  std::string email;
};

// What a chosen directory is. The kinds that concern a repository carry its top directory
// (absolute, canonical).
struct Inspection {
  // The top of a git repository with at least one folder (a top-level directory holding `.velmo`).
  struct VelmoRepo {
    fs::path top;
    friend bool operator==(const VelmoRepo&, const VelmoRepo&) = default;
  };
  // Below the top of such a repository.
  struct InsideVelmoRepo {
    fs::path top;
    friend bool operator==(const InsideVelmoRepo&, const InsideVelmoRepo&) = default;
  };
  // Can take a new repository; `is_repo` when it already is the top of one.
  struct Empty {
    bool is_repo = false;
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  // In a git repository without folders that is not taken over as empty.
  struct InsideOtherRepo {
    fs::path top;
    friend bool operator==(const InsideOtherRepo&, const InsideOtherRepo&) = default;
  };
  // Not in a git repository, and holding something besides ".DS_Store" and ".git".
  struct NotEmpty {
    friend bool operator==(const NotEmpty&, const NotEmpty&) = default;
  };
  std::variant<VelmoRepo, InsideVelmoRepo, Empty, InsideOtherRepo, NotEmpty> kind;
  friend bool operator==(const Inspection&, const Inspection&) = default;
};

// Classifies `path` (made canonical first). A directory that holds a `.git` git cannot read fails
// with git's trimmed standard error rather than passing for empty. A repository top whose working
// tree is clean apart from ".DS_Store" files and that has no folder candidates counts as empty,
// whatever it has committed. File-system errors are returned as they are.
Result<Inspection> inspect(const fs::path& path);
// `inspect` with extra environment variables for its git runs.
Result<Inspection> inspect_with_env(const fs::path& path, const Env& env);

// True when git, run in `dir`, has both a user name and a user e-mail that are not blank, at any
// level of its configuration.
bool has_identity(const fs::path& dir);
// `has_identity` with extra environment variables for its git runs.
bool has_identity_with_env(const fs::path& dir, const Env& env);

// Stores the identity in the repository's own configuration (`config --local`). An identity git
// would refuse to commit with (a name of only "<>", say) is refused with git's own reason (kind
// invalid input) before anything is stored.
Status set_identity(const fs::path& dir, const Identity& identity);

// True when git, the one developer tool the system needs, can be run.
bool developer_tools();

// The folder-name rule's text for `name` as the first folder of `dir`, or none.
std::optional<std::string> folder_name_problem(const fs::path& dir, std::string_view name);

// Makes `dir` a repository for tasks: `git init -q -b main` when it is not one yet, the identity
// when given, the folder `name` (trimmed) with the six starter tasks, `.gitignore` (".DS_Store\n",
// only in a repository made here) and one commit "velmo: first folder". Returns the folder's path.
// Refuses a broken folder name (the rule's text), a directory that is not `Empty` ("Velmo keeps
// its tasks in a repo of their own."), and a `.git` git cannot read ("There is a .git here that
// git cannot read."). A failure after `git init` undoes everything but an identity set in a
// repository that existed before.
Result<fs::path> make_repo(const fs::path& dir, std::string_view name,
                           const std::optional<Identity>& identity);

// Runs plain `git <args...>` in `dir`. A non-zero exit fails with git's trimmed standard error
// (kind other); a git that cannot be started is the operating system's error.
Status run(const fs::path& dir, const std::vector<std::string>& args);

}  // namespace velmo_core::setup
