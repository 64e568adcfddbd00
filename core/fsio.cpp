/*
 * Reads and writes whole files and wraps a few file-system calls, returning Result or Status
 * instead of throwing. Reads open without blocking, refuse anything but a regular file, and can
 * stop after a head when the file's size exceeds a limit. write_file puts the bytes in a temporary
 * file beside the target, preferring an unnamed O_TMPFILE, flushes it, names it if needed, then
 * renames it over the target. The temporary name carries the writer's process id, which
 * is_leftover parses back to tell whether that writer still runs. The outside-save wait is one
 * process-wide function that set_outside_save_wait replaces.
 */
#include "core/fsio.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"

namespace velmo_core::fsio {
namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  // -1 means nothing is owned; code that closes the descriptor itself sets -1 first so the
  // destructor does not close it twice.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// ".{name}.{pid}.{n}.{random}.velmo-tmp" beside the file: hidden, named by its writer.
fs::path temp_path(const fs::path& path) {
  // Shared by all threads, so two writes of one file in this process get different names even when
  // their random parts match. Example: "dir/f.toml", pid 412, counter 0, random 0x3fa9 gives
  // "dir/.f.toml.412.0.3fa9.velmo-tmp".
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp = path;
  tmp.replace_filename(fmt::format(".{}.{}.{}.{:x}", path.filename().native(), ::getpid(), counter++,
                                   rng() & 0xffffff));
  tmp += kTempSuffix;
  return tmp;
}

// Gives the unnamed file `fd` (O_TMPFILE) the name `tmp`.
Status link_unnamed(int fd, const fs::path& tmp) {
  // Linking the /proc entry with AT_SYMLINK_FOLLOW names the open unnamed file; it fails with
  // EEXIST if `tmp` already exists.
  std::string self = fmt::format("/proc/self/fd/{}", fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return fail(Error::from_errno(errno));
  }
  return {};
}

}  // namespace

namespace {

std::function<void()>& outside_save_wait() {
  static std::function<void()> wait;
  return wait;
}

}  // namespace

void wait_for_outside_save() {
  if (outside_save_wait()) {
    outside_save_wait()();
  } else {
    // With no wait set, a fixed 50 ms sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void set_outside_save_wait(std::function<void()> wait) { outside_save_wait() = std::move(wait); }

bool occupied(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_dir(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(Error::from_errno(errno));
  return {};
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    // A short write leaves the rest in `data` for the next round.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {

// Reads from `fd` until its end or until `most` bytes are read.
Result<std::string> read_from(int fd, size_t most, size_t expected) {
  std::string out;
  // For a whole read `most` is SIZE_MAX, so this reserves the size given by fstat; for a head
  // read, at most `head`.
  out.reserve(std::min(most, expected));
  char buf[65536];
  while (out.size() < most) {
    // Each read is capped at what remains of `most`, so the result never exceeds it.
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, most - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    // End of file; a file that changed size after fstat is still read to its real end when reading
    // whole.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
  // With a limit of UINT64_MAX every file counts as whole, so `head` is never used.
  auto bounded = read_bounded(path, UINT64_MAX, 0);
  if (!bounded) return fail(bounded.error());
  return std::move(bounded->bytes);
}

Result<Bounded> read_bounded(const fs::path& path, uint64_t limit, size_t head) {
  // Not blocking: opening a named pipe to read waits for a writer, for ever when none comes.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) return fail(Error::from_errno(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(Error::from_errno(errno));
  // A pipe may never end, nor may a device (a link to /dev/zero would fill the memory).
  if (S_ISDIR(st.st_mode)) return fail(Error::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(Error::other("not a regular file"));
  // The flag was for the open: a file system may honour it on reads too.
  if (::fcntl(f.fd, F_SETFL, 0) != 0) return fail(Error::from_errno(errno));
  // Example: limit 8 MiB and a 10 MiB file give whole=false and only the first `head` bytes.
  const size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  const bool whole = size <= limit;
  auto bytes = read_from(f.fd, whole ? SIZE_MAX : head, size);
  if (!bytes) return fail(bytes.error());
  return Bounded{std::move(*bytes), whole};
}

Result<std::string> read_text(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  if (!text::is_utf8(*bytes)) return fail(Error::invalid("stream did not contain valid UTF-8"));
  return bytes;
}

Status write_file(const fs::path& path, std::string_view data) {
  fs::path tmp = temp_path(path);
  // The bytes go to a file without a name where the system allows it, so that a crash while
  // writing leaves nothing behind; it is named only for the rename.
  fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Opening the directory with O_TMPFILE creates the unnamed file; where that fails, an exclusive
  // create of `tmp` takes its place.
  Fd f{::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)};
  const bool unnamed = f.fd >= 0;
  if (!unnamed) f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (f.fd < 0) return fail(Error::from_errno(errno));
  // Before the link an unnamed file has no name, so this unlink finds nothing.
  auto cleanup = [&](Error e) {
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };
  struct stat st {};
  // Only when the target exists (links followed) are its permission bits copied; otherwise the
  // create mode less the umask stays.
  if (::stat(path.c_str(), &st) == 0 && ::fchmod(f.fd, st.st_mode & 07777) != 0) {
    return cleanup(Error::from_errno(errno));
  }
  if (auto w = write_all(f.fd, data); !w) return cleanup(w.error());
  // Flushed before the rename so the new name never points at unwritten bytes.
  if (::fdatasync(f.fd) != 0) return cleanup(Error::from_errno(errno));
  if (unnamed) {
    // No cleanup here: a failed link made no file named `tmp` of ours, and one that exists belongs
    // to another writer.
    if (auto l = link_unnamed(f.fd, tmp); !l) return fail(l.error());
  }
  if (::close(f.fd) != 0) {
    // Cleared before returning so the destructor does not close again.
    f.fd = -1;
    return cleanup(Error::from_errno(errno));
  }
  f.fd = -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return cleanup(Error::from_errno(errno));
  return {};
}

bool larger_than(const fs::path& path, uint64_t limit) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > limit;
}

Error about(const fs::path& path, Error error) {
  // Errors about content come back without the path.
  if (error.kind == ErrorKind::InvalidInput) return error;
  error.text = fmt::format("{}: {}", text::lossy_utf8(path.native()), error.text);
  return error;
}

bool is_leftover(std::string_view name) {
  // Example: ".page-1.toml.4242.0.3fa9.velmo-tmp" loses the suffix, then "3fa9" and "0", leaving
  // "4242" as the pid field.
  if (!name.starts_with('.') || !name.ends_with(kTempSuffix)) return false;
  name.remove_suffix(kTempSuffix.size());
  // From the end: the random part, the counter, then the writer's process id.
  for (int field = 0; field < 2; ++field) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    name = name.substr(0, dot);
  }
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view digits = name.substr(dot + 1);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The whole field must parse as a positive number; "x1" fails.
  if (ec != std::errc{} || end != digits.data() + digits.size() || pid <= 0) return false;
  // Signal 0 only probes; EPERM means the process exists under another user, so only ESRCH counts
  // as gone.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

Status for_each_entry(const fs::path& dir,
                      const std::function<Status(const fs::directory_entry&)>& each) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // The error_code overloads report listing errors instead of throwing; the first one ends the
  // loop.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (auto s = each(*it); !s) return s;
  }
  if (ec) return fail(Error::from_errno(ec.value()));
  return {};
}

Result<bool> is_plain_file(const fs::directory_entry& entry) {
  std::error_code ec;
  bool plain = !entry.is_symlink(ec) && !ec && entry.is_regular_file(ec);
  if (ec) return fail(Error::from_errno(ec.value()));
  return plain;
}

Status create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error::from_errno(ec.value()));
  return {};
}

std::string file_name(const fs::path& path) {
  fs::path p = path;
  // "/a/b/Work/" has an empty filename, so its parent path "/a/b/Work" supplies "Work".
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  return text::lossy_utf8(p.filename().native());
}

}  // namespace velmo_core::fsio
