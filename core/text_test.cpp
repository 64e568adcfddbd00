/*
 * Table-driven tests of the text helpers, each pairing an input with the expected result. UTF-8
 * inputs are written as escaped bytes.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace velmo_core::text {
namespace {

TEST(LossyUtf8, ReplacesEachInvalidSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},               // truncated three-byte sequence: one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three bytes, three marks
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},   // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    // Whatever the input, the lossy output must itself pass is_utf8.
    EXPECT_TRUE(is_utf8(lossy_utf8(c.in)));
  }
  EXPECT_FALSE(is_utf8("\xFF"));
}

TEST(IsUtf8, FindsAnInvalidByteAtAnyPlaceInLongAsciiRuns) {
  // Nineteen bytes span two full eight-byte words plus a tail. Inserting at every position puts
  // the tested bytes inside a skipped word, at a word boundary and in the tail.
  const std::string ascii(19, 'a');
  for (size_t at = 0; at <= ascii.size(); ++at) {
    std::string text = ascii;
    EXPECT_TRUE(is_utf8(text.insert(at, "\xC3\xA4"))) << at;
    text = ascii;
    // A lead byte with no continuation after it must be caught wherever it lands.
    EXPECT_FALSE(is_utf8(text.insert(at, "\xC3"))) << at;
    text = ascii;
    EXPECT_FALSE(is_utf8(text.insert(at, "\x80"))) << at;
  }
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic space, no-break space
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
  EXPECT_EQ(trim("   "), "");
  // trim_end leaves the leading space and strips all of " \r\n\n".
  EXPECT_EQ(trim_end(" a \r\n\n"), " a");
}

TEST(Lines, SplitsAtLineFeedAndDropsCarriageReturn) {
  EXPECT_EQ(lines(""), std::vector<std::string_view>{});
  EXPECT_EQ(lines("a\r\nb\n"), (std::vector<std::string_view>{"a", "b"}));
  // An empty line between two others is kept; only a trailing empty line is dropped.
  EXPECT_EQ(lines("a\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
}

TEST(NextLine, TakesOneLineOffWhatIsLeft) {
  struct Case {
    std::string_view text, line, rest;
  } cases[] = {
      {"a\r\nb\n", "a", "b\n"},
      {"\nb", "", "b"},
      {"last", "last", ""},
      {"x\n", "x", ""},
  };
  for (const auto& c : cases) {
    std::string_view rest = c.text;
    EXPECT_EQ(next_line(rest), c.line) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

TEST(ConflictMarkers, NeedSevenEqualBytesAtLineStart) {
  EXPECT_TRUE(has_conflict_markers("======="));
  EXPECT_TRUE(has_conflict_markers("x = 1\n<<<<<<< HEAD\r\n"));
  EXPECT_TRUE(has_conflict_markers(">>>>>>>>>> theirs"));
  // Six bytes are too short. The next two fail because of the leading space and the mixed
  // characters.
  EXPECT_FALSE(has_conflict_markers("<<<<<<"));
  EXPECT_FALSE(has_conflict_markers(" ======="));
  EXPECT_FALSE(has_conflict_markers("<<<=<<<"));
}

TEST(TomlString, PicksTheSimplestFormThatReadsBack) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Home", "\"Home\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"C:\\x", "'C:\\x'"},
      {"it's \"x\"", "\"it's \\\"x\\\"\""},
      {"a\nb", "\"a\\nb\""},
      {"\x01", "\"\\u0001\""},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_string(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velmo_core::text
