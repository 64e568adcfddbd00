/*
 * Tests rewrite_issue on real task files in a temporary directory: each save's outcome and the
 * file's text afterwards, and the errors for a text without a title, a missing file and bad ids.
 */
#include "core/edit.hpp"

#include <gtest/gtest.h>

#include "testing/board.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::edit {
namespace {

using velmo_testing::tid;

TEST(RewriteIssue, Outcomes) {
  struct Case {
    const char* name;
    const char* file;
    const char* opened;
    const char* text;
    Rewrite want;
    const char* after;
  };
  // A file of "# A" with no line end differs from the saved "# A" plus one line end, so it is
  // Written; "# B" on disk is Changed because it is not what was opened.
  const Case cases[] = {
      {"trailing blank lines become one line end", "# A\n", "# A\n", "# A\nbody\n\n\n\n",
       Rewrite::Written, "# A\nbody\n"},
      {"same text, file ends in a line end", "# A\n", "# A\n", "# A\n", Rewrite::Unchanged,
       "# A\n"},
      {"same text, file without a line end", "# A", "# A", "# A", Rewrite::Written, "# A\n"},
      {"edited elsewhere: even its current text is refused", "# B\n", "# A\n", "# B\n",
       Rewrite::Changed, "# B\n"},
      {"leading white space is kept", "# A\n", "# A\n", "\n  # A \t\n", Rewrite::Written,
       "\n  # A\n"},
  };
  for (const Case& c : cases) {
    velmo_testing::TempDir dir;
    velmo_testing::write_task(dir.path(), "a", c.file);
    auto r = rewrite_issue(dir.path(), tid("a"), c.text, c.opened);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text;
    EXPECT_EQ(*r, c.want) << c.name;
    EXPECT_EQ(velmo_testing::read(dir / (tid("a") + ".md")), c.after) << c.name;
  }
}

TEST(RewriteIssue, RefusesATextWithoutTitleFirst) {
  velmo_testing::TempDir dir;
  velmo_testing::write_task(dir.path(), "a", "# A\n");
  // With opened "stale" the file check alone would answer Changed, so the title error proves the
  // title is checked first.
  auto r = rewrite_issue(dir.path(), tid("a"), "###\n\n  \n#\n", "stale");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "a task needs a title");
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(velmo_testing::read(dir / (tid("a") + ".md")), "# A\n");
}

TEST(RewriteIssue, MissingFileAndBadIds) {
  velmo_testing::TempDir dir;
  auto missing = rewrite_issue(dir.path(), tid("a"), "# A", "# A");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
  // ENOENT maps to NotFound, so a missing task file reads as not found.
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");

  // An id that would climb out of the folder never reaches the file next door.
  velmo_testing::write(dir / "x.md", "# A\n");
  for (const char* id : {"../x", "", "abc"}) {
    // Although dir / "f" does not exist, each id is refused as no task rather than as a missing
    // file, and x.md stays untouched.
    auto r = rewrite_issue(dir / "f", id, "# A", "# A\n");
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error().text, std::string("no such task: ") + id);
  }
  EXPECT_EQ(velmo_testing::read(dir / "x.md"), "# A\n");
}

}  // namespace
}  // namespace velmo_core::edit
