#pragma once
// What every benchmark program shares: the quick mode `make test` runs it in, and the line that
// closes each comparison with its ratio, its target and whether the target is met.

#include <stdlib.h>

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

namespace velmo_bench {

// Set through VELMO_BENCH_QUICK (the test suite does): a few rounds, so that a change that
// breaks a benchmark fails the tests, while the timings, taken on a busy machine, are not judged.
inline bool quick() {
  const char* q = ::getenv("VELMO_BENCH_QUICK");
  return q != nullptr && *q != '\0' && std::string_view(q) != "0";
}

// `full` rounds, or at most `few` in the quick mode.
inline int rounds(int full, int few = 3) { return quick() ? std::min(full, few) : full; }

// Prints "  {what} {ratio}x (target <= {target}x) met" (or "NOT met"); whether it is met. A
// target missed is a finding, not a failure of the program: the exit status stays for a
// benchmark that could not run or whose own check failed.
inline bool verdict(std::string_view what, double ratio, double target) {
  bool met = ratio <= target;
  fmt::print("  {} {:.2f}x (target <= {:.2f}x) {}{}\n", what, ratio, target, met ? "met" : "NOT met",
             quick() ? " (quick run, not judged)" : "");
  return met;
}

}  // namespace velmo_bench
