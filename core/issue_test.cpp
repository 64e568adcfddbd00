/*
 * Checks the task naming and title rules with table-driven gtest cases. Each case pairs an input
 * with its expected answer, and a failure prints that input. A file name must be a 26-character id
 * of digits and capital letters followed by a lower-case ".md". Ids that end in a path character
 * or a NUL are refused. A title is the first non-empty line once a byte-order mark, leading hashes
 * and white space are removed, else "Untitled".
 */
#include "core/issue.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmo_core::issue {
namespace {

// Exactly 26 digits and capital letters. The cases below shorten it, lengthen it, lower-case it or
// change its extension.
const std::string kId = "01HZY3K9QX7M2N4P5R6S8T0VWA";

TEST(IsIssueFilename, AcceptsOnlyAnIdAndLowerCaseMd) {
  struct Case {
    std::string name;
    bool expected;
  } cases[] = {
      {kId + ".md", true},
      {std::string(26, 'I') + ".md", true},  // letters outside Crockford's alphabet are fine
      {std::string(26, '0') + ".md", true},
      {"01hzy3k9qx7m2n4p5r6s8t0vwa.md", false},
      {kId + ".MD", false},
      {kId.substr(1) + ".md", false},
      {kId + "B.md", false},
      {"01HZY3K9QX7M2-4P5R6S8T0VWA.md", false},
      {kId + ".mdx", false},
      {kId, false},
      {"README.md", false},
      {".velmo", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_issue_filename(c.name), c.expected) << c.name;
}

TEST(IsIssueId, RefusesAnythingThatCouldNameAnotherFile) {
  EXPECT_TRUE(is_issue_id(kId));
  EXPECT_FALSE(is_issue_id(kId + ".md"));
  EXPECT_FALSE(is_issue_id("../../../../../etc/passwd.."));
  // The length is right at 26, so only the per-character check can refuse the slash.
  EXPECT_FALSE(is_issue_id(std::string(25, 'A') + "/"));
  EXPECT_FALSE(is_issue_id(std::string(25, 'A') + std::string(1, '\0')));
  EXPECT_FALSE(is_issue_id(""));
}

TEST(TitleOf, TakesFirstLineWithTextAfterHashesAndWhiteSpace) {
  struct Case {
    std::string text;
    std::string title;
    bool has;
  } cases[] = {
      {"# Buy milk\nmore", "Buy milk", true},
      {"\n\n## \n  Call Ana  \n", "Call Ana", true},
      {"#Heading", "Heading", true},
      {"  # Plan", "# Plan", true},
      {"# Title   \r\nbody", "Title", true},
      {"###", "Untitled", false},
      {"", "Untitled", false},
      {"#\n   \n##  \n\t\n", "Untitled", false},
      {"\xE2\x80\x83#x\xC2\xA0\n", "#x", true},  // em space and no-break space are white space
      {"\xE3\x80\x80\n\xE2\x80\x8A", "Untitled", false},
      {"#  # inner", "# inner", true},
      {"\xEF\xBB\xBF# Phone capture with BOM\n", "Phone capture with BOM", true},
      {"\xEF\xBB\xBF\n\n## Second line", "Second line", true},
      {"\xEF\xBB\xBF", "Untitled", false},
      {"# Keeps a mark\xEF\xBB\xBF inside", "Keeps a mark\xEF\xBB\xBF inside", true},
  };
  // Both functions run on the same text, so a case where `has` is false must also give "Untitled".
  for (const auto& c : cases) {
    EXPECT_EQ(title_of(c.text), c.title) << c.text;
    EXPECT_EQ(has_title(c.text), c.has) << c.text;
  }
}

}  // namespace
}  // namespace velmo_core::issue
