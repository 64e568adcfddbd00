/*
 * Tests percent-decoding and the scope's resolve. The fixture builds a repository with an image
 * under assets, a .git config and an image inside a nested .git, plus a file outside the
 * repository. It also adds three symlinks: one inside pointing out, one outside pointing in, and
 * one to the repository itself.
 */
#include "desktop/platform/asset_scope.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace velmo_app_lib::platform {
namespace {

namespace fs = std::filesystem;

TEST(DecodePath, DecodesAndRefusesNulAndEncodedSeparators) {
  struct Case {
    const char* encoded;
    const char* decoded;  // null: refused
  } cases[] = {
      {"/a/b.png", "/a/b.png"},
      {"/my%20repo/%C3%A9.png", "/my repo/\xC3\xA9.png"},
      {"/a%2e%2E/b", "/a../b"},
      {"/a%2Fb", nullptr},
      {"/a%2fb", nullptr},
      {"/a%5Cb", nullptr},
      {"/a%00b", nullptr},
      {"/a%0", nullptr},
      {"/a%zz", nullptr},
  };
  for (const auto& c : cases) {
    auto d = decode_path(c.encoded);
    if (c.decoded) {
      ASSERT_TRUE(d) << c.encoded;
      EXPECT_EQ(*d, c.decoded);
    } else {
      EXPECT_FALSE(d) << c.encoded;
    }
  }
}

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Canonicalising the temporary directory makes repo match what realpath returns, so the
    // expected paths compare equal.
    repo = fs::canonical(dir.path()) / "repo";
    velmo_testing::write(repo / "Work/assets/a b.png", "png");
    velmo_testing::write(repo / ".git/config", "secret");
    velmo_testing::write(repo / "Work/.git/x.png", "inner");
    velmo_testing::write(dir / "outside/o.png", "out");
    fs::create_symlink(dir.path() / "outside/o.png", repo / "Work/assets/link.png");
    fs::create_symlink(repo / "Work/assets/a b.png", dir.path() / "outside/in.png");
    fs::create_symlink(repo, dir.path() / "repo-link");
  }

  // Only spaces are encoded, which is enough for the fixture's paths.
  std::string encode(const fs::path& p) {
    std::string out;
    for (char c : p.string()) {
      if (c == ' ') out += "%20";
      else out.push_back(c);
    }
    return out;
  }

  velmo_testing::TempDir dir;
  fs::path repo;
  AssetScope scope;
};

TEST_F(AssetScopeTest, ServesRegularFilesUnderAGrantedRootOnly) {
  EXPECT_FALSE(scope.resolve(encode(repo / "Work/assets/a b.png")));  // nothing granted yet
  scope.allow(dir.path() / "repo-link");  // granted through a link: its real path counts
  auto ok = scope.resolve(encode(repo / "Work/assets/a b.png"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, repo / "Work/assets/a b.png");
  // A path that leaves and re-enters, or reaches a file inside through a link, resolves first.
  EXPECT_TRUE(scope.resolve(encode(repo / "Work/../Work/assets/a b.png")));
  EXPECT_TRUE(scope.resolve(encode(dir.path() / "outside/in.png")));

  for (const fs::path& refused : {
           repo / "Work/assets/link.png",  // a link inside pointing out
           dir.path() / "outside/o.png",
           repo / "Work/../../outside/o.png",
           repo / ".git/config",
           repo / "Work/.git/x.png",
           repo / "Work/assets",  // a directory
           repo / "Work/assets/missing.png",
       })
    EXPECT_FALSE(scope.resolve(encode(refused))) << refused;
  EXPECT_FALSE(scope.resolve("Work/assets/a%20b.png"));  // relative
  // The whole tail is one component with encoded slashes, which decode_path refuses.
  EXPECT_FALSE(scope.resolve(encode(repo) + "%2FWork%2Fassets%2Fa%20b.png"));
}

TEST_F(AssetScopeTest, ARootIsMatchedByWholeComponents) {
  velmo_testing::write(dir / "repo2/x.png", "x");
  scope.allow(repo);
  // repo2 shares the prefix "repo" as a string but not as a whole component.
  EXPECT_FALSE(scope.resolve(encode(fs::canonical(dir.path()) / "repo2/x.png")));
}

}  // namespace
}  // namespace velmo_app_lib::platform
