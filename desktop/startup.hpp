#pragma once
// Start-up timing: marks from the start of the run step until the front end
// reports in, and the start-up report that merges the back end's marks with
// the page's.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace velmo_app_lib::startup {

// One mark of the back end, in milliseconds since the start instant. `end`
// present: a span from `at` to `end`.
struct Mark {
  std::string name;
  double at = 0;
  std::optional<double> end;
};

// One mark of the front end, on the page's clock.
struct WebMark {
  std::string name;
  double at = 0;
  std::optional<double> end;
};

// Sets the start clock on the first call; later calls change nothing.
void begin();

// Appends an instant mark; nothing while the start clock is unset.
void mark(std::string_view name);

// Milliseconds since the start instant, or nothing while the clock is unset.
std::optional<double> elapsed_ms();

// Whether spans are still recorded (until the report is made).
bool spans_open();

// Appends a span mark, unless the clock is unset or the report was made.
void record_span(std::string_view label, double at, double end);

// Runs `op` and returns its result unchanged; while spans are open, records a
// span named `label` around it whatever the result.
template <class Op>
auto timed(std::string_view label, Op&& op) -> decltype(op()) {
  std::optional<double> before = spans_open() ? elapsed_ms() : std::nullopt;
  auto finish_span = [&] {
    if (before) {
      if (auto after = elapsed_ms()) record_span(label, *before, *after);
    }
  };
  if constexpr (std::is_void_v<decltype(op())>) {
    op();
    finish_span();
  } else {
    auto result = op();
    finish_span();
    return result;
  }
}

// Builds the report from the page's marks and its time origin (Unix ms): the
// page's marks are shifted onto the back end's timeline, merged with the back
// end's, sorted stably by time and rendered. Closes span recording. Empty when
// the start clock was never set.
std::string finish(const std::vector<WebMark>& web, double origin);

// Renders a report from merged, sorted marks. Exposed for tests.
std::string render(double run_epoch_ms, const std::vector<Mark>& marks);

// Rounds half to even and prints without a decimal point, keeping a minus sign
// ("-0" for values in (-0.5, 0)).
std::string ms(double value);

// Writes `text` to "startup.log" in `dir` through "startup.log.partial" and a
// rename, creating `dir` first.
velmo_core::Status write_log(const std::filesystem::path& dir, std::string_view text);

}  // namespace velmo_app_lib::startup
