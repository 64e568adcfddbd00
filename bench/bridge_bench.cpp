// Command round trips from the page: 1,000 calls of a cheap command
// (config_location) through the real bridge, one after another. The page's
// clock ticks in whole milliseconds, so the calls are timed in batches of ten
// and each batch gives one per-call figure. Target: median at most 1 ms.

#include <cstdio>
#include <filesystem>

#include "e2e/harness.hpp"

int main() {
  velmo_e2e::Xvfb xvfb;
  auto root = std::filesystem::temp_directory_path() / ("velmo-bridge-bench-" + std::to_string(::getpid()));
  double median = 0, p90 = 0, worst = 0;
  {
    velmo_e2e::SessionBus bus;
    auto env = velmo_e2e::app_environment(root, xvfb.display());
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();  // alone in its session
    velmo_e2e::Session page(velmo_e2e::build_dir() / "velmo", env);
    auto times = page.execute_async(R"(
      const done = arguments[0];
      (async () => {
        const channel = window.webkit.messageHandlers.velmo;
        const message = JSON.stringify({ cmd: 'config_location', args: {} });
        for (let i = 0; i < 50; i++) await channel.postMessage(message);  // warm up
        const times = [];
        for (let batch = 0; batch < 100; batch++) {
          const start = performance.now();
          for (let i = 0; i < 10; i++) {
            const reply = JSON.parse(await channel.postMessage(message));
            if (!reply.ok) throw new Error(reply.error);
          }
          times.push((performance.now() - start) / 10);
        }
        times.sort((a, b) => a - b);
        done([times[50], times[90], times[99]]);
      })().catch((e) => done(String(e)));)");
    if (!times.is_array()) {
      std::fprintf(stderr, "bridge bench failed: %s\n", times.dump().c_str());
      return 1;
    }
    median = times[0];
    p90 = times[1];
    worst = times[2];
  }
  std::filesystem::remove_all(root);
  std::printf("bridge round trip of config_location from the page, 1000 calls\n");
  std::printf("  median %.3f ms  p90 %.3f ms  max %.3f ms per call, by batches of 10 (target median <= 1 ms)\n", median, p90, worst);
  return 0;
}
