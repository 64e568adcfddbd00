#pragma once
// Launching programs on a private Xvfb display, for the start-up benchmark,
// which must see the window appear from the moment the process is spawned.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmo_bench {

// A child process in its own process group, killed with the group when the
// object goes away.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides,
        int stdout_fd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // Waits up to `timeout` for the child to end; its exit status, or nothing.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// An X server on a free display number.
class Xvfb {
 public:
  Xvfb();
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Child> server_;
  std::string display_;
};

// A session bus of its own, so that the app is alone in its session (it runs
// one instance per session): a Velmo already running there would take the
// launch.
class SessionBus {
 public:
  SessionBus();
  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<Child> daemon_;
  std::string address_;
};

// The environment the app runs in: its own config directory, HOME and XDG
// directories, all under `root`.
std::map<std::string, std::string> app_environment(const std::filesystem::path& root, const std::string& display);

// The directory of the built binaries (set by CMake).
std::filesystem::path build_dir();

}  // namespace velmo_bench
