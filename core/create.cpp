#include "core/create.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/folder.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/issue.hpp"
#include "core/layout.hpp"
#include "core/nudge.hpp"
#include "core/page.hpp"
#include "core/paths.hpp"
#include "core/postponed.hpp"
#include "core/text.hpp"
#include "core/ulid.hpp"

namespace velmo_core::create {
namespace {

namespace fs = std::filesystem;
using Slot = page::Slot;  // `page` is also the name of page numbers below
using layout::Date;

std::string clean_body(std::string_view body) {
  std::vector<std::string_view> kept;
  for (std::string_view line : text::lines(body)) {
    bool blank = text::trim(line).empty();
    if (blank) {
      if (kept.empty() || kept.back().empty()) continue;
      kept.push_back({});
    } else {
      kept.push_back(line);
    }
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  return fmt::format("{}", fmt::join(kept, "\n"));
}

// Reads the page file as the loader would: true when it exists but does not parse. A page
// that does not exist is not unreadable (the request for it is dropped later).
Result<bool> page_unreadable(const fs::path& folder, paths::PageId number) {
  if (fsio::larger_than(paths::page_path(folder, number), fsio::kMaxBoardFile)) return true;
  auto text = fsio::read_text(paths::page_path(folder, number));
  if (!text) {
    if (text.error().is_not_found()) return false;
    return fail(fsio::about(paths::page_path(folder, number), text.error()));
  }
  return !page::Page::parse(*text).has_value();
}

// A NUL has no place in a Markdown file: it becomes a blank.
std::string without_nul(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\0', ' ');
  return out;
}

// Page file names compared as text: page-10.toml comes before page-9.toml.
bool by_file_name(paths::PageId a, paths::PageId b) { return a.filename() < b.filename(); }

}  // namespace

std::string new_id() {
  const std::uint64_t ms = clock::unix_millis();
  std::array<unsigned char, 10> bytes{};
  for (size_t got = 0; got < bytes.size();) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  ulid::Ulid random = 0;
  for (unsigned char b : bytes) random = (random << 8) | b;
  return ulid::to_text(ulid::make(ms, random));
}

Result<Created> create_issue(const fs::path& folder, std::string_view title,
                             std::optional<cell::Cell> cell, std::optional<paths::PageId> page,
                             std::optional<std::string_view> body) {
  // A title is one line: line breaks and other control characters (NUL among them) become
  // blanks, so that it never writes a second heading or a NUL into the file.
  std::string line(title);
  for (char& ch : line) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
  }
  std::string cleaned = body ? clean_body(without_nul(*body)) : std::string();
  std::string text = cleaned.empty() ? fmt::format("# {}\n", text::trim(line))
                                     : fmt::format("# {}\n\n{}\n", text::trim(line), cleaned);
  if (!issue::has_title(text)) return fail(Error::invalid("a task needs a title"));
  return place(folder, text, cell, page);
}

Result<Created> create_issue_text(const fs::path& folder, std::string_view text,
                                  std::optional<cell::Cell> cell,
                                  std::optional<paths::PageId> page) {
  std::string typed = without_nul(text);
  if (!issue::has_title(typed)) return fail(Error::invalid("a task needs a title"));
  return place(folder, fmt::format("{}\n", text::trim_end(typed)), cell, page);
}

Result<Created> place(const fs::path& folder, std::string_view text,
                      std::optional<cell::Cell> cell, std::optional<paths::PageId> page) {
  auto lock = git::lock_tree(folder);
  if (cell && page) {
    auto unreadable = page_unreadable(folder, *page);
    if (!unreadable) return fail(unreadable.error());
    if (*unreadable) return fail(layout::unreadable_page(*page));
  }

  const std::string id = new_id();
  const fs::path file = paths::issue_path(folder, id);
  if (auto w = fsio::write_file(file, text); !w) return fail(fsio::about(file, w.error()));
  // A create that fails takes its task file back, so that a retry does not make a second task.
  auto undo = [&](Error e) {
    ::unlink(file.c_str());
    return fail(std::move(e));
  };
  auto f = folder::Folder::load(folder);
  if (!f) return undo(f.error());
  const paths::PageId lowest = f->pages.begin()->first;
  const auto placed = layout::locate(*f, id);

  std::optional<paths::PageId> target;
  if (cell && !(page && !f->check_page(*page))) {
    target = page ? *page : placed ? placed->first : lowest;
    // The lowest page is one the board cannot write (or a page changed under us): refused as a
    // requested unreadable page is, rather than leave the task waiting without a word.
    if (f->unreadable.contains(*target)) {
      if (f->postponed.entries.erase(id)) (void)f->postponed.save(folder);  // the loader's doing
      return undo(layout::unreadable_page(*target));
    }
  }
  if (!target) {
    if (placed) return Created{id, placed->first, placed->second, false, std::nullopt};
    return Created{id, lowest, cell::Cell{}, true, std::nullopt};
  }

  // Take the task out of where the loader put it.
  std::vector<paths::PageId> changed;
  Slot mine{id, false};
  if (placed) {
    mine = f->page(placed->first).cells[placed->second.index()];
    f->page(placed->first).set(placed->second, Slot{});
    changed.push_back(placed->first);
  } else {
    f->postponed.entries.erase(id);
    if (auto s = f->postponed.save(folder); !s) return undo(s.error());
  }

  auto& p = f->page(*target);
  std::optional<std::string> bumped;
  const nudge::Room room = nudge::make_room(p.cells, *cell);
  switch (room.kind) {
    case nudge::Room::Kind::Free:
      break;
    case nudge::Room::Kind::Shift:
    case nudge::Room::Kind::Jump:
      for (const nudge::Move& m : room.moves) {
        p.set(m.to, p.cells[m.from.index()]);
        p.set(m.from, Slot{});
      }
      break;
    case nudge::Room::Kind::Full: {
      const Slot occupant = p.cells[cell->index()];
      f->postponed.set(*occupant.id,
                       postponed::Wait{Date::now().text, occupant.star, true, false});
      if (auto s = f->postponed.save(folder); !s) return undo(s.error());
      p.set(*cell, Slot{});
      bumped = occupant.id;
      break;
    }
  }
  p.set(*cell, mine);
  if (std::find(changed.begin(), changed.end(), *target) == changed.end()) {
    changed.push_back(*target);
  }
  std::sort(changed.begin(), changed.end(), by_file_name);
  for (paths::PageId number : changed) {
    if (auto s = f->save_page(folder, number); !s) return undo(s.error());
  }
  return Created{id, *target, *cell, false, bumped};
}

}  // namespace velmo_core::create
