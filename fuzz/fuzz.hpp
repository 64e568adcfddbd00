#pragma once
// Shared by the fuzz targets: the input as text, a scratch directory for parsers that read a
// file, and the check that turns a broken property into a finding.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/fsio.hpp"

namespace velmo_fuzz {

namespace fs = std::filesystem;

inline std::string_view text_of(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property of the code under test that must hold for every input; a failure is reported
// like a sanitizer's and ends the run with a crash file.
#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

// A directory of this process's own, made once and removed at exit. In memory where the
// machine has /dev/shm: every write is flushed to disk, which would slow a run a hundredfold.
inline const fs::path& scratch() {
  static const fs::path dir = [] {
    std::error_code ec;
    fs::path parent = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string base = (parent / "velmo-fuzz-XXXXXX").string();
    if (!::mkdtemp(base.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return fs::path(base);
  }();
  return dir;
}

// Replaces `path` with `data`, creating its directory.
inline void put(const fs::path& path, std::string_view data) {
  FUZZ_CHECK(velmo_core::fsio::create_dirs(path.parent_path()));
  FUZZ_CHECK(velmo_core::fsio::write_file(path, data));
}

}  // namespace velmo_fuzz
