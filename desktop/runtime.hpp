#pragma once
// The async run time: tasks on worker threads, and a pool for blocking jobs.
// Both grow as work waits (an editor may stay open for hours) and shrink when
// idle.
// Process-wide and never destroyed, since its threads outlive `main`.

#include <expected>
#include <functional>
#include <optional>
#include <future>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/error.hpp"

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

// A task command's blocking work: runs `job` on the pool and returns what it
// returns. A job that fails instead gives the command's own text, `failure`
// ("sync task failed: {}") filled with the run time's description.
template <class T>
velmo_core::Result<T> blocking(std::string_view failure, std::function<velmo_core::Result<T>()> job) {
  auto done = run_blocking<velmo_core::Result<T>>(std::move(job));
  if (!done) return velmo_core::fail(velmo_core::Error::other(fmt::format(fmt::runtime(failure), done.error())));
  return std::move(*done);
}

}  // namespace velmo_app_lib::runtime
