#pragma once
// Running git in a repository: the runners, status, commits, the working-tree lock and the
// network commands with their silence watchdog and failure diagnosis.
//
// Every run is `git -c core.symlinks=false ...` through process::run (no shell, stdin at end of
// file, the session's variables that would send git to another repository removed), with git's
// messages in English (LANGUAGE=C). Git may never climb out of the
// repository: each run sets GIT_CEILING_DIRECTORIES to the parent of `repo_root(dir)`, so a
// repository that lost its `.git` is "not a git repository" instead of a silent part of some
// enclosing repository. Hence every function here takes the repository's top directory or one of
// its board folders (a top-level directory holding `.velmo`); git run anywhere deeper finds no
// repository.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/folders.hpp"
#include "core/process.hpp"

namespace velmo_core::git {

namespace fs = std::filesystem;

using Output = process::Output;

// The repository's state as the sync status shows it.
struct Status {
  uint32_t ahead = 0;       // commits ahead of the upstream; 0 when git gives no count
  bool dirty = false;       // anything `git status` lists, untracked files included; edits
                            // inside a folder that is a repository of its own are its own;
                            // also while HEAD is on no branch, which holds commits
  bool conflicted = false;  // at least one unmerged path
  bool has_remote = false;  // at least one remote configured
  bool operator==(const Status&) const = default;
};

// The repository a directory belongs to: the directory itself, or its parent when the directory
// is a board folder (holds a `.velmo` entry), symbolic links resolved. Keys the working-tree
// lock and bounds git's search for its repository.
fs::path repo_root(const fs::path& dir);

// The git directory of the repository of `dir` (`repo_root(dir)`), found without running git:
// its `.git` when that is a directory, or the directory a `.git` file names ("gitdir: {path}",
// as in a linked worktree). None when the repository has neither.
std::optional<fs::path> git_dir(const fs::path& dir);

// The same for a repository's top directory as it stands (`repo_root` already applied).
std::optional<fs::path> git_dir_at(const fs::path& root);

// True while another git process is changing the repository of `dir`: git's `index.lock` exists
// in its git directory. Our own git runs happen under the working-tree lock, so a caller holding
// that lock sees only someone else's.
bool tree_in_flux(const fs::path& dir);

using process::Env;

// Runs `git -c core.symlinks=false <args...>` in `repo` (with `env` added to its environment)
// and returns its output whatever its exit status; the error is the operating system's when git
// cannot be started.
Result<Output> git(const fs::path& repo, const std::vector<std::string>& args, const Env& env = {});

// Where git keeps its file or directory `name` (`rev-parse --git-path`), joined to `repo` when
// git answers with a relative path. A non-zero exit or an empty answer fails with
// "git could not say where its {name} is: {trimmed stderr}".
Result<fs::path> git_path(const fs::path& repo, std::string_view name);

// True when `git rev-parse --git-dir` succeeds in `dir`; false otherwise, also when git cannot
// be started.
bool is_repo(const fs::path& dir);

// Runs `status --porcelain=v1 --branch` and `remote` and reads them with parse_status. Outside
// a repository (no `.git`) git's failure is not an error and the answer is all zero. A
// repository that git cannot read (a broken HEAD) is never reported clean: the status fails with
// "git status --porcelain=v1 --branch failed: {trimmed stderr}". A git that cannot be started
// is the operating system's error.
Result<Status> status(const fs::path& repo);

// As `status`, for the periodic polls: the last answer for `repo` while the stamps of its working
// tree, of git's own files for it (index, HEAD, config, refs) and of every settings, ignore and
// attributes file git reads for it (those the environment names, and those the settings name:
// included files, core.excludesFile, core.attributesFile) stay as they were and settled
// (stamp::of_tree), so that an unchanged repository runs no git. Only answers from a readable
// repository are kept. A `repo` where git finds no repository fails with "{repo} is not a git
// repo", one that git refuses (owned by another user) with git's reason and advice, unless its
// last answer still holds. `settle` as for stamp::of_folder.
Result<Status> polled_status(const fs::path& repo, std::chrono::nanoseconds settle = std::chrono::seconds(2));

// Reads the output of `git status --porcelain=v1 --branch` and of `git remote`.
Status parse_status(std::string_view porcelain, std::string_view remotes);

// The mark file in the git directory that our own sync keeps from just before its rebase
// until that pull is done: a rebase with the mark is ours, one without it someone else's.
inline constexpr std::string_view kSyncMark = "velmo-syncing";

// Someone else's git operation in progress in the repository, as the phrase commits are refused
// with: "a rebase is in progress; Velmo commits once it is finished" (or a merge, cherry-pick,
// revert or bisect), or, with HEAD on no branch (a commit checked out by itself), "HEAD is not on
// a branch; Velmo commits once a branch is checked out again (git switch - goes back to the one
// you left)". None when there is none. A rebase carrying kSyncMark counts too: our
// sync never commits during its own rebase, and a commit made into one that was cut short would
// be lost to the next sync's recovery, which aborts it.
std::optional<std::string> foreign_operation(const fs::path& repo);

// Both commits below first make git ignore the temporary files of fsio::write_file, once per
// repository and process, through the `info/exclude` of its (common) git directory (a line
// "*.velmo-tmp"): a crash's leftover never reaches a commit.

// Takes the working-tree lock, stages everything (`add -A`) and commits it under `message`.
// True when git made a commit; false when it made none. While someone else's rebase, merge,
// cherry-pick, revert or bisect is in progress, or HEAD is on no branch (foreign_operation),
// nothing is staged or committed: the answer is false and the refusal is kept for
// commit_refusal; the changes wait for a later commit. A conflicted repository is refused with
// "the repo has unresolved conflicts; resolve them before Velmo commits again" before anything
// is staged. When git refuses a commit that had something to commit (no identity, a hook, a
// held index lock, no repository), the answer is still false and the reason is kept for
// commit_refusal.
Result<bool> commit_all(const fs::path& repo, std::string_view message);

// A commit of the whole tree also guards the tasks against ignore rules. A tracked task file
// removed from the working tree while a file of the same name lies where git ignores it (its
// folder renamed to an ignored name) keeps its place in git: the removal is left out of the
// commit, and commit_refusal says which rule hides it. And the task files (captures among them)
// and the board files (page files, Postponed lists), tracked or not, that an ignore rule now
// matches are noted in the git directory for ignored_tasks. A git repository without a commit that is an untracked
// directory or lies in one is left out, as git leaves out the files of one with commits, and the
// status does not count it as a change.

// Both commits store a file that took the place of a path git records as a symbolic link (one we
// wrote over a link) as the regular file it is, whatever core.symlinks says.

// Takes the working-tree lock and commits exactly `paths` (relative to `repo`, or absolute;
// deleted ones included), never reading them as patterns. True when git made a commit. An empty
// list commits nothing and runs no git. Someone else's operation in progress and other refusals
// are handled as by commit_all.
Result<bool> commit_paths(const fs::path& repo, std::string_view message,
                          const std::vector<fs::path>& paths);

// The task files ("{folder}/{id}.md", captures "{id}.md") and the board files
// ("{folder}/.velmo/page-{n}.toml", "{folder}/.velmo/postponed.toml"), tracked or not, of the
// repository of `dir` that ignore rules match, as the last commit of the whole tree found them,
// sorted, each with its rule ("{source}:{line}:{pattern}"); new tasks, captures, pages or lists
// that such a rule catches are never committed. Reads the note; runs no git.
std::vector<std::pair<std::string, std::string>> ignored_tasks(const fs::path& dir);

// Why git last refused to commit in this repository: the diagnosis of the refused commit, kept
// for the process's lifetime. Absent when the last attempt committed, or when commit_all found
// a clean tree. Lets the sync state tell "nothing to commit" from "can never commit".
std::optional<std::string> commit_refusal(const fs::path& repo);

// The file in the git directory whose advisory lock (flock) stands for the working-tree lock
// between processes.
inline constexpr std::string_view kTreeLockFile = "velmo-tree.lock";

// The working-tree lock of one repository: a process-wide lock, and with it an advisory lock on
// `kTreeLockFile` in the git directory, so that every process of ours (a second window,
// velmo-call beside the app) waits its turn. Board operations hold it from the folder load to
// their last write, commits hold it, and the sync holds it for its local phases; nothing of ours
// writes a board file without it. Re-entrant: a thread that holds it may take it again
// (commit_all inside a board operation). A TreeLock must be released on the thread that took it.
class [[nodiscard]] TreeLock {
 public:
  TreeLock(TreeLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  TreeLock& operator=(TreeLock&&) = delete;
  TreeLock(const TreeLock&) = delete;
  ~TreeLock();

 private:
  friend TreeLock lock_tree(const fs::path& dir);
  explicit TreeLock(void* mutex) : mutex_(mutex) {}
  void* mutex_;
};

// Waits for and takes the working-tree lock of `repo_root(dir)`.
TreeLock lock_tree(const fs::path& dir);

// How long fetch and push may stay silent before they are killed.
inline constexpr std::chrono::milliseconds kSilenceLimit{60'000};

// Appended to standard error when the silence watchdog killed a network command.
inline constexpr std::string_view kRemoteStoppedAnswering =
    "The remote stopped answering, so Velmo stopped waiting for it.";

// ---- Sync ----

// The result of one sync. Failures of the remote, the fetch, the rebase or the push are not
// errors of the sync but its `failure`.
struct SyncOutcome {
  // The pull brought commits: the fetched upstream had moved on, and the rebase onto it
  // completed, leaving no conflict.
  bool pulled = false;
  bool pushed = false;  // there were commits to push, and the final push exited with status 0
  // The diagnosis of the step that failed, the foreign-rebase sentence, or why the tree cannot
  // be committed. At most one.
  std::optional<std::string> failure;
  std::vector<folders::Rescued> rescued;  // folders whose stray tasks went to the Inbox
  bool recovered = false;  // an interrupted rebase of our own was undone at the start
  bool rebasing = false;   // a rebase we did not start is in progress; nothing was done
  friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
};

// Why a sync does nothing while someone else's rebase is in progress.
inline constexpr std::string_view kForeignRebase =
    "A rebase is under way in this repo, and Velmo did not start it.";

// Why a sync stops when the fetched upstream shares no commit with the local history.
inline constexpr std::string_view kReplacedHistory =
    "The remote's history was replaced with one that shares no commit with this repo, so Velmo "
    "changed nothing here or on the remote; bring the two together with git by hand.";

// The mark file `velmo-syncing` in the git directory. It exists from just before the sync's
// rebase until that pull is done with it, so that a later sync can tell its own interrupted rebase from
// one the user started. Dropping the mark deletes the file, ignoring failures.
class [[nodiscard]] SyncMark {
 public:
  // Creates the file empty (or truncates it) at `path`, the mark's place in the work tree's git
  // directory.
  static Result<SyncMark> set(const fs::path& path);
  SyncMark(SyncMark&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  SyncMark& operator=(SyncMark&&) = delete;
  SyncMark(const SyncMark&) = delete;
  ~SyncMark();

 private:
  explicit SyncMark(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Takes the process-wide sync lock and syncs: recovers an interrupted rebase of our own (a
// foreign one is left alone and reported), fetches (once more after "cannot lock ref"), rebases
// the local commits onto the upstream with --autostash, settles folders deleted upstream,
// finishes their deletion, merges as a whole the boards both sides changed since they parted
// (sync_deleted::merge_boards: one commit "velmo: merge the boards" when the merge differs from
// what the rebase left), rescues stray tasks, takes in dated captures and pushes what the
// upstream lacks. Only our own commits are replayed: those after the upstream as this branch
// last shared it (git's fork point, from the remote-tracking branch's reflog), so commits the
// upstream rewrote or dropped are neither replayed nor pushed again. An upstream we shared history
// with and no longer do stops the sync before the rebase with kReplacedHistory; until a first
// pull has completed there is none, and all of ours are replayed onto it. A branch without an
// upstream takes origin's branch of the same name as its upstream when origin has one (so it
// pulls before it pushes), else is pushed with `-u origin HEAD`. A push git refuses because
// another machine pushed since the fetch is fetched, rebased and pushed again, up to three pushes
// in all. Does nothing past its checks when the tree is dirty (then `failure` is
// foreign_operation's phrase, else the reason git refused its last commit, if it did, else
// commit_all's refusal of unresolved conflicts when there are any) or there is no remote. Every reading of the tree is `status`'s, which leaves out what the commits leave out.
//
// The working-tree lock is held for the local phases and released while the fetch and the push
// wait on the network; a tree that became dirty meanwhile leaves the rebase to the next sync,
// which commit_and_sync commits first.
// Edits found in the working tree are written back after any rebase abort, so none is lost.
// Errors: a git that cannot be started, a failed lookup of git's files, a failed file operation
// on the rebase state or the mark, a failed finishing of deletions.
// `silence` is the network commands' silence limit.
Result<SyncOutcome> sync(const fs::path& repo, std::chrono::milliseconds silence = kSilenceLimit);

// Takes the sync lock and, once no rebase is in progress, commits everything under `message`
// when the tree is dirty and not conflicted (a commit error ends the call), then syncs; a change
// made while it fetched is committed the same way before the rebase.
Result<SyncOutcome> commit_and_sync(const fs::path& repo, std::string_view message,
                                    std::chrono::milliseconds silence = kSilenceLimit);

// `sync` for a caller that holds the sync lock.
Result<SyncOutcome> sync_holding_the_lock(const fs::path& repo,
                                          std::chrono::milliseconds silence = kSilenceLimit);

// Runs `over_the_network(repo, args)` and records in `outcome` whether it exited 0, and its
// diagnosis when it did not.
Result<SyncOutcome> push(const fs::path& repo, const std::vector<std::string>& args,
                         SyncOutcome outcome, std::chrono::milliseconds silence = kSilenceLimit);

// ---- Network commands ----

// Runs `git -c core.symlinks=false <args[0]> --progress <args[1..]...>` in `repo` (args[0] is
// fetch or push). Output on either stream resets the silence clock; after `silence` without
// any, git's whole process group is killed and the watchdog sentence becomes the last line of
// standard error. Standard error comes back with progress redraws reduced (rewrite_progress).
// The exit status is not judged; errors are a git that cannot be started or waited for, or an
// empty `args`.
Result<Output> over_the_network(const fs::path& repo, const std::vector<std::string>& args,
                                std::chrono::milliseconds silence = kSilenceLimit);

// The read step of the network runner's loop; both streams share one poll loop.
using process::forward;

// Keeps, of each line, only the last non-empty piece between carriage returns (the final state
// of a progress line git redraws); line feeds stay as they were.
std::string rewrite_progress(std::string_view err);

// A short message for a failed run: at most 8 lines from the first telling one ("fatal:",
// "error:", "CONFLICT", "ssh:", "remote: error", "! [", ": Permission denied", the watchdog
// sentence) of standard error then standard output, hints and blank lines left out, at most
// 500 characters plus "…"; "git failed without saying why" when nothing is left.
std::string diagnosis(const Output& output);

// Plain substring tests on a diagnosis.
bool means_denied(std::string_view text);
bool means_offline(std::string_view text);
bool means_unreachable(std::string_view text);  // never when means_denied

}  // namespace velmo_core::git
