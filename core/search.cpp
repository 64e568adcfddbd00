#include "core/search.hpp"

#include "core/folder.hpp"
#include "core/git.hpp"
#include "core/inbox.hpp"

namespace velmo_core::search {

Result<std::vector<RepoIssue>> repo_issues(const std::filesystem::path& repository,
                                           const layout::Date& now, bool* repaired) {
  std::vector<RepoIssue> rows;
  auto captures = inbox::untriaged(repository);
  if (!captures) return fail(captures.error());
  // The listing already read each capture whole; its text is the body.
  for (auto& item : *captures) {
    rows.push_back(RepoIssue{std::move(item.id), std::move(item.title), std::move(item.text),
                             std::nullopt, std::nullopt, std::nullopt, false, false});
  }
  auto folders = inbox::issue_folders(repository);
  if (!folders) return fail(folders.error());
  const auto now_secs = layout::Date::epoch_secs(now.text);
  for (const auto& [name, path] : *folders) {
    // Held for the load alone: it may write repairs, and must not interleave with an
    // operation's load and writes.
    auto f = [&] {
      auto lock = git::lock_tree(repository);
      return folder::Folder::load(path);
    }();
    if (!f) return fail(f.error());
    if (repaired && f->changed) *repaired = true;
    // Each task stands in one place after the load, so its texts can be moved out.
    auto take = [](auto& map, const std::string& id) {
      auto it = map.find(id);
      return it == map.end() ? std::string() : std::move(it->second);
    };
    auto title_of = [&](const std::string& id) { return take(f->titles, id); };
    auto text_of = [&](const std::string& id) { return take(f->texts, id); };
    for (const auto& [number, p] : f->pages) {
      for (const auto& [at, slot] : p.occupied()) {
        rows.push_back(RepoIssue{*slot.id, title_of(*slot.id), text_of(*slot.id), name, number,
                                 at, slot.star, false});
      }
    }
    for (const auto& [id, wait] : f->postponed.entries) {
      rows.push_back(RepoIssue{id, title_of(id), text_of(id), name, std::nullopt, std::nullopt,
                               wait.star, inbox::is_due(wait.date, now_secs)});
    }
  }
  return rows;
}

}  // namespace velmo_core::search
