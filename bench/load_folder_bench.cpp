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
#include "bench/median.hpp"
#include "bench/scratch.hpp"
#include "core/folder.hpp"
#include "core/text.hpp"
#include "desktop/lib.hpp"
#include "testing/fake_app.hpp"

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

  static velmo_testing::FakeApp app;
  static bridge::States states;
  std::string message = bridge::json{{"cmd", "load_folder"}, {"args", {{"path", dir.native()}}}}.dump();
  size_t sink = 0;
  bool ok = true;
  auto through_bridge = [&] {
    bridge::Call call;
    call.app = &app;
    call.window = &app.main;
    call.states = &states;
    // What the shell does with an answer before it hands it to the page.
    call.respond = [&](bridge::Answer answer) {
      ok = ok && answer.ok;
      bridge::ordered_json envelope = answer.ok ? bridge::ordered_json{{"ok", true}, {"value", std::move(answer.value)}}
                                                : bridge::ordered_json{{"ok", false}, {"error", std::move(answer.value)}};
      sink += bridge::to_text(envelope).size();
    };
    lib::receive(message, "velmo://localhost/index.html", std::move(call));
  };
  auto load_alone = [&] {
    auto f = velmo_core::folder::Folder::load(dir);
    ok = ok && f && !f->changed;
    sink += f->titles.size();
  };

  const int runs = 31;
  through_bridge();  // warm up, and check the answer
  double load = velmo_bench::median_ms(runs, load_alone);
  double bridged = velmo_bench::median_ms(runs, through_bridge);
  double load_again = velmo_bench::median_ms(runs, load_alone);
  load = std::min(load, load_again);
  if (!ok) {
    fmt::print(stderr, "load_folder failed or the board was not intact\n");
    return 1;
  }
  fmt::print("load_folder through the bridge, 64 pages, 1000 placed + 300 waiting tasks (median of {} runs)\n", runs);
  fmt::print("  Folder::load alone:           {:8.2f} ms\n", load);
  fmt::print("  load_folder through bridge:   {:8.2f} ms\n", bridged);
  fmt::print("  ratio bridge / load:          {:8.2f}x (target <= 1.30x)\n", bridged / load);
  return sink == 0;
}
