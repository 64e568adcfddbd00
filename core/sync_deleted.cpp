#include "core/sync_deleted.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/folder.hpp"
#include "core/folders.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/inbox.hpp"
#include "core/issue.hpp"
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

// A page file or a Postponed list of a board folder ("Work/.velmo/page-2.toml"): files only Velmo
// writes, whose conflicts it settles by itself. Which of the two.
enum class BoardFile { None, Page, Postponed };

BoardFile board_file(std::string_view path) {
  auto parts = split_folder(path);
  if (!parts || !parts->second.starts_with(".velmo/")) return BoardFile::None;
  std::string_view name = std::string_view(parts->second).substr(7);
  if (name == "postponed.toml") return BoardFile::Postponed;
  return paths::PageId::parse_filename(name) ? BoardFile::Page : BoardFile::None;
}

// The blobs of the unmerged paths by stage (1: the common base, 2: upstream, 3: the replayed
// commit), read from `ls-files -u`.
using Stages = std::map<std::string, std::map<int, std::string>>;

Result<Stages> stages_of(const fs::path& repo, const std::vector<std::string>& paths) {
  auto listed = git_stdout(repo, with_paths({"ls-files", "-u", "-z"}, paths));
  if (!listed) return fail(listed.error());
  Stages stages;
  for (std::string_view record : text::nul_split(*listed)) {
    // "<mode> <blob> <stage>\t<path>"
    size_t tab = record.find('\t');
    if (tab == std::string_view::npos || tab < 2) continue;
    std::string_view head = record.substr(0, tab);
    size_t blob_at = head.find(' ');
    size_t stage_at = head.rfind(' ');
    if (blob_at == std::string_view::npos || stage_at <= blob_at) continue;
    stages[std::string(record.substr(tab + 1))][head[stage_at + 1] - '0'] =
        std::string(head.substr(blob_at + 1, stage_at - blob_at - 1));
  }
  return stages;
}

// The Postponed list held by `blob`; an empty list for none.
Result<postponed::Postponed> list_of(const fs::path& repo, const std::optional<std::string>& blob) {
  if (!blob) return postponed::Postponed{};
  auto text = git_stdout(repo, {"cat-file", "blob", *blob});
  if (!text) return fail(text.error());
  return postponed::Postponed::parse(std::move(*text));
}

// The page held by `blob`, an empty page for none; none when its text is not a page.
Result<std::optional<page::Page>> page_of(const fs::path& repo, const std::optional<std::string>& blob) {
  if (!blob) return page::Page::empty();
  auto text = git_stdout(repo, {"cat-file", "blob", *blob});
  if (!text) return fail(text.error());
  auto parsed = page::Page::parse(*text);
  if (!parsed) return std::optional<page::Page>();
  return std::optional(std::move(*parsed));
}

// The text of `path` in `revision`; none when it holds no such file.
Result<std::optional<std::string>> text_at(const fs::path& repo, const std::string& revision, const std::string& path) {
  auto held = git_stdout(repo, {"ls-tree", "--name-only", "-z", revision, "--", path});
  if (!held) return fail(held.error());
  if (held->empty()) return std::optional<std::string>();
  auto text = git_stdout(repo, {"cat-file", "blob", fmt::format("{}:{}", revision, path)});
  if (!text) return fail(text.error());
  return std::optional(std::move(*text));
}

// When `path` is a page both sides added since they parted, keeps it twice: upstream's stays where
// it is, ours goes after the folder's last page (as upstream has its pages, as our last commit has
// them, and as pages kept apart before), each as its side's last commit has it. Our last commit,
// since git would replay our later changes of the page onto upstream's; and git may have dropped
// our commit that added the page as one upstream made too (both add an empty page). False when
// the page is not such a page, or the folder has no number left.
Result<bool> keep_apart(const fs::path& repo, const std::string& path, Apart& apart) {
  auto merge_dir = git::git_path(repo, "rebase-merge");
  if (!merge_dir) return fail(merge_dir.error());
  std::string tips[2];  // upstream's, ours
  for (int side = 0; side < 2; ++side) {
    auto tip = fsio::read_file(*merge_dir / (side == 0 ? "onto" : "orig-head"));
    if (!tip) return fail(tip.error());
    tips[side] = std::string(text::trim(text::lossy_utf8(*tip)));
  }
  auto parted = git::git(repo, {"merge-base", tips[0], tips[1]});
  if (!parted) return fail(parted.error());
  if (!parted->status.success()) return false;
  auto before = text_at(repo, std::string(text::trim(text::lossy_utf8(parted->out))), path);
  if (!before) return fail(before.error());
  auto upstream = text_at(repo, tips[0], path);
  if (!upstream) return fail(upstream.error());
  auto ours = text_at(repo, tips[1], path);
  if (!ours) return fail(ours.error());
  if (*before || !*upstream || !*ours || **upstream == **ours) return false;

  const std::string folder = split_folder(path)->first;
  unsigned last = 0;
  auto here = folder::page_ids(repo / folder);
  if (!here) return fail(here.error());
  for (paths::PageId n : *here) last = std::max<unsigned>(last, n.number());
  auto listed = git_stdout(repo, {"ls-tree", "--name-only", "-z", tips[1], "--", folder + "/.velmo/"});
  if (!listed) return fail(listed.error());
  std::vector<std::string_view> names = text::nul_split(*listed);
  for (const auto& entry : apart) names.push_back(entry.first);
  for (std::string_view name : names) {
    if (!name.starts_with(folder + "/.velmo/")) continue;
    if (auto n = paths::PageId::parse_filename(name.substr(folder.size() + 7))) {
      last = std::max<unsigned>(last, n->number());
    }
  }
  if (last >= 255) return false;
  apart[path] = std::move(**upstream);
  apart[fmt::format("{}/.velmo/{}", folder, paths::PageId(static_cast<std::uint8_t>(last + 1)).filename())] =
      std::move(**ours);
  return true;
}

// Settles the board files of a stop: `own` unmerged paths, each a page file or a Postponed list.
// Pages kept apart are settled by resolve, from `apart`.
Status settle_board_files(const fs::path& repo, Trees& trees, const std::vector<std::string>& own, Stop& stop,
                          Apart& apart) {
  auto stages = stages_of(repo, own);
  if (!stages) return fail(stages.error());
  for (const auto& path : own) {
    const auto& by_stage = (*stages)[path];
    auto blob = [&](int stage) -> std::optional<std::string> {
      auto it = by_stage.find(stage);
      return it == by_stage.end() ? std::nullopt : std::optional(it->second);
    };
    if (board_file(path) == BoardFile::Postponed) {
      auto upstream = list_of(repo, blob(2));
      if (!upstream) return fail(upstream.error());
      auto local = list_of(repo, blob(3));
      if (!local) return fail(local.error());
      if (!upstream->frozen && !local->frozen && (blob(2) || blob(3))) {
        for (auto& [id, wait] : local->entries) upstream->set(id, wait);
        stop.merged.emplace_back(path, upstream->to_toml());
        continue;
      }
    }
    if (board_file(path) == BoardFile::Page) {
      // A page of a folder deleted upstream follows the deletion, whatever changed on it here.
      auto gone = trees.deleted_upstream(split_folder(path)->first);
      if (!gone) return fail(gone.error());
      if (*gone) {
        stop.remove.push_back(path);
        continue;
      }
      if (apart.contains(path)) continue;
      auto kept = keep_apart(repo, path, apart);
      if (!kept) return fail(kept.error());
      if (*kept) continue;
      std::optional<page::Page> sides[3];
      for (int stage = 1; stage <= 3; ++stage) {
        auto side = page_of(repo, blob(stage));
        if (!side) return fail(side.error());
        sides[stage - 1] = std::move(*side);
      }
      if (sides[0] && sides[1] && sides[2]) {
        auto settled = page::merge(*sides[0], *sides[1], *sides[2]);
        stop.carried.insert(stop.carried.end(), settled.carried.begin(), settled.carried.end());
        // A page deleted on one side stays deleted unless the other side left something on it.
        if (settled.page == page::Page::empty() && (!blob(2) || !blob(3))) {
          stop.remove.push_back(path);
        } else {
          stop.merged.emplace_back(path, settled.page.to_toml());
        }
        continue;
      }
    }
    (blob(2) ? stop.upstream : stop.remove).push_back(path);
  }
  return {};
}

// Sets the star of task `id` where the board of `dir` holds it: its entry in the Postponed list,
// else its slot on one of the pages. `velmo` is the board's directory as git names it. True when
// the board holds the task; `changed` is then the board file changed, none when it had that star
// already. A list or page that does not parse is left alone.
Result<bool> star_on_board(const fs::path& dir, const std::string& velmo, const std::string& id, bool star,
                           std::optional<std::string>& changed) {
  const fs::path list_path = paths::velmo_dir(dir) / "postponed.toml";
  auto list_text = fsio::read_file(list_path);
  if (!list_text && !list_text.error().is_not_found()) return fail(list_text.error());
  auto list = postponed::Postponed::parse(list_text.value_or(std::string()));
  if (auto wait = list.get(id); wait && !list.frozen) {
    if (wait->star == star) return true;
    wait->star = star;
    list.set(id, *wait);
    if (auto w = fsio::write_file(list_path, list.to_toml()); !w) return fail(w.error());
    changed = velmo + "postponed.toml";
    return true;
  }
  auto numbers = folder::page_ids(dir);
  if (!numbers) return fail(numbers.error());
  for (paths::PageId n : *numbers) {
    auto text = fsio::read_file(paths::page_path(dir, n));
    if (!text) return fail(text.error());
    auto p = page::Page::parse(*text);
    if (!p) continue;
    for (auto* slots : {&p->cells, &p->below}) {
      for (page::Slot& slot : *slots) {
        if (slot.id != id) continue;
        if (slot.star == star) return true;
        slot.star = star;
        if (auto w = fsio::write_file(paths::page_path(dir, n), p->to_toml()); !w) return fail(w.error());
        changed = velmo + n.filename();
        return true;
      }
    }
  }
  return false;
}

// Sets the star of task `id` where the stop's working tree now holds it. A task that lost its
// place is placed now, as a load places a stray (a free cell, else the Postponed list), so that
// its star goes with it; the board's whole directory is then changed. Returns the path to stage;
// none when the task is on no board (deleted, or a capture) or already has that star.
Result<std::optional<std::string>> carry_star(const fs::path& repo, const std::string& id, bool star) {
  auto folders = inbox::issue_folders(repo);
  if (!folders) return fail(folders.error());
  for (const auto& entry : *folders) {
    const fs::path& dir = entry.second;
    if (!fsio::occupied(paths::issue_path(dir, id))) continue;
    const std::string velmo = dir.filename().string() + "/.velmo/";  // git's path, in the folder's own bytes
    std::optional<std::string> changed;
    auto held = star_on_board(dir, velmo, id, star, changed);
    if (!held) return fail(held.error());
    if (*held) return changed;
    if (!star) return std::nullopt;  // the next load places it, unstarred
    if (auto placed = folder::Folder::load(dir); !placed) return fail(placed.error());
    if (auto again = star_on_board(dir, velmo, id, star, changed); !again) return fail(again.error());
    return velmo;
  }
  return std::nullopt;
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

Result<std::optional<Stop>> sort_stop(const fs::path& repo, Trees& trees, Apart& apart) {
  auto entries = unmerged_entries(repo);
  if (!entries) return fail(entries.error());
  if (entries->empty()) return std::nullopt;
  auto renames = renames_of_stop(repo);
  if (!renames) return fail(renames.error());

  Stop stop;
  std::vector<std::string> own;  // board files, settled together below
  for (const auto& e : *entries) {
    if (board_file(e.path) != BoardFile::None) {
      own.push_back(e.path);
      continue;
    }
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
  if (!own.empty()) {
    if (auto settled = settle_board_files(repo, trees, own, stop, apart); !settled) return fail(settled.error());
  }
  return stop;
}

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
    auto [folder_images, fresh] = held.try_emplace(parts->first);
    if (fresh) {
      auto listed = git_stdout(repo, {"ls-tree", "-z", "REBASE_HEAD", "--", dir});
      if (!listed) return fail(listed.error());
      for (std::string_view entry : text::nul_split(*listed)) {
        size_t tab = entry.find('\t');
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
  if (!fsio::is_dir(*merge_dir)) return false;
  auto onto = fsio::read_file(*merge_dir / "onto");
  if (!onto) return fail(onto.error());
  const std::string onto_commit(text::trim(text::lossy_utf8(*onto)));

  std::string previous;
  Apart apart;
  for (;;) {
    auto stopped_at = git_stdout(repo, {"rev-parse", "--verify", "REBASE_HEAD"});
    if (!stopped_at) return fail(stopped_at.error());
    if (*stopped_at == previous) return false;
    previous = *stopped_at;

    Trees trees(repo, onto_commit);
    auto stop = sort_stop(repo, trees, apart);
    if (!stop) return fail(stop.error());
    if (!*stop) return false;
    if (!(*stop)->remove.empty()) {
      auto rm = git_stdout(repo, with_paths({"rm", "-q"}, (*stop)->remove));
      if (!rm) return fail(rm.error());
    }
    std::vector<std::string> board;  // board files settled in the working tree, to stage
    if (!(*stop)->upstream.empty()) {
      auto taken = git_stdout(repo, with_paths({"checkout", "--ours"}, (*stop)->upstream));
      if (!taken) return fail(taken.error());
      board = (*stop)->upstream;
    }
    for (const auto& [path, text] : (*stop)->merged) {
      if (auto w = fsio::write_file(repo / path, text); !w) return fail(w.error());
      board.push_back(path);
    }
    // Again at every stop, whether git stopped on them or not: git replays our later changes of
    // such a page onto upstream's.
    for (const auto& [path, text] : apart) {
      if (auto w = fsio::write_file(repo / path, text); !w) return fail(w.error());
      board.push_back(path);
    }
    for (const auto& [id, star] : (*stop)->carried) {
      auto changed = carry_star(repo, id, star);
      if (!changed) return fail(changed.error());
      if (*changed) board.push_back(std::move(**changed));
    }
    for (auto& [path, text] : apart) {  // with the stars carried onto them
      auto now = fsio::read_file(repo / path);
      if (!now) return fail(now.error());
      text = std::move(*now);
    }
    if (!board.empty()) {
      auto add = git_stdout(repo, with_paths({"add"}, board));
      if (!add) return fail(add.error());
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
    if (fsio::is_dir(*merge_dir)) continue;
    // Our changes of a page kept apart that git replayed after the last stop went to upstream's.
    std::vector<fs::path> back;
    for (const auto& [path, text] : apart) {
      auto now = fsio::read_file(repo / path);
      if (now && *now == text) continue;
      if (auto w = fsio::write_file(repo / path, text); !w) return fail(w.error());
      back.emplace_back(path);
    }
    if (auto kept = git::commit_paths(repo, "velmo: keep apart the pages both machines added", back); !kept) {
      return fail(kept.error());
    }
    return true;
  }
}

Result<std::vector<std::string>> finish_deletes(const fs::path& repo, std::string_view base) {
  // What the commits since the base deleted, not how the trees differ: an upstream rewritten
  // since the base lacks folders no commit of it ever deleted.
  auto deleted = git_stdout(repo, {"log", "--format=", "--name-only", "--no-renames", "--diff-filter=D", "-m",
                                   "-z", fmt::format("{}..@{{u}}", base)});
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
