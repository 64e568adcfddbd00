#include "core/layout.hpp"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "core/assets.hpp"
#include "core/clock.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/issue.hpp"

namespace velmo_core::layout {
namespace {

constexpr int64_t kSecsPerDay = 86'400;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A UTF-8 continuation byte never starts a character; the end of the text does.
bool starts_char(std::string_view s, size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Bytes [from, to) as an optional sign and at least one digit, nothing else. A piece that cuts
// a multi-byte character holds a non-digit byte, so it is refused here as well.
std::optional<int64_t> read_signed(std::string_view s, size_t from, size_t to) {
  if (to > s.size() || !starts_char(s, from) || !starts_char(s, to)) return std::nullopt;
  std::string_view p = s.substr(from, to - from);
  bool negative = false;
  if (!p.empty() && (p[0] == '+' || p[0] == '-')) {
    negative = p[0] == '-';
    p.remove_prefix(1);
  }
  if (p.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : p) {
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

struct Civil {
  int64_t year, month, day;
};

Civil civil_from_days(int64_t days) {
  int64_t z = days + 719'468;
  int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  int64_t doe = z - era * 146'097;
  int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::string day_text(int64_t days) {
  Civil c = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

}  // namespace

int64_t days_from_civil(std::string_view text) {
  int64_t year = read_signed(text, 0, 4).value_or(1970);
  int64_t month = read_signed(text, 5, 7).value_or(1);
  int64_t day = read_signed(text, 8, 10).value_or(1);
  int64_t y = month < 3 ? year - 1 : year;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

Date Date::now() {
  using namespace std::chrono;
  int64_t secs = floor<seconds>(clock::now()).time_since_epoch().count();
  time_t t = static_cast<time_t>(secs);
  struct tm local {};
  char buf[64];
  if (localtime_r(&t, &local) && strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M", &local) > 0) {
    return Date{buf};
  }
  // Only a moment beyond what the C library can represent lands here; UTC is the best we have.
  return from_epoch_secs(secs);
}

std::optional<Date> Date::day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(text[i])) return std::nullopt;
  }
  // The round trip refuses impossible days (month 13, 31 April, 29 February of a common year).
  if (day_text(days_from_civil(text)) != text) return std::nullopt;
  return Date{std::string(text)};
}

int64_t Date::epoch_secs(std::string_view text) {
  int64_t secs = days_from_civil(text) * kSecsPerDay;
  if (text.size() >= 16 && starts_char(text, 11) && starts_char(text, 16)) {
    secs += read_signed(text, 11, 13).value_or(0) * 3'600;
    secs += read_signed(text, 14, 16).value_or(0) * 60;
  }
  return secs;
}

Date Date::from_epoch_secs(int64_t secs) {
  int64_t days = secs / kSecsPerDay;
  int64_t rest = secs % kSecsPerDay;
  if (rest < 0) {
    rest += kSecsPerDay;
    days -= 1;
  }
  return Date{fmt::format("{}T{:02}:{:02}", day_text(days), rest / 3'600, rest % 3'600 / 60)};
}

std::optional<Span> Span::parse(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && is_digit(text[digits])) ++digits;
  if (text.size() != digits + 1) return std::nullopt;
  SpanUnit unit;
  switch (text[digits]) {
    case 'h': unit = SpanUnit::Hours; break;
    case 'd': unit = SpanUnit::Days; break;
    case 'w': unit = SpanUnit::Weeks; break;
    case 'm': unit = SpanUnit::Months; break;
    case 'y': unit = SpanUnit::Years; break;
    default: return std::nullopt;
  }
  uint64_t count = digits == 0 ? 1 : 0;
  for (size_t i = 0; i < digits; ++i) {
    count = count * 10 + static_cast<uint64_t>(text[i] - '0');
    if (count > UINT32_MAX) return std::nullopt;
  }
  if (count < 1 || count > 99) return std::nullopt;
  return Span{static_cast<uint32_t>(count), unit};
}

Date Span::due(const Date& now) const {
  int64_t n = count;
  switch (unit) {
    case SpanUnit::Hours: return Date::from_epoch_secs(Date::epoch_secs(now.text) + n * 3'600);
    case SpanUnit::Days: break;
    case SpanUnit::Weeks: n *= 7; break;
    case SpanUnit::Months: n *= 30; break;
    case SpanUnit::Years: n *= 365; break;
  }
  return Date{day_text(days_from_civil(now.text) + n)};
}

std::pair<Date, bool> Until::resolve(const Date& now) const {
  if (const auto* span = std::get_if<Span>(&value)) return {span->due(now), false};
  return {std::get<Date>(value), true};
}

// ---- Moving tasks about the board --------------------------------------------------------

namespace {

namespace fs = std::filesystem;
using Slot = page::Slot;  // `page` is also the name of page numbers below

Status check_id(std::string_view id) {
  if (!issue::is_issue_id(id)) return fail(not_found(id));
  return {};
}

// The pushed-off task's entry: dated now, its own star, bumped.
postponed::Wait bumped_wait(bool star) {
  return postponed::Wait{Date::now().text, star, true, false};
}

bool in_keep(const std::vector<std::string>& keep, const std::optional<std::string>& id) {
  return id && std::find(keep.begin(), keep.end(), *id) != keep.end();
}

// Loads the folder of a move onto `page`, which must exist and be one whose file the board
// can write.
Result<folder::Folder> load_with_target(const fs::path& folder, paths::PageId page) {
  auto f = folder::Folder::load(folder);
  if (!f) return f;
  if (auto c = f->check_page(page); !c) return fail(c.error());
  if (f->unreadable.contains(page)) return fail(unreadable_page(page));
  return f;
}

// A board folder named by a plain name inside the repository, else "no such folder: {}".
Result<fs::path> folder_in(const fs::path& repository, std::string_view name) {
  if (!paths::is_folder_name(name) || !paths::has_velmo_dir(repository / name)) {
    return fail(Error::not_found(fmt::format("no such folder: {}", name)));
  }
  return repository / name;
}

}  // namespace

std::optional<folder::Place> locate(const folder::Folder& f, std::string_view id) {
  for (const auto& [number, page] : f.pages) {
    for (cell::Cell at : cell::kScanOrder) {
      const auto& slot = page.cells[at.index()];
      if (slot.id && *slot.id == id) return folder::Place{number, at};
    }
  }
  return std::nullopt;
}

Error not_found(std::string_view id) {
  return Error::not_found(fmt::format("no such task: {}", id));
}

Error unreadable_page(paths::PageId page) {
  return Error::other(fmt::format("{} could not be read", page.filename()));
}

Error changed_since() {
  return Error::other("The board has changed since, so that can no longer be undone.");
}

Status swap_cells(const fs::path& folder, paths::PageId page, cell::Cell a, cell::Cell b) {
  auto lock = git::lock_tree(folder);
  auto f = load_with_target(folder, page);
  if (!f) return fail(f.error());
  auto& p = f->page(page);
  std::swap(p.cells[a.index()], p.cells[b.index()]);
  if (auto s = f->save_page(folder, page); !s) return fail(s.error());
  return {};
}

Result<bool> toggle_star(const fs::path& folder, std::string_view id) {
  if (auto c = check_id(id); !c) return fail(c.error());
  auto lock = git::lock_tree(folder);
  auto f = folder::Folder::load(folder);
  if (!f) return fail(f.error());
  bool star;
  if (auto wait = f->postponed.get(std::string(id))) {
    star = wait->star;
  } else if (auto at = locate(*f, id)) {
    star = f->page(at->first).cells[at->second.index()].star;
  } else {
    return fail(not_found(id));
  }
  if (auto s = set_star(folder, id, !star); !s) return fail(s.error());
  return !star;
}

Status set_star(const fs::path& folder, std::string_view id, bool star) {
  if (auto c = check_id(id); !c) return c;
  auto lock = git::lock_tree(folder);
  auto f = folder::Folder::load(folder);
  if (!f) return fail(f.error());
  const std::string key(id);
  if (auto wait = f->postponed.get(key)) {
    wait->star = star;
    f->postponed.set(key, *wait);
    if (auto s = f->postponed.save(folder); !s) return fail(s.error());
    return {};
  }
  auto at = locate(*f, id);
  if (!at) return fail(not_found(id));
  f->page(at->first).set(at->second, Slot{key, star});
  if (auto s = f->save_page(folder, at->first); !s) return fail(s.error());
  return {};
}

Result<std::optional<cell::Cell>> move_to_page(const fs::path& folder, std::string_view id,
                                               paths::PageId page) {
  if (auto c = check_id(id); !c) return fail(c.error());
  auto lock = git::lock_tree(folder);
  auto f = load_with_target(folder, page);
  if (!f) return fail(f.error());
  const std::string key(id);
  // The new cell is written before the old place is cleared: a crash in between leaves the task
  // in both, which the next load settles for the earlier cell, star and all. The other order
  // would leave it nowhere, to come back as a stray without its star.
  if (auto wait = f->postponed.get(key)) {
    auto free = f->page(page).first_free();
    if (!free) return std::optional<cell::Cell>{};
    f->page(page).set(*free, Slot{key, wait->star});
    if (auto s = f->save_page(folder, page); !s) return fail(s.error());
    f->postponed.entries.erase(key);
    if (auto s = f->postponed.save(folder); !s) return fail(s.error());
    return free;
  }
  auto at = locate(*f, id);
  if (!at) return fail(not_found(id));
  if (at->first == page) return std::optional<cell::Cell>{at->second};
  auto free = f->page(page).first_free();
  if (!free) return std::optional<cell::Cell>{};
  Slot slot = f->page(at->first).cells[at->second.index()];
  f->page(at->first).set(at->second, Slot{});
  f->page(page).set(*free, slot);
  if (auto s = f->save_page(folder, page); !s) return fail(s.error());
  if (auto s = f->save_page(folder, at->first); !s) return fail(s.error());
  return free;
}

Result<std::pair<std::optional<std::string>, cell::Cell>> send_to_page(
    const fs::path& folder, std::string_view id, paths::PageId page,
    const std::vector<std::string>& keep) {
  if (auto c = check_id(id); !c) return fail(c.error());
  auto lock = git::lock_tree(folder);
  auto f = load_with_target(folder, page);
  if (!f) return fail(f.error());
  const std::string key(id);

  auto wait = f->postponed.get(key);
  std::optional<folder::Place> source;
  bool star = false;
  if (wait) {
    star = wait->star;
  } else if ((source = locate(*f, id))) {
    if (source->first == page) {
      return std::pair{std::optional<std::string>{}, source->second};
    }
    star = f->page(source->first).cells[source->second.index()].star;
  } else {
    return fail(not_found(id));
  }

  auto& target = f->page(page);
  std::optional<std::string> victim;
  auto at = target.first_free();
  if (!at) {
    for (auto it = cell::kScanOrder.rbegin(); it != cell::kScanOrder.rend(); ++it) {
      const auto& slot = target.cells[it->index()];
      if (in_keep(keep, slot.id)) continue;
      at = *it;
      break;
    }
    if (!at) return fail(Error::other("that page is full of tasks just sent there"));
    const auto& slot = target.cells[at->index()];
    victim = slot.id;
    f->postponed.set(*slot.id, bumped_wait(slot.star));
  }

  // Each task is written into its new place before it leaves its old one (the pushed task's
  // entry, the target page, then the sent task's old place), so a crash in between leaves a
  // task in two places, which the next load settles, and never in none.
  if (victim) {
    if (auto s = f->postponed.save(folder); !s) return fail(s.error());
  }
  target.set(*at, Slot{key, star});
  if (auto s = f->save_page(folder, page); !s) return fail(s.error());
  if (wait) {
    f->postponed.entries.erase(key);
    if (auto s = f->postponed.save(folder); !s) return fail(s.error());
  } else {
    f->page(source->first).set(source->second, Slot{});
    if (auto s = f->save_page(folder, source->first); !s) return fail(s.error());
  }
  return std::pair{victim, *at};
}

Result<std::optional<folder::Place>> move_to_folder(const fs::path& repository,
                                                    std::string_view from, std::string_view to,
                                                    std::string_view id) {
  if (auto c = check_id(id); !c) return fail(c.error());
  auto source = folder_in(repository, from);
  if (!source) return fail(source.error());
  auto target = folder_in(repository, to);
  if (!target) return fail(target.error());
  auto lock = git::lock_tree(repository);

  auto f = folder::Folder::load(*source);
  if (!f) return fail(f.error());
  auto at = locate(*f, id);
  if (!at) return fail(not_found(id));
  if (from == to) return std::optional<folder::Place>{at};
  const Slot slot = f->page(at->first).cells[at->second.index()];

  const std::string file = fmt::format("{}.md", id);
  std::error_code ec;
  // rename() would silently replace a task of the same name in the target.
  if (fs::exists(fs::symlink_status(*target / file, ec))) {
    return fail(Error::other(fmt::format("{} already holds a task {}", to, id)));
  }
  // Its images are found from its text once it has moved; a text that cannot be read is refused
  // now, while nothing has moved, not halfway.
  if (auto text = fsio::read_text(*source / file); !text) {
    return fail(Error::invalid(fmt::format("{} cannot be read ({}), so its images could not go with it", file,
                                           text.error().text)));
  }

  // The task's place in the target is written first, then its file moves, then its cell in the
  // source is cleared. A crash in between leaves a place without a file, which a load clears,
  // or a cell in each folder with the file in one: never a task that comes back as a stray
  // without its star. With no room in the target it waits there, keeping its star.
  auto g = folder::Folder::load(*target);
  if (!g) return fail(g.error());
  auto there = g->place(id);
  // A frozen list is never written: the task would wait nowhere, without its star.
  if (!there && g->postponed.frozen) return fail(Error::other(std::string(postponed::kFrozen)));
  if (there) {
    g->page(there->first).set(there->second, slot);
    if (auto s = g->save_page(*target, there->first); !s) return fail(s.error());
  } else {
    g->postponed.set(std::string(id), bumped_wait(slot.star));
    if (auto s = g->postponed.save(*target); !s) return fail(s.error());
  }
  if (::rename((*source / file).c_str(), (*target / file).c_str()) != 0) {
    return fail(Error::from_errno(errno));
  }
  if (auto moved = assets::relocate_assets(*source, *target, id); !moved) {
    return fail(moved.error());
  }
  f->page(at->first).set(at->second, Slot{});
  if (auto s = f->save_page(*source, at->first); !s) return fail(s.error());
  return there;
}

// ---- Postponing and putting back ---------------------------------------------------------

Status undo_delay(const fs::path& folder, const Delayed& record) {
  if (auto c = check_id(record.id); !c) return c;
  auto lock = git::lock_tree(folder);
  auto f = folder::Folder::load(folder);
  if (!f) return fail(f.error());
  // Only a task still waiting as the delay left it goes back: anything later (a restore, another
  // delay, a deletion) would be taken back.
  auto wait = f->postponed.get(record.id);
  if (!wait || wait->date != record.date || wait->star != (record.wait ? record.wait->star : record.slot.star)) {
    return fail(changed_since());
  }
  if (record.wait) {
    f->postponed.set(record.id, *record.wait);
    if (auto s = f->postponed.save(folder); !s) return fail(s.error());
    return {};
  }
  if (!record.page || !record.cell) return {};
  if (f->unreadable.contains(*record.page)) return fail(unreadable_page(*record.page));
  if (f->postponed.entries.erase(record.id) > 0) {
    if (auto s = f->postponed.save(folder); !s) return fail(s.error());
  }
  if (auto at = locate(*f, record.id)) {
    f->page(at->first).set(at->second, Slot{});
    if (auto s = f->save_page(folder, at->first); !s) return fail(s.error());
  }
  return restore_slot(*f, folder, *record.page, *record.cell, record.slot);
}

Status restore_slot(folder::Folder& f, const fs::path& folder, paths::PageId page,
                    cell::Cell at, const Slot& slot) {
  if (!f.check_page(page)) {
    if (!slot.id) return {};
    if (auto placed = f.place_or_wait(folder, *slot.id, slot.star); !placed) {
      return fail(placed.error());
    }
    return {};
  }
  if (f.unreadable.contains(page)) return fail(unreadable_page(page));
  const Slot occupant = f.page(page).cells[at.index()];
  f.page(page).set(at, slot);
  if (occupant.id) {
    if (auto placed = f.place_or_wait(folder, *occupant.id, occupant.star); !placed) {
      return fail(placed.error());
    }
  }
  if (auto s = f.save_page(folder, page); !s) return fail(s.error());
  return {};
}

Status undelay(const fs::path& folder, std::string_view id) {
  if (auto c = check_id(id); !c) return c;
  auto lock = git::lock_tree(folder);
  auto f = folder::Folder::load(folder);
  if (!f) return fail(f.error());
  const std::string key(id);
  auto wait = f->postponed.get(key);
  if (!wait) return {};
  // With no room the new entry replaces the old one. A cell is written before the entry goes,
  // so a crash in between leaves both, which the next load settles for the cell and its star.
  auto placed = f->place_or_wait(folder, key, wait->star);
  if (!placed) return fail(placed.error());
  if (*placed) {
    f->postponed.entries.erase(key);
    if (auto s = f->postponed.save(folder); !s) return fail(s.error());
  }
  return {};
}

}  // namespace velmo_core::layout
