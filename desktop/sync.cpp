/*
 * Runs one detached commit worker per Debouncer. send pushes messages onto a mutex-guarded queue.
 * work waits for the first message, then collects the rest until a deadline fixed by that first
 * one, and commits under the chosen message before emitting "committed". The Channel is shared by
 * the sender and the worker, so it outlives whichever goes first. Closing, through the destructor
 * or close_and_wait, sets closed and cuts a running window short: the worker drains what is
 * queued, commits, sets ended and wakes close_and_wait.
 */
#include "desktop/sync.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/git.hpp"

namespace velmo_app_lib::sync {

using Clock = std::chrono::steady_clock;

struct Debouncer::Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> queue;
  bool closed = false;  // the sending end is gone
  bool ended = false;   // the worker returned
};

namespace {

using Channel = Debouncer::Channel;

// The next message; none once the channel is closed and empty, or (with a
// deadline) once the deadline passed.
std::optional<std::string> receive(Channel& ch, std::optional<Clock::time_point> deadline, bool& closed) {
  std::unique_lock lock(ch.mutex);
  auto has_work = [&] { return !ch.queue.empty() || ch.closed; };
  if (deadline) {
    ch.ready.wait_until(lock, *deadline, has_work);
  } else {
    ch.ready.wait(lock, has_work);
  }
  // closed is reported only once the queue is empty, so messages queued before the close are still
  // returned one by one; the call after the last of them reports it.
  closed = ch.closed && ch.queue.empty();
  if (ch.queue.empty()) return std::nullopt;
  std::string message = std::move(ch.queue.front());
  ch.queue.pop_front();
  return message;
}

void work(std::shared_ptr<Channel> ch, std::filesystem::path root, std::chrono::milliseconds window, App* app) {
  for (;;) {
    bool closed = false;
    auto first = receive(*ch, std::nullopt, closed);
    if (!first) break;
    std::string pending = std::move(*first);
    const auto deadline = Clock::now() + window;
    while (!closed && Clock::now() < deadline) {
      auto later = receive(*ch, deadline, closed);
      // A repair message replaces only another repair. With {"velmo: create 1", repair} the
      // pending message stays "velmo: create 1", while {repair, "velmo: create 1"} and {repair,
      // repair} both take the later message.
      if (later && (*later != kRepairMessage || pending == kRepairMessage)) pending = std::move(*later);
    }
    // Nothing to commit, a conflicted tree or a git that fails: the page learns
    // it from the sync status it refreshes on "committed".
    (void)velmo_core::git::commit_all(root, pending);
    if (app) app->emit("committed", nullptr);
  }
  {
    // ended is set under the same mutex that close_and_wait checks it under, so the wake-up below
    // cannot be missed.
    std::lock_guard lock(ch->mutex);
    ch->ended = true;
  }
  ch->ready.notify_all();
}

}  // namespace

Debouncer::Debouncer(std::filesystem::path root, std::chrono::milliseconds window, App* app)
    : channel_(std::make_shared<Channel>()) {
  try {
    std::thread(work, channel_, std::move(root), window, app).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

Debouncer::~Debouncer() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
  }
  channel_->ready.notify_all();
}

void Debouncer::close_and_wait(std::optional<Clock::time_point> deadline) {
  if (!channel_) return;
  std::unique_lock lock(channel_->mutex);
  channel_->closed = true;
  channel_->ready.notify_all();
  auto ended = [&] { return channel_->ended; };
  if (deadline) {
    channel_->ready.wait_until(lock, *deadline, ended);
  } else {
    channel_->ready.wait(lock, ended);
  }
}

Debouncer::Debouncer(Debouncer&& other) noexcept = default;

Debouncer& Debouncer::operator=(Debouncer&& other) noexcept {
  if (this != &other) {
    // The old channel moves into a temporary whose destructor closes it, so the worker it fed
    // commits and ends instead of waiting forever.
    Debouncer gone(std::move(*this));
    channel_ = std::move(other.channel_);
  }
  return *this;
}

bool Debouncer::send(std::string message) {
  if (!channel_) return false;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->ended) return false;
    channel_->queue.push_back(std::move(message));
  }
  channel_->ready.notify_all();
  return true;
}

}  // namespace velmo_app_lib::sync
