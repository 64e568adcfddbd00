#include "core/fsio.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <fmt/format.h>

#include "testing/temp_dir.hpp"

namespace velmo_core::fsio {
namespace {

using velmo_testing::TempDir;

TEST(ReadFile, MissingFileIsNotFoundWithOsText) {
  TempDir dir;
  auto r = read_file(dir / "nope");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_not_found());
  EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
}

TEST(ReadText, RefusesInvalidUtf8) {
  TempDir dir;
  velmo_testing::write(dir / "bad", "a\xFF");
  auto r = read_text(dir / "bad");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "stream did not contain valid UTF-8");
  EXPECT_EQ(*read_file(dir / "bad"), "a\xFF");
}

// The exit status of `run` in a child process killed after five seconds, with 1 GB of memory at
// most; -1 when it was killed.
int in_child(const std::function<int()>& run) {
  pid_t child = ::fork();
  if (child == 0) {
    ::alarm(5);
    rlimit memory{1 << 30, 1 << 30};
    ::setrlimit(RLIMIT_AS, &memory);
    _exit(run());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Other programs leave other things than files under a file's name: a read refuses them at
// once, where a pipe nobody writes to blocked it for ever and a device never ended.
TEST(ReadFile, RefusesWhatIsNotAFileWithoutWaitingOnIt) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  std::filesystem::create_directory(dir / "dir");
  std::filesystem::create_symlink("/dev/zero", dir / "device");
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"pipe", "not a regular file"},
      {"device", "not a regular file"},
      {"dir", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_child([&] {
                auto r = read_file(dir / c.name);
                return !r && r.error().text == c.text ? 0 : 1;
              }),
              0)
        << c.name;
  }
}

TEST(WriteFile, ReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto p = dir / "f.toml";
  ASSERT_TRUE(write_file(p, "first version, longer"));
  ASSERT_TRUE(write_file(p, "second"));
  EXPECT_EQ(*read_file(p), "second");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WriteFile, KeepsTheModeOfAnExistingFile) {
  TempDir dir;
  auto p = dir / "f";
  velmo_testing::write(p, "x");
  ::chmod(p.c_str(), 0600);
  ASSERT_TRUE(write_file(p, "y"));
  struct stat st {};
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A disk that fills up half-way through (here a file-size limit, which fails the write as a full
// disk does): the failure is reported and the old content stays whole, with nothing left beside it.
TEST(WriteFile, AWriteCutShortKeepsTheOldContentAndFails) {
  TempDir dir;
  auto p = dir / "f.toml";
  velmo_testing::write(p, "old content\n");
  EXPECT_EQ(in_child([&] {
              ::signal(SIGXFSZ, SIG_IGN);
              rlimit limit{4096, 4096};
              ::setrlimit(RLIMIT_FSIZE, &limit);
              auto r = write_file(p, std::string(8192, 'x'));
              return !r && r.error().text == "File too large (os error 27)" ? 0 : 1;
            }),
            0);
  EXPECT_EQ(velmo_testing::read(p), "old content\n");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WriteFile, FailsInAMissingDirectory) {
  TempDir dir;
  auto r = write_file(dir / "missing" / "f", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_not_found());
}

TEST(Leftover, IsATemporaryNameWhoseWriterIsGone) {
  pid_t gone = ::fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  struct Case {
    std::string name;
    bool leftover;
  } cases[] = {
      {fmt::format(".page-1.toml.{}.0.3fa9.velmo-tmp", gone), true},
      {fmt::format(".0123.md.{}.17.ff.velmo-tmp", gone), true},
      {fmt::format(".page-1.toml.{}.0.3fa9.velmo-tmp", ::getpid()), false},  // still writing
      {fmt::format("page-1.toml.{}.0.3fa9.velmo-tmp", gone), false},          // not hidden
      {fmt::format(".page-1.toml.{}.0.3fa9.tmp", gone), false},
      {".page-1.toml.x1.0.3fa9.velmo-tmp", false},
      {".0.3fa9.velmo-tmp", false},
      {".velmo-tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_leftover(c.name), c.leftover) << c.name;
}

TEST(FileName, IgnoresTrailingSlash) {
  EXPECT_EQ(file_name("/a/b/Work/"), "Work");
  EXPECT_EQ(file_name("/a/b/Work"), "Work");
}

}  // namespace
}  // namespace velmo_core::fsio
