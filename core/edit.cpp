/*
 * Rewrites a task's file with edited text, but only while the file still holds the text the editor
 * opened; this runs under the working-tree lock. The result is Changed, Unchanged or Written.
 */
#include "core/edit.hpp"

#include <fmt/format.h>

#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/issue.hpp"
#include "core/layout.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace velmo_core::edit {

Result<Rewrite> rewrite_issue(const std::filesystem::path& folder, std::string_view id,
                              std::string_view text, std::string_view opened) {
  // The title is checked before the id, so bad text gives an invalid-input error even for an
  // unknown id.
  if (!issue::has_title(text)) return fail(Error::invalid("a task needs a title"));
  if (!issue::is_issue_id(id)) return fail(layout::not_found(id));
  // A sync rebasing the tree between the compare and the write would be overwritten.
  auto lock = git::lock_tree(folder);
  const auto file = paths::issue_path(folder, id);
  auto current = fsio::read_text(file);
  if (!current) return fail(current.error());
  // The file no longer matches what was opened, so nothing is written and the caller learns it
  // changed.
  if (*current != opened) return Rewrite::Changed;
  std::string wanted(text::trim_end(text));
  wanted += '\n';
  // For example, "Plan\n\n" for a file holding "Plan\n" gives Unchanged, with no write.
  if (wanted == *current) return Rewrite::Unchanged;
  if (auto w = fsio::write_file(file, wanted); !w) return fail(w.error());
  return Rewrite::Written;
}

}  // namespace velmo_core::edit
