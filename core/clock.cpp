#include "core/clock.hpp"

namespace velmo_core::clock {
namespace {
std::function<TimePoint()>& source() {
  // Never destroyed: detached worker threads may still ask for the time at exit.
  static auto* s = new std::function<TimePoint()>();
  return *s;
}
}  // namespace

TimePoint now() {
  auto& s = source();
  return s ? s() : std::chrono::system_clock::now();
}

std::uint64_t unix_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void set_source(std::function<TimePoint()> s) { source() = std::move(s); }

}  // namespace velmo_core::clock
