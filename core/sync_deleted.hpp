#pragma once
// Settling the rebase stops of a sync that replays local changes onto an upstream that deleted
// a folder ("deleted by us" in git's rebase terms), and finishing deletions that arrived from
// upstream but left a `.velmo` behind here.
//
// During a rebase, git's "us" is the upstream side (the onto commit and the commits already
// replayed), "them" the local commit being replayed, REBASE_HEAD; REBASE_HEAD~1 is the local
// state that commit was made on. A folder deleted upstream has no `.velmo` in the onto commit and
// one in REBASE_HEAD~1. Its `.velmo` files follow the deletion; the user's task files are kept
// (with the images they refer to) and later rescued to the Inbox as stray tasks.
//
// Every git run goes through folders::git_stdout, except the `rebase --continue` or `--skip`
// that ends each pass. Nothing here takes a lock of its own: the sync holds its locks around
// these calls (finish_deletes commits through git::commit_paths, which takes the working-tree
// lock again).

#include <filesystem>
#include <map>
#include <optional>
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
// deleted upstream, and board files deleted on one side and not kept by the other), paths to
// keep (everything else the replayed commit changed in a folder deleted upstream), board files
// to take as upstream has them, board files merged from both sides (path and merged text), and
// stars that follow their task to wherever the stop leaves it (id and star).
struct Stop {
  std::vector<std::string> remove;
  std::vector<std::string> keep;
  std::vector<std::string> upstream;
  std::vector<std::pair<std::string, std::string>> merged;
  std::vector<std::pair<std::string, bool>> carried;
};

// Pages added on both sides, kept apart for the rest of a rebase: path -> text (see resolve).
using Apart = std::map<std::string, std::string>;

// Called right after `git rebase` stopped. True: every stop was settled and the rebase is
// complete. False: a stop was not of the kind settled here, a stop had no unmerged paths, or a
// continue did not get past its commit; the rebase is still in progress and the caller aborts it.
// Settled are: "DU" in a folder deleted upstream, a move out of one into a surviving folder, and
// any conflict in a board's own files, which only Velmo writes. A page both sides added is two
// pages: upstream's keeps its number, ours (as our last commit has it) goes after the folder's
// last page, and both are written again at every later stop and, should git have replayed our
// later changes of that page onto upstream's without stopping, once more after the rebase in a
// commit of their own. Any other page file is merged cell by cell against the common base
// (page::merge): a side that deleted the page counts as an empty page, a merge that leaves
// nothing on a page one side deleted removes it, and a page of a folder deleted upstream is
// removed with it; a star that follows its task is set wherever the stop leaves the task, and a
// task left without a place is placed first, as a load places a stray. A Postponed list keeps the entries of both sides (the
// local one where both have an id). A page or list that cannot be read on some side gives way to
// upstream's (or is removed when upstream removed it). The local tasks that lose their cell so
// become strays, which the next load places again. An error is a git step that failed or a file
// that could not be read or written; the caller treats it as false. Only merge-style rebases
// (`rebase-merge`) are settled.
Result<bool> resolve(const fs::path& repo);

// Sorts the unmerged paths of the current stop into a `Stop`; none when the stop is not ours to
// settle. A page both sides added is added to `apart` and left to the caller.
Result<std::optional<Stop>> sort_stop(const fs::path& repo, Trees& trees, Apart& apart);

// Brings back from REBASE_HEAD the images that the kept task files of folders deleted upstream
// refer to, where REBASE_HEAD holds them.
Status restore_images(const fs::path& repo, Trees& trees, const std::vector<std::string>& keep);

// After a completed rebase: for each folder whose `.velmo` a commit of "{base}..@{u}" deleted
// (a merge against either parent), that has none at @{u} but still has one at HEAD, removes
// `.velmo` and commits it ("velmo: finish deleting folder {name}"). Returns the folders
// finished, in byte order. The folder's task files and images stay for the rescue. A removal
// that leaves nothing to commit fails with "{name} folder could not be finished deleting: git
// did not commit"; the first error ends the call.
Result<std::vector<std::string>> finish_deletes(const fs::path& repo, std::string_view base);

// True when `folder/.velmo` is a directory in the tree of `revision`.
Result<bool> has_velmo(const fs::path& repo, std::string_view revision, std::string_view folder);

}  // namespace velmo_core::sync_deleted
