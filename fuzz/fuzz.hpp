#pragma once
// Shared by the fuzz targets: the input as text, a scratch directory for parsers that read a
// file, and the check that turns a broken property into a finding.

#include <stdlib.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/assets.hpp"
#include "core/fsio.hpp"
#include "core/markdown_refs.hpp"
#include "core/text.hpp"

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

// The images a text's references are read against: every name of up to 40 bytes that could
// follow an "assets/" of `text`, and the names of `listed` (one a line), all plain.
inline velmo_core::markdown_refs::Images images_for(std::string_view text, std::string_view listed) {
  velmo_core::markdown_refs::Images images;
  auto add = [&](std::string_view name) {
    if (velmo_core::assets::plain_name(name) && velmo_core::text::is_utf8(name)) images.emplace(name);
  };
  for (size_t at = text.find("assets/"); at != std::string_view::npos; at = text.find("assets/", at + 1)) {
    for (size_t n = 1; n <= 40 && at + 7 + n <= text.size(); ++n) add(text.substr(at + 7, n));
  }
  for (size_t start = 0; start <= listed.size();) {
    size_t end = std::min(listed.find('\n', start), listed.size());
    add(listed.substr(start, end - start));
    start = end + 1;
  }
  return images;
}

}  // namespace velmo_fuzz
