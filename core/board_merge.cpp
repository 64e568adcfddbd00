#include "core/board_merge.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace velmo_core::board_merge {
namespace {

using page::Page;
using page::Slot;
using paths::PageId;

// Where a merged page comes from: a base page (its index among the base's pages in order), or a
// page a side added (its index among that side's pages).
enum class Origin { Base, Upstream, Ours };

struct PageKey {
  Origin origin = Origin::Base;
  size_t index = 0;
  friend bool operator==(const PageKey&, const PageKey&) = default;
};

// A task's place on one side. Its star is kept apart, as it is merged apart.
struct Place {
  enum class Kind { None, Cell, Waiting };
  Kind kind = Kind::None;
  std::string folder;
  PageKey page;
  size_t cell = 0;
  postponed::Wait wait;  // star always false
  friend bool operator==(const Place&, const Place&) = default;
};

struct Held {
  Place place;
  bool star = false;
};

// Task id -> where one side holds it.
using Holds = std::map<std::string, Held>;

std::vector<const Page*> in_order(const Board& board) {
  std::vector<const Page*> pages;
  for (const auto& entry : board.pages) pages.push_back(&entry.second);
  return pages;
}

// How strongly the side's page `side` looks like the base page `base`: the same text above all,
// then the same name (or both unnamed), then each task still in its cell, then each task it
// holds elsewhere, then the same place in the order (pages move only when one before them is
// deleted). None without the name or a task in its cell in common: a page the side added is no
// base page, even where it holds a task moved from one it deleted.
std::optional<long> likeness(const Page& base, const Page& side, bool same_place) {
  if (base == side) return 1'000'000;
  long score = 0;
  if (base.name == side.name) score += 1000;
  std::map<std::string_view, size_t> cells;  // base's tasks by slot, rows 5 to 8 after 1 to 4
  size_t at = 0;
  for (const auto* slots : {&base.cells, &base.below}) {
    for (const Slot& slot : *slots) {
      if (slot.id) cells.emplace(*slot.id, at);
      ++at;
    }
  }
  long elsewhere = 0;
  at = 0;
  for (const auto* slots : {&side.cells, &side.below}) {
    for (const Slot& slot : *slots) {
      auto it = slot.id ? cells.find(*slot.id) : cells.end();
      if (it != cells.end() && it->second == at) {
        score += 100;
      } else if (it != cells.end()) {
        elsewhere += 10;
      }
      ++at;
    }
  }
  if (score == 0) return std::nullopt;
  return score + elsewhere + (same_place ? 50 : 0);
}

// The key of each of the side's pages: the base page it is, or a page `added` on that side. The
// matching keeps the pages' order and is the likeliest one.
std::vector<PageKey> align(const std::vector<const Page*>& base, const std::vector<const Page*>& side, Origin added) {
  const size_t n = base.size(), m = side.size();
  // best[i][j]: the best total for base[i..] against side[j..].
  std::vector<std::vector<long>> best(n + 1, std::vector<long>(m + 1, 0));
  auto matched = [&](size_t i, size_t j) -> std::optional<long> {
    auto like = likeness(*base[i], *side[j], i == j);
    if (!like) return std::nullopt;
    return *like + best[i + 1][j + 1];
  };
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      best[i][j] = std::max({best[i + 1][j], best[i][j + 1], matched(i, j).value_or(0)});
    }
  }
  std::vector<PageKey> keys(m);
  size_t i = 0, j = 0;
  while (j < m) {
    if (i < n && matched(i, j) == best[i][j]) {
      keys[j++] = PageKey{Origin::Base, i++};
    } else if (i < n && best[i][j] == best[i + 1][j]) {
      ++i;  // deleted on this side
    } else {
      keys[j] = PageKey{added, j};
      ++j;
    }
  }
  return keys;
}

// Records where `board` (of `folder`, its pages keyed by `keys`) holds each of its tasks: the
// first cell naming it, else its Postponed entry, as a load keeps them.
void collect(const std::string& folder, const Board& board, const std::vector<PageKey>& keys, Holds& into) {
  size_t k = 0;
  for (const auto& [number, p] : board.pages) {
    const PageKey key = keys[k++];
    for (size_t i = 0; i < p.cells.size(); ++i) {
      const Slot& slot = p.cells[i];
      if (!slot.id || !board.tasks.contains(*slot.id)) continue;
      into.try_emplace(*slot.id, Held{Place{Place::Kind::Cell, folder, key, i, {}}, slot.star});
    }
  }
  for (const auto& [id, wait] : board.postponed.entries) {
    if (!board.tasks.contains(id)) continue;
    postponed::Wait without_star = wait;
    without_star.star = false;
    into.try_emplace(id, Held{Place{Place::Kind::Waiting, folder, {}, 0, without_star}, wait.star});
  }
}

Held held(const Holds& holds, const std::string& id) {
  auto it = holds.find(id);
  return it == holds.end() ? Held{} : it->second;
}

bool readable(const Board& board) { return board.intact && !board.postponed.frozen; }

// One folder on its way through the merge.
struct Sides {
  const Board* base;
  const Board* upstream;
  const Board* ours;
  std::vector<PageKey> base_keys, upstream_keys, ours_keys;
};

// A merged page and where it comes from.
struct Sheet {
  PageKey key;
  Page page;
};

// The folder's merged pages, in order, without their visible cells.
std::vector<Sheet> merged_pages(const Sides& s) {
  const auto b = in_order(*s.base), u = in_order(*s.upstream), o = in_order(*s.ours);
  auto find = [](const std::vector<PageKey>& keys, const PageKey& key) -> std::optional<size_t> {
    auto it = std::find(keys.begin(), keys.end(), key);
    return it == keys.end() ? std::nullopt : std::optional(static_cast<size_t>(it - keys.begin()));
  };
  std::vector<Sheet> sheets;
  for (size_t i = 0; i < b.size(); ++i) {
    const PageKey key{Origin::Base, i};
    auto in_upstream = find(s.upstream_keys, key), in_ours = find(s.ours_keys, key);
    if (!in_upstream || !in_ours) continue;  // a side deleted it
    const Page& up = *u[*in_upstream];
    const Page& our = *o[*in_ours];
    Sheet sheet{key, Page::empty()};
    sheet.page.name = up.name != b[i]->name ? up.name : our.name;
    sheet.page.below = up.below != b[i]->below ? up.below : our.below;
    sheets.push_back(std::move(sheet));
  }
  for (const auto& [keys, pages] : {std::pair{&s.upstream_keys, &u}, std::pair{&s.ours_keys, &o}}) {
    for (size_t j = 0; j < keys->size(); ++j) {
      if ((*keys)[j].origin == Origin::Base) continue;
      Sheet sheet{(*keys)[j], Page::empty()};
      sheet.page.name = (*pages)[j]->name;
      sheet.page.below = (*pages)[j]->below;
      sheets.push_back(std::move(sheet));
    }
  }
  if (sheets.empty()) sheets.push_back(Sheet{PageKey{Origin::Ours, 0}, Page::empty()});
  return sheets;
}

// A task to lay out: its merged place and star, and which side's change put it there (0
// upstream, 1 ours, 2 neither).
struct Want {
  int tier = 2;
  std::string id;
  Place place;
  bool star = false;
};

}  // namespace

Boards merge(const Boards& base, const Boards& upstream, const Boards& ours, std::string_view now) {
  static const Board kNone;
  std::map<std::string, Sides> folders;
  for (const auto& [name, up] : upstream) {
    auto our = ours.find(name);
    if (our == ours.end()) continue;
    auto was = base.find(name);
    const Board& b = was == base.end() ? kNone : was->second;
    if (!readable(b) || !readable(up) || !readable(our->second)) continue;
    Sides s{&b, &up, &our->second, {}, {}, {}};
    for (size_t i = 0; i < b.pages.size(); ++i) s.base_keys.push_back(PageKey{Origin::Base, i});
    s.upstream_keys = align(in_order(b), in_order(up), Origin::Upstream);
    s.ours_keys = align(in_order(b), in_order(our->second), Origin::Ours);
    folders.emplace(name, std::move(s));
  }

  Holds in_base, in_upstream, in_ours;
  for (const auto& [name, s] : folders) {
    collect(name, *s.base, s.base_keys, in_base);
    collect(name, *s.upstream, s.upstream_keys, in_upstream);
    collect(name, *s.ours, s.ours_keys, in_ours);
  }

  Boards merged;
  for (const auto& [name, s] : folders) {
    std::vector<Sheet> sheets = merged_pages(s);
    if (sheets.size() > 255) continue;  // more pages than a folder can have: left as git merged it

    Board out;
    std::set<std::string> ids;
    for (const Board* side : {s.base, s.upstream, s.ours}) ids.insert(side->tasks.begin(), side->tasks.end());
    for (const auto& id : ids) {
      const bool was = s.base->tasks.contains(id), up = s.upstream->tasks.contains(id);
      if (up != was ? up : s.ours->tasks.contains(id)) out.tasks.insert(id);
    }

    std::set<std::string> below;  // rows 5 to 8 hold these; no cell is given to them
    for (const Sheet& sheet : sheets) {
      for (const Slot& slot : sheet.page.below) {
        if (slot.id) below.insert(*slot.id);
      }
    }
    std::vector<Want> wants;
    for (const auto& id : out.tasks) {
      if (below.contains(id)) continue;
      const Held b = held(in_base, id), u = held(in_upstream, id), o = held(in_ours, id);
      Want w;
      w.id = id;
      w.tier = u.place != b.place ? 0 : o.place != b.place ? 1 : 2;
      w.place = w.tier == 0 ? u.place : o.place;
      w.star = u.star != b.star ? u.star : o.star;
      wants.push_back(std::move(w));
    }
    std::sort(wants.begin(), wants.end(),
              [](const Want& a, const Want& b) { return std::tie(a.tier, a.id) < std::tie(b.tier, b.id); });

    std::vector<std::pair<size_t, Want>> displaced;  // sheet, task
    std::vector<Want> strays;
    for (Want& w : wants) {
      if (w.place.folder != name || w.place.kind == Place::Kind::None) {
        strays.push_back(std::move(w));
        continue;
      }
      if (w.place.kind == Place::Kind::Waiting) {
        postponed::Wait wait = w.place.wait;
        wait.star = w.star;
        out.postponed.set(w.id, std::move(wait));
        continue;
      }
      auto sheet = std::find_if(sheets.begin(), sheets.end(), [&](const Sheet& x) { return x.key == w.place.page; });
      if (sheet == sheets.end()) {
        strays.push_back(std::move(w));  // its page went
      } else if (sheet->page.cells[w.place.cell].is_free()) {
        sheet->page.cells[w.place.cell] = Slot{w.id, w.star};
      } else {
        displaced.emplace_back(static_cast<size_t>(sheet - sheets.begin()), std::move(w));
      }
    }
    for (auto& [at, w] : displaced) {
      Page& p = sheets[at].page;
      if (auto c = p.first_free()) {
        p.set(*c, Slot{w.id, w.star});
      } else {
        strays.push_back(std::move(w));
      }
    }
    std::sort(strays.begin(), strays.end(), [](const Want& a, const Want& b) { return a.id < b.id; });
    for (const Want& w : strays) {
      bool placed = false;
      for (Sheet& sheet : sheets) {
        if (auto c = sheet.page.first_free()) {
          sheet.page.set(*c, Slot{w.id, w.star});
          placed = true;
          break;
        }
      }
      if (!placed) out.postponed.set(w.id, postponed::Wait{std::string(now), w.star, true, false});
    }
    for (size_t n = 0; n < sheets.size(); ++n) {
      out.pages.emplace(PageId(static_cast<std::uint8_t>(n + 1)), std::move(sheets[n].page));
    }
    merged.emplace(name, std::move(out));
  }
  return merged;
}

}  // namespace velmo_core::board_merge
