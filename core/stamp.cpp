#include "core/stamp.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/paths.hpp"

namespace velmo_core::stamp {
namespace {

constexpr uint64_t kPrime = 0x100000001b3ull;

struct Scan {
  uint64_t hash = 0;
  int64_t newest = 0;  // nanoseconds since the epoch, of the newest time seen

  static int64_t nanos(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

  // One entry: its own FNV-1a hash, summed, so that the order of the directory does not count.
  void add(const char* name, const struct stat& st) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&](const void* data, size_t size) {
      for (size_t i = 0; i < size; ++i) h = (h ^ static_cast<const unsigned char*>(data)[i]) * kPrime;
    };
    mix(name, std::strlen(name) + 1);
    for (int64_t v : {static_cast<int64_t>(st.st_ino), static_cast<int64_t>(st.st_size), nanos(st.st_mtim),
                      nanos(st.st_ctim), static_cast<int64_t>(st.st_mode)})
      mix(&v, sizeof v);
    hash += h;
    newest = std::max({newest, nanos(st.st_mtim), nanos(st.st_ctim)});
  }

  // A file by its path, or its absence: the name alone when it cannot be read.
  void file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) st = {};
    add(path.c_str(), st);
  }

  // `dir` and every directory below it (links not followed into), leaving out the entry `skip`
  // directly in it; `dir` itself must be readable, a directory below that is not is hashed as such.
  Status tree(const std::filesystem::path& dir, const std::string& skip) {
    std::vector<std::string> below;
    if (auto ok = directory(dir, dir.c_str(), &below, skip); !ok) return ok;
    for (const auto& name : below) {
      if (!tree(dir / name, {})) add((dir / name).c_str(), {});
    }
    return {};
  }

  // `dir` opened as a directory, its own metadata added under `label`.
  Result<int> open_directory(const std::filesystem::path& dir, const char* label) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(Error::from_errno(errno));
    struct stat self {};
    if (::fstat(fd, &self) != 0) {
      int e = errno;
      ::close(fd);
      return fail(Error::from_errno(e));
    }
    add(label, self);
    return fd;
  }

  // `dir` itself and its entries `names` alone.
  Status entries(const std::filesystem::path& dir, const std::vector<std::string>& names) {
    auto opened = open_directory(dir, "/");
    if (!opened) return fail(opened.error());
    int fd = *opened;
    for (const auto& name : names) {
      struct stat st {};
      if (::fstatat(fd, name.c_str(), &st, 0) != 0 && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        st = {};
      add(name.c_str(), st);
    }
    ::close(fd);
    return {};
  }

  // One directory's entries but `skip`; with `dirs`, the names of the subdirectories it holds (not
  // links) are added to it.
  Status directory(const std::filesystem::path& dir, const char* label, std::vector<std::string>* dirs = nullptr,
                   const std::string& skip = {}) {
    auto opened = open_directory(dir, label);
    if (!opened) return fail(opened.error());
    int fd = *opened;
    DIR* handle = ::fdopendir(fd);
    if (!handle) {
      int e = errno;
      ::close(fd);
      return fail(Error::from_errno(e));
    }
    int error = 0;
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(handle);
      if (!e) {
        error = errno;
        break;
      }
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0 || skip == e->d_name) continue;
      struct stat st {};
      // Followed, so that a link's target counts; a dangling link by itself.
      if (::fstatat(::dirfd(handle), e->d_name, &st, 0) != 0 &&
          ::fstatat(::dirfd(handle), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      add(e->d_name, st);
      if (dirs && e->d_type != DT_LNK) {
        struct stat own {};
        if (e->d_type == DT_DIR ||
            (e->d_type == DT_UNKNOWN && ::fstatat(::dirfd(handle), e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISDIR(own.st_mode)))
          dirs->push_back(e->d_name);
      }
    }
    ::closedir(handle);
    if (error) return fail(Error::from_errno(error));
    return {};
  }
};

}  // namespace

Result<Stamp> of_folder(const std::filesystem::path& folder, std::chrono::nanoseconds settle) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  Scan scan;
  if (auto ok = scan.directory(folder, "/"); !ok) return fail(ok.error());
  if (paths::has_velmo_dir(folder)) {
    if (auto ok = scan.directory(paths::velmo_dir(folder), "/.velmo"); !ok) return fail(ok.error());
  }
  return Stamp{scan.hash, scan.newest < Scan::nanos(now) - settle.count()};
}

Result<Stamp> of_entries(const std::filesystem::path& folder, const std::vector<std::string>& names,
                         std::chrono::nanoseconds settle) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  Scan scan;
  if (auto ok = scan.entries(folder, names); !ok) return fail(ok.error());
  if (paths::has_velmo_dir(folder)) {
    if (auto ok = scan.directory(paths::velmo_dir(folder), "/.velmo"); !ok) return fail(ok.error());
  }
  return Stamp{scan.hash, scan.newest < Scan::nanos(now) - settle.count()};
}

Result<Stamp> of_tree(const std::filesystem::path& root, const std::string& skip,
                      const std::vector<std::filesystem::path>& files, std::chrono::nanoseconds settle) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  Scan scan;
  if (auto ok = scan.tree(root, skip); !ok) return fail(ok.error());
  for (const auto& f : files) scan.file(f);
  return Stamp{scan.hash, scan.newest < Scan::nanos(now) - settle.count()};
}

}  // namespace velmo_core::stamp
