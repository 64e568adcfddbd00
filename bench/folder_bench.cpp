// Folder::load on an intact board of 64 pages, 1,000 placed tasks of 1-2 KB and 300 waiting
// tasks, next to the plainest way to read the same files in the same process.
// Target: the load takes at most twice the plain read.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/board.hpp"
#include "bench/median.hpp"
#include "bench/report.hpp"
#include "bench/scratch.hpp"
#include "core/folder.hpp"
#include "core/fsio.hpp"

namespace fs = std::filesystem;
using namespace velmo_core;

using velmo_bench::median_ms;

int main() {
  velmo_bench::Scratch scratch;
  const fs::path& root = scratch.dir;
  fs::path dir = velmo_bench::generate_board(root);

  auto first = folder::Folder::load(dir);
  if (!first || first->changed || !first->problems.empty()) {
    fmt::print(stderr, "generated folder is not intact\n");
    return 1;
  }
  const int runs = velmo_bench::rounds(31);
  size_t sink = 0;
  double read = median_ms(runs, [&] { sink += velmo_bench::plain_read({dir, dir / ".velmo"}); });
  double load = median_ms(runs, [&] {
    auto f = folder::Folder::load(dir);
    sink += f->titles.size();
  });
  double read_again = median_ms(runs, [&] { sink += velmo_bench::plain_read({dir, dir / ".velmo"}); });
  read = std::min(read, read_again);
  fmt::print("folder load, 64 pages, 1000 placed + 300 waiting tasks (median of {} runs)\n", runs);
  fmt::print("  plain read of the same files: {:8.2f} ms\n", read);
  fmt::print("  Folder::load:                 {:8.2f} ms\n", load);
  velmo_bench::verdict("ratio load / read:           ", load / read, 2.0);
  return sink == 0;
}
