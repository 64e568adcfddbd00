// Saving a Postponed list of n entries into a folder with no list yet, next to writing the same
// bytes with the plain crash-safe write, in the same run. A folder load that places many stray
// tasks saves once, so the save must grow linearly with the list. Target at 65,536 entries: at
// most 1.5 times the plain write. Then saving an unchanged list, which compares with the text it
// last wrote and writes nothing.

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/median.hpp"
#include "bench/report.hpp"
#include "bench/scratch.hpp"
#include "core/fsio.hpp"
#include "core/postponed.hpp"

namespace {

namespace fs = std::filesystem;
using velmo_core::postponed::Postponed;
using velmo_core::postponed::Wait;

Postponed make_list(int64_t n) {
  Postponed p;
  for (int64_t i = 0; i < n; ++i) {
    p.set(fmt::format("01HV{:022}", i * 7919 % (n * 10)),
          Wait{fmt::format("2025-{:02}-{:02}T09:00", i % 12 + 1, i % 28 + 1), i % 3 == 0, i % 5 == 0, i % 2 == 0});
  }
  return p;
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

}  // namespace

int main() {
  velmo_bench::Scratch s;
  const int runs = velmo_bench::rounds(21);
  fmt::print("saving a Postponed list into a new folder, next to writing its bytes (median of {} runs, taking turns)\n",
             runs);
  double ratio = 0;
  int round = 0;
  for (int64_t n : {256, 4096, 65536}) {
    Postponed p = make_list(n);
    if (!p.save(s.dir / "ref")) die("save failed");
    std::string bytes = *velmo_core::fsio::read_file(s.dir / "ref/.velmo/postponed.toml");
    fs::remove_all(s.dir / "ref");
    // Each round saves to a folder with no list yet, so every save builds and writes; the plain
    // write makes its directories too.
    auto save = [&] {
      p.on_disk.reset();
      auto r = p.save(s.dir / std::to_string(round++));
      if (!r || !*r) die("save failed");
    };
    auto plain = [&] {
      fs::path dir = s.dir / std::to_string(round++) / ".velmo";
      fs::create_directories(dir);
      if (!velmo_core::fsio::write_file(dir / "postponed.toml", bytes)) die("write failed");
    };
    auto [saved, written] = velmo_bench::paired_median_ms(runs, save, plain);
    if (velmo_core::fsio::read_file(s.dir / std::to_string(round - 2) / ".velmo/postponed.toml").value_or("") != bytes)
      die("the save wrote other bytes");
    double unchanged = velmo_bench::median_ms(runs, [&] {
      auto r = p.save(s.dir / std::to_string(round - 2));
      if (!r || *r) die("an unchanged list was written");
    });
    ratio = saved / written;
    fmt::print("  {:>6} entries ({:>5} KB)  save {:8.2f} ms  plain write {:8.2f} ms  unchanged {:8.2f} ms  {:5.2f}x\n", n,
               bytes.size() / 1024, saved, written, unchanged, ratio);
  }
  velmo_bench::verdict("ratio save / plain write at 65536 entries:", ratio, 1.5);
  return 0;
}
