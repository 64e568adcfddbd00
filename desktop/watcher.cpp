#include "desktop/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/text.hpp"

namespace velmo_app_lib::watcher {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// Signals without data: a count is all the forwarding thread needs.
struct Signals {
  std::mutex mutex;
  std::condition_variable ready;
  uint64_t count = 0;
  bool closed = false;

  void send() {
    {
      std::lock_guard lock(mutex);
      ++count;
    }
    ready.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    ready.notify_all();
  }
  // Waits for a signal (until `deadline` when given) and takes all queued
  // ones. False when none came: the channel closed, or the deadline passed.
  bool take(std::optional<Clock::time_point> deadline, bool& is_closed) {
    std::unique_lock lock(mutex);
    auto has = [&] { return count > 0 || closed; };
    if (deadline) {
      ready.wait_until(lock, *deadline, has);
    } else {
      ready.wait(lock, has);
    }
    is_closed = closed && count == 0;
    if (count == 0) return false;
    count = 0;
    return true;
  }
};

void forward(std::shared_ptr<Signals> signals, App* app, std::string payload, std::chrono::milliseconds window) {
  for (;;) {
    bool closed = false;
    if (!signals->take(std::nullopt, closed)) return;
    const auto deadline = Clock::now() + window;
    while (!closed && Clock::now() < deadline) signals->take(deadline, closed);
    app->emit("folder-changed", payload);
  }
}

template <class Fn>
void start_thread(Fn&& fn) {
  try {
    std::thread(std::forward<Fn>(fn)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace

// The inotify side: one watch per directory, and the reader thread that turns
// reports into signals and watches directories as they appear.
struct Guard::Watch {
  int inotify = -1;
  int stop = -1;  // eventfd that wakes the reader to end it
  std::unordered_map<int, fs::path> dirs;
  std::shared_ptr<Signals> signals = std::make_shared<Signals>();
  std::thread reader;

  ~Watch() {
    if (reader.joinable()) {
      uint64_t one = 1;
      (void)!::write(stop, &one, sizeof one);
      reader.join();
    }
    if (inotify >= 0) ::close(inotify);
    if (stop >= 0) ::close(stop);
    signals->close();
  }

  // Watches `dir`; the error is the operating system's.
  velmo_core::Status add(const fs::path& dir, bool follow) {
    uint32_t mask = kChanges | IN_ONLYDIR | IN_EXCL_UNLINK | (follow ? 0 : IN_DONT_FOLLOW);
    int wd = ::inotify_add_watch(inotify, dir.c_str(), mask);
    if (wd < 0) return velmo_core::fail(velmo_core::Error::from_errno(errno));
    dirs[wd] = dir;
    return {};
  }

  // Watches the directories below `dir`. Ones that vanish or cannot be read
  // meanwhile are skipped; running out of watches is an error.
  velmo_core::Status add_below(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
      if (auto added = add(it->path(), false); !added) {
        if (added.error().os_code == ENOSPC || added.error().os_code == ENOMEM) return added;
        continue;
      }
      if (auto deeper = add_below(it->path()); !deeper) return deeper;
    }
    return {};
  }

  void read_loop() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{inotify, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      ssize_t n = ::read(inotify, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      bool changed = false;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) {
          // Events were lost, among them perhaps new directories: count a
          // change and pick up whatever is not watched yet.
          changed = true;
          for (auto [wd, dir] : std::unordered_map<int, fs::path>(dirs)) (void)add_below(dir);
          continue;
        }
        if (e->mask & IN_IGNORED) {
          dirs.erase(e->wd);
          continue;
        }
        changed = true;
        if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO)) && e->len > 0) {
          auto parent = dirs.find(e->wd);
          if (parent == dirs.end()) continue;
          fs::path dir = parent->second / e->name;
          // Files may land in the new directory before its watch exists: the
          // change above already covers them.
          if (add(dir, false)) (void)add_below(dir);
        }
      }
      if (changed) signals->send();
    }
  }
};

Guard::Guard(std::unique_ptr<Watch> watch) : watch_(std::move(watch)) {}
Guard::~Guard() = default;
Guard::Guard(Guard&&) noexcept = default;
Guard& Guard::operator=(Guard&&) noexcept = default;

velmo_core::Result<Guard> start(App& app, fs::path folder, std::chrono::milliseconds window) {
  auto watch = std::make_unique<Guard::Watch>();
  watch->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch->inotify < 0) return velmo_core::fail(velmo_core::Error::from_errno(errno));
  watch->stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watch->stop < 0) return velmo_core::fail(velmo_core::Error::from_errno(errno));
  if (auto added = watch->add(folder, true); !added) return velmo_core::fail(added.error());
  if (auto below = watch->add_below(folder); !below) return velmo_core::fail(below.error());

  std::string payload = velmo_core::text::lossy_utf8(folder.native());
  start_thread([signals = watch->signals, app = &app, payload = std::move(payload), window] {
    forward(signals, app, payload, window);
  });
  try {
    watch->reader = std::thread([w = watch.get()] { w->read_loop(); });
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  return Guard(std::move(watch));
}

}  // namespace velmo_app_lib::watcher
