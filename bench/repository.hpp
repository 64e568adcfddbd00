#pragma once
// Shared by the benchmarks over a whole repository: 20 folders of 500 tasks, 100 of them waiting
// (half of those due in May 2024), and loose captures at the top level.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/cell.hpp"
#include "core/fsio.hpp"
#include "core/page.hpp"
#include "core/paths.hpp"
#include "core/postponed.hpp"

namespace velmo_bench {

namespace fs = std::filesystem;

constexpr int kFolders = 20;
constexpr int kPerFolder = 500;
constexpr int kWaiting = 100;

inline std::string task_text(int n) {
  std::string body;
  while (body.size() < 400 + static_cast<size_t>(n % 7) * 100) {
    body += fmt::format("- step {} of task {}: call, write, check and file it\n", body.size(), n);
  }
  return fmt::format("# Task number {}\n\n{}", n, body);
}

inline void write_or_exit(const fs::path& path, const std::string& text) {
  if (!velmo_core::fsio::write_file(path, text)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// Fills `repo` (folders "folder-00" to "folder-19") and adds `captures` loose tasks at its top.
inline void generate_repository(const fs::path& repo, int captures) {
  using namespace velmo_core;
  int n = 0;
  for (int f = 0; f < kFolders; ++f) {
    const fs::path folder = repo / fmt::format("folder-{:02}", f);
    fs::create_directories(folder / ".velmo");
    postponed::Postponed waiting;
    std::vector<page::Page> pages((kPerFolder - kWaiting + 15) / 16);
    for (int i = 0; i < kPerFolder; ++i, ++n) {
      std::string id = fmt::format("01J{:023}", n);
      write_or_exit(folder / (id + ".md"), task_text(n));
      if (i < kWaiting) {
        // Half of them due, days and minutes mixed.
        std::string date = i % 2 ? fmt::format("2024-04-{:02}", i % 28 + 1)
                                 : fmt::format("2024-06-{:02}T09:{:02}", i % 28 + 1, i % 60);
        waiting.set(id, postponed::Wait{date, i % 3 == 0, i % 5 == 0, i % 2 == 0});
      } else {
        int k = i - kWaiting;
        pages[static_cast<size_t>(k / 16)].set(cell::Cell::from_index(static_cast<size_t>(k % 16)),
                                              page::Slot{id, k % 4 == 0});
      }
    }
    for (size_t p = 0; p < pages.size(); ++p) {
      write_or_exit(paths::page_path(folder, paths::PageId(static_cast<uint8_t>(p + 1))), pages[p].to_toml());
    }
    if (!waiting.save(folder)) std::exit(1);
  }
  for (int i = 0; i < captures; ++i, ++n) write_or_exit(repo / fmt::format("01J{:023}.md", n), task_text(n));
}

}  // namespace velmo_bench
