#pragma once
// The median wall time of repeated runs, the measure every comparison here prints.

#include <algorithm>
#include <chrono>
#include <vector>

namespace velmo_bench {

// Runs `fn` `runs` times; the median duration in milliseconds.
template <class Fn>
double median_ms(int runs, Fn&& fn) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The median of `v` (the upper one of an even count), which must not be empty.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace velmo_bench
