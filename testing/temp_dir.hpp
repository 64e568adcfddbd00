#pragma once
// A fresh directory under the system's temporary directory, removed with everything in it
// when the object goes out of scope.

#include <filesystem>
#include <string_view>

namespace velmo_testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `data` to `path`, creating missing parent directories. Fails the test on error.
void write(const std::filesystem::path& path, std::string_view data);

// The whole file; fails the test when it cannot be read.
std::string read(const std::filesystem::path& path);

}  // namespace velmo_testing
