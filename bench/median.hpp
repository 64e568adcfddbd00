#pragma once
// The median wall time of repeated runs, the measure every comparison here prints.

#include <algorithm>
#include <chrono>
#include <utility>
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

// Runs `a` and `b` `runs` times each, taking turns (and swapping which goes
// first every round), so that a busy machine's slow spells fall on both alike;
// the median durations of each in milliseconds.
template <class A, class B>
std::pair<double, double> paired_median_ms(int runs, A&& a, B&& b) {
  std::vector<double> as, bs;
  auto time = [](auto& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  for (int i = 0; i < runs; ++i) {
    if (i % 2) {
      bs.push_back(time(b));
      as.push_back(time(a));
    } else {
      as.push_back(time(a));
      bs.push_back(time(b));
    }
  }
  std::sort(as.begin(), as.end());
  std::sort(bs.begin(), bs.end());
  return {as[as.size() / 2], bs[bs.size() / 2]};
}

}  // namespace velmo_bench
