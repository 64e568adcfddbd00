/*
 * Tests repo_issues against repositories built on disk by the testing helpers: captures at the
 * top, pages and waiting lists in folders, and task files beside them. Most checks flatten each
 * returned row into one string, so the order of rows and every field are compared in a single
 * expectation.
 */
#include "core/search.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "testing/board.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::search {
namespace {

using velmo_testing::tag_of;
using velmo_testing::write_page;
using velmo_testing::write_task;
using velmo_testing::write_waiting;

class SearchTest : public ::testing::Test {
 protected:
  velmo_testing::TempDir repo;

  // Runs repo_issues at the given moment and renders each row as "folder/tag page:cell title",
  // plus " star" and " due" when set, with "-" for a missing folder or page; a failed call is
  // reported through EXPECT and yields an empty list.
  std::vector<std::string> rows_at(const char* now) {
    auto r = repo_issues(repo.path(), layout::Date{now});
    EXPECT_TRUE(r.has_value()) << r.error().text;
    std::vector<std::string> out;
    if (!r) return out;
    for (const auto& row : *r) {
      out.push_back(fmt::format("{}/{} {}{} {}{}{}", row.folder.value_or("-"), tag_of(row.id),
                                row.page ? row.page->key() : "-",
                                row.cell ? ":" + cell::to_string(*row.cell) : "", row.title,
                                row.star ? " star" : "", row.due ? " due" : ""));
    }
    return out;
  }
};

TEST_F(SearchTest, CapturesThenFoldersByNameThenPagesThenWaiting) {
  write_task(repo.path(), "c2", "# Second capture\n");
  write_task(repo.path(), "c1", "# First capture\n");
  write_page(repo / "b", 1, "A1:bx");
  write_task(repo / "b", "bx", "# In b\n");
  write_page(repo / "a", 1, "D4:p1*");
  write_page(repo / "a", 2, "A1:p2");
  write_waiting(repo / "a", "w@2024-05-01* v@2024-09-01");
  write_task(repo / "a", "p1", "# Page one\n");
  write_task(repo / "a", "p2", "# Page two\n");
  write_task(repo / "a", "w", "# Waiting\n");
  write_task(repo / "a", "v", "# Later\n");
  // Captures come first in id order (c1 before c2, though c2 was written first). Folder a comes
  // before b. In a, the page tasks come first, then the waiting tasks by id (v before w).
  EXPECT_EQ(rows_at("2024-05-01T07:59"), (std::vector<std::string>{
                                              "-/c1 - First capture",
                                              "-/c2 - Second capture",
                                              "a/p1 page-1:D4 Page one star",
                                              "a/p2 page-2:A1 Page two",
                                              "a/v - Later",
                                              "a/w - Waiting star",
                                              "b/bx page-1:A1 In b",
                                          }));
  // Row 5 is w, whose day is 2024-05-01 with no time: it is not due at 07:59 and is due from
  // 08:00. v, waiting until 2024-09-01, stays without " due".
  EXPECT_EQ(rows_at("2024-05-01T08:00")[5], "a/w - Waiting star due");
}

TEST_F(SearchTest, BodiesAreTheWholeTexts) {
  write_task(repo.path(), "c", "# Cap\n\nbody of the capture\n");
  write_page(repo / "a", 1, "A1:t");
  write_task(repo / "a", "t", "# Task\n\nbody of the task\n");
  auto r = repo_issues(repo.path(), layout::Date{"2024-05-01T09:30"});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].body, "# Cap\n\nbody of the capture\n");
  EXPECT_EQ((*r)[1].body, "# Task\n\nbody of the task\n");
}

TEST_F(SearchTest, AnUnreadablePageContributesNoRows) {
  write_page(repo / "a", 1, "A1:t");
  write_task(repo / "a", "t");
  // Page 2 gets content that cannot be parsed; the call still succeeds and lists only page 1's
  // task.
  velmo_testing::write(repo / "a" / ".velmo" / "page-2.toml", "=======\n");
  EXPECT_EQ(rows_at("2024-05-01T09:30"), std::vector<std::string>{"a/t page-1:A1 t"});
}

}  // namespace
}  // namespace velmo_core::search
