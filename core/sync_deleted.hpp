#pragma once
// What a pull leaves to settle: the rebase stops of a sync that replays local changes onto an
// upstream that deleted a folder ("deleted by us" in git's rebase terms) or changed a board file
// we changed too, finishing deletions that arrived from upstream but left a `.velmo` behind here,
// and merging the boards both sides changed.
//
// During a rebase, git's "us" is the upstream side (the onto commit and the commits already
// replayed), "them" the local commit being replayed, REBASE_HEAD; REBASE_HEAD~1 is the local
// state that commit was made on. A folder deleted upstream has no `.velmo` in the onto commit and
// one in REBASE_HEAD~1. Its `.velmo` files follow the deletion; the user's task files are kept
// (with the images they refer to) and later rescued to the Inbox as stray tasks.
//
// Every git run goes through folders::git_stdout, except the `rebase --continue` or `--skip`
// that ends each pass. Nothing here takes a lock of its own: the sync holds its locks around
// these calls (finish_deletes and merge_boards commit through git::commit_paths, which takes the
// working-tree lock again).

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace velmo_core::sync_deleted {

namespace fs = std::filesystem;

// The tree a question is asked of: the onto commit, or REBASE_HEAD~1.
enum class Rev { Onto, RebaseHeadParent };

// Whether folders have a `.velmo` directory in the two trees of one rebase stop, each question
// asked of git once.
class Trees {
 public:
  Trees(fs::path repo, std::string onto) : repo_(std::move(repo)), onto_(std::move(onto)) {}
  Result<bool> has_velmo(Rev rev, const std::string& folder);
  // Deleted upstream: no `.velmo` in the onto commit, one in REBASE_HEAD~1.
  Result<bool> deleted_upstream(const std::string& folder);

 private:
  fs::path repo_;
  std::string onto_;
  std::map<std::pair<Rev, std::string>, bool> known_;
};

// What to do with the unmerged paths of one stop: paths to remove (`.velmo` files of folders
// deleted upstream, and board files the replayed commit does not have), paths to keep
// (everything else the replayed commit changed in a folder deleted upstream), and board files to
// take as the replayed commit has them.
struct Stop {
  std::vector<std::string> remove;
  std::vector<std::string> keep;
  std::vector<std::string> local;
};

// Called right after `git rebase` stopped. True: every stop was settled and the rebase is
// complete. False: a stop was not of the kind settled here, a stop had no unmerged paths, or a
// continue did not get past its commit; the rebase is still in progress and the caller aborts it.
// Settled are: "DU" in a folder deleted upstream, a move out of one into a surviving folder, and
// any conflict in a board's own files (page files and Postponed lists), which only Velmo writes:
// such a file goes on as the replayed commit has it (removed where that commit has none, or with
// a folder upstream deleted), for the boards both sides changed are merged as a whole once the
// rebase is complete. An error is a git step that failed or a file that could not be read; the
// caller treats it as false. Only merge-style rebases (`rebase-merge`) are settled.
Result<bool> resolve(const fs::path& repo);

// Sorts the unmerged paths of the current stop into a `Stop`; none when the stop is not ours to
// settle.
Result<std::optional<Stop>> sort_stop(const fs::path& repo, Trees& trees);

// Brings back from REBASE_HEAD the images that the kept task files of folders deleted upstream
// refer to, where REBASE_HEAD holds them.
Status restore_images(const fs::path& repo, Trees& trees, const std::vector<std::string>& keep);

// What the two sides did apart, as the commits of each since they parted tell it (one `git log`):
// the folders whose `.velmo` files a commit of upstream deleted (a merge against either parent),
// and the folders whose board files (page files, Postponed list) a commit of each side changed.
struct Apart {
  std::set<std::string> deleted_boards;
  std::set<std::string> upstream_boards;
  std::set<std::string> our_boards;
};

// `Apart` of the commits of `upstream` and of `ours` that the other lacks.
Result<Apart> apart(const fs::path& repo, std::string_view upstream, std::string_view ours);

// After a completed rebase: for each of `candidates` (Apart::deleted_boards) that has no `.velmo`
// at @{u} but still has one at HEAD, removes `.velmo` and commits it ("velmo: finish deleting
// folder {name}"). Returns the folders finished, in byte order. The folder's task files and images
// stay for the rescue. A removal that leaves nothing to commit fails with "{name} folder could not
// be finished deleting: git did not commit"; the first error ends the call.
Result<std::vector<std::string>> finish_deletes(const fs::path& repo, const std::set<std::string>& candidates);

// Merges the boards of `folders` as they were at `parted` (where the two sides parted), as
// `upstream` and `ours` (commits) hold them (board_merge::merge), writes the merged boards into
// the working tree where they differ from what the rebase left, and commits them ("velmo: merge
// the boards"). A folder whose board files do not all parse on some side, or in the working
// tree, is left as it is. The caller holds the working-tree lock.
Status merge_boards(const fs::path& repo, std::string_view parted, std::string_view upstream, std::string_view ours,
                    const std::set<std::string>& folders);

// True when `folder/.velmo` is a directory in the tree of `revision`.
Result<bool> has_velmo(const fs::path& repo, std::string_view revision, std::string_view folder);

}  // namespace velmo_core::sync_deleted
