// folder_fingerprint on a folder of 1,000 tasks and 64 page files, next to the
// plainest walk of the same metadata: readdir and lstat of the folder and its
// `.velmo`. Target: the fingerprint takes at most 1.5 times the plain walk.

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/median.hpp"
#include "bench/report.hpp"
#include "bench/scratch.hpp"

#include "core/fsio.hpp"
#include "core/text.hpp"
#include "desktop/commands_outside.hpp"

namespace fs = std::filesystem;

namespace {

fs::path generate(const fs::path& root) {
  fs::path dir = root / "Bench";
  fs::create_directories(dir / ".velmo");
  fs::create_directories(dir / "assets");
  for (int n = 0; n < 1000; ++n)
    (void)velmo_core::fsio::write_file(dir / fmt::format("01J{:023}.md", n), fmt::format("# Task {}\n\nnotes\n", n));
  for (int p = 1; p <= 64; ++p) (void)velmo_core::fsio::write_file(dir / ".velmo" / fmt::format("page-{}.toml", p), "");
  (void)velmo_core::fsio::write_file(dir / ".velmo" / "postponed.toml", "");
  return dir;
}

// Count and newest nanoseconds, by hand.
std::pair<uint64_t, uint64_t> plain_walk(const fs::path& dir) {
  uint64_t count = 0, newest = 0;
  for (const fs::path& d : {dir, dir / ".velmo"}) {
    DIR* h = ::opendir(d.c_str());
    while (const dirent* e = ::readdir(h)) {
      struct stat st {};
      if (::fstatat(::dirfd(h), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      ++count;
      newest = std::max<uint64_t>(newest, static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                                              static_cast<uint64_t>(st.st_mtim.tv_nsec));
    }
    ::closedir(h);
  }
  return {count, newest};
}


}  // namespace

int main() {
  velmo_bench::Scratch scratch;
  const fs::path& root = scratch.dir;
  fs::path dir = generate(root);
  // The fingerprint answers for folders of the configured repository only.
  fs::create_directories(root / "config");
  ::setenv("VELMO_CONFIG_DIR", (root / "config").c_str(), 1);
  (void)velmo_core::fsio::write_file(root / "config/config.toml",
                                     "repo = " + velmo_core::text::toml_string(root.native()) + "\n");

  auto [count, newest] = plain_walk(dir);
  auto print = velmo_app_lib::commands::folder_fingerprint(dir.native());
  if (!print || *print != fmt::format("{}:{}", count, newest)) {
    fmt::print(stderr, "the fingerprint disagrees with the plain walk: {}\n", print ? *print : print.error().text);
    return 1;
  }
  // Interleaved, so that both see the same machine: the page cache, the
  // clock speed and whatever else runs at the time.
  const int runs = velmo_bench::rounds(201);
  uint64_t sink = 0;
  std::vector<double> walks, prints;
  for (int i = 0; i < runs; ++i) {
    walks.push_back(velmo_bench::median_ms(1, [&] { sink += plain_walk(dir).first; }));
    prints.push_back(
        velmo_bench::median_ms(1, [&] { sink += velmo_app_lib::commands::folder_fingerprint(dir.native())->size(); }));
  }
  std::sort(walks.begin(), walks.end());
  std::sort(prints.begin(), prints.end());
  double walk = walks[runs / 2];
  double fingerprint = prints[runs / 2];
  fmt::print("folder fingerprint, 1000 tasks + 65 files in .velmo (median of {} runs)\n", runs);
  fmt::print("  plain readdir + lstat walk:   {:8.3f} ms\n", walk);
  fmt::print("  folder_fingerprint:           {:8.3f} ms\n", fingerprint);
  velmo_bench::verdict("ratio fingerprint / walk:    ", fingerprint / walk, 1.5);
  return sink == 0;
}
