#pragma once
// Shared by the folder benchmarks: a generated board folder.

#include <dirent.h>

#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/cell.hpp"
#include "core/fsio.hpp"
#include "core/page.hpp"
#include "core/postponed.hpp"

namespace velmo_bench {

namespace fs = std::filesystem;

inline std::string make_id(int n) { return fmt::format("01J{:023}", n); }

// `root`/Bench: 64 named pages holding 1,000 placed tasks of 1-2 KB (every
// fifth starred) and 300 waiting tasks; intact, so a load repairs nothing.
inline fs::path generate_board(const fs::path& root) {
  using namespace velmo_core;
  fs::path dir = root / "Bench";
  fs::create_directories(dir / ".velmo");
  std::mt19937 rng(7);
  int next = 0;
  auto task = [&] {
    std::string id = make_id(next++);
    std::string text = fmt::format("# Task {}\n\n", id);
    size_t size = 1024 + rng() % 1024;
    while (text.size() < size) text += "Some notes about this task, with a [link](https://example.org).\n";
    (void)fsio::write_file(dir / (id + ".md"), text);
    return id;
  };
  int placed = 0;
  for (int p = 1; p <= 64; ++p) {
    page::Page pg;
    pg.name = fmt::format("Page {}", p);
    for (int c = 0; c < 16 && placed < 1000; ++c, ++placed) pg.set(cell::Cell::from_index(c), page::Slot{task(), c % 5 == 0});
    (void)fsio::write_file(dir / ".velmo" / fmt::format("page-{}.toml", p), pg.to_toml());
  }
  postponed::Postponed list;
  for (int w = 0; w < 300; ++w) list.set(task(), postponed::Wait{"2030-01-01T09:00", false, w % 3 == 0, false});
  (void)list.save(dir);
  return dir;
}

// Lists each of `dirs` and reads whole every regular file whose name ends in `suffix`: what any
// reader of those files must do at least. Returns how many bytes it read.
inline size_t plain_read(std::initializer_list<fs::path> dirs, std::string_view suffix = "") {
  size_t bytes = 0;
  for (const fs::path& d : dirs) {
    DIR* h = ::opendir(d.c_str());
    while (const dirent* e = ::readdir(h)) {
      if (e->d_type != DT_REG || !std::string_view(e->d_name).ends_with(suffix)) continue;
      bytes += velmo_core::fsio::read_file(d / e->d_name)->size();
    }
    ::closedir(h);
  }
  return bytes;
}

}  // namespace velmo_bench
