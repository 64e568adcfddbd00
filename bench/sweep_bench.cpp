// The image sweep's reading on a board of 1,300 tasks of 1-2 KB, every third of which shows an
// image (in angle brackets, or percent-escaped with a title) beside
// 500 images no task shows, next to the plainest way to read the same Markdown files.
// Target: finding the unused images takes at most 1.5 times the plain read.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/board.hpp"
#include "bench/median.hpp"
#include "bench/report.hpp"
#include "bench/scratch.hpp"
#include "core/assets.hpp"
#include "core/fsio.hpp"

namespace fs = std::filesystem;
using namespace velmo_core;

using velmo_bench::median_ms;

int main() {
  velmo_bench::Scratch scratch;
  fs::path dir = velmo_bench::generate_board(scratch.dir);
  fs::create_directories(dir / "assets");
  int n = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".md" || n++ % 3 != 0) continue;
    std::string image = fmt::format("photo {}.png", n);
    std::string ref = n % 2 == 0 ? fmt::format("![](<assets/{}>)", image)
                                 : fmt::format("![shot](assets/photo%20{}.png \"a title\")", n);
    std::string text = *fsio::read_file(entry.path()) + "\n" + ref + "\n";
    (void)fsio::write_file(entry.path(), text);
    (void)fsio::write_file(dir / "assets" / image, "png");
  }
  for (int i = 0; i < 500; ++i) (void)fsio::write_file(dir / "assets" / fmt::format("unused-{}.png", i), "png");

  auto first = assets::unreferenced_assets(dir);
  if (!first) {
    fmt::print(stderr, "the sweep failed: {}\n", first.error().text);
    return 1;
  }
  const int runs = velmo_bench::rounds(31);
  size_t sink = 0;
  double read = median_ms(runs, [&] { sink += velmo_bench::plain_read({dir}, ".md"); });
  double sweep = median_ms(runs, [&] { sink += assets::unreferenced_assets(dir)->size(); });
  double read_again = median_ms(runs, [&] { sink += velmo_bench::plain_read({dir}, ".md"); });
  read = std::min(read, read_again);
  fmt::print("image sweep, 1300 tasks, 433 shown images, 500 unused; {} found unused (median of {} runs)\n",
             first->size(), runs);
  fmt::print("  plain read of the Markdown files: {:8.2f} ms\n", read);
  fmt::print("  unreferenced_assets:              {:8.2f} ms\n", sweep);
  velmo_bench::verdict("ratio sweep / read:              ", sweep / read, 1.5);
  return sink == 0;
}
