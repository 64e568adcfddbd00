#pragma once
// End-to-end harness: a private Xvfb display, WebKitWebDriver, and a WebDriver
// session on the real `velmo` binary in automation mode.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmo_e2e {

using json = nlohmann::json;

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
// one instance per session) and its D-Bus traffic stays in the test.
class SessionBus {
 public:
  SessionBus();
  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<Child> daemon_;
  std::string address_;
};

// The processes running `binary` whose environment holds `entry` ("KEY=value").
std::vector<pid_t> processes_of(const std::filesystem::path& binary, const std::string& entry);

// The environment the app runs in: its own config directory, HOME and XDG
// directories, all under `root`.
std::map<std::string, std::string> app_environment(const std::filesystem::path& root, const std::string& display);

// WebKitWebDriver and one session on the app.
class Session {
 public:
  // Starts the driver with `env` and a session on `binary --automation`.
  Session(const std::filesystem::path& binary, std::map<std::string, std::string> env);
  ~Session();

  json execute(const std::string& script, const json& args = json::array());
  // Runs `script` with the callback as its last argument; the script's result.
  json execute_async(const std::string& script, const json& args = json::array());
  std::string url();
  // Presses `key` (a WebDriver key code such as "w") with Control held.
  void press_with_control(const std::string& key);
  std::vector<std::string> window_handles();
  std::string screenshot_png();
  // Calls a command through the page's channel; the envelope {"ok", "value"|"error"}.
  json call(const std::string& command, const json& args = json::object());

 private:
  json request(const std::string& method, const std::string& path, const json& body = nullptr);

  std::unique_ptr<Child> driver_;
  int port_ = 0;
  std::string session_;
};

// The directory of the built binaries (set by CMake).
std::filesystem::path build_dir();

}  // namespace velmo_e2e
