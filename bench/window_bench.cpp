// Start-up and memory of the real window under Xvfb, next to a minimal
// WebKitGTK window that loads a blank page from a custom scheme, launched
// alternately in the same run:
// - process start to the window being shown (its MapNotify on the X server),
//   with no repository (the first-run screen; target: median at most 1.2 times
//   the blank window's);
// - process start to the board painted with a folder of 64 pages and 1,000
//   tasks (the start-up report's "ui: issues on screen", timed from process
//   start; target: 1.3 times the blank window's start to shown);
// - the resident memory of the process and every process below it (the web
//   and network processes) two seconds after it was shown, with that folder
//   open (target: 1.5 times the blank window's).

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/board.hpp"
#include "bench/launch.hpp"

// Last: Xlib defines `Status` as a macro.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kLaunches = 10;

// Resident memory in MiB of `root` and every process descending from it.
double tree_rss_mib(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long> rss_kib;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    pid_t pid = static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
    if (pid <= 0) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      std::istringstream fields(line);
      std::string key;
      long value = 0;
      fields >> key >> value;
      if (key == "PPid:") parent[pid] = value;
      if (key == "VmRSS:") rss_kib[pid] = value;
    }
  }
  auto descends = [&](pid_t pid) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth, pid = parent[pid])
      if (pid == root) return true;
    return false;
  };
  long total = 0;
  for (const auto& [pid, kib] : rss_kib)
    if (descends(pid)) total += kib;
  return total / 1024.0;
}

struct Launch {
  double shown_ms = -1;
  double painted_ms = -1;
  double rss_mib = 0;
};

// The time of the "ui: issues on screen" mark of the start-up report in
// `dir`, waiting up to 30 seconds for the report to be written.
double issues_on_screen(const fs::path& dir) {
  for (int i = 0; i < 300; ++i) {
    std::ifstream log(dir / "startup.log");
    for (std::string line; std::getline(log, line);)
      if (line.find("ui: issues on screen") != std::string::npos) return std::strtod(line.c_str(), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
}

// Spawns `program` and times it until a top-level window is mapped (and,
// for velmo, until its board is painted); then, two seconds on, reads the
// memory of its processes.
Launch launch(Display* x, const std::string& program, const std::map<std::string, std::string>& env) {
  fs::path config = env.at("VELMO_CONFIG_DIR");
  fs::remove(config / "startup.log");
  while (XPending(x)) {
    XEvent drop;
    XNextEvent(x, &drop);
  }
  auto start = Clock::now();
  velmo_bench::Child child({program}, env);
  Window root = DefaultRootWindow(x);
  Launch result;
  while (result.shown_ms < 0) {
    while (XPending(x) && result.shown_ms < 0) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.type == MapNotify && e.xmap.event == root && !e.xmap.override_redirect)
        result.shown_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    if (result.shown_ms >= 0) break;
    pollfd fd{ConnectionNumber(x), POLLIN, 0};
    if (::poll(&fd, 1, 30000) == 0) return result;
  }
  if (program.ends_with("/velmo")) result.painted_ms = issues_on_screen(config);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  result.rss_mib = tree_rss_mib(child.pid());
  return result;
}

// A git repository under `root` holding the generated folder, and the
// configuration directory that names it.
fs::path board_config(const fs::path& root) {
  fs::path repo = root / "repo";
  fs::create_directories(repo);
  velmo_bench::generate_board(repo);
  std::string git = "git -C '" + repo.string() + "' -c user.name=bench -c user.email=bench@localhost ";
  if (std::system((git + "init -q && " + git + "add -A && " + git + "commit -q -m start").c_str()) != 0)
    throw std::runtime_error("cannot make the benchmark repository");
  fs::path config = root / "config-board";
  fs::create_directories(config);
  std::ofstream(config / "config.toml") << "repo = \"" << repo.string() << "\"\n";
  return config;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void report(const char* name, const std::vector<double>& v, const char* unit) {
  std::printf("  %-22s median %7.1f %s  min %7.1f  max %7.1f\n", name, median(v), unit, *std::min_element(v.begin(), v.end()),
              *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main() {
  velmo_bench::Xvfb xvfb;
  auto root = fs::temp_directory_path() / ("velmo-window-bench-" + std::to_string(::getpid()));
  velmo_bench::SessionBus bus;
  auto empty = velmo_bench::app_environment(root, xvfb.display());
  empty["DBUS_SESSION_BUS_ADDRESS"] = bus.address();  // alone in its session
  auto board = empty;
  board["VELMO_CONFIG_DIR"] = board_config(root).string();
  Display* x = XOpenDisplay(xvfb.display().c_str());
  if (!x) {
    std::fprintf(stderr, "cannot open display %s\n", xvfb.display().c_str());
    return 1;
  }
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  XSync(x, False);

  auto build = velmo_bench::build_dir();
  std::vector<double> first_run, with_board, blank, board_mib, blank_mib;
  bool failed = false;
  for (int i = 0; i < kLaunches; ++i) {
    auto a = launch(x, (build / "velmo").string(), empty);
    auto b = launch(x, (build / "velmo").string(), board);
    auto c = launch(x, (build / "bench/blank_window").string(), empty);
    failed |= a.shown_ms < 0 || b.painted_ms < 0 || c.shown_ms < 0;
    first_run.push_back(a.shown_ms);
    with_board.push_back(b.painted_ms);
    blank.push_back(c.shown_ms);
    board_mib.push_back(b.rss_mib);
    blank_mib.push_back(c.rss_mib);
  }
  XCloseDisplay(x);
  fs::remove_all(root);
  if (failed) {
    std::fprintf(stderr, "a window never appeared or the board was never painted\n");
    return 1;
  }
  std::printf("process start to window shown (velmo with 64 pages: to the board painted), %d launches each, under Xvfb\n",
              kLaunches);
  report("velmo, no repository", first_run, "ms");
  report("velmo, 64 pages", with_board, "ms");
  report("blank window", blank, "ms");
  std::printf("  ratio %.2fx without a repository (target <= 1.20x), %.2fx to the board painted (target <= 1.30x)\n",
              median(first_run) / median(blank), median(with_board) / median(blank));
  std::printf("resident memory of the process and its web processes, two seconds after shown\n");
  report("velmo, 64 pages", board_mib, "MiB");
  report("blank window", blank_mib, "MiB");
  std::printf("  ratio %.2fx (target <= 1.50x)\n", median(board_mib) / median(blank_mib));
  return 0;
}
