#pragma once
// The folder watcher: a recursive inotify watch of one folder that tells the
// page "folder-changed" (the folder's path as passed, lossy UTF-8) 200 ms after
// the first change of a burst. Later changes of the burst do not extend the
// window; a longer stream yields one event every 200 ms.

#include <chrono>
#include <filesystem>
#include <memory>

#include "core/error.hpp"
#include "desktop/app.hpp"

namespace velmo_app_lib::watcher {

inline constexpr std::chrono::milliseconds kBurstWindow{200};

// Owns one running watch. Dropping it stops the inotify watch at once; the
// forwarding thread then ends, still sending the event of a window it had
// open.
class Guard {
 public:
  struct Watch;
  explicit Guard(std::unique_ptr<Watch> watch);
  ~Guard();
  Guard(Guard&&) noexcept;
  Guard& operator=(Guard&&) noexcept;

 private:
  std::unique_ptr<Watch> watch_;
};

// Watches `folder` and every directory below it (links not followed),
// directories created later included. Any change (creation, modification,
// removal, renaming, metadata) counts, and so does a lost event (queue
// overflow). `app` must outlive the forwarding thread. Fails with the
// operating system's error when the folder itself cannot be watched; nothing
// is left running then.
velmo_core::Result<Guard> start(App& app, std::filesystem::path folder, std::chrono::milliseconds window = kBurstWindow);

}  // namespace velmo_app_lib::watcher
