#pragma once
// The commit worker of one repository: board commands hand it commit messages
// and reply at once; the worker commits the whole working tree under the
// latest message of a burst when the burst's window ends, then tells the page
// "committed".

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app.hpp"

namespace velmo_app_lib::sync {

// The message of a commit that holds only what a load repaired. It names a burst only when
// nothing else came in it: a load that ends just after a change of the user's would otherwise
// put that change under its name.
inline constexpr std::string_view kRepairMessage = "velmo: open folder";

// The sending end of the worker's message channel. Moving it moves the
// channel; dropping it closes the channel, and a worker inside a window then
// commits its message at once and ends.
class Debouncer {
 public:
  // Starts the detached worker for `root`. The first message opens a window of
  // `window` that later messages do not extend; at its end (or when the
  // channel closes) the worker runs git::commit_all with the latest message
  // (kRepairMessage only when the burst brought no other),
  // ignores the outcome, and emits "committed" (null payload) through `app`
  // when `app` is not null. `app` must outlive the worker. Runs no git here.
  // A thread that cannot be started stops the process.
  Debouncer(std::filesystem::path root, std::chrono::milliseconds window, App* app);
  ~Debouncer();
  Debouncer(Debouncer&&) noexcept;
  Debouncer& operator=(Debouncer&&) noexcept;
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Queues `message` without blocking. False, and the message dropped, only
  // when the worker has ended.
  bool send(std::string message);

  // Closes the channel and waits until the worker has committed what it held
  // and ended, or (given one) until `deadline`: for a process that exits right
  // after its last command.
  void close_and_wait(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  struct Channel;

 private:
  std::shared_ptr<Channel> channel_;
};

}  // namespace velmo_app_lib::sync
