// load_folder through the real call channel (message parsing, routing, the
// command, the JSON record and the reply text the page receives) next to
// Folder::load alone, on the same intact board of 1,000 placed and 300 waiting
// tasks. Target: the command takes at most 1.3 times the load.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/board.hpp"
#include "bench/channel.hpp"
#include "bench/median.hpp"
#include "bench/report.hpp"
#include "bench/scratch.hpp"
#include "core/folder.hpp"
#include "core/text.hpp"
#include "desktop/lib.hpp"

namespace fs = std::filesystem;
using namespace velmo_app_lib;

int main() {
  velmo_bench::Scratch scratch;
  const fs::path& root = scratch.dir;
  fs::path dir = velmo_bench::generate_board(root);
  fs::create_directories(root / "config");
  ::setenv("VELMO_CONFIG_DIR", (root / "config").c_str(), 1);
  (void)velmo_core::fsio::write_file(root / "config/config.toml",
                                     "repo = " + velmo_core::text::toml_string(root.native()) + "\n");

  std::string message = bridge::json{{"cmd", "load_folder"}, {"args", {{"path", dir.native()}}}}.dump();
  size_t sink = 0;
  bool ok = true;
  auto through_channel = [&] {
    size_t reply = velmo_bench::call_through_channel(message);
    ok = ok && reply > 0;
    sink += reply;
  };
  auto load_alone = [&] {
    auto f = velmo_core::folder::Folder::load(dir);
    ok = ok && f && !f->changed;
    sink += f->titles.size();
  };

  const int runs = velmo_bench::rounds(41);
  through_channel();  // warm up, and check the answer
  auto [load, bridged] = velmo_bench::paired_median_ms(runs, load_alone, through_channel);
  if (!ok) {
    fmt::print(stderr, "load_folder failed or the board was not intact\n");
    return 1;
  }
  fmt::print("load_folder through the call channel, 64 pages, 1000 placed + 300 waiting tasks (median of {} runs, taking turns)\n", runs);
  fmt::print("  Folder::load alone:           {:8.2f} ms\n", load);
  fmt::print("  load_folder through channel:  {:8.2f} ms\n", bridged);
  velmo_bench::verdict("ratio channel / load:        ", bridged / load, 1.3);
  return sink == 0;
}
