#include "desktop/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>

namespace velmo_app_lib::runtime {
namespace {

TEST(Runtime, TasksWaitingOnLongJobsDoNotHoldUpOthers) {
  // An idle worker left by earlier work must not make a burst queue behind it.
  std::promise<void> warm;
  spawn([&warm] { warm.set_value(); });
  warm.get_future().wait();
  // Many tasks stuck in blocking jobs, as with several open editors.
  constexpr int stuck = 24;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::latch waiting(stuck);
  for (int i = 0; i < stuck; ++i)
    spawn([&waiting, released] {
      (void)run_blocking_void([&waiting, released] {
        waiting.count_down();
        released.wait();
      });
    });
  waiting.wait();
  std::promise<int> quick;
  spawn([&quick] { quick.set_value(*run_blocking<int>([] { return 7; })); });
  auto answer = quick.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(answer.get(), 7);
  release.set_value();
}

TEST(Runtime, AJobThatThrowsIsDescribed) {
  auto failed = run_blocking_void([] { throw std::runtime_error("editor crashed"); });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().ends_with("panicked with message \"editor crashed\"")) << failed.error();
  auto odd = run_blocking_void([] { throw 5; });
  ASSERT_FALSE(odd);
  EXPECT_TRUE(odd.error().ends_with(" panicked")) << odd.error();
}

}  // namespace
}  // namespace velmo_app_lib::runtime
