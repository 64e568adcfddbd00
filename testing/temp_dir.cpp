/*
 * Makes each test's temporary directory and removes it, and gives tests whole-file write and read
 * helpers that report failures through gtest rather than by throwing.
 */
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace velmo_testing {

TempDir::TempDir() {
  // mkdtemp replaces the trailing six X's in place, so the template must be a mutable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmo-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // Canonical, so tests can compare paths the code resolved itself.
  path_ = std::filesystem::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void write(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // ASSERT_TRUE returns only from this function, so the caller keeps running after a failed write.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A non-fatal check: an unreadable file gives an empty string and the test goes on, marked
  // failed.
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace velmo_testing
