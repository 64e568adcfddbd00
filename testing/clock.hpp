#pragma once
// Pins the core's clock for one test, under Berlin's time zone (which has daylight saving).

#include <chrono>

namespace velmo_testing {

class PinnedClock {
 public:
  explicit PinnedClock(std::chrono::sys_seconds at);
  ~PinnedClock();
  PinnedClock(const PinnedClock&) = delete;
  PinnedClock& operator=(const PinnedClock&) = delete;
};

// The UTC instant of a calendar date and time.
std::chrono::sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0);

}  // namespace velmo_testing
