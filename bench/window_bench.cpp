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
//   open (target: 1.5 times the blank window's);
// - idle: the CPU time of the process and every process below it over 90 s, the window open on
//   a repository of 20 folders of 500 tasks (100 waiting each) once its first polls are done,
//   while nothing changes on disk (target: at most 0.5% of one core).
// Then the phases of both, each timed from process start: velmo's from its
// start-up report, the blank window's from the lines it prints. VELMO_BENCH_IDLE_ONLY=1 runs the
// idle measure alone.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/board.hpp"
#include "bench/launch.hpp"
#include "bench/report.hpp"
#include "bench/repository.hpp"

// Last: Xlib defines `Status` as a macro.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
const int kLaunches = velmo_bench::rounds(10, 1);

// `root` and every process descending from it.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    pid_t pid = static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
    if (pid <= 0) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      std::istringstream fields(line);
      std::string key;
      long value = 0;
      fields >> key >> value;
      if (key == "PPid:") parent[pid] = static_cast<pid_t>(value);
    }
  }
  std::vector<pid_t> tree;
  for (const auto& [pid, up] : parent) {
    for (pid_t p = pid, depth = 0; p > 1 && depth < 64; p = parent[p], ++depth) {
      if (p == root) {
        tree.push_back(pid);
        break;
      }
    }
  }
  return tree;
}

// Resident memory in MiB of `root` and every process descending from it.
double tree_rss_mib(pid_t root) {
  long total = 0;
  for (pid_t pid : process_tree(root)) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) total += std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return total / 1024.0;
}

double unix_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// CPU seconds spent by `root` and every process descending from it, with the children they
// have reaped (the git runs).
double tree_cpu_seconds(pid_t root) {
  long ticks = 0;
  for (pid_t pid : process_tree(root)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // From the state (the third field) on: utime, stime, cutime and cstime are the 14th to 17th.
    for (int i = 3; i <= 17 && fields >> field; ++i)
      if (i >= 14) ticks += std::strtol(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Launch {
  double shown_ms = -1;
  double painted_ms = -1;
  double rss_mib = 0;
  // Phase name to its time from process start, in ms.
  std::map<std::string, double> phases;
};

// The instant marks of the start-up report in `dir`, timed from `spawned`
// (Unix ms), once it holds "ui: issues on screen"; waits up to 30 seconds
// for the report to be written. Empty when it never was.
std::map<std::string, double> report_marks(const fs::path& dir, double spawned) {
  for (int i = 0; i < 300; ++i) {
    std::ifstream log(dir / "startup.log");
    std::map<std::string, double> marks;
    double epoch = 0;
    for (std::string line; std::getline(log, line) && line.rfind("phases", 0) != 0;) {
      if (line.rfind("run_epoch_ms=", 0) == 0) epoch = std::strtod(line.c_str() + 13, nullptr);
      auto unit = line.find(" ms  ");
      // A span's line ends in its duration; only instant marks are phases.
      if (unit == std::string::npos || line.ends_with(" ms")) continue;
      marks.emplace(line.substr(unit + 5), std::strtod(line.c_str(), nullptr));
    }
    if (marks.contains("ui: issues on screen")) {
      marks["native: run() entered"] = 0;
      for (auto& [name, at] : marks) at += epoch - spawned;
      return marks;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// The "<Unix ms> <phase>" lines the blank window printed to `fd` so far,
// timed from `spawned`.
std::map<std::string, double> printed_marks(int fd, double spawned) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  std::map<std::string, double> marks;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto space = line.find(' ');
    if (space != std::string::npos) marks.emplace(line.substr(space + 1), std::strtod(line.c_str(), nullptr) - spawned);
  }
  return marks;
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
  bool velmo = program.ends_with("/velmo");
  int out[2] = {-1, -1};
  if (!velmo && ::pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
  double spawned = unix_ms();
  auto start = Clock::now();
  velmo_bench::Child child({program}, env, out[1]);
  if (out[1] >= 0) ::close(out[1]);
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
  bool board = velmo && fs::exists(config / "config.toml");
  if (board) {
    result.phases = report_marks(config, spawned);
    if (auto painted = result.phases.find("ui: issues on screen"); painted != result.phases.end())
      result.painted_ms = painted->second;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  result.rss_mib = tree_rss_mib(child.pid());
  if (!velmo) {
    result.phases = printed_marks(out[0], spawned);
    ::close(out[0]);
  }
  result.phases["window shown"] = result.shown_ms;
  return result;
}

// A git repository `root`/`name` filled by `fill` and committed, and the configuration
// directory that names it.
fs::path repository_config(const fs::path& root, const std::string& name, void (*fill)(const fs::path&)) {
  fs::path repo = root / name;
  fs::create_directories(repo);
  fill(repo);
  std::string git = "git -C '" + repo.string() + "' -c user.name=bench -c user.email=bench@localhost ";
  if (std::system((git + "init -q && " + git + "add -A && " + git + "commit -q -m start").c_str()) != 0)
    throw std::runtime_error("cannot make the benchmark repository");
  fs::path config = root / ("config-" + name);
  fs::create_directories(config);
  std::ofstream(config / "config.toml") << "repo = \"" << repo.string() << "\"\n";
  return config;
}

// What a command prints.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The repository as git sees it: HEAD and every change in the working tree.
std::string repository_state(const fs::path& repo) {
  return output_of("git -C '" + repo.string() + "' rev-parse HEAD && git -C '" + repo.string() +
                   "' status --porcelain --untracked-files=all");
}

struct Idle {
  double cpu_seconds = -1;
  double seconds = 0;
  bool unchanged = false;
};

// The window open on the repository of `env`'s configuration, left alone for `span` once its
// board is painted and `settle` has passed: the CPU time its processes spent, and whether the
// repository stayed as it was (nothing changed on disk, so there was nothing to do).
Idle idle_cost(const std::map<std::string, std::string>& env, std::chrono::seconds settle, std::chrono::seconds span) {
  fs::path config = env.at("VELMO_CONFIG_DIR");
  fs::path repo = fs::path(config).parent_path() / "idle";
  fs::remove(config / "startup.log");
  velmo_bench::Child child({(velmo_bench::build_dir() / "velmo").string()}, env);
  Idle idle;
  if (report_marks(config, unix_ms()).empty()) return idle;
  std::this_thread::sleep_for(settle);
  std::string before = repository_state(repo);
  double cpu = tree_cpu_seconds(child.pid());
  auto start = Clock::now();
  std::this_thread::sleep_for(span);
  idle.cpu_seconds = tree_cpu_seconds(child.pid()) - cpu;
  idle.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  idle.unchanged = repository_state(repo) == before;
  return idle;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void report(const char* name, const std::vector<double>& v, const char* unit) {
  std::printf("  %-22s median %7.1f %s  min %7.1f  max %7.1f\n", name, median(v), unit, *std::min_element(v.begin(), v.end()),
              *std::max_element(v.begin(), v.end()));
}

// Each phase's median time from process start, velmo with 64 pages next to
// the blank window, in the order they happen.
void print_phases(const std::map<std::string, std::vector<double>>& board,
                  const std::map<std::string, std::vector<double>>& blank) {
  struct Row {
    const char* label;
    const char* velmo;
    const char* blank;
  };
  constexpr Row kRows[] = {
      {"main entered", "native: run() entered", "main entered"},
      {"GTK ready", "native: gtk ready", "gtk ready"},
      {"web view made", "native: web view made", "web view made"},
      {"page load started", "webview: page load started", "page load started"},
      {"document loaded", "ui: document loaded", "document loaded"},
      {"script run", "ui: bundle running", nullptr},
      {"fonts ready", "ui: fonts ready", nullptr},
      {"window shown", "window shown", "window shown"},
      {"first folder answered", "ui: first folder answered", nullptr},
      {"board painted", "ui: issues on screen", nullptr},
  };
  auto cell = [](const std::map<std::string, std::vector<double>>& phases, const char* name) {
    auto found = name ? phases.find(name) : phases.end();
    return found == phases.end() ? std::string("      -") : fmt::format("{:7.1f}", median(found->second));
  };
  std::printf("phases, median ms from process start     velmo, 64 pages   blank window\n");
  for (const auto& row : kRows)
    std::printf("  %-38s %s ms    %s ms\n", row.label, cell(board, row.velmo).c_str(), cell(blank, row.blank).c_str());
}

}  // namespace

int main() {
  velmo_bench::Xvfb xvfb;
  auto root = fs::temp_directory_path() / ("velmo-window-bench-" + std::to_string(::getpid()));
  velmo_bench::SessionBus bus;
  auto empty = velmo_bench::app_environment(root, xvfb.display());
  empty["DBUS_SESSION_BUS_ADDRESS"] = bus.address();  // alone in its session
  auto board = empty;
  board["VELMO_CONFIG_DIR"] = repository_config(root, "repo", [](const fs::path& r) { velmo_bench::generate_board(r); }).string();
  auto idle_env = empty;
  idle_env["VELMO_CONFIG_DIR"] =
      repository_config(root, "idle", [](const fs::path& r) { velmo_bench::generate_repository(r, 0); }).string();
  Display* x = XOpenDisplay(xvfb.display().c_str());
  if (!x) {
    std::fprintf(stderr, "cannot open display %s\n", xvfb.display().c_str());
    return 1;
  }
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  XSync(x, False);

  auto build = velmo_bench::build_dir();
  std::vector<double> first_run, with_board, blank, board_mib, blank_mib;
  std::map<std::string, std::vector<double>> board_phases, blank_phases;
  bool failed = false;
  // VELMO_BENCH_IDLE_ONLY set: the idle measure alone, for work on what the window does when idle.
  const char* only = std::getenv("VELMO_BENCH_IDLE_ONLY");
  const bool idle_only = only != nullptr && *only != '\0' && std::string_view(only) != "0";
  for (int i = 0; i < (idle_only ? 0 : kLaunches); ++i) {
    auto a = launch(x, (build / "velmo").string(), empty);
    auto b = launch(x, (build / "velmo").string(), board);
    auto c = launch(x, (build / "bench/blank_window").string(), empty);
    failed |= a.shown_ms < 0 || b.painted_ms < 0 || c.shown_ms < 0;
    first_run.push_back(a.shown_ms);
    with_board.push_back(b.painted_ms);
    blank.push_back(c.shown_ms);
    board_mib.push_back(b.rss_mib);
    blank_mib.push_back(c.rss_mib);
    for (const auto& [name, at] : b.phases) board_phases[name].push_back(at);
    for (const auto& [name, at] : c.phases) blank_phases[name].push_back(at);
  }
  XCloseDisplay(x);
  const auto idle = velmo_bench::quick() ? idle_cost(idle_env, std::chrono::seconds(2), std::chrono::seconds(10))
                                         : idle_cost(idle_env, std::chrono::seconds(5), std::chrono::seconds(90));
  fs::remove_all(root);
  if (idle.cpu_seconds < 0) {
    std::fprintf(stderr, "the idle window never painted its board\n");
    return 1;
  }
  if (failed) {
    std::fprintf(stderr, "a window never appeared or the board was never painted\n");
    return 1;
  }
  if (!idle_only) {
    std::printf("process start to window shown (velmo with 64 pages: to the board painted), %d launches each, under Xvfb\n",
                kLaunches);
    report("velmo, no repository", first_run, "ms");
    report("velmo, 64 pages", with_board, "ms");
    report("blank window", blank, "ms");
    velmo_bench::verdict("ratio without a repository", median(first_run) / median(blank), 1.2);
    velmo_bench::verdict("ratio to the board painted", median(with_board) / median(blank), 1.3);
    std::printf("resident memory of the process and its web processes, two seconds after shown\n");
    report("velmo, 64 pages", board_mib, "MiB");
    report("blank window", blank_mib, "MiB");
    velmo_bench::verdict("ratio", median(board_mib) / median(blank_mib), 1.5);
  }
  std::printf("idle, window open on %d folders x %d tasks (%d waiting each), CPU of the app and its web processes\n",
              velmo_bench::kFolders, velmo_bench::kPerFolder, velmo_bench::kWaiting);
  std::printf("  %.2f s of CPU over %.0f s: %.2f%% of one core; nothing changed on disk: %s\n", idle.cpu_seconds,
              idle.seconds, 100 * idle.cpu_seconds / idle.seconds, idle.unchanged ? "yes" : "NO");
  velmo_bench::verdict("share of one core against 0.5%:", idle.cpu_seconds / idle.seconds / 0.005, 1.0);
  if (!idle_only) print_phases(board_phases, blank_phases);
  return 0;
}
