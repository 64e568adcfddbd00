/*
 * Starts and stops the helper processes the benchmarks need. Child spawns a command in a new
 * process group, with the inherited environment plus overrides, and standard input and output tied
 * to /dev/null or a given descriptor. Its destructor ends the whole group unless the child was
 * already reaped. Xvfb and SessionBus each start a server through first_line and keep the single
 * line it prints once ready: a display number or a bus address. app_environment gathers the
 * variables that point the app at a scratch home, a config folder and that display.
 */
#include "bench/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmo_bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides,
             int stdout_fd) {
  // Collected in a map so that each override replaces an inherited value by key; entries without
  // '=' are dropped.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env_overrides) env[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  // posix_spawnp takes non-const char*, so argv and the environment texts are copied into strings
  // that outlive the spawn.
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, devnull, 0);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd >= 0 ? stdout_fd : devnull, 1);
  // With VELMO_E2E_VERBOSE set, the child keeps this process's standard error.
  if (!std::getenv("VELMO_E2E_VERBOSE")) posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Process group 0 makes the child lead a new group whose id is its pid, so kill(-pid_) reaches
  // it and anything it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  int err = posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(devnull);
  if (err != 0) throw std::runtime_error(fmt::format("cannot start {}: {}", argv[0], std::strerror(err)));
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    ::kill(-pid_, SIGTERM);
    // SIGTERM first; the group gets SIGKILL only if nothing is reaped within two seconds.
    if (!wait_for(2s)) {
      ::kill(-pid_, SIGKILL);
      wait_for(2s);
    }
  }
}

// Polls every 10 ms without blocking. A child killed by a signal reports 128 plus the signal
// number, e.g. 143 for SIGTERM; a timeout returns nullopt and leaves reaped_ false.
std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

namespace {

// Starts `argv`, which writes one line to its standard output once ready;
// that line.
std::string first_line(std::unique_ptr<Child>& child, const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  child = std::make_unique<Child>(argv, std::map<std::string, std::string>{}, fds[1]);
  ::close(fds[1]);
  // Reads byte by byte so that nothing past the newline is taken. The parent's write end is
  // already closed, so if the child exits before printing, the read ends and the line is empty.
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(fds[0]);
  return line;
}

}  // namespace

Xvfb::Xvfb() {
  // -displayfd picks a free display and writes its number to fd 1 here.
  std::string number =
      first_line(server_, {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
  // Empty when the server exited or closed its output before printing a number.
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;
}

SessionBus::SessionBus() {
  address_ = first_line(daemon_, {"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  if (address_.empty()) throw std::runtime_error("dbus-daemon did not start");
}

std::map<std::string, std::string> app_environment(const fs::path& root, const std::string& display) {
  fs::create_directories(root / "home");
  return {
      {"DISPLAY", display},
      {"HOME", (root / "home").string()},
      {"XDG_CONFIG_HOME", (root / "home/.config").string()},
      {"XDG_DATA_HOME", (root / "home/.local/share").string()},
      {"XDG_CACHE_HOME", (root / "home/.cache").string()},
      {"VELMO_CONFIG_DIR", (root / "config").string()},
      {"NO_AT_BRIDGE", "1"},
      {"GDK_BACKEND", "x11"},
      {"WAYLAND_DISPLAY", ""},
  };
}

fs::path build_dir() { return VELMO_BUILD_DIR; }

}  // namespace velmo_bench
