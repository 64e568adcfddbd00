#include "core/sync_deleted.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/assets.hpp"
#include "core/folders.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/issue.hpp"
#include "core/text.hpp"

namespace velmo_core::sync_deleted {
namespace {

using folders::git_stdout;

// "Work/notes.md" -> ("Work", "notes.md"); none without a "/".
std::optional<std::pair<std::string, std::string>> split_folder(std::string_view path) {
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

std::vector<std::string> with_paths(std::vector<std::string> head, const std::vector<std::string>& paths) {
  head.push_back("--");
  head.insert(head.end(), paths.begin(), paths.end());
  return head;
}

struct Unmerged {
  std::string code, path;
};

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

// Path in REBASE_HEAD -> path in REBASE_HEAD~1, for the paths the stopped commit renamed.
Result<std::map<std::string, std::string>> renames_of_stop(const fs::path& repo) {
  auto diff = git_stdout(repo, {"diff", "-M", "--name-status", "-z", "REBASE_HEAD~1", "REBASE_HEAD"});
  if (!diff) return fail(diff.error());
  std::map<std::string, std::string> renames;
  auto tokens = text::nul_split(*diff);
  for (size_t i = 0; i < tokens.size();) {
    std::string_view status = tokens[i++];
    bool two = status.starts_with("R") || status.starts_with("C");
    if (!two) {
      ++i;
      continue;
    }
    if (i + 1 < tokens.size() && status.starts_with("R")) {
      renames[std::string(tokens[i + 1])] = std::string(tokens[i]);
    }
    i += 2;
  }
  return renames;
}

}  // namespace

Result<bool> Trees::has_velmo(Rev rev, const std::string& folder) {
  auto key = std::pair{rev, folder};
  if (auto it = known_.find(key); it != known_.end()) return it->second;
  auto answer = sync_deleted::has_velmo(repo_, rev == Rev::Onto ? onto_ : "REBASE_HEAD~1", folder);
  if (!answer) return fail(answer.error());
  known_.emplace(std::move(key), *answer);
  return *answer;
}

Result<bool> Trees::deleted_upstream(const std::string& folder) {
  auto upstream = has_velmo(Rev::Onto, folder);
  if (!upstream) return fail(upstream.error());
  if (*upstream) return false;
  return has_velmo(Rev::RebaseHeadParent, folder);
}

Result<bool> has_velmo(const fs::path& repo, std::string_view revision, std::string_view folder) {
  auto out = git_stdout(repo, {"ls-tree", "-d", std::string(revision), "--",
                               fmt::format("{}/.velmo", folder)});
  if (!out) return fail(out.error());
  return !text::trim(*out).empty();
}

Result<std::optional<Stop>> sort_stop(const fs::path& repo, Trees& trees) {
  auto entries = unmerged_entries(repo);
  if (!entries) return fail(entries.error());
  if (entries->empty()) return std::nullopt;
  auto renames = renames_of_stop(repo);
  if (!renames) return fail(renames.error());

  Stop stop;
  for (const auto& e : *entries) {
    if (e.code != "DU") return std::nullopt;
    if (auto parts = split_folder(e.path)) {
      auto gone = trees.deleted_upstream(parts->first);
      if (!gone) return fail(gone.error());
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
    if (!from || !to) return std::nullopt;
    auto gone = trees.deleted_upstream(from->first);
    if (!gone) return fail(gone.error());
    if (!*gone) return std::nullopt;
    auto survives = trees.has_velmo(Rev::Onto, to->first);
    if (!survives) return fail(survives.error());
    if (!*survives) return std::nullopt;
    stop.keep.push_back(e.path);
  }
  return stop;
}

Status restore_images(const fs::path& repo, Trees& trees, const std::vector<std::string>& keep) {
  std::vector<std::string> candidates;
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
    for (const auto& image : assets::referenced_assets(text::lossy_utf8(*task))) {
      candidates.push_back(fmt::format("{}/assets/{}", parts->first, image));
    }
  }
  if (candidates.empty()) return {};
  auto held = git_stdout(repo, with_paths({"ls-tree", "-r", "--name-only", "-z", "REBASE_HEAD"}, candidates));
  if (!held) return fail(held.error());
  std::vector<std::string> images;
  for (std::string_view name : text::nul_split(*held)) images.emplace_back(name);
  if (images.empty()) return {};
  auto checkout = git_stdout(repo, with_paths({"checkout", "REBASE_HEAD"}, images));
  if (!checkout) return fail(checkout.error());
  return {};
}

Result<bool> resolve(const fs::path& repo) {
  auto merge_dir = git::git_path(repo, "rebase-merge");
  if (!merge_dir) return fail(merge_dir.error());
  if (!fsio::is_dir(*merge_dir)) return false;
  auto onto = fsio::read_file(*merge_dir / "onto");
  if (!onto) return fail(onto.error());
  const std::string onto_commit(text::trim(text::lossy_utf8(*onto)));

  std::string previous;
  for (;;) {
    auto stopped_at = git_stdout(repo, {"rev-parse", "--verify", "REBASE_HEAD"});
    if (!stopped_at) return fail(stopped_at.error());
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
    if (!(*stop)->keep.empty()) {
      auto add = git_stdout(repo, with_paths({"add"}, (*stop)->keep));
      if (!add) return fail(add.error());
      if (auto r = restore_images(repo, trees, (*stop)->keep); !r) return fail(r.error());
    }
    auto staged = git_stdout(repo, {"diff", "--cached", "--name-only", "-z"});
    if (!staged) return fail(staged.error());
    auto next = git::git(repo,
                         {"-c", "merge.directoryRenames=true", "rebase",
                          staged->empty() ? "--skip" : "--continue"},
                         {{"GIT_EDITOR", "true"}});
    if (!next) return fail(next.error());
    if (!fsio::is_dir(*merge_dir)) return true;
  }
}

Result<std::vector<std::string>> finish_deletes(const fs::path& repo, std::string_view base) {
  auto deleted = git_stdout(repo, {"diff", "--name-only", "--no-renames", "--diff-filter=D", "-z",
                                   fmt::format("{}..@{{u}}", base)});
  if (!deleted) return fail(deleted.error());
  std::set<std::string> candidates;  // std::string orders by bytes
  for (std::string_view path : text::nul_split(*deleted)) {
    auto parts = split_folder(path);
    if (parts && parts->second.starts_with(".velmo/")) candidates.insert(parts->first);
  }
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

}  // namespace velmo_core::sync_deleted
