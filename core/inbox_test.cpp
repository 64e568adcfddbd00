#include "core/inbox.hpp"

#include <gtest/gtest.h>

#include <set>

#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::inbox {
namespace {

using velmo_testing::commit_file;
using velmo_testing::init_repo;
using velmo_testing::run_git;
using velmo_testing::TempDir;
using velmo_testing::write;

constexpr const char* kExample = "2024-05-01 09.30.00.md";
constexpr const char* kExampleId = "01HWSQTJE0VEZYC9YSC9DBFDJW";

TEST(DatedCaptureUlid, TurnsTheNameIntoTimeAndHash) {
  auto id = dated_capture_ulid(kExample);
  ASSERT_TRUE(id);
  EXPECT_EQ(ulid::to_text(*id), kExampleId);
  std::set<std::string> ids;
  for (const char* name : {kExample, "2024-05-01T093000.md", "2024-05-01_09-30-00.md"}) {
    auto u = dated_capture_ulid(name);
    ASSERT_TRUE(u) << name;
    EXPECT_EQ(ulid::millis(*u), 1'714'555'800'000u) << name;
    ids.insert(ulid::to_text(*u));
  }
  EXPECT_EQ(ids.size(), 3u);  // the hash covers the whole name
  auto epoch = dated_capture_ulid("1970-01-01 000000.md");
  ASSERT_TRUE(epoch);
  EXPECT_EQ(ulid::millis(*epoch), 0u);
  EXPECT_TRUE(dated_capture_ulid("2024-02-29 23:59:59.md"));
}

TEST(DatedCaptureUlid, RefusesOtherNames) {
  for (const char* name :
       {"1969-12-31 235959.md", "2024-05-01 9.30.00.md", "2024-02-30 093000.md",
        "2023-02-29 093000.md", "2024-05-01 24:00:00.md", "2024-05-01 09:60:00.md",
        "2024-05-01 093000 notes.md", "2024-05-01 093000.MD", "2024-05-01.md",
        "2024_05-01 093000.md", "2024-13-01 093000.md", "20x4-05-01 093000.md",
        "2024-05-01 0930000.md", "01HWSQTJE0VEZYC9YSC9DBFDJW.md", ".md", ""}) {
    EXPECT_FALSE(dated_capture_ulid(name)) << name;
  }
}

TEST(IssueFolders, ListsTopLevelDirectoriesWithAVelmoEntry) {
  TempDir repo;
  write(repo / "Work" / ".velmo" / "page-1.toml", "");
  write(repo / "Home" / ".velmo", "");  // an empty file counts too
  write(repo / ".notes" / ".velmo" / "page-1.toml", "");
  write(repo / "Plain" / "a.md", "");
  write(repo / "loose.md", "");
  TempDir outside;
  write(outside / "Linked" / ".velmo" / "page-1.toml", "");
  std::filesystem::create_directory_symlink(outside / "Linked", repo / "Linked");
  auto folders = issue_folders(repo.path());
  ASSERT_TRUE(folders) << folders.error().text;
  std::vector<FolderRef> want = {
      {"Home", repo / "Home"}, {"Linked", repo / "Linked"}, {"Work", repo / "Work"}};
  EXPECT_EQ(*folders, want);
  auto missing = issue_folders(repo / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

TEST(Untriaged, ListsTheCapturesSortedById) {
  TempDir repo;
  write(repo / (std::string(kExampleId) + ".md"), "# Call Ana\nabout the trip\n");
  write(repo / "0000000000000000000000000U.md", "no ulid\n");
  write(repo / "01ARZ3NDEKTSV4RRFFQ69G5FAV.md", "\xFF bad bytes");
  write(repo / "01arz3ndektsv4rrffq69g5fav.md", "lower case: no task");
  write(repo / "notes.md", "not a task");
  write(repo / "Work" / ".velmo" / "page-1.toml", "");
  write(repo / "Work" / "01ARZ3NDEKTSV4RRFFQ69G5FAW.md", "in a folder");
  std::filesystem::create_symlink(repo / "notes.md", repo / "01ARZ3NDEKTSV4RRFFQ69G5FAX.md");
  auto items = untriaged(repo.path());
  ASSERT_TRUE(items) << items.error().text;
  std::vector<InboxItem> want = {
      {"0000000000000000000000000U", "no ulid", "no ulid\n", "1970-01-01T00:00", std::nullopt},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAV", "Untitled", "", "2016-07-30T23:54", std::nullopt},
      {kExampleId, "Call Ana", "# Call Ana\nabout the trip\n", "2024-05-01T09:30", std::nullopt},
  };
  EXPECT_EQ(*items, want);
  EXPECT_FALSE(untriaged(repo / "missing"));
}

class TakeInDated : public ::testing::Test {
 protected:
  void SetUp() override {
    velmo_testing::isolate_git();
    repo = init_repo(dir / "repo");
    commit_file(repo, "README.md", "r\n");
  }
  std::string last_commit() {
    return run_git(repo, {"show", "-M", "--format=%s", "--name-status", "HEAD"});
  }
  TempDir dir;
  std::filesystem::path repo;
};

TEST_F(TakeInDated, RenamesInNameOrderAndCommitsAddsAndRenames) {
  commit_file(repo, "2024-05-01 09.30.00.md", "# tracked\n");
  write(repo / "2024-05-01T093000.md", "# new\n");
  write(repo / "2024-05-01_09-30-00.md", "# newer\n");
  auto ids = take_in_dated(repo);
  ASSERT_TRUE(ids) << ids.error().text;
  std::vector<std::string> want;
  for (const char* n : {"2024-05-01 09.30.00.md", "2024-05-01T093000.md", "2024-05-01_09-30-00.md"}) {
    want.push_back(ulid::to_text(*dated_capture_ulid(n)));
  }
  EXPECT_EQ(*ids, want);
  EXPECT_EQ(want, (std::vector<std::string>{kExampleId, "01HWSQTJE0ZSEKCETDBHEYMGAP",
                                             "01HWSQTJE0PKZ1C19GDQQV2Q61"}));
  EXPECT_EQ(last_commit(),
            "velmo: take in 3 captures written under a dated name\n\n"
            "A\t01HWSQTJE0PKZ1C19GDQQV2Q61.md\n"
            "R100\t2024-05-01 09.30.00.md\t01HWSQTJE0VEZYC9YSC9DBFDJW.md\n"
            "A\t01HWSQTJE0ZSEKCETDBHEYMGAP.md\n");
  EXPECT_EQ(velmo_testing::read(repo / (want[0] + ".md")), "# tracked\n");
  EXPECT_EQ(run_git(repo, {"status", "--porcelain"}), "");
}

TEST_F(TakeInDated, SkipsIdsTakenAnywhereAndSaysCapture) {
  write(repo / "Work" / ".velmo" / "page-1.toml", "");
  write(repo / "Work" / (std::string(kExampleId) + ".md"), "a task");
  write(repo / kExample, "# capture\n");
  auto ids = take_in_dated(repo);
  ASSERT_TRUE(ids) << ids.error().text;
  EXPECT_EQ(*ids, std::vector<std::string>{"01HWSQTJE0VEZYC9YSC9DBFDJX"});
  EXPECT_EQ(last_commit(),
            "velmo: take in 1 capture written under a dated name\n\nA\t01HWSQTJE0VEZYC9YSC9DBFDJX.md\n");
  // The folder's own file is not committed by this.
  EXPECT_EQ(run_git(repo, {"status", "--porcelain"}), "?? Work/\n");
}

TEST_F(TakeInDated, WithNothingDatedRunsNoGit) {
  std::filesystem::create_directory(repo / "2024-05-01 09.30.00.md");  // not a file
  std::filesystem::create_symlink(repo / "README.md", repo / "2024-05-02 09.30.00.md");
  write(repo / "notes.md", "n");
  std::string before = run_git(repo, {"rev-parse", "HEAD"});
  auto ids = take_in_dated(repo);
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());
  EXPECT_EQ(run_git(repo, {"rev-parse", "HEAD"}), before);
}

TEST_F(TakeInDated, ChecksGitBeforeRenamingAnything) {
  // Lost its .git: git fails, nothing is renamed, and no enclosing repository is asked.
  std::filesystem::path plain = repo / "plain";
  write(plain / kExample, "x");
  auto ids = take_in_dated(plain);
  ASSERT_FALSE(ids);
  EXPECT_TRUE(ids.error().text.starts_with(
      "git ls-files -z --cached -- 2024-05-01 09.30.00.md failed: fatal: not a git repository"))
      << ids.error().text;
  EXPECT_TRUE(std::filesystem::exists(plain / kExample));
}

}  // namespace
}  // namespace velmo_core::inbox
