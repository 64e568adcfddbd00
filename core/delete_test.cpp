/*
 * Tests deleting and restoring. Each test builds a board, deletes a waiting, grid or capture task
 * and restores it, then compares the grid and Postponed texts with what was there before. The
 * refusals check that bad ids, missing files and unreadable pages change nothing. Two scope guards
 * force the failure paths: Unremovable makes the unlink fail and FileSizeLimit makes saving a
 * board file fail. Both failures must leave the task file and the board as they were.
 */
#include "core/delete.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "testing/board.hpp"
#include "testing/clock.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::delete_ {
namespace {

using velmo_testing::grid_of;
using velmo_testing::tid;
using velmo_testing::waiting_of;
using velmo_testing::write_page;
using velmo_testing::write_task;
using velmo_testing::write_waiting;
namespace fs = std::filesystem;

class DeleteTest : public velmo_testing::BoardTest {
 protected:
  // The path of a task's file in the folder, from its tag.
  fs::path file(const char* tag) { return folder / (tid(tag) + ".md"); }

  // Page 1 holds a; the starred b is deleted from C3 of page 2.
  Deleted delete_b_from_page_2() {
    write_page(folder, 1, "A1:a");
    write_page(folder, 2, "C3:b*");
    auto d = delete_issue(folder, tid("b"));
    EXPECT_TRUE(d.has_value());
    // An empty record when the delete failed; the EXPECT above already reports that.
    return d.value_or(Deleted{});
  }
};

TEST_F(DeleteTest, WaitingTaskRoundTrips) {
  write_page(folder, 1, "A1:a");
  write_waiting(folder, "w@2024-06-01T10:00*+!");
  // CRLF, non-ASCII bytes and trailing blank lines must come back byte for byte.
  write_task(folder, "w", "# w\r\nbytes kept \xc3\xa4\n\n\n");
  auto d = delete_issue(folder, tid("w"));
  ASSERT_TRUE(d.has_value()) << d.error().text;
  EXPECT_FALSE(fs::exists(file("w")));
  EXPECT_EQ(waiting_of(folder), "");
  ASSERT_TRUE(restore_issue(folder, *d));
  EXPECT_EQ(velmo_testing::read(file("w")), "# w\r\nbytes kept \xc3\xa4\n\n\n");
  // The whole entry comes back, flags included, not a fresh one.
  EXPECT_EQ(waiting_of(folder), "w@2024-06-01T10:00*+!");
  EXPECT_EQ(grid_of(folder, 1), "A1:a");
}

TEST_F(DeleteTest, StarredCellRoundTrips) {
  struct Case {
    const char* name;
    const char* meanwhile;  // page 1 after the deletion, before the restore
    const char* want;
  };
  // Case two: t took B2 after the deletion. The restore gives B2 back to b, and t moves to A2, the
  // first free cell.
  const Case cases[] = {
      {"cell still free", "A1:a", "A1:a B2:b*"},
      {"another task took the cell", "A1:a B2:t", "A1:a A2:t B2:b*"},
  };
  for (const Case& k : cases) {
    fs::remove_all(folder);
    write_page(folder, 1, "A1:a B2:b*");
    auto d = delete_issue(folder, tid("b"));
    ASSERT_TRUE(d.has_value()) << k.name;
    EXPECT_EQ(grid_of(folder, 1), "A1:a") << k.name;
    write_page(folder, 1, k.meanwhile);
    ASSERT_TRUE(restore_issue(folder, *d)) << k.name;
    EXPECT_EQ(grid_of(folder, 1), k.want) << k.name;
    EXPECT_EQ(waiting_of(folder), "") << k.name;
  }
}

TEST_F(DeleteTest, RestoreAfterThePageWasDeletedPlacesLikeAStray) {
  Deleted d = delete_b_from_page_2();
  // With page 2 gone, the loader places b as a stray in page 1's first free cell, A2, keeping its
  // star.
  fs::remove(folder / ".velmo" / "page-2.toml");
  ASSERT_TRUE(restore_issue(folder, d));
  EXPECT_EQ(grid_of(folder, 1), "A1:a A2:b*");
}

TEST_F(DeleteTest, RestoreIntoAFullFolderTakesTheCellAndBumpsItsOccupant) {
  write_page(folder, 1, "B2:b", "f");
  auto d = delete_issue(folder, tid("b"));
  ASSERT_TRUE(d);
  // The page is refilled with t at B2, so the folder is full again when b returns.
  write_page(folder, 1, "B2:t", "f");
  ASSERT_TRUE(restore_issue(folder, *d));
  EXPECT_NE(grid_of(folder, 1).find("B1:fb1 B2:b B3:fb3"), std::string::npos);
  // The returning task is not also left waiting by the load that first saw it.
  EXPECT_EQ(waiting_of(folder), "t@2024-05-01T09:30+");
}

TEST_F(DeleteTest, RestoreOntoAnUnreadablePageIsRefused) {
  Deleted d = delete_b_from_page_2();
  // Page 2 becomes unparsable. The restore is refused before writing, so b's file stays absent.
  velmo_testing::write(folder / ".velmo" / "page-2.toml", ">>>>>>> theirs\n");
  auto r = restore_issue(folder, d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "page-2.toml could not be read");
  EXPECT_FALSE(fs::exists(file("b")));
}

TEST_F(DeleteTest, UndoOfABatchRestoresTheLastFirst) {
  // x and y both came from A1 in turn: y was moved there after x was deleted.
  write_page(folder, 1, "A1:x");
  // y is waiting when x is deleted. Then y is moved to A1 and the list emptied before y is
  // deleted.
  write_task(folder, "y");
  write_waiting(folder, "y@2024-06-01");
  auto x = delete_issue(folder, tid("x"));
  ASSERT_TRUE(x);
  write_page(folder, 1, "A1:y");
  write_waiting(folder, "");
  auto y = delete_issue(folder, tid("y"));
  ASSERT_TRUE(y);
  ASSERT_TRUE(restore_issues(folder, {*x, *y}));
  // y came back first into A1; then x took A1 back and y moved on.
  EXPECT_EQ(grid_of(folder, 1), "A1:x A2:y");
}

TEST_F(DeleteTest, Refusals) {
  write_page(folder, 1, "A1:a");
  write_task(folder, "b");  // a file on no page: a stray until the load places it
  // A file outside the folder, in the repository, that an id of "../x" would reach.
  velmo_testing::write(repo / "x.md", "# outside\n");
  struct Case {
    std::string id;
    std::string error;
  };
  // tid("q") has no file, so its read error is reported; "../x" and "" are not task ids.
  const Case cases[] = {
      {tid("q"), "No such file or directory (os error 2)"},
      {"../x", "no such task: ../x"},
      {"", "no such task: "},
  };
  for (const Case& k : cases) {
    auto r = delete_issue(folder, k.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, k.error);
  }
  EXPECT_TRUE(fs::exists(repo / "x.md"));
  // The loads place the stray b in A2, and the outside x.md is untouched.
  EXPECT_EQ(grid_of(folder, 1), "A1:a A2:b");

  // Captures: an id that is a path never reaches the file next to the repository.
  const fs::path inner = repo / "inner";
  fs::create_directories(inner);
  auto capture = delete_capture(inner, "../x");
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().text, "no such task: ../x");
  auto restored = restore_issue(inner, Deleted{"../x", "# x\n", Place{Place::Capture{}}});
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().text, "no such task: ../x");
  EXPECT_EQ(velmo_testing::read(repo / "x.md"), "# outside\n");
}

// Keeps a file from being removed for a scope: the immutable flag binds even root, where the
// file system supports it; otherwise a read-only directory, which binds everyone else.
class Unremovable {
 public:
  explicit Unremovable(const fs::path& file) : file_(file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    // Tries to set the immutable flag. This can fail for lack of the capability or on a file
    // system without the flag, leaving immutable_ false.
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
    // Root ignores directory permissions, so the read-only directory is tried only for other
    // users; mode 0555 forbids removing entries.
    if (!immutable_ && ::geteuid() != 0) read_only_dir_ = ::chmod(file.parent_path().c_str(), 0555) == 0;
  }
  ~Unremovable() {
    // The flag is cleared again so the fixture can delete the folder.
    if (immutable_) {
      int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
      int flags = 0;
      if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      ::close(fd);
    }
    // Sets 0755 rather than the mode the directory had before.
    if (read_only_dir_) ::chmod(file_.parent_path().c_str(), 0755);
  }
  bool holds() const { return immutable_ || read_only_dir_; }

 private:
  fs::path file_;
  bool immutable_ = false;
  bool read_only_dir_ = false;
};

TEST_F(DeleteTest, FailedRemovalKeepsTheTaskOnTheBoard) {
  write_page(folder, 1, "A1:a*");
  write_waiting(folder, "w@2024-06-01T10:00");
  write_task(folder, "w");
  for (const char* tag : {"a", "w"}) {
    Unremovable keep(file(tag));
    // Skips when neither way works, since the failure path cannot be forced.
    if (!keep.holds()) GTEST_SKIP() << "no way to make a file unremovable here";
    auto r = delete_issue(folder, tid(tag));
    ASSERT_FALSE(r) << tag;
    // A nonzero os_code shows the error came from the unlink.
    EXPECT_NE(r.error().os_code, 0) << r.error().text;
  }
  EXPECT_TRUE(fs::exists(file("a")));
  EXPECT_TRUE(fs::exists(file("w")));
  EXPECT_EQ(grid_of(folder, 1), "A1:a*");
  EXPECT_EQ(waiting_of(folder), "w@2024-06-01T10:00");
}

// Page files outgrow a tiny file-size limit, so saving the board fails (even as root).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // With SIGXFSZ ignored, an oversized write fails with an error instead of ending the process.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    // Only the soft limit is lowered, so the destructor can raise it back.
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(DeleteTest, FailedSaveLeavesTheFile) {
  write_page(folder, 1, "A1:a*");
  write_waiting(folder, "w@2024-06-01T10:00");
  write_task(folder, "w");
  for (auto [tag, saved] : {std::pair{"a", "page-1.toml"}, std::pair{"w", "postponed.toml"}}) {
    auto r = [&] {
      // Four bytes is smaller than any page or Postponed file. The lambda ends the limit before
      // the checks read files.
      FileSizeLimit limit(4);
      return delete_issue(folder, tid(tag));
    }();
    ASSERT_FALSE(r) << tag;
    // The first save fails, so the unlink never runs.
    EXPECT_EQ(r.error().text, (folder / ".velmo" / saved).string() + ": File too large (os error 27)");
    EXPECT_TRUE(fs::exists(file(tag))) << tag;
  }
  EXPECT_EQ(grid_of(folder, 1), "A1:a*");
  EXPECT_EQ(waiting_of(folder), "w@2024-06-01T10:00");
}

TEST_F(DeleteTest, CaptureRoundTripsAtTheTopLevel) {
  write_page(folder, 1, "A1:a");
  write_task(repo.path(), "c", "# capture\n");
  auto d = delete_capture(repo.path(), tid("c"));
  ASSERT_TRUE(d);
  EXPECT_FALSE(fs::exists(repo / (tid("c") + ".md")));
  ASSERT_TRUE(restore_issue(repo.path(), *d));
  EXPECT_EQ(velmo_testing::read(repo / (tid("c") + ".md")), "# capture\n");
  EXPECT_EQ(grid_of(folder, 1), "A1:a");
  // A capture touches no folder, so no .velmo appears in the repository.
  EXPECT_FALSE(fs::exists(repo / ".velmo"));
}

}  // namespace
}  // namespace velmo_core::delete_
