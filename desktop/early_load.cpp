/*
 * Loads the first folder on a worker while the page starts up. start() places a shared future in a
 * slot guarded by a lock, and the worker fills it with the folder's path, its fingerprint read
 * before loading, and the view. wait() blocks on a copy of the future and leaves the slot filled.
 * take() swaps the slot out, so only its first caller can ever receive the result. That caller
 * gets the view only when the path matches and the fingerprint read now still equals the earlier
 * one; otherwise load_folder loads the folder itself.
 */
#include "desktop/early_load.hpp"

#include <future>
#include <memory>
#include <mutex>

#include "core/config.hpp"
#include "core/text.hpp"
#include "desktop/commands_outside.hpp"
#include "desktop/runtime.hpp"

namespace velmo_app_lib::early_load {

namespace {

struct Loaded {
  std::string path;
  velmo_core::Result<std::string> print;
  velmo_core::Result<commands::FolderView> view;
};

std::mutex& lock() {
  // Allocated and never deleted, so the mutex is never destroyed and stays usable from any thread
  // during static destruction.
  static auto* m = new std::mutex;
  return *m;
}

// The early load, null when nothing was loaded: held by pointer so that its one
// taker moves the view out rather than copying it.
using Early = std::shared_future<std::shared_ptr<Loaded>>;

// Under `lock()`: the early load under way or done, until taken.
std::optional<Early>& early() {
  static auto* slot = new std::optional<Early>;
  return *slot;
}

}  // namespace

std::optional<std::string> first_folder() {
  auto config = velmo_core::config::Config::load(velmo_core::config::config_path());
  if (!config || !config->repo) return std::nullopt;
  auto state = commands::get_state();
  if (!state || !state->tabs) return commands::open_target();
  const auto& tabs = *state->tabs;
  // An active index outside the saved tabs gives nothing; it never falls back to open_target.
  if (state->active_tab < 0 || static_cast<size_t>(state->active_tab) >= tabs.size()) return std::nullopt;
  return velmo_core::text::lossy_utf8((*config->repo / tabs[static_cast<size_t>(state->active_tab)]).native());
}

void start(commands::Commits& commits) {
  auto promise = std::make_shared<std::promise<std::shared_ptr<Loaded>>>();
  {
    std::lock_guard guard(lock());
    early() = promise->get_future().share();
  }
  // The worker holds commits by reference, so the caller's Commits must outlive the load.
  runtime::spawn([&commits, promise] {
    std::shared_ptr<Loaded> loaded;
    try {
      if (auto path = first_folder()) {
        auto print = commands::folder_fingerprint(*path);
        auto view = commands::load_folder(commits, *path);
        loaded = std::make_shared<Loaded>(Loaded{*path, std::move(print), std::move(view)});
      }
    } catch (...) {
      // The page's own load answers then.
    }
    // The promise is always set: with null when there is no first folder or the load threw.
    // Because of that, wait and take never block forever.
    promise->set_value(std::move(loaded));
  });
}

void wait() {
  std::optional<Early> started;
  {
    std::lock_guard guard(lock());
    started = early();
  }
  if (started) started->wait();
}

velmo_core::Result<commands::FolderView> load_folder(commands::Commits& commits, const std::string& path) {
  if (auto early = take(path)) return std::move(*early);
  return commands::load_folder(commits, path);
}

std::optional<velmo_core::Result<commands::FolderView>> take(const std::string& path) {
  std::optional<Early> mine;
  {
    std::lock_guard guard(lock());
    // Swapping leaves the slot empty, so later calls to take and wait find nothing to wait for.
    mine.swap(early());
  }
  if (!mine) return std::nullopt;
  auto loaded = mine->get();
  if (!loaded || loaded->path != path || !loaded->print) return std::nullopt;
  auto now = commands::folder_fingerprint(path);
  // The fingerprint was read before the load. If it still matches now, nothing changed the folder
  // after the view was read. A fingerprint that cannot be read now discards the early view.
  if (!now || *now != *loaded->print) return std::nullopt;
  return std::move(loaded->view);
}

}  // namespace velmo_app_lib::early_load
