/*
 * Compaction here slides each column's tasks to the top of the chosen pages and can undo that.
 * pack rebuilds the pages with their names and rows 5 to 8 kept, then fills each column in turn
 * from the non-free slots read page by page and top to bottom. compact loads the folder under the
 * working-tree lock and drops page numbers the folder lacks, cannot read, or already listed. It
 * records those pages as Earlier, saves the packed result and counts the changed cells. restore
 * takes that Earlier, packs it again and checks the folder still holds exactly that result before
 * writing the old pages back.
 */
#include "core/compact.hpp"

#include <algorithm>

#include "core/folder.hpp"
#include "core/git.hpp"
#include "core/layout.hpp"

namespace velmo_core::compact {

std::vector<page::Page> pack(const std::vector<page::Page>& pages) {
  std::vector<page::Page> out;
  out.reserve(pages.size());
  for (const auto& p : pages) {
    page::Page packed;
    packed.name = p.name;
    packed.below = p.below;
    out.push_back(std::move(packed));
  }
  // Each column has its own counter k, so a task never leaves its column; k counts the slots
  // placed so far across all pages.
  for (std::size_t col = 0; col < 4; ++col) {
    std::size_t k = 0;
    for (const auto& p : pages) {
      for (std::size_t row = 0; row < 4; ++row) {
        const page::Slot& slot = p.cells[col * 4 + row];
        if (slot.is_free()) continue;
        // k / 4 picks the output page and k % 4 the row: with k = 5 the slot lands on the second
        // page in row 2.
        out[k / 4].cells[col * 4 + k % 4] = slot;
        ++k;
      }
    }
  }
  return out;
}

Result<std::pair<std::size_t, Earlier>> compact(const std::filesystem::path& folder,
                                                const std::vector<paths::PageId>& pages) {
  auto lock = git::lock_tree(folder);
  auto f = folder::Folder::load(folder);
  if (!f) return fail(f.error());

  // A page listed twice would be packed as two pages and saved twice, the second save
  // dropping the tasks the first copy received.
  std::vector<paths::PageId> kept;
  for (paths::PageId number : pages) {
    // A skipped page gets no Earlier entry, so restore never touches it.
    if (!f->check_page(number) || f->unreadable.contains(number)) continue;
    if (std::find(kept.begin(), kept.end(), number) != kept.end()) continue;
    kept.push_back(number);
  }
  Earlier earlier;
  std::vector<page::Page> before;
  for (paths::PageId number : kept) {
    earlier.emplace_back(number, f->page(number));
    before.push_back(f->page(number));
  }
  const std::vector<page::Page> packed = pack(before);

  // For example, A2:x A4:y packs to A1:x A2:y, and A1, A2 and A4 each differ from before, so
  // changed is 3.
  std::size_t changed = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    page::Page& current = f->page(kept[i]);
    for (std::size_t j = 0; j < 16; ++j) {
      if (!(current.cells[j] == packed[i].cells[j])) ++changed;
    }
    current = packed[i];
    // A failed save returns at once, so pages saved before it stay packed and their Earlier
    // entries are lost to the caller.
    if (auto s = f->save_page(folder, kept[i]); !s) return fail(s.error());
  }
  return std::pair{changed, std::move(earlier)};
}

Status restore(const std::filesystem::path& folder, const Earlier& earlier) {
  auto lock = git::lock_tree(folder);
  auto f = folder::Folder::load(folder);
  if (!f) return fail(f.error());
  // Whole pages go back: only over pages still as the compaction left them, or a later star,
  // task or move on them would be taken back.
  std::vector<page::Page> before;
  before.reserve(earlier.size());
  for (const auto& entry : earlier) before.push_back(entry.second);
  // Packing the Earlier pages again gives exactly what compact wrote, which is the state each page
  // must still be in.
  const auto packed = pack(before);
  for (std::size_t i = 0; i < earlier.size(); ++i) {
    const auto number = earlier[i].first;
    // Pages the folder no longer has pass this check. Any other mismatch stops restore before a
    // single page is written.
    if (f->check_page(number) && f->page(number) != packed[i]) return fail(layout::changed_since());
  }
  for (const auto& [number, stored] : earlier) {
    if (!f->check_page(number)) continue;
    f->page(number) = stored;
    if (auto s = f->save_page(folder, number); !s) return fail(s.error());
  }
  return {};
}

}  // namespace velmo_core::compact
