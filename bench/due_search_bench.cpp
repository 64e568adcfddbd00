// The due list and the search list over a generated repository of 20 folders of 500 tasks
// (100 of them waiting) and 500 captures, next to reading the same files in this process and
// next to `rg` printing the first line of every task file. Both lists load every folder in
// full on every call, so the plain read is the floor; the target is at most 1.5x of it.
// Then `load_due` and `search_repo` through the call channel, each next to its core list in the
// same run: the JSON of ten thousand rows must not dominate (target at most 1.2x).

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/channel.hpp"
#include "bench/median.hpp"
#include "bench/report.hpp"
#include "bench/repository.hpp"
#include "bench/scratch.hpp"
#include "core/clock.hpp"
#include "core/fsio.hpp"
#include "core/inbox.hpp"
#include "core/layout.hpp"
#include "core/page.hpp"
#include "core/paths.hpp"
#include "core/postponed.hpp"
#include "core/search.hpp"
#include "core/text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmo_core;

constexpr int kCaptures = 500;
const int kRounds = velmo_bench::rounds(7);
const int kChannelRounds = velmo_bench::rounds(15);

using velmo_bench::kFolders;
using velmo_bench::kPerFolder;
using velmo_bench::kWaiting;
using velmo_bench::Scratch;

// Reads every file the lists read: each folder's entries and task files, page files and
// Postponed list, and the captures.
size_t plain_read(const fs::path& repo) {
  size_t bytes = 0;
  for (const auto& top : fs::directory_iterator(repo)) {
    if (top.is_regular_file()) {
      bytes += fsio::read_file(top.path())->size();
      continue;
    }
    for (const auto& e : fs::directory_iterator(top.path())) {
      if (e.is_regular_file()) bytes += fsio::read_file(e.path())->size();
    }
    for (const auto& e : fs::directory_iterator(top.path() / ".velmo")) {
      bytes += fsio::read_file(e.path())->size();
    }
  }
  return bytes;
}

// The best of kRounds, in milliseconds.
double best_ms(const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < kRounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main() {
  Scratch s;
  velmo_bench::generate_repository(s.dir, kCaptures);
  // The present moment of the lists, for the core's own calls and for the
  // commands, which take it from the clock.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  clock::set_source([] { return clock::TimePoint(std::chrono::sys_days{std::chrono::May / 1 / 2024} + std::chrono::hours(9) + std::chrono::minutes(30)); });
  const layout::Date now = layout::Date::now();
  Scratch config;
  ::setenv("VELMO_CONFIG_DIR", config.dir.c_str(), 1);
  velmo_bench::write_or_exit(config.dir / "config.toml", "repo = " + text::toml_string(s.dir.native()) + "\n");
  auto message = [&](const char* command) {
    return nlohmann::json{{"cmd", command}, {"args", {{"path", (s.dir / "folder-00").native()}}}}.dump();
  };
  size_t due_rows = 0;
  size_t search_rows = 0;
  bool ok = true;

  const double plain = best_ms([&] { (void)plain_read(s.dir); });
  const double rg = best_ms([&] {
    std::string cmd = fmt::format("rg -m1 -g '*.md' --no-heading '' '{}' > /dev/null", s.dir.string());
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "rg failed\n");
  });
  const double due = best_ms([&] {
    auto r = inbox::due_issues(s.dir, now);
    if (!r) std::exit(1);
    due_rows = r->size();
  });
  const double search = best_ms([&] {
    auto r = search::repo_issues(s.dir, now);
    if (!r) std::exit(1);
    search_rows = r->size();
  });
  // Each command next to its core list, taking turns.
  auto [due_core, due_channel] = velmo_bench::paired_median_ms(
      kChannelRounds, [&] { ok = ok && inbox::due_issues(s.dir, now).has_value(); },
      [&] { ok = ok && velmo_bench::call_through_channel(message("load_due")) > 0; });
  auto [search_core, search_channel] = velmo_bench::paired_median_ms(
      kChannelRounds, [&] { ok = ok && search::repo_issues(s.dir, now).has_value(); },
      [&] { ok = ok && velmo_bench::call_through_channel(message("search_repo")) > 0; });
  if (!ok) {
    std::fprintf(stderr, "a list or a command failed\n");
    return 1;
  }

  fmt::print("{} folders x {} tasks ({} waiting each), {} captures; best of {} runs\n", kFolders,
             kPerFolder, kWaiting, kCaptures, kRounds);
  fmt::print("{:<34} {:>9.2f} ms\n", "plain read of the same files", plain);
  fmt::print("{:<34} {:>9.2f} ms\n", "rg, first line of every task file", rg);
  fmt::print("{:<34} {:>9.2f} ms  {:>5.2f}x plain read  {:>5.2f}x rg  ({} rows)\n", "due_issues",
             due, due / plain, due / rg, due_rows);
  fmt::print("{:<34} {:>9.2f} ms  {:>5.2f}x plain read  {:>5.2f}x rg  ({} rows)\n", "repo_issues",
             search, search / plain, search / rg, search_rows);
  velmo_bench::verdict("due_issues / plain read", due / plain, 1.5);
  velmo_bench::verdict("repo_issues / plain read", search / plain, 1.5);
  fmt::print("through the call channel, next to the core list (median of {} runs, taking turns):\n", kChannelRounds);
  fmt::print("{:<34} {:>9.2f} ms  {:>9.2f} ms  {:>5.2f}x\n", "load_due / due_issues", due_channel, due_core,
             due_channel / due_core);
  fmt::print("{:<34} {:>9.2f} ms  {:>9.2f} ms  {:>5.2f}x\n", "search_repo / repo_issues", search_channel, search_core,
             search_channel / search_core);
  velmo_bench::verdict("load_due / due_issues", due_channel / due_core, 1.2);
  velmo_bench::verdict("search_repo / repo_issues", search_channel / search_core, 1.2);
  return 0;
}
