/*
 * Checks that has_render_node reports a GPU only when a directory holds a renderD entry, with each
 * case's device names written as empty files.
 */
#include "desktop/platform/rendering.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "testing/temp_dir.hpp"

namespace velmo_app_lib::platform {
namespace {

TEST(Rendering, OnlyARenderNodeCountsAsAGpu) {
  struct Case {
    const char* what;
    std::vector<const char*> entries;
    bool gpu;
  };
  for (const Case& c : std::vector<Case>{
           {"no devices", {}, false},
           {"a display controller alone", {"card0", "by-path"}, false},
           {"a render node", {"card0", "renderD128"}, true},
       }) {
    // A fresh directory per case keeps one case's entries out of the next.
    velmo_testing::TempDir dir;
    for (const char* entry : c.entries) velmo_testing::write(dir / entry, "");
    EXPECT_EQ(has_render_node(dir.path()), c.gpu) << c.what;
  }
  velmo_testing::TempDir dir;
  // A directory that does not exist reads as no GPU.
  EXPECT_FALSE(has_render_node(dir / "missing"));
}

}  // namespace
}  // namespace velmo_app_lib::platform
