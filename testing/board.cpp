/*
 * Turns the short text forms of grids and Postponed lists into board files, and reads board files
 * back into those forms, so a test can set up a board and compare it as text. Tags become task ids
 * through tid and return through tag_of. write_page and write_waiting build files from
 * blank-separated words and call make_folder first. grid_of and waiting_of parse the files through
 * the core and print the same word forms.
 */
#include "testing/board.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "core/cell.hpp"
#include "core/fsio.hpp"
#include "core/page.hpp"
#include "core/paths.hpp"
#include "core/postponed.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_testing {
namespace {

std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

}  // namespace

velmo_core::cell::Cell cell_at(std::string_view text) {
  // The letter gives the first component and the digit gives the second, both counted from zero:
  // "B2" gives {1, 1}. Only the first two characters are read.
  return velmo_core::cell::Cell{static_cast<std::uint8_t>(text[0] - 'A'),
                                static_cast<std::uint8_t>(text[1] - '1')};
}

velmo_core::paths::PageId page_no(int n) {
  return velmo_core::paths::PageId(static_cast<std::uint8_t>(n));
}

std::string tid(std::string_view tag) {
  std::string id;
  for (char c : tag) id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Pads the tag with '0' up to 26 characters and cuts a longer tag down to 26: the tag "x" gives
  // "X" followed by 25 zeros.
  id.resize(26, '0');
  return id;
}

std::string tag_of(std::string_view id) {
  std::string tag(id);
  while (!tag.empty() && tag.back() == '0') tag.pop_back();
  for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tag;
}

void make_folder(const fs::path& folder) { fs::create_directories(folder / ".velmo"); }

void write_task(const fs::path& dir, std::string_view tag, std::string_view text) {
  write(dir / (tid(tag) + ".md"), text.empty() ? fmt::format("# {}\n", tag) : std::string(text));
}

void write_page(const fs::path& folder, int n, std::string_view grid, std::string_view fill) {
  using velmo_core::page::Page;
  using velmo_core::page::Slot;
  Page p = Page::empty();
  for (const auto& w : words(grid)) {
    auto colon = w.find(':');
    std::string tag = w.substr(colon + 1);
    // The word "A1:*" gives an empty tag with a star, which becomes a slot with no id but a star;
    // grid_of prints it back the same way.
    bool star = !tag.empty() && tag.back() == '*';
    if (star) tag.pop_back();
    p.set(cell_at(w.substr(0, colon)),
          Slot{tag.empty() ? std::nullopt : std::optional<std::string>(tid(tag)), star});
    // A task file that already exists is left as it is, so a test can write its own text for a
    // task first.
    if (!tag.empty() && !fs::exists(folder / (tid(tag) + ".md"))) write_task(folder, tag);
  }
  if (!fill.empty()) {
    for (auto at : velmo_core::cell::kScanOrder) {
      // Only cells that the grid left free are filled. With fill "f", the free cell A1 gets the
      // tag "fa1", lowercased so that tid and tag_of round-trip it.
      if (!p.cells[at.index()].is_free()) continue;
      std::string tag = fmt::format("{}{}", fill, velmo_core::cell::to_string(at));
      for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      p.set(at, Slot{tid(tag), false});
      write_task(folder, tag);
    }
  }
  make_folder(folder);
  write(velmo_core::paths::page_path(folder, page_no(n)),
        p.to_toml());
}

std::string grid_of(const fs::path& folder, int n) {
  auto path = velmo_core::paths::page_path(folder, page_no(n));
  if (!fs::exists(path)) return "missing";
  auto p = velmo_core::page::Page::parse(read(path));
  if (!p) return "unreadable";
  std::vector<std::string> out;
  for (auto at : velmo_core::cell::kScanOrder) {
    const auto& slot = p->cells[at.index()];
    // Skips cells that have neither a task nor a star, so an empty page prints as an empty string.
    if (!slot.id && !slot.star) continue;
    out.push_back(fmt::format("{}:{}{}", velmo_core::cell::to_string(at),
                              slot.id ? tag_of(*slot.id) : "", slot.star ? "*" : ""));
  }
  return fmt::format("{}", fmt::join(out, " "));
}

void write_waiting(const fs::path& folder, std::string_view list) {
  std::string text = "[tasks]\n";
  for (const auto& w : words(list)) {
    auto at = w.find('@');
    std::string rest = w.substr(at + 1);
    // The date ends at the first flag character. Each flag is looked up on its own, so flags may
    // come in any order: "x@D+*" sets both star and bumped.
    size_t flags = rest.find_first_of("*+!");
    std::string date = rest.substr(0, flags);
    std::string f = flags == std::string::npos ? "" : rest.substr(flags);
    text += fmt::format("{} = {{ date = \"{}\"{}{}{} }}\n", tid(w.substr(0, at)), date,
                        f.find('*') != std::string::npos ? ", star = true" : "",
                        f.find('+') != std::string::npos ? ", bumped = true" : "",
                        f.find('!') != std::string::npos ? ", exact = true" : "");
  }
  make_folder(folder);
  write(folder / ".velmo" / "postponed.toml", text);
}

std::string waiting_of(const fs::path& folder) {
  auto list = velmo_core::postponed::Postponed::load(folder);
  // A load failure records a test failure without stopping the test, which then sees "error".
  EXPECT_TRUE(list.has_value());
  if (!list) return "error";
  std::vector<std::string> out;
  for (const auto& [id, w] : list->entries) {
    out.push_back(fmt::format("{}@{}{}{}{}", tag_of(id), w.date, w.star ? "*" : "",
                              w.bumped ? "+" : "", w.exact ? "!" : ""));
  }
  return fmt::format("{}", fmt::join(out, " "));
}

}  // namespace velmo_testing
