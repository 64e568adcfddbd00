// An add_asset call carrying an 8 MiB image as the page sends it (an array of
// byte values), read the way the call channel reads it: the message parser
// with the byte list, next to the plain JSON parser building one node per byte.
// The message is read on the main thread, so this is how long the window waits.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/median.hpp"
#include "bench/report.hpp"

#include "desktop/bridge.hpp"

using velmo_app_lib::bridge::json;

namespace {

using velmo_bench::median_ms;

}  // namespace

int main() {
  std::mt19937 rng(3);
  std::string message = R"({"cmd":"add_asset","args":{"path":"/r/Work","id":"01J00000000000000000000001",)"
                        R"("filename":"photo.jpg","bytes":[)";
  const size_t size = 8u << 20;
  for (size_t i = 0; i < size; ++i) {
    if (i) message += ',';
    message += std::to_string(rng() % 256);
  }
  message += "]}}";

  auto read_bytes = [](const json& parsed) {
    velmo_app_lib::bridge::Call call;
    call.name = "add_asset";
    call.args = parsed["args"];
    return velmo_app_lib::bridge::read(velmo_app_lib::bridge::param::ByteList{"bytes"}, call)->size();
  };
  const int runs = velmo_bench::rounds(5);
  size_t sink = 0;
  double plain = median_ms(runs, [&] { sink += read_bytes(json::parse(message)); });
  double ours = median_ms(runs, [&] { sink += read_bytes(velmo_app_lib::bridge::parse_message(message)); });
  fmt::print("add_asset call with an 8 MiB image, {:.1f} MB of JSON (median of {} runs)\n", message.size() / 1e6, runs);
  fmt::print("  JSON parser, node per byte:   {:8.1f} ms\n", plain);
  fmt::print("  parse_message + byte list:    {:8.1f} ms\n", ours);
  // The byte list exists to beat the plain parser: at least as fast.
  velmo_bench::verdict("ratio ours / plain:          ", ours / plain, 1.0);
  return sink == 0;
}
