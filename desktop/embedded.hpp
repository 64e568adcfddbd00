#pragma once
// The front end's built files, compressed with Brotli. The build generates the
// definitions from the Vite output.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmo_app_lib::context::embedded {

struct File {
  std::string_view path;  // "/index.html", "/assets/..."
  std::string_view mime;
  const uint8_t* data;    // Brotli stream
  size_t size;
  size_t raw_size;
};

extern const File kFiles[];
extern const size_t kFileCount;

}  // namespace velmo_app_lib::context::embedded
