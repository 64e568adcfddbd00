// Folder::load on an intact board of 64 pages, 1,000 placed tasks of 1-2 KB and 300 waiting
// tasks, next to the plainest way to read the same files in the same process.
// Target: the load takes at most twice the plain read.

#include <dirent.h>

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

namespace {

// Lists the folder and `.velmo` and reads every file whole: what any loader must do at least.
size_t plain_read(const fs::path& dir) {
  size_t bytes = 0;
  for (const fs::path& d : {dir, dir / ".velmo"}) {
    DIR* h = ::opendir(d.c_str());
    while (const dirent* e = ::readdir(h)) {
      if (e->d_type != DT_REG) continue;
      bytes += fsio::read_file(d / e->d_name)->size();
    }
    ::closedir(h);
  }
  return bytes;
}

using velmo_bench::median_ms;

}  // namespace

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
  double read = median_ms(runs, [&] { sink += plain_read(dir); });
  double load = median_ms(runs, [&] {
    auto f = folder::Folder::load(dir);
    sink += f->titles.size();
  });
  double read_again = median_ms(runs, [&] { sink += plain_read(dir); });
  read = std::min(read, read_again);
  fmt::print("folder load, 64 pages, 1000 placed + 300 waiting tasks (median of {} runs)\n", runs);
  fmt::print("  plain read of the same files: {:8.2f} ms\n", read);
  fmt::print("  Folder::load:                 {:8.2f} ms\n", load);
  velmo_bench::verdict("ratio load / read:           ", load / read, 2.0);
  return sink == 0;
}
