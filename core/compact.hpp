#pragma once
// Closing the gaps of a folder's grid: within each column, tasks slide to the top and toward
// the first of the chosen pages, keeping their order; with the pages as they were, for undo.

#include <cstddef>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/page.hpp"
#include "core/paths.hpp"

namespace velmo_core::compact {

// Pages as they were before a compaction, in the order they were packed.
using Earlier = std::vector<std::pair<paths::PageId, page::Page>>;

// One packed page per input page, same order: each column's tasks (id and star), gathered
// page by page and top to bottom, fill the column of the first page's rows before spilling
// into the next page. Names and rows 5 to 8 are kept; a star on an empty cell is dropped.
std::vector<page::Page> pack(const std::vector<page::Page>& pages);

// Packs the listed pages of `folder` that it has and can read (others skipped; a page listed
// twice counts once, at its first place) and saves them. Returns the number of visible cells
// that changed and the earlier pages. Holds the repository's working-tree lock throughout.
Result<std::pair<std::size_t, Earlier>> compact(const std::filesystem::path& folder,
                                                const std::vector<paths::PageId>& pages);

// Writes the earlier pages back over the folder's pages of the same numbers; numbers the
// folder no longer has are skipped, and an unreadable page is never written. When any page is
// no longer as the compaction of `earlier` left it (a later star, task or move, an unreadable
// file), nothing is written: layout::changed_since.
Status restore(const std::filesystem::path& folder, const Earlier& earlier);

}  // namespace velmo_core::compact
