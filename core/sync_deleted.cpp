/*
 * Resolves the rebase stops that come from a folder deleted upstream while replayed commits still
 * touch it, and merges the board files (page files and Postponed lists) both sides changed.
 * `resolve` walks the stops. For each stop, `sort_stop` sorts the unmerged paths into remove,
 * local and keep, using a per-stop `Trees` cache of which folders have `.velmo`. It gives up on
 * any conflict it does not recognise. `apart` finds the boards each side changed and
 * `finish_deletes` commits leftover `.velmo` removals. `merge_boards` reads three sides with
 * `boards_at`, merges them, and writes and commits only the files that differ.
 */
#include "core/sync_deleted.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/board_merge.hpp"
#include "core/folder.hpp"
#include "core/folders.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/issue.hpp"
#include "core/layout.hpp"
#include "core/markdown_refs.hpp"
#include "core/page.hpp"
#include "core/paths.hpp"
#include "core/postponed.hpp"
#include "core/text.hpp"

namespace velmo_core::sync_deleted {
namespace {

using folders::git_stdout;

// "Work/notes.md" -> ("Work", "notes.md"); none without a "/".
std::optional<std::pair<std::string, std::string>> split_folder(std::string_view path) {
  // Splits at the first slash only, so "Work/.velmo/page-2.toml" gives ("Work",
  // ".velmo/page-2.toml").
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

// Puts "--" before the paths so git reads them as paths even when one looks like an option or
// revision: ({"add"}, {"Work/a.md"}) gives add -- Work/a.md.
std::vector<std::string> with_paths(std::vector<std::string> head, const std::vector<std::string>& paths) {
  head.push_back("--");
  head.insert(head.end(), paths.begin(), paths.end());
  return head;
}

// One unmerged path from git status, with its two-letter code.
struct Unmerged {
  std::string code, path;
};

// Lists the paths git reports as unmerged: a U on either side, both deleted (DD) or both added
// (AA). With -z and --no-renames each record is "XY path" alone, so the path starts at offset 3; a
// record shorter than 4 holds no path and is skipped.
Result<std::vector<Unmerged>> unmerged_entries(const fs::path& repo) {
  auto st = git_stdout(repo, {"status", "--porcelain=v1", "-z", "--no-renames", "--untracked-files=no"});
  if (!st) return fail(st.error());
  std::vector<Unmerged> found;
  for (std::string_view record : text::nul_split(*st)) {
    if (record.size() < 4) continue;
    std::string_view code = record.substr(0, 2);
    if (code[0] == 'U' || code[1] == 'U' || code == "DD" || code == "AA") {
      found.push_back({std::string(code), std::string(record.substr(3))});
    }
  }
  return found;
}

// The folder of a page file or Postponed list ("Work/.velmo/page-2.toml" -> "Work"): files only
// Velmo writes, whose conflicts it settles by itself. None for any other path.
std::optional<std::string> board_folder(std::string_view path) {
  auto parts = split_folder(path);
  if (!parts || !parts->second.starts_with(".velmo/")) return std::nullopt;
  // 7 is the length of ".velmo/".
  std::string_view name = std::string_view(parts->second).substr(7);
  if (name != "postponed.toml" && !paths::PageId::parse_filename(name)) return std::nullopt;
  return parts->first;
}

// Settles the board files of a stop (`own`, each a page file or a Postponed list, with its
// status code): each goes on as the replayed commit has it, so that the commit keeps its change
// and its place in history, or is removed where that commit has none, or with the folder upstream
// deleted. Once the rebase is complete, the boards both sides changed are merged as a whole from
// the three commits (git::sync), whatever the stops left.
Status settle_board_files(Trees& trees, const std::vector<Unmerged>& own, Stop& stop) {
  // Whether each file's folder was deleted upstream comes from the `Trees` cache, asked once per
  // folder.
  for (const auto& e : own) {
    auto gone = trees.deleted_upstream(split_folder(e.path)->first);
    if (!gone) return fail(gone.error());
    // In a rebase the second letter is the replayed commit's side: a D there, or "AU" (added on
    // the onto side only), means the replayed commit has no such file. Files it has, in a
    // surviving folder, are later taken from it with checkout --theirs; the rest are removed with
    // git rm.
    const bool replayed_has = e.code[1] != 'D' && e.code != "AU";
    (replayed_has && !*gone ? stop.local : stop.remove).push_back(e.path);
  }
  return {};
}

// Path in REBASE_HEAD -> path in REBASE_HEAD~1, for the paths the stopped commit renamed.
Result<std::map<std::string, std::string>> renames_of_stop(const fs::path& repo) {
  // Rename detection on the stopped commit against its parent; -z gives NUL-separated tokens, a
  // status followed by one path, or by two (old, new) for R and C.
  auto diff = git_stdout(repo, {"diff", "-M", "--name-status", "-z", "REBASE_HEAD~1", "REBASE_HEAD"});
  if (!diff) return fail(diff.error());
  std::map<std::string, std::string> renames;
  auto tokens = text::nul_split(*diff);
  for (size_t i = 0; i < tokens.size();) {
    std::string_view status = tokens[i++];
    bool two = status.starts_with("R") || status.starts_with("C");
    if (!two) {
      // Steps over the single path of any other status.
      ++i;
      continue;
    }
    // Only renames are recorded, keyed by the new path: tokens "R100", "Old/a.md", "Work/a.md"
    // give renames["Work/a.md"] = "Old/a.md". A copy's two paths are stepped over.
    if (i + 1 < tokens.size() && status.starts_with("R")) {
      renames[std::string(tokens[i + 1])] = std::string(tokens[i]);
    }
    i += 2;
  }
  return renames;
}

// The boards of `folders` at each of `commits`, in that order: one `ls-tree` per commit and one
// `show` for all their board files. A folder without board files at a commit is not among its
// boards.
Result<std::vector<board_merge::Boards>> boards_at(const fs::path& repo, const std::vector<std::string>& commits,
                                                   const std::set<std::string>& folders) {
  // The trailing slash makes ls-tree list what lies directly in each folder and in its `.velmo`.
  std::vector<std::string> specs;
  for (const auto& name : folders) {
    specs.push_back(name + "/");
    specs.push_back(name + "/.velmo/");
  }
  struct File {
    size_t side;
    std::string folder, name, blob;
  };
  std::vector<File> files;
  std::map<std::string, size_t> sizes;  // blob -> size, each blob shown once
  std::vector<board_merge::Boards> sides(commits.size());
  for (size_t side = 0; side < commits.size(); ++side) {
    auto listed = git_stdout(repo, with_paths({"ls-tree", "-l", "-z", commits[side]}, specs));
    if (!listed) return fail(listed.error());
    // Folders with at least one board file at this side; all others are dropped after the listing,
    // tasks included.
    std::set<std::string> boarded;
    for (std::string_view record : text::nul_split(*listed)) {
      // "<mode> <type> <blob> <size>\t<path>", the size padded with blanks.
      size_t tab = record.find('\t');
      if (tab == std::string_view::npos) continue;
      std::string_view head = record.substr(0, tab);
      // The fields are found by the first three blanks; the size's padding follows the third, and
      // trim removes it.
      size_t type_at = head.find(' '), blob_at = head.find(' ', type_at + 1), size_at = head.find(' ', blob_at + 1);
      if (size_at == std::string_view::npos) continue;
      std::string_view type = head.substr(type_at + 1, blob_at - type_at - 1);
      std::string_view blob = head.substr(blob_at + 1, size_at - blob_at - 1);
      std::string_view size_text = text::trim(head.substr(size_at + 1));
      auto parts = split_folder(record.substr(tab + 1));
      // Subdirectories (type tree) and paths outside `folders` are skipped.
      if (type != "blob" || !parts || !folders.contains(parts->first)) continue;
      auto& [folder, name] = *parts;
      if (issue::is_issue_filename(name)) {
        // A task is recorded by its name without its last three characters.
        sides[side][folder].tasks.insert(name.substr(0, name.size() - 3));
      } else if (board_folder(record.substr(tab + 1))) {
        boarded.insert(folder);
        size_t size = 0;
        // A size that does not parse stays 0, and that blob then gets an empty text.
        std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
        sizes.emplace(std::string(blob), size);
        files.push_back(File{side, folder, name.substr(7), std::string(blob)});
      }
    }
    std::erase_if(sides[side], [&](const auto& entry) { return !boarded.contains(entry.first); });
  }
  // With no board file at any side there is nothing to show, and the erase above has left every
  // side empty.
  if (files.empty()) return sides;
  std::vector<std::string> show{"show", "--no-textconv"};
  // Each blob is asked for once, in the map's sorted order. The output is sliced in that same
  // order by the sizes ls-tree listed: sizes 10 and 4 give the first blob bytes 0 to 9 and the
  // second bytes 10 to 13.
  for (const auto& entry : sizes) show.push_back(entry.first);
  auto shown = git_stdout(repo, show);
  if (!shown) return fail(shown.error());
  std::map<std::string, std::string_view> texts;
  size_t at = 0;
  for (const auto& [blob, size] : sizes) {
    // Compared as a difference so that a short output cannot wrap around below zero.
    if (shown->size() - at < size) return fail(Error::other("git show gave less than ls-tree listed"));
    texts.emplace(blob, std::string_view(*shown).substr(at, size));
    at += size;
  }
  for (const File& f : files) {
    board_merge::Board& board = sides[f.side][f.folder];
    const std::string text(texts[f.blob]);
    if (f.name == "postponed.toml") {
      board.postponed = postponed::Postponed::parse(text);
    } else if (auto p = page::Page::parse(text)) {
      board.pages.emplace(*paths::PageId::parse_filename(f.name), std::move(*p));
    } else {
      // A page that does not parse marks that side's board as not intact instead of failing the
      // whole read.
      board.intact = false;
    }
  }
  return sides;
}

// Writes the board `merged` into `folder` of the working tree where its files differ from what
// git left, adding the paths written or removed to `touched`. A folder gone from the tree, or one
// whose page files or Postponed list do not parse there, is left alone.
Status write_board(const fs::path& repo, const std::string& folder, const board_merge::Board& merged,
                   std::vector<fs::path>& touched) {
  const fs::path dir = repo / folder;
  // A folder without `.velmo` in the working tree gets nothing written.
  if (!paths::has_velmo_dir(dir)) return {};
  auto numbers = folder::page_ids(dir);
  if (!numbers) return fail(numbers.error());
  std::map<paths::PageId, std::string> left;
  for (paths::PageId n : *numbers) {
    auto text = fsio::read_file(paths::page_path(dir, n));
    if (!text) return fail(text.error());
    // One page that does not parse leaves the whole folder as git left it, so nothing the merge
    // could not read is overwritten.
    if (!page::Page::parse(*text)) return {};
    left.emplace(n, std::move(*text));
  }
  const fs::path list_path = paths::velmo_dir(dir) / "postponed.toml";
  auto list_text = fsio::read_file(list_path);
  // A missing Postponed list is allowed; any other read error fails.
  if (!list_text && !list_text.error().is_not_found()) return fail(list_text.error());
  // A list that parses as frozen also leaves the folder alone.
  if (list_text && postponed::Postponed::parse(*list_text).frozen) return {};

  // Paths in `touched` are relative to the repository, as the commit takes them.
  const fs::path velmo = fs::path(folder) / ".velmo";
  // Pages on disk that the merged board lacks are deleted.
  for (const auto& [n, text] : left) {
    if (merged.pages.contains(n)) continue;
    if (::unlink(paths::page_path(dir, n).c_str()) != 0) return fail(Error::from_errno(errno));
    touched.push_back(velmo / n.filename());
  }
  for (const auto& [n, p] : merged.pages) {
    const std::string text = p.to_toml();
    // Unchanged text is not rewritten, so `touched` lists only files that really changed.
    if (auto it = left.find(n); it != left.end() && it->second == text) continue;
    if (auto w = fsio::write_file(paths::page_path(dir, n), text); !w) return fail(w.error());
    touched.push_back(velmo / n.filename());
  }
  // The list is written when one exists or the merge gives it entries; a folder that had none and
  // gets no entries stays without one.
  if (list_text || !merged.postponed.entries.empty()) {
    const std::string text = merged.postponed.to_toml();
    if (!list_text || *list_text != text) {
      if (auto w = fsio::write_file(list_path, text); !w) return fail(w.error());
      touched.push_back(velmo / "postponed.toml");
    }
  }
  return {};
}

}  // namespace

// Answers from `known_` when this pair was asked before, and otherwise runs ls-tree on the onto
// commit or on REBASE_HEAD~1. REBASE_HEAD moves, so the cache holds for one stop only, and resolve
// builds a new `Trees` for each.
Result<bool> Trees::has_velmo(Rev rev, const std::string& folder) {
  auto key = std::pair{rev, folder};
  if (auto it = known_.find(key); it != known_.end()) return it->second;
  auto answer = sync_deleted::has_velmo(repo_, rev == Rev::Onto ? onto_ : "REBASE_HEAD~1", folder);
  if (!answer) return fail(answer.error());
  known_.emplace(std::move(key), *answer);
  return *answer;
}

// Deleted upstream means no `.velmo` at the onto commit but one at the stopped commit's parent; a
// folder neither has is not deleted. The onto side is asked first, so a surviving folder costs one
// ls-tree.
Result<bool> Trees::deleted_upstream(const std::string& folder) {
  auto upstream = has_velmo(Rev::Onto, folder);
  if (!upstream) return fail(upstream.error());
  if (*upstream) return false;
  return has_velmo(Rev::RebaseHeadParent, folder);
}

// ls-tree -d prints the `.velmo` directory entry only when it exists at that revision, so empty
// output means none.
Result<bool> has_velmo(const fs::path& repo, std::string_view revision, std::string_view folder) {
  auto out = git_stdout(repo, {"ls-tree", "-d", std::string(revision), "--",
                               fmt::format("{}/.velmo", folder)});
  if (!out) return fail(out.error());
  return !text::trim(*out).empty();
}

// Gives no stop when nothing is unmerged, and also when any conflict falls outside the cases
// below, so the caller leaves the rebase stopped for the user.
Result<std::optional<Stop>> sort_stop(const fs::path& repo, Trees& trees) {
  auto entries = unmerged_entries(repo);
  if (!entries) return fail(entries.error());
  if (entries->empty()) return std::nullopt;
  auto renames = renames_of_stop(repo);
  if (!renames) return fail(renames.error());

  Stop stop;
  std::vector<Unmerged> own;  // board files, settled together below
  for (const auto& e : *entries) {
    if (board_folder(e.path)) {
      own.push_back(e);
      continue;
    }
    // Apart from board files, only "DU" is handled: deleted on the onto side, modified by the
    // replayed commit.
    if (e.code != "DU") return std::nullopt;
    if (auto parts = split_folder(e.path)) {
      auto gone = trees.deleted_upstream(parts->first);
      if (!gone) return fail(gone.error());
      // In a folder deleted upstream, `.velmo` files stay deleted, while tasks and other files are
      // kept as the replayed commit has them.
      if (*gone) {
        (parts->second.starts_with(".velmo/") ? stop.remove : stop.keep).push_back(e.path);
        continue;
      }
    }
    // A task the replayed commit moved out of a folder deleted upstream into one that survives.
    auto renamed = renames->find(e.path);
    if (renamed == renames->end()) return std::nullopt;
    auto from = split_folder(renamed->second);
    auto to = split_folder(e.path);
    // A path without a folder on either end is outside this case.
    if (!from || !to) return std::nullopt;
    auto gone = trees.deleted_upstream(from->first);
    if (!gone) return fail(gone.error());
    // Both ends must hold: the source folder was deleted upstream, and the destination still has
    // `.velmo` at the onto commit.
    if (!*gone) return std::nullopt;
    auto survives = trees.has_velmo(Rev::Onto, to->first);
    if (!survives) return fail(survives.error());
    if (!*survives) return std::nullopt;
    stop.keep.push_back(e.path);
  }
  // Board files are settled after the loop, so one unhandled conflict above drops the stop before
  // any of them is chosen.
  if (!own.empty()) {
    if (auto settled = settle_board_files(trees, own, stop); !settled) return fail(settled.error());
  }
  return stop;
}

// For each kept task directly in a folder deleted upstream, restores from REBASE_HEAD those images
// in that folder's `assets/` that the task names. Deeper paths and files that are not tasks are
// skipped.
Status restore_images(const fs::path& repo, Trees& trees, const std::vector<std::string>& keep) {
  std::map<std::string, markdown_refs::Images> held;  // each deleted folder's images upstream
  std::vector<std::string> images;
  for (const auto& path : keep) {
    auto parts = split_folder(path);
    if (!parts || parts->second.find('/') != std::string::npos ||
        !issue::is_issue_filename(parts->second)) {
      continue;
    }
    auto gone = trees.deleted_upstream(parts->first);
    if (!gone) return fail(gone.error());
    if (!*gone) continue;
    auto task = fsio::read_file(repo / path);
    if (!task) return fail(task.error());
    const std::string dir = parts->first + "/assets/";
    // Each folder's asset listing at REBASE_HEAD is fetched once and shared by all its tasks.
    auto [folder_images, fresh] = held.try_emplace(parts->first);
    if (fresh) {
      auto listed = git_stdout(repo, {"ls-tree", "-z", "REBASE_HEAD", "--", dir});
      if (!listed) return fail(listed.error());
      for (std::string_view entry : text::nul_split(*listed)) {
        size_t tab = entry.find('\t');
        // Only blobs count; a subdirectory of assets lists as a tree and is skipped.
        if (tab == std::string_view::npos || entry.substr(0, tab).find(" blob ") == std::string_view::npos) continue;
        std::string_view name = entry.substr(tab + 1);
        if (name.starts_with(dir)) folder_images->second.emplace(name.substr(dir.size()));
      }
    }
    for (const auto& image : markdown_refs::named(text::lossy_utf8(*task), folder_images->second)) {
      images.push_back(dir + image);
    }
  }
  if (images.empty()) return {};
  auto checkout = git_stdout(repo, with_paths({"checkout", "REBASE_HEAD"}, images));
  if (!checkout) return fail(checkout.error());
  return {};
}

Result<bool> resolve(const fs::path& repo) {
  auto merge_dir = git::git_path(repo, "rebase-merge");
  if (!merge_dir) return fail(merge_dir.error());
  // `rebase-merge` exists only while a merge-backend rebase is in progress; its `onto` file holds
  // the commit being rebased onto.
  if (!fsio::is_dir(*merge_dir)) return false;
  auto onto = fsio::read_file(*merge_dir / "onto");
  if (!onto) return fail(onto.error());
  const std::string onto_commit(text::trim(text::lossy_utf8(*onto)));

  std::string previous;
  for (;;) {
    auto stopped_at = git_stdout(repo, {"rev-parse", "--verify", "REBASE_HEAD"});
    if (!stopped_at) return fail(stopped_at.error());
    // A stop that comes back at the same commit means the last resolution did not take; returning
    // here keeps the loop from running forever.
    if (*stopped_at == previous) return false;
    previous = *stopped_at;

    Trees trees(repo, onto_commit);
    auto stop = sort_stop(repo, trees);
    if (!stop) return fail(stop.error());
    if (!*stop) return false;
    if (!(*stop)->remove.empty()) {
      auto rm = git_stdout(repo, with_paths({"rm", "-q"}, (*stop)->remove));
      if (!rm) return fail(rm.error());
    }
    // `--theirs` takes the replayed commit's version, and the add marks each path resolved.
    if (!(*stop)->local.empty()) {
      auto taken = git_stdout(repo, with_paths({"checkout", "--theirs"}, (*stop)->local));
      if (!taken) return fail(taken.error());
      auto add = git_stdout(repo, with_paths({"add"}, (*stop)->local));
      if (!add) return fail(add.error());
    }
    if (!(*stop)->keep.empty()) {
      auto add = git_stdout(repo, with_paths({"add"}, (*stop)->keep));
      if (!add) return fail(add.error());
      if (auto r = restore_images(repo, trees, (*stop)->keep); !r) return fail(r.error());
    }
    // With nothing staged the commit would be empty, so the stop is skipped instead of continued.
    auto staged = git_stdout(repo, {"diff", "--cached", "--name-only", "-z"});
    if (!staged) return fail(staged.error());
    // GIT_EDITOR=true accepts the commit message as it is, and merge.directoryRenames=true applies
    // directory renames without stopping on them.
    auto next = git::git(repo,
                         {"-c", "merge.directoryRenames=true", "rebase",
                          staged->empty() ? "--skip" : "--continue"},
                         {{"GIT_EDITOR", "true"}});
    if (!next) return fail(next.error());
    // If the rebase stopped again, the loop sorts out the new stop.
    if (!fsio::is_dir(*merge_dir)) return true;
  }
}

// Reads `upstream...ours` with the change lists of merge commits included (-m); each commit's
// output opens with its side's mark, then NUL-separated status and path tokens.
Result<Apart> apart(const fs::path& repo, std::string_view upstream, std::string_view ours) {
  // Commits on either side since they parted, each with its side's mark ("<" upstream, ">"
  // ours) and what it changed.
  auto log = git_stdout(repo, {"log", "--left-right", "--format=%m", "--name-status", "--no-renames", "-m", "-z",
                               fmt::format("{}...{}", upstream, ours)});
  if (!log) return fail(log.error());
  Apart found;
  // An empty `status` means the next token is a mark or a status; otherwise it is that status's
  // path.
  bool theirs = true;
  std::string_view status;
  for (std::string_view token : text::nul_split(*log)) {
    if (status.empty()) {
      // A commit's mark, or the status letter of its next path (after a line feed when first).
      std::string_view word = text::trim(token);
      if (word == "<" || word == ">") {
        theirs = word == "<";
      } else {
        status = word;
      }
      continue;
    }
    std::string_view path = token;
    const bool deleted = status.starts_with("D");
    status = {};
    // Only upstream deletions under `.velmo/` mark a folder as deleted.
    if (theirs && deleted) {
      auto parts = split_folder(path);
      if (parts && parts->second.starts_with(".velmo/")) found.deleted_boards.insert(parts->first);
    }
    // Any change to a board file, deletion included, marks its folder as changed on that side.
    if (auto folder = board_folder(path)) (theirs ? found.upstream_boards : found.our_boards).insert(*folder);
  }
  return found;
}

// For each candidate whose `.velmo` is gone upstream (@{u}) yet still in HEAD, removes it and
// commits that removal alone. Any other folder is skipped, and a commit git declines to make is an
// error.
Result<std::vector<std::string>> finish_deletes(const fs::path& repo, const std::set<std::string>& candidates) {
  std::vector<std::string> finished;
  for (const auto& folder : candidates) {
    auto upstream = has_velmo(repo, "@{u}", folder);
    if (!upstream) return fail(upstream.error());
    if (*upstream) continue;
    auto here = has_velmo(repo, "HEAD", folder);
    if (!here) return fail(here.error());
    if (!*here) continue;
    const std::string velmo = folder + "/.velmo";
    auto rm = git_stdout(repo, {"rm", "-r", "-q", "--", velmo});
    if (!rm) return fail(rm.error());
    auto committed = git::commit_paths(repo, fmt::format("velmo: finish deleting folder {}", folder),
                                       {fs::path(velmo)});
    if (!committed) return fail(committed.error());
    if (!*committed) {
      return fail(Error::other(
          fmt::format("{} folder could not be finished deleting: git did not commit", folder)));
    }
    finished.push_back(folder);
  }
  return finished;
}

// Merges the boards of `folders` three ways: from the commit the sides parted at, the upstream
// commit and ours. The merge is dated today, and it writes and commits only the files that
// changed.
Status merge_boards(const fs::path& repo, std::string_view parted, std::string_view upstream, std::string_view ours,
                    const std::set<std::string>& folders) {
  auto sides = boards_at(repo, {std::string(parted), std::string(upstream), std::string(ours)}, folders);
  if (!sides) return fail(sides.error());
  const auto merged = board_merge::merge((*sides)[0], (*sides)[1], (*sides)[2], layout::Date::now().text);
  std::vector<fs::path> touched;
  for (const auto& [name, board] : merged) {
    if (auto w = write_board(repo, name, board, touched); !w) return fail(w.error());
  }
  // A commit git refuses leaves the merge in the working tree, for the next commit.
  if (auto committed = git::commit_paths(repo, "velmo: merge the boards", touched); !committed) {
    return fail(committed.error());
  }
  return {};
}

}  // namespace velmo_core::sync_deleted
