/*
 * Checks that the stamps see every change a poll must notice, and nothing else. Each case builds
 * its files afresh and waits past the settle window so the first stamp is settled. It then checks
 * that two stamps in a row agree, makes one change, and compares the hashes. The `of_folder` cases
 * cover added, removed and renamed tasks, a rewrite hidden behind a restored time, a page rewrite
 * and a linked file's target. The `of_tree` cases cover depth, the named files and the skipped
 * entry, and a missing folder or root must fail as NotFound.
 */
#include "core/stamp.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "testing/temp_dir.hpp"

namespace velmo_core::stamp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmo_testing::TempDir;
using velmo_testing::write;

// Longer than any file system's clock tick, so that what the setup wrote is older than a tick.
constexpr auto kTick = 20ms;
// Shorter than kTick, so after the sleep the setup's writes lie outside the settle window and the
// first stamp is settled.
constexpr auto kSettle = 10ms;

struct Case {
  const char* name;
  std::function<void(const fs::path&)> change;
};

// Every change a poll must see moves the stamp, even one that keeps the size and puts the old
// modification time back.
TEST(Stamp, EveryChangeMovesTheStamp) {
  const Case cases[] = {
      {"a new task", [](const fs::path& f) { write(f / "new.md", "x"); }},
      {"a task removed", [](const fs::path& f) { fs::remove(f / "a.md"); }},
      {"a task renamed", [](const fs::path& f) { fs::rename(f / "a.md", f / "c.md"); }},
      {"same size, old time put back",
       [](const fs::path& f) {
         // Rewrites "a" as "A", the same size, then puts back the old access and modification
         // times; only the change time, which cannot be set back, shows the write, and the stamp
         // hashes it.
         struct stat st {};
         ASSERT_EQ(::stat((f / "a.md").c_str(), &st), 0);
         write(f / "a.md", "A");
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, (f / "a.md").c_str(), times, 0), 0);
       }},
      {"a page rewritten", [](const fs::path& f) { write(f / ".velmo" / "page-1.toml", "name = \"B\"\n"); }},
      {"a linked task's target", [](const fs::path& f) { write(f / ".." / "target.md", "changed"); }},
  };
  for (const Case& c : cases) {
    // A fresh temporary directory for each case, so one case's change cannot carry into the next.
    TempDir tmp;
    fs::path folder = tmp / "Work";
    write(folder / "a.md", "a");
    write(folder / "b.md", "b");
    write(folder / ".velmo" / "page-1.toml", "name = \"A\"\n");
    write(tmp / "target.md", "target");
    // The link points outside the folder; the stamp follows links, so rewriting the target must
    // move the hash.
    fs::create_symlink(tmp / "target.md", folder / "link.md");
    std::this_thread::sleep_for(kTick);
    auto before = of_folder(folder, kSettle);
    ASSERT_TRUE(before) << c.name;
    EXPECT_TRUE(before->settled) << c.name;
    EXPECT_EQ(*of_folder(folder, kSettle), *before) << c.name;  // nothing changed, nothing moves
    c.change(folder);
    auto after = of_folder(folder, kSettle);
    ASSERT_TRUE(after) << c.name;
    EXPECT_NE(after->hash, before->hash) << c.name;
  }
}

// The tree's stamp moves with a change at any depth and with each named file, never with what
// lies in the entry it skips.
TEST(Stamp, TheTreeStampSeesEveryDepthAndTheNamedFiles) {
  struct TreeCase {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool moves;
  };
  // Only the last case keeps the hash: index.lock lies inside the skipped `.git` and is not among
  // the named files.
  const TreeCase cases[] = {
      {"a file three levels down", [](const fs::path& r) { write(r / "Work" / "assets" / "deep" / "x.png", "y"); }, true},
      {"a new directory", [](const fs::path& r) { fs::create_directories(r / "Work" / "new"); }, true},
      {"a named file created", [](const fs::path& r) { write(r / ".git" / "config", "c"); }, true},
      {"a named file rewritten", [](const fs::path& r) { write(r / ".git" / "index", "j"); }, true},
      {"a file at the top", [](const fs::path& r) { write(r / "top.md", "t"); }, true},
      {"only inside the skipped entry", [](const fs::path& r) { write(r / ".git" / "index.lock", "l"); }, false},
  };
  for (const TreeCase& c : cases) {
    TempDir tmp;
    const fs::path root = tmp / "repo";
    write(root / "Work" / "a.md", "a");
    write(root / "Work" / "assets" / "deep" / "x.png", "x");
    write(root / ".git" / "index", "i");
    // config does not exist at first; a missing named file is hashed by its path alone, so
    // creating it moves the stamp.
    const std::vector<fs::path> files = {root / ".git" / "index", root / ".git" / "config"};
    std::this_thread::sleep_for(kTick);
    auto before = of_tree(root, ".git", files, kSettle);
    ASSERT_TRUE(before) << c.name;
    EXPECT_TRUE(before->settled) << c.name;
    EXPECT_EQ(*of_tree(root, ".git", files, kSettle), *before) << c.name;
    c.change(root);
    auto after = of_tree(root, ".git", files, kSettle);
    ASSERT_TRUE(after) << c.name;
    EXPECT_EQ(after->hash != before->hash, c.moves) << c.name;
  }
  TempDir tmp;
  // A missing root fails as a missing folder does for of_folder.
  EXPECT_TRUE(of_tree(tmp / "gone", ".git", {}, kSettle).error().is_not_found());
}

TEST(Stamp, AMissingFolderIsNotFound) {
  TempDir tmp;
  auto s = of_folder(tmp / "Gone", kSettle);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is_not_found());
}

}  // namespace
}  // namespace velmo_core::stamp
