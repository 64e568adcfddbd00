#include "core/paths.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace velmo_core::paths {
namespace {

using velmo_testing::TempDir;

TEST(PageId, FileNameAndKey) {
  EXPECT_EQ(PageId(3).filename(), "page-3.toml");
  EXPECT_EQ(PageId(3).key(), "page-3");
  EXPECT_EQ(PageId(255).filename(), "page-255.toml");
  EXPECT_LT(PageId(9), PageId(10));  // numeric, not text order
}

TEST(PageId, ParseFileNameAcceptsOnlyTheExactName) {
  struct Case {
    std::string_view name;
    int number;  // 0: refused
  } cases[] = {
      {"page-1.toml", 1},     {"page-255.toml", 255},  {"page-42.toml", 42},
      {"page-0.toml", 0},     {"page-256.toml", 0},    {"page-01.toml", 0},
      {"page-+1.toml", 0},    {"page--1.toml", 0},     {"page-.toml", 0},
      {"page-1.TOML", 0},     {"page-1.toml.renumbering", 0},
      {"page-1x.toml", 0},    {"page- 1.toml", 0},     {"Page-1.toml", 0},
      {"page-99999999999999999999.toml", 0},           {"postponed.toml", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    auto page = PageId::parse_filename(c.name);
    if (c.number == 0) {
      EXPECT_FALSE(page) << c.name;
    } else {
      ASSERT_TRUE(page) << c.name;
      EXPECT_EQ(page->number(), c.number);
    }
  }
}

TEST(Paths, FolderNameIsOnePlainComponent) {
  for (std::string_view ok : {"work", "a b", ".notes", "..x", "Ünïcode"}) {
    EXPECT_TRUE(is_folder_name(ok)) << ok;
  }
  using namespace std::string_view_literals;
  for (std::string_view bad : {""sv, "."sv, ".."sv, "../x"sv, "a/b"sv, "/abs"sv, "x/"sv, "a\0b"sv}) {
    EXPECT_FALSE(is_folder_name(bad)) << bad;
  }
}

TEST(Paths, PagePathLivesInVelmoDir) {
  EXPECT_EQ(velmo_dir("/r/Work"), std::filesystem::path("/r/Work/.velmo"));
  EXPECT_EQ(page_path("/r/Work", PageId(7)), std::filesystem::path("/r/Work/.velmo/page-7.toml"));
}

TEST(Paths, HasVelmoDirNeedsDirectoriesNotLinks) {
  TempDir dir;
  EXPECT_FALSE(has_velmo_dir(dir / "missing"));

  velmo_testing::write(dir / "file" / ".velmo", "not a directory");
  EXPECT_FALSE(has_velmo_dir(dir / "file"));

  std::filesystem::create_directories(dir / "real" / ".velmo");
  EXPECT_TRUE(has_velmo_dir(dir / "real"));

  std::filesystem::create_directories(dir / "linked");
  std::filesystem::create_directory_symlink(dir / "real" / ".velmo", dir / "linked" / ".velmo");
  EXPECT_FALSE(has_velmo_dir(dir / "linked"));
  std::filesystem::create_directory_symlink(dir / "real", dir / "alias");
  EXPECT_FALSE(has_velmo_dir(dir / "alias"));

  EXPECT_TRUE(refuse_link(dir / "real"));
  EXPECT_TRUE(refuse_link(dir / "missing"));
  EXPECT_TRUE(refuse_link(dir / "file" / ".velmo"));
  auto refused = refuse_link(dir / "alias");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, (dir / "alias").native() + " is a link; Velmo writes only inside the repository");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_FALSE(refuse_link(dir / "dangling"));
}

}  // namespace
}  // namespace velmo_core::paths
