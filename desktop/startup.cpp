/*
 * Records start-up timing against a process-wide clock that begin() sets once, storing both a
 * steady instant and the matching wall-clock epoch. mark and record_span append to a shared list
 * under a lock, and both drop anything recorded before begin. finish copies that list, shifts the
 * page's marks onto the same timeline, sorts everything by time and renders one line per mark
 * followed by phase lines between milestones. write_log saves the report through a partial file
 * and a rename.
 */
#include "desktop/startup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <compare>
#include <mutex>

#include "core/fsio.hpp"

namespace velmo_app_lib::startup {

namespace {

// instant measures elapsed time; run_epoch_ms is the Unix wall time in ms at that same moment,
// used to shift page marks.
struct Started {
  std::chrono::steady_clock::time_point instant;
  double run_epoch_ms;
};

// Process-wide and never freed: detached threads may record marks at exit.
std::atomic<const Started*> started{nullptr};
std::once_flag started_once;
std::mutex& marks_lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<Mark>& marks() {
  static auto* list = new std::vector<Mark>;
  return *list;
}
// Cleared by finish and read only through spans_open, which timed checks before starting a span.
std::atomic<bool> open{true};

double since(const Started& s, std::chrono::steady_clock::time_point t) {
  auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(t - s.instant).count();
  // Splitting into whole seconds and remainder keeps precision, e.g. 1,500,250,000 ns gives 1000 +
  // 500.25 = 1500.25 ms.
  return static_cast<double>(d / 1'000'000'000) * 1000.0 +
         static_cast<double>(d % 1'000'000'000) / 1e9 * 1000.0;
}

void append(Mark m) {
  std::lock_guard lock(marks_lock());
  marks().push_back(std::move(m));
}

std::string pad_left(std::string s, size_t width) {
  // Widths count characters, not bytes.
  size_t chars = 0;
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts as
  // one.
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  // A string already at or over the width is returned whole, never cut.
  if (chars < width) s.insert(0, width - chars, ' ');
  return s;
}

std::string pad_right(std::string s, size_t width) {
  size_t chars = 0;
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  if (chars < width) s.append(width - chars, ' ');
  return s;
}

// The milestones from run() to the board painted, in the order they happen;
// each phase runs from the milestone before it that is present.
struct Milestone {
  const char* label;
  const char* mark;
};

constexpr Milestone kMilestones[] = {
    {"GTK ready", "native: gtk ready"},
    {"web view made", "native: web view made"},
    {"page load started", "webview: page load started"},
    {"document loaded", "ui: document loaded"},
    {"script run", "ui: bundle running"},
    {"fonts ready", "ui: fonts ready"},
    {"window shown", "native: window shown"},
    {"first folder answered", "ui: first folder answered"},
    {"board painted", "ui: issues on screen"},
};

const Mark* first_named(const std::vector<Mark>& list, std::string_view name) {
  for (const auto& m : list)
    if (m.name == name) return &m;
  return nullptr;
}

}  // namespace

void begin() {
  std::call_once(started_once, [] {
    auto instant = std::chrono::steady_clock::now();
    auto wall = std::chrono::system_clock::now().time_since_epoch();
    double epoch = 0;
    // A wall clock before the Unix epoch leaves the epoch at 0.
    if (wall.count() >= 0) {
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count();
      epoch = (static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9) * 1000.0;
    }
    // Published only once fully built, so readers see either null or a complete value; it is never
    // deleted.
    started.store(new Started{instant, epoch});
  });
}

std::optional<double> elapsed_ms() {
  const Started* s = started.load();
  if (!s) return std::nullopt;
  return since(*s, std::chrono::steady_clock::now());
}

void mark(std::string_view name) {
  if (auto at = elapsed_ms()) append(Mark{std::string(name), *at, std::nullopt});
}

bool spans_open() { return open.load(); }

void record_span(std::string_view label, double at, double end) {
  if (!started.load()) return;
  append(Mark{std::string(label), at, end});
}

std::string ms(double value) {
  double r = std::nearbyint(value);  // the default rounding mode is to nearest, ties to even
  // Values in (-0.5, 0) round to zero, so signbit is checked to keep the "-0" form.
  if (r == 0 && std::signbit(value)) return "-0";
  return fmt::format("{:.0f}", r);
}

std::string render(double run_epoch_ms, const std::vector<Mark>& list) {
  std::string out = fmt::format("Velmo startup\nrun_epoch_ms={}\n\n", ms(run_epoch_ms));
  for (const auto& m : list) {
    if (m.end) {
      out += fmt::format("{} ms  {} {} ms\n", pad_left(ms(m.at), 7), pad_right(m.name, 44),
                         pad_left(ms(*m.end - m.at), 6));
    } else {
      out += fmt::format("{} ms  {}\n", pad_left(ms(m.at), 7), m.name);
    }
  }
  out += "\nphases (at, took)\n";
  if (list.empty()) return out;
  // The first phase measures from run() entered; without that mark its duration shows "-".
  const Mark* before = first_named(list, "native: run() entered");
  for (const auto& m : kMilestones) {
    const Mark* at = first_named(list, m.mark);
    // A missing milestone is skipped, so the next one measures from the last present one: script
    // run at 200 after gtk ready at 8 took 192.
    if (!at) continue;
    out += fmt::format("{} ms {} ms  {}\n", pad_left(ms(at->at), 7),
                       pad_left(before ? ms(at->at - before->at) : std::string("-"), 6), m.label);
    before = at;
  }
  return out;
}

std::string finish(const std::vector<WebMark>& web, double origin) {
  const Started* s = started.load();
  if (!s) return {};
  open.store(false);
  std::vector<Mark> list;
  {
    std::lock_guard lock(marks_lock());
    // Copied under the lock so rendering does not hold it.
    list = marks();
  }
  // Page times are relative to origin; with origin at epoch+1000, at=120 becomes 1120.
  double shift = origin - s->run_epoch_ms;
  for (const auto& w : web) {
    list.push_back(Mark{w.name, w.at + shift, w.end ? std::optional(*w.end + shift) : std::nullopt});
  }
  // A stable sort keeps back-end marks ahead of page marks at equal times, since the back-end
  // marks are appended first.
  std::stable_sort(list.begin(), list.end(), [](const Mark& a, const Mark& b) {
    // The total order of floating-point values, so a NaN cannot break the sort.
    return std::strong_order(a.at, b.at) < 0;
  });
  return render(s->run_epoch_ms, list);
}

velmo_core::Status write_log(const std::filesystem::path& dir, std::string_view text) {
  if (auto made = velmo_core::fsio::create_dirs(dir); !made) return made;
  auto partial = dir / "startup.log.partial";
  if (auto written = velmo_core::fsio::write_file(partial, text); !written) return written;
  std::error_code ec;
  // A failed write returns before this step, so an existing startup.log stays untouched.
  std::filesystem::rename(partial, dir / "startup.log", ec);
  if (ec) return velmo_core::fail(velmo_core::Error::from_errno(ec.value()));
  return {};
}

}  // namespace velmo_app_lib::startup
