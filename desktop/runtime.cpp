#include "desktop/runtime.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace velmo_app_lib::runtime {

namespace {

// Threads start on demand up to `max`, and an idle one ends after a while.
class Pool {
 public:
  explicit Pool(size_t max) : max_(max) {}

  void submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // An idle thread that has not woken yet is still counted idle, so a burst needs as many
    // idle threads as queued jobs, else the burst would wait behind jobs that may never end.
    if (queue_.size() <= idle_ || threads_ >= max_) {
      ready_.notify_one();
      return;
    }
    ++threads_;
    std::thread([this] { work(); }).detach();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool got = ready_.wait_for(lock, std::chrono::seconds(30), [this] { return !queue_.empty(); });
      --idle_;
      if (!got) {
        --threads_;
        return;
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  size_t max_;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

// A task waits on its blocking job, and an editor job lasts as long as the
// editor is open, so tasks get as many threads as they need too: a few open
// editors must not hold up the syncs and polls behind them.
Pool& workers() {
  static auto* pool = new Pool(512);
  return *pool;
}

Pool& blocking() {
  static auto* pool = new Pool(512);
  return *pool;
}

std::atomic<unsigned long> next_job{1};

}  // namespace

void spawn(std::function<void()> task) {
  workers().submit([task = std::move(task)] {
    try {
      task();
    } catch (...) {
      // A task answers its call itself; one that throws has nobody to tell.
    }
  });
}

std::expected<void, std::string> run_blocking_void(std::function<void()> job) {
  unsigned long id = next_job++;
  auto promise = std::make_shared<std::promise<std::string>>();
  auto result = promise->get_future();
  blocking().submit([id, job = std::move(job), promise] {
    try {
      job();
      promise->set_value({});
    } catch (const std::exception& e) {
      promise->set_value(fmt::format("job {} panicked with message \"{}\"", id, e.what()));
    } catch (...) {
      promise->set_value(fmt::format("job {} panicked", id));
    }
  });
  std::string failure = result.get();
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

}  // namespace velmo_app_lib::runtime
