// Start-up: process start to the window being shown (its MapNotify on the X
// server), for velmo and for a minimal WebKitGTK window that loads a blank page
// from a custom scheme, launched alternately in the same run under Xvfb.
// Target: velmo's median at most 1.2 times the blank window's.

#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <vector>

#include "bench/launch.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLaunches = 10;

// Milliseconds from spawning `program` until a top-level window is mapped.
double launch(Display* x, const std::string& program, const std::map<std::string, std::string>& env) {
  while (XPending(x)) {
    XEvent drop;
    XNextEvent(x, &drop);
  }
  auto start = Clock::now();
  velmo_bench::Child child({program}, env);
  Window root = DefaultRootWindow(x);
  for (;;) {
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.type == MapNotify && e.xmap.event == root && !e.xmap.override_redirect)
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    pollfd fd{ConnectionNumber(x), POLLIN, 0};
    if (::poll(&fd, 1, 30000) == 0) return -1;
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main() {
  velmo_bench::Xvfb xvfb;
  auto root = std::filesystem::temp_directory_path() / ("velmo-window-bench-" + std::to_string(::getpid()));
  velmo_bench::SessionBus bus;
  auto env = velmo_bench::app_environment(root, xvfb.display());
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();  // alone in its session
  Display* x = XOpenDisplay(xvfb.display().c_str());
  if (!x) {
    std::fprintf(stderr, "cannot open display %s\n", xvfb.display().c_str());
    return 1;
  }
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  XSync(x, False);

  auto build = velmo_bench::build_dir();
  std::vector<double> velmo, blank;
  for (int i = 0; i < kLaunches; ++i) {
    velmo.push_back(launch(x, (build / "velmo").string(), env));
    blank.push_back(launch(x, (build / "bench/blank_window").string(), env));
  }
  XCloseDisplay(x);
  std::filesystem::remove_all(root);
  if (std::find(velmo.begin(), velmo.end(), -1) != velmo.end() || std::find(blank.begin(), blank.end(), -1) != blank.end()) {
    std::fprintf(stderr, "a window never appeared\n");
    return 1;
  }
  double v = median(velmo), b = median(blank);
  std::printf("process start to window shown, %d launches each, under Xvfb\n", kLaunches);
  std::printf("  velmo         median %7.1f ms  min %7.1f ms  max %7.1f ms\n", v,
              *std::min_element(velmo.begin(), velmo.end()), *std::max_element(velmo.begin(), velmo.end()));
  std::printf("  blank window  median %7.1f ms  min %7.1f ms  max %7.1f ms\n", b,
              *std::min_element(blank.begin(), blank.end()), *std::max_element(blank.begin(), blank.end()));
  std::printf("  ratio %.2fx (target <= 1.20x)\n", v / b);
  return 0;
}
