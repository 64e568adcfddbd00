/*
 * Checks a merged board against the base and both sides, and returns one text line for each broken
 * rule. identities first matches each side's pages to base pages. places then turns each board
 * into a map from task to position under one shared numbering, so same_place can compare a task's
 * position across the base, upstream and ours. merge_faults checks task files, then that each task
 * stands once, then the page list. It checks places and stars only once the pages match.
 */
#include "testing/board_check.hpp"

#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace velmo_testing {
namespace {

using velmo_core::board_merge::Board;
using velmo_core::page::Page;
using velmo_core::postponed::Wait;

// The base page each of the side's pages is (its index among the base's pages), or none for a
// page the side added.
std::vector<std::optional<size_t>> identities(const Board& base, const Board& side, PageEdits edits) {
  std::vector<const Page*> before;
  for (const auto& entry : base.pages) before.push_back(&entry.second);
  std::vector<std::optional<size_t>> out;
  for (const auto& [n, p] : side.pages) {
    std::optional<size_t> is;
    for (size_t i = 0; i < before.size(); ++i) {
      // With Renamed, side page j is base page j when the base has that many pages. With Deleted,
      // it is the base page of the same name. Base pages a, b, c with b deleted give [0, 2];
      // renamed a', b', c' plus a new d give [0, 1, 2, none].
      if (edits == PageEdits::Renamed ? i == out.size() : before[i]->name == p.name) is = i;
    }
    out.push_back(is);
  }
  return out;
}

// Where a side holds a task: nowhere, in a cell of a page (a base page, or one a side added), or
// waiting; and its star.
struct Where {
  enum Kind { None, Cell, Waiting } kind = None;
  int origin = 0;  // 0: a base page, 1: added upstream, 2: added on ours
  size_t page = 0, cell = 0;
  Wait wait;
  bool star = false;

  // Compares position only; the star is checked on its own. Two waiting entries match on date,
  // bumped and exact, and two None values match.
  bool same_place(const Where& o) const {
    if (kind != o.kind) return false;
    if (kind == Cell) return origin == o.origin && page == o.page && cell == o.cell;
    if (kind == Waiting) return wait.date == o.wait.date && wait.bumped == o.wait.bumped && wait.exact == o.wait.exact;
    return true;
  }
};

std::map<std::string, Where> places(const Board& board, const std::vector<std::optional<size_t>>& ids, int origin) {
  std::map<std::string, Where> out;
  size_t j = 0;
  for (const auto& [n, p] : board.pages) {
    for (size_t i = 0; i < p.cells.size(); ++i) {
      const auto& slot = p.cells[i];
      if (!slot.id || !board.tasks.contains(*slot.id)) continue;
      // try_emplace keeps a task's first position, and tasks without a file are skipped. A page
      // matched to a base page gets origin 0 and its base index. A side's new page gets the given
      // origin and its own index, which is the numbering the Expected entries use.
      out.try_emplace(*slot.id, Where{Where::Cell, ids[j] ? 0 : origin, ids[j].value_or(j), i, {}, slot.star});
    }
    ++j;
  }
  for (const auto& [id, wait] : board.postponed.entries) {
    if (board.tasks.contains(id)) out.try_emplace(id, Where{Where::Waiting, 0, 0, 0, wait, wait.star});
  }
  return out;
}

Where at(const std::map<std::string, Where>& places, const std::string& id) {
  auto it = places.find(id);
  return it == places.end() ? Where{} : it->second;
}

}  // namespace

std::vector<std::string> merge_faults(const MergeCase& c) {
  std::vector<std::string> faults;

  // Task files, as git merges them.
  std::set<std::string> files;
  for (const Board* b : {&c.base, &c.upstream, &c.ours}) {
    for (const auto& id : b->tasks) {
      const bool was = c.base.tasks.contains(id), up = c.upstream.tasks.contains(id);
      // The file exists as upstream has it if upstream changed whether it exists, and as ours has
      // it otherwise. If x is deleted upstream and kept on ours, x is gone; if y is added only on
      // ours, y stays.
      if (up != was ? up : c.ours.tasks.contains(id)) files.insert(id);
    }
  }
  if (c.merged.tasks != files) {
    faults.push_back(fmt::format("task files {} where {} were due", fmt::join(c.merged.tasks, " "), fmt::join(files, " ")));
  }

  // Each task once. Merged places: page index in order and cell, or waiting.
  std::map<std::string, int> seen;
  std::map<std::string, std::pair<size_t, size_t>> cell_of;
  std::vector<const Page*> merged_pages;
  for (const auto& [n, p] : c.merged.pages) {
    for (size_t i = 0; i < p.cells.size(); ++i) {
      if (!p.cells[i].id) continue;
      ++seen[*p.cells[i].id];
      cell_of.try_emplace(*p.cells[i].id, merged_pages.size(), i);
    }
    merged_pages.push_back(&p);
  }
  for (const auto& entry : c.merged.postponed.entries) ++seen[entry.first];
  for (const auto& [id, times] : seen) {
    if (times != 1) faults.push_back(fmt::format("{} stands {} times", id, times));
    if (!c.merged.tasks.contains(id)) faults.push_back(fmt::format("{} stands without a file", id));
  }
  for (const auto& id : c.merged.tasks) {
    if (!seen.contains(id)) faults.push_back(fmt::format("{} stands nowhere", id));
  }

  // Pages: the base's that both kept, then upstream's new ones, then ours.
  const auto up_ids = identities(c.base, c.upstream, c.upstream_edits);
  const auto our_ids = identities(c.base, c.ours, c.our_edits);
  std::vector<std::optional<size_t>> base_ids;
  std::vector<const Page*> base_pages, up_pages, our_pages;
  for (const auto& entry : c.base.pages) base_pages.push_back(&entry.second), base_ids.push_back(base_ids.size());
  for (const auto& entry : c.upstream.pages) up_pages.push_back(&entry.second);
  for (const auto& entry : c.ours.pages) our_pages.push_back(&entry.second);
  struct Expected {
    int origin;
    size_t index;
    std::optional<std::string> name;
  };
  std::vector<Expected> pages;
  auto find = [](const std::vector<std::optional<size_t>>& ids, size_t i) -> std::optional<size_t> {
    for (size_t j = 0; j < ids.size(); ++j) {
      if (ids[j] == i) return j;
    }
    return std::nullopt;
  };
  for (size_t i = 0; i < base_pages.size(); ++i) {
    auto u = find(up_ids, i), o = find(our_ids, i);
    if (!u || !o) continue;
    // Upstream's name wins when upstream renamed the page. Otherwise ours is taken, which equals
    // the base name when neither side renamed it.
    const auto& name = up_pages[*u]->name != base_pages[i]->name ? up_pages[*u]->name : our_pages[*o]->name;
    pages.push_back(Expected{0, i, name});
  }
  for (size_t j = 0; j < up_ids.size(); ++j) {
    if (!up_ids[j]) pages.push_back(Expected{1, j, up_pages[j]->name});
  }
  for (size_t j = 0; j < our_ids.size(); ++j) {
    if (!our_ids[j]) pages.push_back(Expected{2, j, our_pages[j]->name});
  }
  // Each side deleting another page may leave none: the board gets an empty one.
  if (pages.empty()) pages.push_back(Expected{-1, 0, std::nullopt});
  std::vector<std::string> want_names, got_names;
  for (const auto& e : pages) want_names.push_back(e.name.value_or("-"));
  for (const Page* p : merged_pages) got_names.push_back(p->name.value_or("-"));
  // Pages without a name compare as "-". On a mismatch the check stops here, because a merged
  // page's index no longer says which expected page it is.
  if (want_names != got_names) {
    faults.push_back(fmt::format("pages {} where {} were due", fmt::join(got_names, ","), fmt::join(want_names, ",")));
    return faults;
  }

  // Places and stars only one side changed.
  const auto in_base = places(c.base, base_ids, 0), in_up = places(c.upstream, up_ids, 1),
             in_ours = places(c.ours, our_ids, 2);
  for (const auto& id : c.merged.tasks) {
    const Where b = at(in_base, id), u = at(in_up, id), o = at(in_ours, id);
    std::optional<bool> star;  // merged
    auto cell = cell_of.find(id);
    if (cell != cell_of.end()) star = merged_pages[cell->second.first]->cells[cell->second.second].star;
    auto wait = c.merged.postponed.get(id);
    if (wait) star = wait->star;
    if (!star) continue;  // told above

    // A place counts as changed when it differs from the base. The merged board must follow a side
    // only when exactly one side changed the place.
    const bool u_moved = !u.same_place(b), o_moved = !o.same_place(b);
    if (u_moved != o_moved) {
      const Where& w = u_moved ? u : o;
      const char* side = u_moved ? "upstream" : "ours";
      if (w.kind == Where::Waiting) {
        if (!wait || wait->date != w.wait.date || wait->bumped != w.wait.bumped || wait->exact != w.wait.exact) {
          faults.push_back(fmt::format("{} waits on {} ({}) but does not", id, side, w.wait.date));
        }
      } else if (w.kind == Where::Cell) {
        std::optional<size_t> k;
        for (size_t i = 0; i < pages.size(); ++i) {
          // Finds the merged page that stands for the side's page, matching origin and index in
          // the numbering that places used.
          if (pages[i].origin == w.origin && pages[i].index == w.page) k = i;
        }
        if (k) {  // else the other side deleted its page: a stray
          const Page& p = *merged_pages[*k];
          const bool there = cell != cell_of.end() && cell->second == std::pair{*k, w.cell};
          const bool taken = p.cells[w.cell].id && p.cells[w.cell].id != id;
          const bool same_page = cell != cell_of.end() && cell->second.first == *k;
          // Besides the exact cell, two other places are accepted when another task holds that
          // cell: the same page, or anywhere when that page has no free cell. The page number in
          // the text counts from one.
          if (!there && !(taken && (same_page || !p.first_free()))) {
            faults.push_back(fmt::format("{} is not in cell {} of page {} where {} put it", id, w.cell, *k + 1, side));
          }
        }
      }
    }
    // Exactly one side changed the star. With base off, upstream on and ours off, the merged task
    // must have a star.
    if ((u.star != b.star) != (o.star != b.star)) {
      const bool want = u.star != b.star ? u.star : o.star;
      if (*star != want) faults.push_back(fmt::format("{} has star {} where only one side set {}", id, *star, want));
    }
  }
  return faults;
}

std::string board_text(const Board& board) {
  std::string out;
  // Each page is headed by its file name and followed by its TOML, then come the Postponed list
  // and one task id per line, so equal boards give equal text.
  for (const auto& [n, p] : board.pages) out += fmt::format("-- {}\n{}", n.filename(), p.to_toml());
  out += "-- postponed.toml\n" + board.postponed.to_toml() + "-- tasks\n";
  for (const auto& id : board.tasks) out += id + "\n";
  return out;
}

}  // namespace velmo_testing
