/*
 * Tests reading and writing of page::Page. It covers byte-for-byte round trips of the exact layout
 * to_toml writes, conflict detection ahead of TOML, the error texts for refused files, and
 * tolerance of sparse, dotted, inline or oddly typed input. It also covers the scan-order helpers.
 * Expected files are built from empty_lines and the fixed ids kX, kY and kZ. The second unnamed
 * namespace block is the same namespace, so it reuses those ids.
 */
#include "core/page.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"

namespace velmo_core::page {
namespace {

using cell::Cell;

// Digits and capitals only, so the expected texts can quote them exactly as written.
const std::string kX = "01HZY3K9QX7M2N4P5R6S8T0VWA";
const std::string kY = "01HZY3KA0B1C2D3E4F5G6H7J8K";
const std::string kZ = "01HZY3KB9M8N7P6Q5R4S3T2V1W";

// One `{col}{row} = { }` line for each row from `from` to `to` inclusive; fmt needs doubled braces
// for literal ones.
std::string empty_lines(std::string_view col, int from, int to) {
  std::string out;
  for (int row = from; row <= to; ++row) out += fmt::format("{}{} = {{ }}\n", col, row);
  return out;
}

PageError toml_error(std::string text) { return PageError{PageError::Kind::Toml, std::move(text)}; }

const PageError kConflict{PageError::Kind::Conflict, {}};

TEST(Page, WorkedExampleRoundTripsByteForByte) {
  const std::string file = "name = \"Home\"\n"
                           "\n"
                           "[cells]\n"
                           "A1 = { id = \"" + kX + "\", star = true }\n" +
                           empty_lines("A", 2, 4) +
                           "A5 = { id = \"" + kZ + "\" }\n" +
                           empty_lines("A", 6, 8) +
                           "B1 = { }\n"
                           "B2 = { id = \"" + kY + "\" }\n" +
                           empty_lines("B", 3, 8) + empty_lines("C", 1, 8) + empty_lines("D", 1, 8);
  // Name line, blank line, "[cells]" and the 32 cell lines.
  ASSERT_EQ(text::lines(file).size(), 35u);

  Page page = Page::empty();
  page.name = "Home";
  page.set(Cell{0, 0}, Slot{kX, true});
  page.set(Cell{1, 1}, Slot{kY, false});
  // below[0] is A5, which is written right after A4 and before column B.
  page.below[0] = Slot{kZ, false};
  EXPECT_EQ(page.to_toml(), file);

  auto read = Page::parse(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, page);
  EXPECT_EQ(read->to_toml(), file);
}

TEST(Page, EmptyUnnamedPageIsCellsHeaderAnd32EmptyLines) {
  std::string expected = "[cells]\n" + empty_lines("A", 1, 8) + empty_lines("B", 1, 8) +
                         empty_lines("C", 1, 8) + empty_lines("D", 1, 8);
  EXPECT_EQ(Page::empty().to_toml(), expected);
}

TEST(Page, ConflictMarkersAreFoundBeforeTomlParsing) {
  struct Case {
    std::string text;
    bool conflict;
  } cases[] = {
      {"=======", true},
      {"=======\r\n", true},
      {"[cells]\n<<<<<<< HEAD\nA1 = { }\n=======\nA1 = { star = true }\n>>>>>>> theirs\n", true},
      {"name = \"\"\"\nx\n>>>>>>> feature/branch\n\"\"\"\n", true},  // even inside a string
      {"name = '''\n<<<<<< six\n'''\n", false},
      {"name = \"a <<<<<<< b\"\n", false},  // not at the start of a line
      {"<<<<<<", false},
  };
  for (const auto& c : cases) {
    auto page = Page::parse(c.text);
    if (c.conflict) {
      ASSERT_FALSE(page) << c.text;
      EXPECT_EQ(page.error(), kConflict) << c.text;
    } else {
      // A case without markers may still fail as TOML; it only must not come back as Conflict.
      EXPECT_TRUE(!page ? page.error() != kConflict : true) << c.text;
    }
  }
}

TEST(Page, MalformedTomlGivesTheReadersDescription) {
  for (std::string_view text : {"[cells\n", "name = \"\\q\"\n", "A1 = { id = \"x\"\n", "name = \"\xFF\"\n",
                                "name = 'a'\nname = 'b'\n"}) {
    auto page = Page::parse(text);
    ASSERT_FALSE(page) << text;
    EXPECT_EQ(page.error().kind, PageError::Kind::Toml) << text;
    EXPECT_FALSE(page.error().text.empty()) << text;
    // Each reader failure is formatted as description, " at line ", then the position, so every
    // Toml error from the reader carries that phrase.
    EXPECT_NE(page.error().text.find(" at line "), std::string::npos) << page.error().text;
  }
}

// Found by fuzzing: the shortcut for our own layout took bytes that are not UTF-8, which the
// TOML reader refuses; and a non-ASCII letter between tokens must be a plain syntax error.
TEST(Page, TextTheReaderRefusesIsRefusedInOurLayoutToo) {
  using namespace std::string_literals;
  Page page;
  // Per the comment above, the id holds bytes that are not UTF-8. to_toml writes them as they are,
  // yet parse must refuse the result even though its layout is exactly ours.
  page.set(cell::Cell{2, 2}, Slot{std::string("0\xB1HZX5P00000000000000000001"), false});
  std::string ours = page.to_toml();
  for (const std::string& text : {ours, "[cells]\nA1 = { id = \"x\" } \xD0\x96\n"s, "\xC8\xBF"s}) {
    auto parsed = Page::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().kind, PageError::Kind::Toml) << text;
  }
}

TEST(Page, PagesWithoutTasks) {
  // An inline `cells`, a string `cells` and an array of tables are all not a standard table, so
  // parse returns a page with no tasks instead of an error.
  for (std::string_view text : {"", "name = \"Work\"\n", "cells = { A1 = { id = \"X\" } }\n",
                                "cells = \"A1\"\n", "[[cells]]\nA1 = { id = \"X\" }\n"}) {
    auto page = Page::parse(text);
    ASSERT_TRUE(page) << text << ": " << page.error().text;
    EXPECT_TRUE(page->occupied().empty()) << text;
    EXPECT_TRUE(page->below_the_fold().empty()) << text;
  }
  EXPECT_EQ(Page::parse("name = \"Work\"\n")->name, "Work");
  // A name that is not a string is dropped, not refused.
  EXPECT_EQ(Page::parse("name = 3\n")->name, std::nullopt);
}

TEST(Page, RefusesBadAddressesAndCellsThatAreNotInlineTables) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"[cells]\na1 = { }\n", "bad cell address: a1"},
      {"[cells]\nE1 = { }\n", "bad cell address: E1"},
      {"[cells]\nA0 = { }\n", "bad cell address: A0"},
      {"[cells]\nA9 = { }\n", "bad cell address: A9"},
      {"[cells]\nA10 = { }\n", "bad cell address: A10"},
      {"[cells]\nA1 = \"x\"\n", "cell A1 is not a table"},
      {"[cells.A1]\nid = \"x\"\n", "cell A1 is not a table"},
      {"[cells]\nA1.id = \"x\"\n", "cell A1 is not a table"},
      {"[[cells.C3]]\nid = \"x\"\n", "cell C3 is not a table"},
      {"[cells]\nE1 = \"x\"\n", "bad cell address: E1"},
      // The first offending entry of the file, not of the sorted table.
      {"[cells]\nB2 = 1\nA1 = 2\n", "cell B2 is not a table"},
      {"[cells]\nD1 = { }\nC1 = 1\nB1 = { }\nA9 = { }\n", "cell C1 is not a table"},
  };
  // Sorted, the second-to-last case's table puts A9 before C1, yet C1 is reported because it comes
  // first in the file.
  for (const auto& c : cases) {
    auto page = Page::parse(c.text);
    ASSERT_FALSE(page) << c.text;
    EXPECT_EQ(page.error(), toml_error(c.error)) << c.text;
  }
}

TEST(Page, CellsMayBeWrittenAsDottedKeys) {
  // The top-level dotted key creates a `cells` table that is not inline, so its cells are read.
  auto page = Page::parse("cells.B3 = { id = \"" + kX + "\" }\n");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->cells[(Cell{1, 2}).index()].id, kX);
}

TEST(Page, WrongValueTypesInsideACellAreIgnored) {
  auto page = Page::parse("[cells]\nA1 = { id = 7 }\nA2 = { star = \"yes\" }\nA3 = { star = true }\n"
                          "A4 = { id = \"" + kX + "\", colour = \"red\" }\n");
  ASSERT_TRUE(page) << page.error().text;
  // A wrong-typed id or star leaves that field at its default instead of failing the page.
  EXPECT_EQ(page->cells[0], Slot{});
  EXPECT_EQ(page->cells[1], Slot{});
  EXPECT_EQ(page->cells[2], (Slot{std::nullopt, true}));
  EXPECT_EQ(page->cells[3], (Slot{kX, false}));
  // A star without a task is kept and written back as it was.
  EXPECT_NE(page->to_toml().find("\nA3 = { star = true }\n"), std::string::npos);
  // A1's only id had the wrong type, so A1 counts as free.
  EXPECT_EQ(page->first_free(), (Cell{0, 0}));
}

TEST(Page, SparseFileIsWrittenWithAll32KeysInColumnOrder) {
  auto page = Page::parse("[cells]\nD8 = { id = \"" + kY + "\" }\nB2 = { id = \"" + kX + "\" }\n");
  ASSERT_TRUE(page);
  std::string expected = "[cells]\n" + empty_lines("A", 1, 8) + "B1 = { }\nB2 = { id = \"" + kX +
                         "\" }\n" + empty_lines("B", 3, 8) + empty_lines("C", 1, 8) +
                         empty_lines("D", 1, 7) + "D8 = { id = \"" + kY + "\" }\n";
  EXPECT_EQ(page->to_toml(), expected);
  // D8 is below[15], the only id below the fold.
  EXPECT_EQ(page->below_the_fold(), (std::vector<std::string_view>{kY}));
}

TEST(Page, UnknownKeysAndTablesAreDropped) {
  auto page = Page::parse("version = 2\nname = \"P\"\n[cells]\nA1 = { id = \"" + kX + "\" }\n[extra]\nx = 1\n");
  ASSERT_TRUE(page);
  std::string written = page->to_toml();
  // Unknown keys and tables are not carried over: only the name and the cells are written back.
  EXPECT_TRUE(written.starts_with("name = \"P\"\n\n[cells]\nA1 = { id = \"" + kX + "\" }\n"));
  EXPECT_EQ(written.find("version"), std::string::npos);
  EXPECT_EQ(written.find("extra"), std::string::npos);
}

TEST(Page, NamesAndOddIdsReadBackUnchanged) {
  struct Case {
    std::string name;
    std::string name_line;  // empty: any form that reads back
  } cases[] = {
      {"Home", "name = \"Home\""},
      {"Say \"hi\" \\ there", "name = 'Say \"hi\" \\ there'"},
      {"it's", "name = \"it's\""},
      {"tab\tand 'single' and \"double\"", ""},
      {"line\nbreak", ""},
      {"", "name = \"\""},
      {"Überblick ✓", "name = \"Überblick ✓\""},
  };
  for (const auto& c : cases) {
    Page page = Page::empty();
    page.name = c.name;
    // Rows 5 to 8 may hold anything a person typed into the file.
    page.below[15] = Slot{"odd \"id\"\\\x01", true};
    std::string text = page.to_toml();
    if (!c.name_line.empty()) {
      EXPECT_TRUE(text.starts_with(c.name_line + "\n\n[cells]\n")) << text;
    }
    auto read = Page::parse(text);
    ASSERT_TRUE(read) << text << ": " << read.error().text;
    // Parsing must give back the same name and below slot, and writing again must give the same
    // bytes.
    EXPECT_EQ(*read, page) << text;
    EXPECT_EQ(read->to_toml(), text);
  }
}

TEST(Page, FirstFreeOccupiedAndSetFollowScanOrder) {
  Page page;
  EXPECT_EQ(page.first_free(), (Cell{0, 0}));
  for (Cell c : cell::kScanOrder) page.set(c, Slot{kX, false});
  EXPECT_EQ(page.first_free(), std::nullopt);

  page.set(Cell{2, 1}, Slot{});
  page.set(Cell{1, 3}, Slot{std::nullopt, true});  // a star alone does not take the cell
  // B4 is Cell{1, 3} and C2 is Cell{2, 1}. B4 comes first in the scan, and its lone star does not
  // occupy it.
  EXPECT_EQ(page.first_free(), (Cell{1, 3}));
  auto occupied = page.occupied();
  ASSERT_EQ(occupied.size(), 14u);
  // With B4 and C2 free, these expectations show the scan going down each column: A1 to A4, B1 to
  // B3, then C1 and C3 at positions 6, 7 and 8.
  EXPECT_EQ(occupied[6].cell, (Cell{1, 2}));
  EXPECT_EQ(occupied[7].cell, (Cell{2, 0}));
  EXPECT_EQ(occupied[8].cell, (Cell{2, 2}));
  EXPECT_EQ(occupied.back().cell, (Cell{3, 3}));

  // Rows 5 to 8 are never offered or reported as grid cells.
  Page low;
  low.below[0] = Slot{kZ, false};
  low.below[4] = Slot{kY, false};
  EXPECT_TRUE(low.occupied().empty());
  EXPECT_EQ(low.first_free(), (Cell{0, 0}));
  EXPECT_EQ(low.below_the_fold(), (std::vector<std::string_view>{kZ, kY}));
}

TEST(Page, CopyIsIndependent) {
  Page page;
  page.name = "A";
  page.set(Cell{0, 0}, Slot{kX, true});
  Page kept = page;
  page.set(Cell{0, 0}, Slot{});
  page.name.reset();
  EXPECT_EQ(kept.name, "A");
  EXPECT_EQ(kept.cells[0].id, kX);
}

}  // namespace
}  // namespace velmo_core::page

namespace velmo_core::page {
namespace {

// Files that look like the ones we write but differ in a detail must read as TOML says, not as
// the shortcut for our own layout would guess.
TEST(Page, NearCopiesOfOurLayoutReadAsTomlSays) {
  Page base;
  base.name = "Home";
  base.set(cell::Cell{0, 0}, Slot{kX, true});
  const std::string ours = base.to_toml();
  // Replaces the first occurrence of `from` in our own text, giving a file that looks like ours
  // but is not what to_toml would write.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = ours;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string text;
    Slot a1;
    std::optional<std::string> name;
  } cases[] = {
      {with("star = true", "star = false"), Slot{kX, false}, "Home"},
      {with("\"Home\"", "\"Ho\\u006De\""), Slot{kX, true}, "Home"},
      {with("\"Home\"", "'Ho\"me'"), Slot{kX, true}, "Ho\"me"},
      {with("id = \"" + kX + "\"", "id = \"A\\\"B\""), Slot{"A\"B", true}, "Home"},
      {with("A2 = { }", "A2 = { } # note"), Slot{kX, true}, "Home"},
  };
  // None of these texts equals what to_toml writes for the page they hold, so the fast reader
  // refuses them and the TOML reader decides. A unicode escape still reads as "Home", a literal
  // string keeps its double quote, and the trailing comment is ignored.
  for (const auto& c : cases) {
    auto page = Page::parse(c.text);
    ASSERT_TRUE(page) << c.text;
    EXPECT_EQ(page->cells[0], c.a1) << c.text;
    EXPECT_EQ(page->name, c.name) << c.text;
  }
}

}  // namespace
}  // namespace velmo_core::page
