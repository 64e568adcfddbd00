/*
 * Pins the core's clock to a fixed instant, under the Berlin time zone, for as long as the object
 * lives.
 */
#include "testing/clock.hpp"

#include <cstdlib>
#include <ctime>

#include "core/clock.hpp"

namespace velmo_testing {

using namespace std::chrono;

PinnedClock::PinnedClock(sys_seconds at) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  velmo_core::clock::set_source([at] { return velmo_core::clock::TimePoint(at); });
}

// An empty source hands the core back its own clock; TZ stays set.
PinnedClock::~PinnedClock() { velmo_core::clock::set_source({}); }

sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

}  // namespace velmo_testing
