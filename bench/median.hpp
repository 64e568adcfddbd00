#pragma once
// The median wall time of repeated runs, the measure every comparison here prints.

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace velmo_bench {

// The median of `v` (the upper one of an even count), which must not be empty.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// How long one run of `fn` took, in milliseconds.
template <class Fn>
double elapsed_ms(Fn& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Runs `fn` `runs` times; the median duration in milliseconds.
template <class Fn>
double median_ms(int runs, Fn&& fn) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) ms.push_back(elapsed_ms(fn));
  return median(std::move(ms));
}

// Runs `a` and `b` `runs` times each, taking turns (and swapping which goes
// first every round), so that a busy machine's slow spells fall on both alike;
// the median durations of each in milliseconds.
template <class A, class B>
std::pair<double, double> paired_median_ms(int runs, A&& a, B&& b) {
  std::vector<double> as, bs;
  for (int i = 0; i < runs; ++i) {
    if (i % 2) bs.push_back(elapsed_ms(b));
    as.push_back(elapsed_ms(a));
    if (i % 2 == 0) bs.push_back(elapsed_ms(b));
  }
  return {median(std::move(as)), median(std::move(bs))};
}

}  // namespace velmo_bench
