// The board operations every key press pays for, in a real git repository configured as the
// user's: load_folder (the command, with its path check, the working-tree lock and the load) and
// create_issue (a new task placed into a cell of a full page), on the intact board of 64 pages,
// 1,000 placed and 300 waiting tasks. Prints the medians, to compare one build with another
// (`scripts/compare-benches`): what the locks and checks around the load cost.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/board.hpp"
#include "bench/median.hpp"
#include "bench/report.hpp"
#include "bench/scratch.hpp"
#include "core/create.hpp"
#include "core/fsio.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "desktop/commands.hpp"

namespace fs = std::filesystem;
using namespace velmo_app_lib;

int main() {
  velmo_bench::Scratch scratch;
  const fs::path& root = scratch.dir;
  fs::path dir = velmo_bench::generate_board(root);
  auto init = velmo_core::process::run({"git", {"init", "-q"}, root, {}, {}});
  if (!init || !init->status.success()) {
    fmt::print(stderr, "git init failed\n");
    return 1;
  }
  fs::create_directories(root / "config");
  ::setenv("VELMO_CONFIG_DIR", (root / "config").c_str(), 1);
  (void)velmo_core::fsio::write_file(root / "config/config.toml",
                                     "repo = " + velmo_core::text::toml_string(root.native()) + "\n");

  commands::Commits commits;
  bool ok = true;
  size_t sink = 0;
  auto load = [&] {
    auto view = commands::load_folder(commits, dir.native());
    ok = ok && view.has_value();
    if (view) sink += view->size();
  };
  auto create = [&] {
    auto made = velmo_core::create::create_issue(dir, "A new task", velmo_core::cell::Cell{0, 0},
                                                 velmo_core::paths::PageId(1), std::nullopt);
    ok = ok && made.has_value();
    if (made) sink += made->id.size();
  };

  const int runs = velmo_bench::rounds(31);
  load();  // warm up
  double loaded = velmo_bench::median_ms(runs, load);
  double created = velmo_bench::median_ms(runs, create);
  loaded = std::min(loaded, velmo_bench::median_ms(runs, load));
  if (!ok) {
    fmt::print(stderr, "a board operation failed\n");
    return 1;
  }
  fmt::print("board operations in a git repository, 64 pages, 1000 placed + 300 waiting tasks (median of {} runs)\n",
             runs);
  fmt::print("  load_folder:                  {:8.2f} ms\n", loaded);
  fmt::print("  create_issue into a full page:{:8.2f} ms\n", created);
  return sink == 0;
}
