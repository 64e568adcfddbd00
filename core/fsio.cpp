#include "core/fsio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "core/text.hpp"

namespace velmo_core::fsio {
namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string temp_suffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".{}.{}.{:x}.tmp", ::getpid(), counter++, rng() & 0xffffff);
}

}  // namespace

bool occupied(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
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
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(Error::from_errno(errno));
  std::string out;
  struct stat st {};
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<std::string> read_text(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  if (!text::is_utf8(*bytes)) return fail(Error::invalid("stream did not contain valid UTF-8"));
  return bytes;
}

Status write_file(const fs::path& path, std::string_view data) {
  fs::path tmp = path;
  tmp += temp_suffix();
  Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
  if (f.fd < 0) return fail(Error::from_errno(errno));
  auto cleanup = [&](Error e) {
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && ::fchmod(f.fd, st.st_mode & 07777) != 0) {
    return cleanup(Error::from_errno(errno));
  }
  if (auto w = write_all(f.fd, data); !w) return cleanup(w.error());
  if (::fdatasync(f.fd) != 0) return cleanup(Error::from_errno(errno));
  if (::close(f.fd) != 0) {
    f.fd = -1;
    return cleanup(Error::from_errno(errno));
  }
  f.fd = -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return cleanup(Error::from_errno(errno));
  return {};
}

Status for_each_entry(const fs::path& dir,
                      const std::function<Status(const fs::directory_entry&)>& each) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (auto s = each(*it); !s) return s;
  }
  if (ec) return fail(Error::from_errno(ec.value()));
  return {};
}

Status create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error::from_errno(ec.value()));
  return {};
}

std::string file_name(const fs::path& path) {
  fs::path p = path;
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  return text::lossy_utf8(p.filename().native());
}

}  // namespace velmo_core::fsio
