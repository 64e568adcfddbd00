#pragma once
// The async run time: tasks on a small set of worker threads, and a pool for
// blocking jobs that grows as jobs wait (an editor may stay open for hours).
// Process-wide and never destroyed, since its threads outlive `main`.

#include <expected>
#include <functional>
#include <optional>
#include <future>
#include <string>

namespace velmo_app_lib::runtime {

// Starts `task` on a worker thread; nobody awaits it.
void spawn(std::function<void()> task);

// Runs `job` on the blocking pool and waits for it. When the job fails instead
// of returning (it throws), the error is the run time's description of it:
// "job {n} panicked with message \"{what}\"".
std::expected<void, std::string> run_blocking_void(std::function<void()> job);

template <class T>
std::expected<T, std::string> run_blocking(std::function<T()> job) {
  std::optional<T> out;
  auto done = run_blocking_void([&] { out.emplace(job()); });
  if (!done) return std::unexpected(done.error());
  return std::move(*out);
}

}  // namespace velmo_app_lib::runtime
