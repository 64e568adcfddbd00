// Saving a Postponed list of n entries, next to writing the same bytes with a plain
// crash-safe write. A folder load that places many stray tasks saves once, so the save must
// grow linearly with the list.

#include <benchmark/benchmark.h>

#include <filesystem>

#include <fmt/format.h>

#include "bench/scratch.hpp"
#include "core/fsio.hpp"
#include "core/postponed.hpp"

namespace {

namespace fs = std::filesystem;
using velmo_core::postponed::Postponed;
using velmo_core::postponed::Wait;

using velmo_bench::Scratch;

Postponed make_list(int64_t n) {
  Postponed p;
  for (int64_t i = 0; i < n; ++i) {
    p.set(fmt::format("01HV{:022}", i * 7919 % (n * 10)),
          Wait{fmt::format("2025-{:02}-{:02}T09:00", i % 12 + 1, i % 28 + 1), i % 3 == 0,
               i % 5 == 0, i % 2 == 0});
  }
  return p;
}

// Each iteration saves to a folder with no file yet, so every save builds and writes.
void BM_Save(benchmark::State& state) {
  Scratch s;
  Postponed p = make_list(state.range(0));
  int round = 0;
  for (auto _ : state) {
    fs::path folder = s.dir / std::to_string(round++);
    p.on_disk.reset();
    auto r = p.save(folder);
    if (!r || !*r) state.SkipWithError("save failed");
  }
  state.SetComplexityN(state.range(0));
}

// The same bytes written with the plain crash-safe write into an existing directory.
void BM_PlainWrite(benchmark::State& state) {
  Scratch s;
  Postponed p = make_list(state.range(0));
  if (!p.save(s.dir / "ref")) state.SkipWithError("save failed");
  std::string bytes = *velmo_core::fsio::read_file(s.dir / "ref/.velmo/postponed.toml");
  int round = 0;
  for (auto _ : state) {
    fs::path dir = s.dir / std::to_string(round++);
    fs::create_directories(dir);
    if (!velmo_core::fsio::write_file(dir / "postponed.toml", bytes)) {
      state.SkipWithError("write failed");
    }
  }
  state.SetComplexityN(state.range(0));
}

// Saving an unchanged list compares with the text it last wrote and writes nothing.
void BM_SaveUnchanged(benchmark::State& state) {
  Scratch s;
  Postponed p = make_list(state.range(0));
  if (!p.save(s.dir)) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto r = p.save(s.dir);
    if (!r || *r) state.SkipWithError("unchanged list was written");
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_Save)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity(benchmark::oN);
BENCHMARK(BM_PlainWrite)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity(benchmark::oN);
BENCHMARK(BM_SaveUnchanged)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
