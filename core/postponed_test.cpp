/*
 * Checks the postponed-task list in .velmo/postponed.toml against its file. Each test builds a
 * Postponed in memory or writes a file by hand, then loads, saves or renders it with to_toml and
 * compares the exact text or the parsed entries. Folder gives each test its own directory and
 * turns load or save errors into test failures. The tests pin the byte layout, when a save writes
 * nothing, how hand-edited or damaged files read, the frozen state that keeps a file unwritten,
 * and the move from later.toml.
 */
#include "core/postponed.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::postponed {
namespace {

using velmo_testing::read;
using velmo_testing::TempDir;
using velmo_testing::write;

// Two ids that differ only in their last byte, so kX sorts first; tests set kY first to show that
// the written order follows the ids, not insertion.
constexpr const char* kX = "01HV5ZQ7ABCDEFGHJKMNPQRSTV";
constexpr const char* kY = "01HV5ZQ7ABCDEFGHJKMNPQRSTW";

// Load and save report errors as test failures yet still return, an empty Postponed or false, so
// each test reaches its own checks.
struct Folder {
  TempDir dir;
  std::filesystem::path list() const { return dir / ".velmo/postponed.toml"; }
  std::filesystem::path later() const { return dir / ".velmo/later.toml"; }
  Postponed load() const {
    auto r = Postponed::load(dir.path());
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    return r ? *r : Postponed{};
  }
  // True only when the save succeeded and wrote the file; an unchanged text gives false.
  bool save(Postponed& p) const {
    auto r = p.save(dir.path());
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    return r && *r;
  }
  bool save(Postponed&& p) const { return save(p); }
};

TEST(Postponed, WorkedExampleIsWrittenByteForByteAndReadsBack) {
  Folder f;
  Postponed p;
  // Wait fields are date, star, bumped and exact in that order, as the expected text shows.
  p.set(kY, Wait{"2025-03-04", true, true, false});
  p.set(kX, Wait{"2025-03-01T09:00", false, false, true});
  EXPECT_TRUE(f.save(p));  // creates .velmo
  // False flags are omitted and set ones follow in star, bumped, exact order.
  std::string expected = std::string("[tasks]\n") + kX +
                         " = { date = \"2025-03-01T09:00\", exact = true }\n" + kY +
                         " = { date = \"2025-03-04\", star = true, bumped = true }\n";
  EXPECT_EQ(read(f.list()), expected);

  Postponed back = f.load();
  EXPECT_FALSE(back.frozen);
  EXPECT_EQ(back.entries, p.entries);
  EXPECT_FALSE(f.save(back));  // same text: not written again
}

TEST(Postponed, UnchangedTextIsNotRewritten) {
  Folder f;
  Postponed p;
  p.set(kX, Wait{"2025-03-01", false, false, false});
  ASSERT_TRUE(f.save(p));
  // Inode numbers tell a skipped save from one that rewrote identical bytes.
  struct stat before {};
  ASSERT_EQ(::stat(f.list().c_str(), &before), 0);
  EXPECT_FALSE(f.save(p));
  struct stat after {};
  ASSERT_EQ(::stat(f.list().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // a rewrite would have renamed a new file in
}

TEST(Postponed, HandWrittenFileIsNormalisedOnSave) {
  Folder f;
  // After ZZ and AA each entry breaks a rule: no date, a number or a date-time instead of a
  // string, a dotted table instead of an inline one, a bare string; all are dropped.
  write(f.list(),
        "# my waiting tasks\n"
        "[tasks]\n"
        "ZZ = { date = \"2025-01-02\", star = \"yes\", note = \"kept out\" }\n"
        "AA = {date=\"2025-01-01T10:00\",exact=true,bumped=false}\n"
        "NODATE = { star = true }\n"
        "NUMDATE = { date = 20250101 }\n"
        "DATETIME = { date = 2025-01-01T10:00:00 }\n"
        "NOTINLINE.date = \"2025-01-01\"\n"
        "SCALAR = \"2025-01-01\"\n"
        "\n"
        "[other]\n"
        "x = 1\n");
  Postponed p = f.load();
  EXPECT_FALSE(p.frozen);
  ASSERT_EQ(p.entries.size(), 2u);
  // A star given as a string counts as unset, and the unknown note field is not kept.
  EXPECT_EQ(p.get("ZZ"), (Wait{"2025-01-02", false, false, false}));
  EXPECT_EQ(p.get("AA"), (Wait{"2025-01-01T10:00", false, false, true}));
  EXPECT_FALSE(p.get("NODATE"));
  // Saving rewrites the standard layout sorted by id, dropping the comment, the bad entries and
  // the other table.
  EXPECT_TRUE(f.save(p));
  EXPECT_EQ(read(f.list()),
            "[tasks]\n"
            "AA = { date = \"2025-01-01T10:00\", exact = true }\n"
            "ZZ = { date = \"2025-01-02\" }\n");
}

TEST(Postponed, DottedKeysUnderTasksCountAsATable) {
  Folder f;
  // A top-level dotted key tasks.AA reads the same as AA under a [tasks] header.
  write(f.list(), "tasks.AA = { date = \"2025-01-01\", star = true }\n");
  Postponed p = f.load();
  EXPECT_EQ(p.get("AA"), (Wait{"2025-01-01", true, false, false}));
}

TEST(Postponed, TasksMissingOrNotAHeaderTableIsAnEmptyUnfrozenList) {
  // Empty text, a bare header, tasks as a number, entries under another table and tasks as an
  // inline table all give no entries.
  for (const char* text : {"", "[tasks]\n", "tasks = 3\n", "[other]\nAA = { date = \"x\" }\n",
                           "tasks = { AA = { date = \"2025-01-01\" } }\n"}) {
    Folder f;
    write(f.list(), text);
    Postponed p = f.load();
    EXPECT_FALSE(p.frozen) << text;
    EXPECT_TRUE(p.entries.empty()) << text;
  }
}

TEST(Postponed, OnlyHeaderLoadsEmptyAndSavingLeavesItAlone) {
  Folder f;
  write(f.list(), "[tasks]\n");
  Postponed p = f.load();
  EXPECT_FALSE(p.frozen);
  // An empty list renders as exactly this header, so the save finds nothing to write.
  EXPECT_FALSE(f.save(p));
  EXPECT_EQ(read(f.list()), "[tasks]\n");
}

TEST(Postponed, EmptyListCreatesNoFileButEmptiesAnExistingOne) {
  Folder f;
  // With nothing to write, neither postponed.toml nor the .velmo folder is created.
  EXPECT_FALSE(f.save(Postponed{}));
  EXPECT_FALSE(std::filesystem::exists(f.dir / ".velmo"));

  Postponed p;
  p.set(kX, Wait{"2025-03-01", false, false, false});
  ASSERT_TRUE(f.save(p));
  // An emptied list writes the bare header rather than deleting the file.
  p.entries.erase(kX);
  EXPECT_TRUE(f.save(p));
  EXPECT_EQ(read(f.list()), "[tasks]\n");
}

TEST(Postponed, UnreadableContentFreezesAndIsNeverWritten) {
  // Conflict markers at a line start, with LF or CRLF endings, a truncated value and a repeated
  // key each make the text unreadable.
  const char* texts[] = {
      "[tasks]\n=======\nAA = { date = \"2025-01-01\" }\n",
      "<<<<<<< HEAD\r\n[tasks]\r\n",
      "[tasks]\nAA = { date = \"2025-01-01\" }\n>>>>>>>\n",
      "[tasks]\nAA = { date = \n",
      "[tasks]\nAA = { date = \"a\" }\nAA = { date = \"b\" }\n",  // duplicate key
  };
  for (const char* text : texts) {
    Folder f;
    write(f.list(), text);
    Postponed p = f.load();
    EXPECT_TRUE(p.frozen) << text;
    EXPECT_TRUE(p.entries.empty()) << text;
    // A stray added in memory stays there; the file is left for the user to repair.
    p.set(kX, Wait{"2025-03-01", false, true, false});
    EXPECT_FALSE(f.save(p)) << text;
    EXPECT_EQ(read(f.list()), text);
  }
}

TEST(Postponed, ShortRunsOfMarkerCharactersAreNotConflicts) {
  Folder f;
  write(f.list(), "# ======\n[tasks]\nAA = { date = \"2025-01-01\" }\n");
  Postponed p = f.load();
  EXPECT_FALSE(p.frozen);
  EXPECT_EQ(p.entries.size(), 1u);
}

TEST(Postponed, LaterTomlIsRenamedWhenAlone) {
  Folder f;
  // Only later.toml exists: loading reads it and moves it, text unchanged, to postponed.toml.
  write(f.later(), "[tasks]\nAA = { date = \"2025-01-01\" }\n");
  Postponed p = f.load();
  EXPECT_EQ(p.get("AA"), (Wait{"2025-01-01", false, false, false}));
  EXPECT_FALSE(std::filesystem::exists(f.later()));
  EXPECT_EQ(read(f.list()), "[tasks]\nAA = { date = \"2025-01-01\" }\n");
}

TEST(Postponed, LaterTomlIsIgnoredWhenBothExist) {
  Folder f;
  // With both files present postponed.toml wins and later.toml stays untouched.
  write(f.later(), "[tasks]\nOLD = { date = \"2020-01-01\" }\n");
  write(f.list(), "[tasks]\nNEW = { date = \"2025-01-01\" }\n");
  Postponed p = f.load();
  EXPECT_TRUE(p.get("NEW"));
  EXPECT_FALSE(p.get("OLD"));
  EXPECT_EQ(read(f.later()), "[tasks]\nOLD = { date = \"2020-01-01\" }\n");
}

TEST(Postponed, MissingFolderOrFileIsAnEmptyList) {
  Folder f;
  auto r = Postponed::load(f.dir / "no-such-folder");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->frozen);
  EXPECT_TRUE(r->entries.empty());
}

TEST(Postponed, ReadErrorsFailTheLoad) {
  {
    Folder f;
    // An invalid UTF-8 byte in the file fails the load itself with this message.
    write(f.list(), "[tasks]\nAA = { date = \"2025-01-01\xFF\" }\n");
    auto r = Postponed::load(f.dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "stream did not contain valid UTF-8");
  }
  {
    Folder f;
    // A directory at the list path fails the read; the message names the path and the OS error
    // number.
    std::filesystem::create_directories(f.list());
    auto r = Postponed::load(f.dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, f.list().string() + ": Is a directory (os error 21)");
  }
}

TEST(Postponed, HandEditedKeysAndDatesNeedingEscapesReadBack) {
  Folder f;
  Postponed p;
  // Ids a bare TOML key cannot hold: a space, a dot, the empty id, a quote and a backslash,
  // non-ASCII letters and a tab; each must be written quoted and read back the same.
  const std::string ids[] = {"with space", "dot.ted", "", "quote\"back\\slash", "\xC3\xA9t\xC3\xA9",
                             "tab\there"};
  for (const auto& id : ids) p.set(id, Wait{"2025-01-01", true, false, false});
  p.set(kX, Wait{"odd \"date\"\\\n\x7F", false, false, true});
  ASSERT_TRUE(f.save(p));
  std::string text = read(f.list());
  EXPECT_NE(text.find("\"with space\" = { date = \"2025-01-01\", star = true }\n"),
            std::string::npos);
  EXPECT_NE(text.find(std::string(kX) + " = { date = \"odd \\\"date\\\"\\\\\\n\\u007F\""),
            std::string::npos);
  Postponed back = f.load();
  EXPECT_FALSE(back.frozen);
  EXPECT_EQ(back.entries, p.entries);
  EXPECT_FALSE(f.save(back));
}

// The whole text of a list holding every flag combination and each kind of key and date that
// needs quoting, byte for byte: the layout others read must never drift.
TEST(Postponed, EveryFlagAndQuotingCaseIsWrittenByteForByte) {
  // Bits 0, 1 and 2 set star, bumped and exact, so ids kX0 to kX7 cover every combination; flags
  // 5, binary 101, has star and exact.
  Postponed p;
  for (int flags = 0; flags < 8; ++flags) {
    p.set(fmt::format("{}{}", kX, flags), Wait{"2025-03-0" + std::to_string(flags + 1), (flags & 1) != 0,
                                              (flags & 2) != 0, (flags & 4) != 0});
  }
  // The empty id sorts before the kX ids, and the id starting with byte 0xC3 sorts after every
  // ASCII id.
  p.set("", Wait{"", false, false, false});
  p.set("a_b-C9", Wait{"2025-03-01T09:00", false, false, false});
  p.set("dot.ted", Wait{"~ !#$%&'()*+,-./:;<=>?@[]^_`{|}", false, false, false});
  p.set("quote\"back\\slash", Wait{"\x01\x1F\x7F", true, false, false});
  p.set("\xC3\xA9t\xC3\xA9", Wait{"d\xC3\xA9" "but \"q\" \\ \b\t\n\f\r", false, true, false});
  const std::string x = kX;
  EXPECT_EQ(p.to_toml(),
            "[tasks]\n"
            "\"\" = { date = \"\" }\n" +
                x + "0 = { date = \"2025-03-01\" }\n" +
                x + "1 = { date = \"2025-03-02\", star = true }\n" +
                x + "2 = { date = \"2025-03-03\", bumped = true }\n" +
                x + "3 = { date = \"2025-03-04\", star = true, bumped = true }\n" +
                x + "4 = { date = \"2025-03-05\", exact = true }\n" +
                x + "5 = { date = \"2025-03-06\", star = true, exact = true }\n" +
                x + "6 = { date = \"2025-03-07\", bumped = true, exact = true }\n" +
                x + "7 = { date = \"2025-03-08\", star = true, bumped = true, exact = true }\n"
                "a_b-C9 = { date = \"2025-03-01T09:00\" }\n"
                "\"dot.ted\" = { date = \"~ !#$%&'()*+,-./:;<=>?@[]^_`{|}\" }\n"
                "\"quote\\\"back\\\\slash\" = { date = \"\\u0001\\u001F\\u007F\", star = true }\n"
                "\"\xC3\xA9t\xC3\xA9\" = { date = \"d\xC3\xA9" "but \\\"q\\\" \\\\ \\b\\t\\n\\f\\r\", bumped = true }\n");
  Postponed back = Postponed::parse(p.to_toml());
  EXPECT_FALSE(back.frozen);
  EXPECT_EQ(back.entries, p.entries);
}

// Whether a key is written bare and a date without escapes is decided for blocks of bytes at a
// time: every byte value, at every place in texts of every length around the block size, must be
// written as it would be alone.
TEST(Postponed, EveryByteAtEveryPlaceIsQuotedAsItNeeds) {
  // TOML's bare-key bytes; any other byte anywhere in the id forces the quoted form.
  auto bare = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  };
  // Sizes 1 to 35, each position and each byte give 630 × 256 = 161,280 cases; ASSERT stops at the
  // first mismatch, which the streamed values name.
  for (size_t size = 1; size <= 35; ++size) {
    for (size_t at = 0; at < size; ++at) {
      for (int c = 0; c < 256; ++c) {
        std::string odd(size, 'a');
        odd[at] = static_cast<char>(c);
        Postponed key, date;
        key.set(odd, Wait{"d"});
        date.set("K", Wait{odd});
        // Keys that need quoting and every date must match text::toml_basic_string byte for byte.
        ASSERT_EQ(key.to_toml(), "[tasks]\n" + (bare(c) ? odd : text::toml_basic_string(odd)) + " = { date = \"d\" }\n")
            << size << " " << at << " " << c;
        ASSERT_EQ(date.to_toml(), "[tasks]\nK = { date = " + text::toml_basic_string(odd) + " }\n")
            << size << " " << at << " " << c;
      }
    }
  }
}

// Long lists are walked from both ends at once: the text holds every entry once, in byte order,
// however the keys are spread and whether the count is odd or even.
TEST(Postponed, LongListsAreWrittenWholeInByteOrder) {
  // 7919 shares no factor with 40000, so the first spread gives distinct scattered keys; the
  // second keeps the first 3990 consecutive and moves the rest far off; the third varies key
  // length from 1 to 40 bytes.
  const std::vector<std::function<std::string(int)>> spreads = {
      [](int i) { return fmt::format("01HV{:022}", i * 7919 % 40000); },   // even
      [](int i) { return fmt::format("01HV{:022}", i < 3990 ? i : 1000000 + i); },  // clustered
      [](int i) { return std::string(static_cast<size_t>(i % 37), 'a') + std::to_string(i); },  // mixed lengths
      [](int i) { return i % 2 ? fmt::format("A{}", i) : fmt::format("z{:x}", i * 2654435761u); },
  };
  for (size_t s = 0; s < spreads.size(); ++s) {
    Postponed p;
    // Spreads 1 and 3 get 4001 entries and spreads 0 and 2 get 4000.
    for (int i = 0; i < 4000 + static_cast<int>(s % 2); ++i)
      p.set(spreads[s](i), Wait{fmt::format("2025-01-{:02}", i % 28 + 1), i % 2 == 0});
    std::string expected = "[tasks]\n";
    // Every generated key is letters and digits only, so it is written bare; only star varies, set
    // on even i.
    for (const auto& [id, wait] : p.entries) {
      expected += id + " = { date = \"" + wait.date + "\"" + (wait.star ? ", star = true" : "") + " }\n";
    }
    EXPECT_EQ(p.to_toml(), expected) << "spread " << s;
  }
}

TEST(Postponed, SetReplacesAndEntriesWalkInByteOrder) {
  Postponed p;
  // Byte order puts B (0x42) before a (0x61) and the 0xC3 id last; setting b again replaces its
  // Wait instead of adding one.
  p.set("b", Wait{"1", false, false, false});
  p.set("B", Wait{"2", false, false, false});
  p.set("\xC3\xA9", Wait{"3", false, false, false});
  p.set("a", Wait{"4", false, false, false});
  p.set("b", Wait{"5", true, false, false});
  std::vector<std::string> order;
  for (const auto& [id, wait] : p.entries) order.push_back(id);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "b", "\xC3\xA9"}));
  EXPECT_EQ(p.get("b"), (Wait{"5", true, false, false}));
  EXPECT_FALSE(p.get("c"));
}

// Found by fuzzing: the shortcut for our own layout took bytes that are not UTF-8, which the
// TOML reader refuses.
TEST(Postponed, TextThatIsNotUtf8IsFrozenInOurLayoutToo) {
  Postponed list;
  // 0xB1 is a UTF-8 continuation byte with no lead byte, so even the list's own output must freeze
  // on parsing.
  list.set("A", Wait{"2025-03-0\xB1"});
  Postponed read = Postponed::parse(list.to_toml());
  EXPECT_TRUE(read.frozen);
  EXPECT_TRUE(read.entries.empty());
}

// Lists that look like the ones we write but differ in a detail read as TOML says.
TEST(Postponed, NearCopiesOfOurLayoutReadAsTomlSays) {
  const std::string x = kX, y = kY;
  struct Case {
    std::string text;
    std::map<std::string, Wait, std::less<>> entries;
  } cases[] = {
      {"[tasks]\n" + x + " = { date = \"2025-03-01\", star = false }\n", {{x, Wait{"2025-03-01"}}}},
      {"[tasks]\n" + x + " = { date = \"2025-\\u0030\" }\n", {{x, Wait{"2025-0"}}}},
      {"[tasks]\n" + y + " = { date = \"b\" }\n" + x + " = { date = \"a\" }\n",
       {{x, Wait{"a"}}, {y, Wait{"b"}}}},
      {"[tasks]\n" + x + " = { date = \"a\", exact = true } # x\n", {{x, Wait{"a", false, false, true}}}},
      {"[tasks]\n\"" + x + "\" = { date = \"a\" }\n", {{x, Wait{"a"}}}},
  };
  for (const auto& c : cases) {
    Folder f;
    velmo_testing::write(f.list(), c.text);
    Postponed p = f.load();
    EXPECT_FALSE(p.frozen) << c.text;
    EXPECT_EQ(p.entries, c.entries) << c.text;
  }
}

}  // namespace
}  // namespace velmo_core::postponed
