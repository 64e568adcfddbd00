/*
 * Writes the trace file named by VELMO_TRACE. change_line builds each change's JSON line, write
 * stamps it with the wall-clock time, and append_line_to appends any line with one open, write and
 * close per line, so several threads or processes can share the file.
 */
#include "desktop/trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace velmo_app_lib::trace {

const std::optional<std::filesystem::path>& path() {
  // Never destroyed: detached workers may still trace while the process exits.
  static const auto* file = [] {
    const char* value = std::getenv("VELMO_TRACE");
    if (!value || !*value) return new std::optional<std::filesystem::path>();
    return new std::optional<std::filesystem::path>(value);
  }();
  return *file;
}

std::string change_line(std::string_view folder, std::string_view message, uint64_t millis) {
  // ordered_json keeps the keys in the order written here.
  nlohmann::ordered_json line = {
      {"folder", velmo_core::text::lossy_utf8(folder)},
      {"t", millis},
      {"via", "write"},
      {"what", velmo_core::text::lossy_utf8(message)},
  };
  return line.dump();
}

void write(std::string_view folder, std::string_view message) {
  const auto& file = path();
  if (!file) return;
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  (void)append_line_to(file, change_line(folder, message, millis < 0 ? 0 : static_cast<uint64_t>(millis)));
}

velmo_core::Status append_line_to(const std::optional<std::filesystem::path>& file, std::string_view line) {
  if (!file) return {};
  int fd = ::open(file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return velmo_core::fail(velmo_core::Error::from_errno(errno));
  // One write of the whole line, so lines of several writers never interleave.
  std::string text(line);
  text += '\n';
  size_t done = 0;
  int error = 0;
  // write may take fewer bytes than asked, so the rest is written from done on; an interrupted
  // call is retried.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved here because close may change it.
      error = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (error) return velmo_core::fail(velmo_core::Error::from_errno(error));
  return {};
}

bool trace_enabled() { return path().has_value(); }

void trace_line(const std::string& line) { (void)append_line_to(path(), line); }

}  // namespace velmo_app_lib::trace
