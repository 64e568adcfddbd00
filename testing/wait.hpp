#pragma once
// Waiting in tests for something another thread does: polls until the
// condition holds or the limit runs out.

#include <chrono>
#include <thread>

namespace velmo_testing {

// True as soon as `done()` holds; false when `limit` passed without it.
template <class Fn>
bool eventually(Fn done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace velmo_testing
