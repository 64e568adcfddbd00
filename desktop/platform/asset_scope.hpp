#pragma once
// The asset scheme's scope: the directories whose files the page may load by
// absolute path (task images), and the check every request goes through.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace velmo_app_lib::platform {

// Percent-decodes a URL path. Refuses a NUL byte and an encoded "/" or "\",
// which would let one path component pose as several.
velmo_core::Result<std::string> decode_path(std::string_view encoded);

class AssetScope {
 public:
  // Grants `dir` and everything under it. Any thread.
  void allow(const std::filesystem::path& dir);

  // The file to serve for the encoded URL path, resolved with realpath: a
  // regular file under a granted root and not inside a `.git` directory.
  // Anything else is refused with an error of kind NotFound or InvalidInput.
  velmo_core::Result<std::filesystem::path> resolve(std::string_view encoded_path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> roots_;  // canonical
};

}  // namespace velmo_app_lib::platform
