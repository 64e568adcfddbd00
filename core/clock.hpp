#pragma once
// The one clock of the core. Tests replace it to pin "now"; the product uses the system clock.

#include <chrono>
#include <cstdint>
#include <functional>

namespace velmo_core::clock {

using TimePoint = std::chrono::system_clock::time_point;

// The present instant, from the installed source (the system clock unless replaced).
TimePoint now();

// Milliseconds from 1970-01-01 UTC to `now()`; 0 when the clock reads earlier.
std::uint64_t unix_millis();

// Replaces the clock source for the whole process; an empty function restores the system clock.
// Meant for tests; not synchronised with concurrent calls to `now`.
void set_source(std::function<TimePoint()> source);

}  // namespace velmo_core::clock
