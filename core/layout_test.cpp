/*
 * Tests the date and span arithmetic, then the board operations, each against real files written
 * into a temporary folder. The date tests pin the clock with PinnedClock and check exact texts,
 * and one loop ties days_from_civil and from_epoch_secs together over eight centuries. The board
 * tests build pages, the Postponed list and task files with the velmo_testing helpers, call one
 * layout operation, and read the result back as compact text. In that text, "A1:x*" is task x
 * starred in cell A1, and "w@2024-06-01*+!" is a waiting entry with its date and flags. Every task
 * dated now expects 2024-05-01T09:30, the fixture's present minute.
 */
#include "core/layout.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "testing/board.hpp"
#include "testing/clock.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::layout {
namespace {

using namespace std::chrono;

using velmo_testing::PinnedClock;
using velmo_testing::utc;

// The expected texts assume a local zone one hour ahead of UTC in winter and two in summer,
// switching at 01:00 UTC on 2024-03-31. The first case shows the offset carrying the date into the
// next day, and the last carries it into the next year.
TEST(DateNow, IsTheLocalMinuteWithSecondsCut) {
  struct Case {
    sys_seconds at;
    const char* local;
  } cases[] = {
      {utc(2024, 1, 15, 23, 45, 59), "2024-01-16T00:45"},  // winter, +1, crosses midnight
      {utc(2024, 7, 1, 10, 30, 59), "2024-07-01T12:30"},   // summer, +2
      {utc(2024, 3, 31, 0, 59, 59), "2024-03-31T01:59"},   // last minute before the change
      {utc(2024, 3, 31, 1, 0, 0), "2024-03-31T03:00"},     // first minute after it
      {utc(2024, 12, 31, 23, 0, 0), "2025-01-01T00:00"},
  };
  for (const auto& c : cases) {
    // The pin lasts only for this iteration, so each case reads its own moment.
    PinnedClock pin(c.at);
    EXPECT_EQ(Date::now().text, c.local) << c.local;
  }
}

// Leap years follow the Gregorian rule: 2000 and 2024 have 29 February, but 1900 and 2023 do not.
// Any extra byte, a missing zero, a sign, another separator or a time part makes the text invalid.
TEST(DateDay, AcceptsOnlyRealDaysInTheExactForm) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"2024-02-29", true},  {"0000-01-01", true},       {"2023-12-31", true},
      {"2000-02-29", true},  {"1900-02-29", false},      {"2023-02-29", false},
      {"2024-13-01", false}, {"2024-00-10", false},      {"2024-04-31", false},
      {"2024-05-00", false}, {"2024-2-29", false},       {"2024/02/29", false},
      {"2024-02-29T10:00", false}, {"+024-02-29", false}, {"2024-02-2a", false},
      {"", false},           {"2024-02-29 ", false},
  };
  for (const auto& c : cases) {
    auto d = Date::day(c.text);
    EXPECT_EQ(d.has_value(), c.valid) << '"' << c.text << '"';
    // An accepted day must come back byte for byte, not normalised.
    if (d) {
      EXPECT_EQ(d->text, c.text);
    }
  }
}

// Worked examples. 2000-01-01 is 30·365 + 7 leap days = 10,957, and adding 31 + 29 gives 11,017
// for 1 March. 2024-01-01 is 19,723, so 1 May is 19,723 + 121 = 19,844, and month 13 lands on
// 2025-01-01 = 19,723 + 366. The "-001-03-01" case sits 306 days (March through December) before
// 0000-01-01.
TEST(DaysFromCivil, ReadsByPositionWithDefaults) {
  struct Case {
    const char* text;
    int64_t days;
  } cases[] = {
      {"", 0},
      {"ab-cd-ef-gh", 0},          // nothing reads: 1970-01-01
      {"1970-01-01", 0},
      {"1969-12-31", -1},
      {"2000-03-01", 11'017},
      {"2024-05-01T09:30", 19'844},  // only the date counts
      {"2024-13-01", 20'089},      // month 13 rolls into the next year, unchecked
      {"2024-02-30", 19'783},      // same as 1 March
      {"2024", 19'723},            // month and day default to 1
      {"2024-05", 19'844},
      {"0001-01-01", -719'162},
      {"0000-01-01", -719'528},
      {"-001-03-01", -719'528 - 306},
      {"+970-01-01", -365'242},    // a leading "+" is allowed
      {"2024-\xC3\xA9-01", 19'723},  // a cut character does not read: month 1
  };
  // The quoted text in the failure message shows empty or odd inputs clearly.
  for (const auto& c : cases) EXPECT_EQ(days_from_civil(c.text), c.days) << '"' << c.text << '"';
}

// 2024-05-01 is 19,844 days × 86,400 = 1,714,521,600 seconds, and 09:30 adds 34,200. A readable
// hour with an unreadable minute still counts: 9 × 3,600 is added and the minute falls back to 0.
// A text shorter than 16 bytes never gets a time.
TEST(EpochSecs, CountsDayAndMinuteOnlyFromFullMinuteTexts) {
  struct Case {
    const char* text;
    int64_t secs;
  } cases[] = {
      {"", 0},
      {"1970-01-01", 0},
      {"1970-01-02T00:01", 86'460},
      {"2024-05-01", 1'714'521'600},
      {"2024-05-01Txx:yy", 1'714'521'600},
      {"2024-05-01T9:30", 1'714'521'600},  // 15 bytes: the day at 00:00
      {"2024-05-01T09:30", 1'714'555'800},
      {"2024-05-01 09:30", 1'714'555'800},  // bytes 10 and 13 are not looked at
      {"2024-05-01T09-30:00", 1'714'555'800},
      {"2024-05-01T09:xx", 1'714'521'600 + 9 * 3'600},
      {"2024-05-01T09:3\xC3\xA9", 1'714'521'600},  // byte 16 cuts a character: day only
  };
  for (const auto& c : cases) EXPECT_EQ(Date::epoch_secs(c.text), c.secs) << '"' << c.text << '"';
}

// 1,714,552,259 is 1,714,521,600 plus 30,659 seconds, which is 8 h 30 min 59 s, so the 59 seconds
// are dropped and the text reads 08:30. 951,782,400 / 86,400 = 11,016, one day before 2000-03-01.
// The case of -1 checks floor division rather than truncation toward zero.
TEST(FromEpochSecs, WritesTheMinuteRoundingTowardThePast) {
  struct Case {
    int64_t secs;
    const char* text;
  } cases[] = {
      {-1, "1969-12-31T23:59"},
      {0, "1970-01-01T00:00"},
      {59, "1970-01-01T00:00"},
      {1'714'552'259, "2024-05-01T08:30"},
      {-86'400 * 719'528LL, "0000-01-01T00:00"},
      {951'782'400, "2000-02-29T00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Date::from_epoch_secs(c.secs).text, c.text) << c.secs;
}

TEST(CivilDays, DayTextsRoundTripAcrossCenturies) {
  // Every day from year 1600 to 2400 survives text -> days -> text, which ties the two
  // algorithms to each other and to the leap-year rule.
  int64_t first = days_from_civil("1600-01-01");
  // 1600 and 2400 are both leap years divisible by 400, so the range crosses every branch of the
  // century rule.
  int64_t last = days_from_civil("2400-12-31");
  for (int64_t d = first; d <= last; ++d) {
    // The day count is turned into seconds and back to text, and only the first 10 bytes, the day
    // part, are compared.
    std::string text = Date::from_epoch_secs(d * 86'400).text.substr(0, 10);
    ASSERT_EQ(days_from_civil(text), d) << text;
    ASSERT_TRUE(Date::day(text)) << text;
  }
}

// The cases of 0, 100 and eleven nines show the count is range-checked after reading. The eleven
// nines also show it does not wrap around to a small value. The many leading zeros still read as
// 5.
TEST(SpanParse, TakesCountAndUnitLetter) {
  struct Case {
    const char* text;
    std::optional<Span> span;
  } cases[] = {
      {"d", Span{1, SpanUnit::Days}},
      {"3d", Span{3, SpanUnit::Days}},
      {"007w", Span{7, SpanUnit::Weeks}},
      {"99y", Span{99, SpanUnit::Years}},
      {"12h", Span{12, SpanUnit::Hours}},
      {"2m", Span{2, SpanUnit::Months}},
      {"00000000000000000005d", Span{5, SpanUnit::Days}},
      {"0d", std::nullopt},
      {"100d", std::nullopt},
      {"99999999999d", std::nullopt},
      {"12", std::nullopt},
      {"3dd", std::nullopt},
      {"3D", std::nullopt},
      {"+3d", std::nullopt},
      {"3 d", std::nullopt},
      {" 3d", std::nullopt},
      {"3x", std::nullopt},
      {"3\xC3\xA9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Span::parse(c.text), c.span) << '"' << c.text << '"';
}

// Months and years count fixed days, so 1 month from 31 January 2024 is 30 days later: 29 February
// plus one day gives 1 March. 99 years is 36,135 days, ending on 2123-02-06. A bare day as `now`
// counts from its 00:00, so 3 hours give 03:00.
TEST(SpanDue, EndsOnADayOrForHoursOnAMinute) {
  struct Case {
    Span span;
    const char* now;
    const char* due;
  } cases[] = {
      {{1, SpanUnit::Months}, "2024-01-31T10:00", "2024-03-01"},
      {{1, SpanUnit::Weeks}, "2024-12-28T08:00", "2025-01-04"},
      {{1, SpanUnit::Days}, "2024-05-01T09:15", "2024-05-02"},
      {{2, SpanUnit::Hours}, "2024-12-31T23:30", "2025-01-01T01:30"},
      {{1, SpanUnit::Years}, "2024-03-01T08:00", "2025-03-01"},
      {{99, SpanUnit::Years}, "2024-03-01T08:00", "2123-02-06"},
      {{1, SpanUnit::Years}, "2023-03-01T08:00", "2024-02-29"},  // 365 days, not a calendar year
      {{3, SpanUnit::Hours}, "2024-05-01", "2024-05-01T03:00"},  // a day counts from 00:00
      {{1, SpanUnit::Days}, "2024-05-01", "2024-05-02"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.span.due(Date{c.now}).text, c.due) << c.now;
}

// A span sets the exactness flag to false, while any chosen Date sets it to true.
TEST(UntilResolve, SpanIsComputedDateIsTakenAsGiven) {
  Date now{"2024-05-01T09:15"};
  using Resolved = std::pair<Date, bool>;
  EXPECT_EQ((Until{Span{3, SpanUnit::Days}}.resolve(now)), (Resolved{Date{"2024-05-04"}, false}));
  // A chosen date is not checked again, even in the past or malformed.
  EXPECT_EQ((Until{Date{"2020-01-01"}}.resolve(now)), (Resolved{Date{"2020-01-01"}, true}));
  EXPECT_EQ((Until{Date{"soon"}}.resolve(now)), (Resolved{Date{"soon"}, true}));
}

// ---- Moving tasks about the board --------------------------------------------------------

namespace board {

using velmo_testing::grid_of;
using velmo_testing::tid;
using velmo_testing::waiting_of;
using velmo_testing::write_page;
using velmo_testing::write_task;
using velmo_testing::write_waiting;
namespace fs = std::filesystem;

// Short names for the helpers that turn "A1" into a cell and a number into a page id.
constexpr auto c = velmo_testing::cell_at;
constexpr auto pg = velmo_testing::page_no;

// The velmo_testing::BoardTest fixture supplies `repo` and `folder`. The calls further down name
// that folder "work" inside the repository.
class BoardTest : public velmo_testing::BoardTest {
 protected:
  // Writes one task file per tag. An empty `in` means the fixture's folder.
  void tasks(std::initializer_list<const char*> tags, const fs::path& in = {}) {
    for (auto t : tags) write_task(in.empty() ? folder : in, t);
  }
};

// A1 swaps with an empty B2, and the star goes with the slot. C3 then swaps with B2, where both
// cells are filled.
TEST_F(BoardTest, SwapCells) {
  write_page(folder, 1, "A1:x* C3:y");
  tasks({"x", "y"});
  ASSERT_TRUE(swap_cells(folder, pg(1), c("A1"), c("B2")));
  EXPECT_EQ(grid_of(folder, 1), "B2:x* C3:y");
  ASSERT_TRUE(swap_cells(folder, pg(1), c("C3"), c("B2")));
  EXPECT_EQ(grid_of(folder, 1), "B2:y C3:x*");
  // Swapping a cell with itself must leave the page as it was.
  ASSERT_TRUE(swap_cells(folder, pg(1), c("C3"), c("C3")));
  EXPECT_EQ(grid_of(folder, 1), "B2:y C3:x*");
  // Page 3 was never written, so the error is "no such page" rather than unreadable_page.
  auto missing = swap_cells(folder, pg(3), c("A1"), c("A2"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "no such page: page-3");
}

// The waiting task's date, bumped flag and "!" flag must survive both the toggle and set_star.
// Only the star changes.
TEST_F(BoardTest, Stars) {
  write_page(folder, 1, "A1:x");
  write_waiting(folder, "w@2024-06-01T10:00+!");
  tasks({"x", "w"});
  EXPECT_EQ(toggle_star(folder, tid("w")), true);
  EXPECT_EQ(waiting_of(folder), "w@2024-06-01T10:00*+!");
  EXPECT_EQ(toggle_star(folder, tid("x")), true);
  EXPECT_EQ(grid_of(folder, 1), "A1:x*");
  EXPECT_EQ(toggle_star(folder, tid("x")), false);
  EXPECT_EQ(grid_of(folder, 1), "A1:x");
  ASSERT_TRUE(set_star(folder, tid("w"), false));
  EXPECT_EQ(waiting_of(folder), "w@2024-06-01T10:00+!");
  // An id that looks like a path reads as "no such task", of kind not found, and is never used as
  // a file path.
  for (std::string id : {tid("q"), std::string("../x")}) {
    auto r = toggle_star(folder, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "no such task: " + id);
    EXPECT_TRUE(r.error().is_not_found());
  }
}

// Sixteen processes star the sixteen tasks of one page at once, as sixteen velmo-call runs or a
// second window beside the app would: each waits its turn, so no star is lost.
TEST_F(BoardTest, ProcessesTakeTurnsAndLoseNoStar) {
  // The working-tree lock belongs to a git repository, so one is made first and git is kept apart
  // from the user's own settings.
  velmo_testing::isolate_git();
  velmo_testing::init_repo(repo.path());
  // An empty list with fill "s" fills every cell with task "s" plus that cell's name, which the
  // children below rely on.
  write_page(folder, 1, "", "s");
  auto stars = [&] {
    std::string grid = grid_of(folder, 1);
    return std::count(grid.begin(), grid.end(), '*');
  };
  // Three rounds: every odd round stars all 16 tasks and every even round clears them. A lost
  // update would leave a count other than 16 or 0.
  for (int round = 1; round <= 3; ++round) {
    std::vector<pid_t> children;
    for (auto c : cell::kScanOrder) {
      pid_t pid = ::fork();
      // _exit leaves the child without running the test framework's exit handlers or flushing the
      // buffers it copied from the parent. The exit code carries the result back.
      if (pid == 0) _exit(toggle_star(folder, tid("s" + cell::to_string(c))) ? 0 : 1);
      children.push_back(pid);
    }
    // Each child is reaped, and a crash or a refusal in any one of them fails the round.
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(stars(), round % 2 ? 16 : 0) << "round " << round;
  }
}

// Each case starts from the same fresh board, so no case depends on another.
TEST_F(BoardTest, MoveToPage) {
  struct Case {
    const char* name;
    const char* task;
    int page;
    std::optional<const char*> want;
    const char* page1;
    const char* page2;
    const char* waiting;
  };
  // Page 1: A1:x* B1:y; page 2: full but for C2, whose task file is gone (the load clears
  // it); page 3: full.
  const Case cases[] = {
      {"already there: its present cell", "y", 1, "B1", "A1:x* B1:y", "", "w@2024-06-01*"},
      {"grid to a page with room, star along", "x", 2, "C2", "B1:y", "C2:x*", "w@2024-06-01*"},
      {"waiting to a page with room, star along", "w", 2, "C2", "A1:x* B1:y", "C2:w*", ""},
      {"waiting to a full page: stays", "w", 3, std::nullopt, "A1:x* B1:y", "", "w@2024-06-01*"},
      {"grid to a full page: stays", "x", 3, std::nullopt, "A1:x* B1:y", "", "w@2024-06-01*"},
  };
  for (const Case& k : cases) {
    fs::remove_all(folder);
    write_page(folder, 1, "A1:x* B1:y");
    write_page(folder, 2, "C2:zz", "b");
    // Removing zz's file empties C2 the next time the folder is loaded. This makes C2 the only
    // free cell on page 2.
    fs::remove(folder / (tid("zz") + ".md"));
    write_page(folder, 3, "", "c");
    write_waiting(folder, "w@2024-06-01*");
    tasks({"x", "y", "w"});
    auto r = move_to_page(folder, tid(k.task), pg(k.page));
    ASSERT_TRUE(r.has_value()) << k.name << ": " << r.error().text;
    EXPECT_EQ(r->has_value(), k.want.has_value()) << k.name;
    if (k.want && *r) {
      EXPECT_EQ(**r, c(*k.want)) << k.name;
    }
    EXPECT_EQ(grid_of(folder, 1), k.page1) << k.name;
    // The check is a substring search, so an empty `page2` checks nothing on that page.
    EXPECT_NE(grid_of(folder, 2).find(k.page2), std::string::npos) << k.name;
    EXPECT_EQ(waiting_of(folder), k.waiting) << k.name;
  }
}

TEST_F(BoardTest, MoveSendAndSwapRefuseAnUnreadablePage) {
  write_page(folder, 1, "A1:x");
  tasks({"x"});
  // A page holding git conflict markers, one of the two unreadable forms tried in the loop.
  const std::string conflicted =
      "[cells]\n<<<<<<< HEAD\nA1 = { id = \"" + tid("x") + "\" }\n=======\n>>>>>>> theirs\n";
  for (const std::string& broken : {std::string("[cells]\nE1 = { }\n"), conflicted}) {
    velmo_testing::write(folder / ".velmo" / "page-2.toml", broken);
    auto moved = move_to_page(folder, tid("x"), pg(2));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text, "page-2.toml could not be read");
    auto sent = send_to_page(folder, tid("x"), pg(2), {});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text, "page-2.toml could not be read");
    auto swapped = swap_cells(folder, pg(2), c("A1"), c("B1"));
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().text, "page-2.toml could not be read");
    // A refused call must neither rewrite the broken file nor touch page 1.
    EXPECT_EQ(velmo_testing::read(folder / ".velmo" / "page-2.toml"), broken);
    EXPECT_EQ(grid_of(folder, 1), "A1:x");
  }
  // A page without a file at all is "no such page", which differs from one whose file exists but
  // cannot be read.
  auto missing = move_to_page(folder, tid("x"), pg(7));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "no such page: page-7");
}

// Fill "f" names each task "f" plus its cell in lower case, so page 2's last cell in reverse scan
// order holds fd4. The pushed task joins the list dated now, flagged "+", with its own star.
TEST_F(BoardTest, SendToPage) {
  struct Case {
    const char* name;
    const char* task;
    std::vector<std::string> keep;
    std::optional<std::string> victim;
    const char* cell;
    const char* waiting;
  };
  // Page 1 holds x; w waits, starred; page 2 is full, its D4 starred.
  const Case cases[] = {
      {"full page pushes D4 off", "x", {}, tid("fd4"), "D4", "fd4@2024-05-01T09:30*+ w@2024-06-01*"},
      {"keep protects D4 and D3", "x", {tid("fd4"), tid("fd3")}, tid("fd2"), "D2",
       "fd2@2024-05-01T09:30+ w@2024-06-01*"},
      {"waiting task, star along", "w", {}, tid("fd4"), "D4", "fd4@2024-05-01T09:30*+"},
  };
  for (const Case& k : cases) {
    fs::remove_all(folder);
    write_page(folder, 1, "A1:x");
    write_page(folder, 2, "D4:fd4*", "f");
    write_waiting(folder, "w@2024-06-01*");
    tasks({"x", "w", "fd4"});
    auto r = send_to_page(folder, tid(k.task), pg(2), k.keep);
    ASSERT_TRUE(r.has_value()) << k.name << ": " << r.error().text;
    EXPECT_EQ(r->first, k.victim) << k.name;
    EXPECT_EQ(r->second, c(k.cell)) << k.name;
    EXPECT_EQ(waiting_of(folder), k.waiting) << k.name;
    // Only w was starred before the send, so only w's landing cell is expected to show a star.
    const bool star = std::string(k.task) == "w";
    EXPECT_NE(grid_of(folder, 2).find(fmt::format("{}:{}{}", k.cell, k.task, star ? "*" : "")),
              std::string::npos)
        << k.name;
  }
}

TEST_F(BoardTest, SendToAPageWithRoomAndToAPageFullOfKeptTasks) {
  write_page(folder, 1, "A1:a A2:b");
  write_page(folder, 2, "", "f");
  write_waiting(folder, "w@2024-06-01*");
  tasks({"a", "b", "w"});
  // Page 1 has room, so no task is pushed and w takes the first free cell, A3, after A1 and A2.
  auto r = send_to_page(folder, tid("w"), pg(1), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::pair{std::optional<std::string>{}, c("A3")}));
  EXPECT_EQ(grid_of(folder, 1), "A1:a A2:b A3:w*");
  EXPECT_EQ(waiting_of(folder), "");
  // A task already on the target page keeps its cell, and the pushed-task part of the result is
  // empty.
  auto again = send_to_page(folder, tid("a"), pg(1), {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->second, c("A1"));

  // Listing every task of the full page 2 in `keep` leaves no task that may be pushed.
  std::vector<std::string> keep;
  for (auto at : cell::kScanOrder) keep.push_back(tid("f" + cell::to_string(at)));
  const std::string before = grid_of(folder, 2);
  // The refusal must leave both pages exactly as before.
  auto full = send_to_page(folder, tid("a"), pg(2), keep);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text, "that page is full of tasks just sent there");
  EXPECT_EQ(grid_of(folder, 2), before);
  EXPECT_EQ(grid_of(folder, 1), "A1:a A2:b A3:w*");
}

class MoveToFolderTest : public BoardTest {
 protected:
  // The target folder, a sibling of the fixture's folder inside the repository.
  fs::path other = repo / "other";
};

// A1 of the target is taken, so x lands in A2 with its star. Its file leaves the source and keeps
// its text.
TEST_F(MoveToFolderTest, LandsInTheFirstFreeCellWithItsStar) {
  write_page(folder, 1, "A1:x* A2:y");
  write_page(other, 1, "A1:o");
  tasks({"x", "y"});
  tasks({"o"}, other);
  auto r = move_to_folder(repo.path(), "work", "other", tid("x"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, (folder::Place{pg(1), c("A2")}));
  EXPECT_EQ(grid_of(folder, 1), "A2:y");
  EXPECT_EQ(grid_of(other, 1), "A1:o A2:x*");
  EXPECT_FALSE(fs::exists(folder / (tid("x") + ".md")));
  EXPECT_EQ(velmo_testing::read(other / (tid("x") + ".md")), "# x\n");

  // Moving into the folder the task is already in is not refused. It returns the task's present
  // place.
  auto same = move_to_folder(repo.path(), "other", "other", tid("x"));
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, (std::optional<folder::Place>{folder::Place{pg(1), c("A2")}}));
}

// The image is named by the task text, so moving the task moves the file from the source's assets
// to the target's.
TEST_F(MoveToFolderTest, ImagesMoveAlong) {
  write_page(folder, 1, "A1:x");
  write_page(other, 1, "");
  write_task(folder, "x", "# x\n\n![plan](assets/plan.png)\n");
  velmo_testing::write(folder / "assets" / "plan.png", "png bytes");
  // Only the target's assets directory is made here, so it exists before the move.
  fs::create_directories(other / "assets");
  auto r = move_to_folder(repo.path(), "work", "other", tid("x"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_FALSE(fs::exists(folder / "assets" / "plan.png"));
  EXPECT_EQ(velmo_testing::read(other / "assets" / "plan.png"), "png bytes");
  EXPECT_EQ(velmo_testing::read(other / (tid("x") + ".md")), "# x\n\n![plan](assets/plan.png)\n");
}

// The target page is filled completely, so x has no free cell and must wait there.
TEST_F(MoveToFolderTest, IntoAFullFolderTheTaskWaitsThereWithItsStar) {
  write_page(folder, 1, "A1:x*");
  write_page(other, 1, "", "o");
  tasks({"x"});
  auto r = move_to_folder(repo.path(), "work", "other", tid("x"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(grid_of(folder, 1), "");
  // The entry is dated now, flagged "+", and keeps x's star. The result is empty because the task
  // has no place.
  EXPECT_EQ(waiting_of(other), "x@2024-05-01T09:30*+");
  EXPECT_TRUE(fs::exists(other / (tid("x") + ".md")));
}

// With no room the task would wait in the target's Postponed list; one that cannot be read is
// never written, so the move answered as done and the task lost its star and its date.
TEST_F(MoveToFolderTest, IntoAFullFolderWhoseListCannotBeReadIsRefused) {
  write_page(folder, 1, "A1:x*");
  write_page(other, 1, "", "o");
  // A conflict marker makes the target's Postponed list unreadable.
  velmo_testing::write(other / ".velmo/postponed.toml", "=======\n");
  tasks({"x"});
  auto r = move_to_folder(repo.path(), "work", "other", tid("x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "the Postponed list can't be read, so Velmo won't change it");
  EXPECT_EQ(grid_of(folder, 1), "A1:x*");
  EXPECT_TRUE(fs::exists(folder / (tid("x") + ".md")));
  EXPECT_FALSE(fs::exists(other / (tid("x") + ".md")));
  EXPECT_EQ(velmo_testing::read(other / ".velmo/postponed.toml"), "=======\n");
}

// Its images are found from its text once it has moved: a text that could not be read made the
// move fail halfway, the task in the other folder and its old cell still set.
TEST_F(MoveToFolderTest, ATaskWhoseTextCannotBeReadIsRefusedBeforeAnythingMoves) {
  // The task text holds a byte that is not valid UTF-8, so its image references cannot be read.
  write_page(folder, 1, "A1:x*");
  write_page(other, 1, "A1:o");
  write_task(folder, "x", "# caf\xE9\n");  // Latin-1
  tasks({"o"}, other);
  auto r = move_to_folder(repo.path(), "work", "other", tid("x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, tid("x") + ".md cannot be read (stream did not contain valid UTF-8), so its images "
                                       "could not go with it");
  EXPECT_EQ(grid_of(folder, 1), "A1:x*");
  EXPECT_EQ(grid_of(other, 1), "A1:o");
  EXPECT_EQ(velmo_testing::read(folder / (tid("x") + ".md")), "# caf\xE9\n");
  EXPECT_FALSE(fs::exists(other / (tid("x") + ".md")));
}

// Another task left at the source may name the task's image too; when its text cannot be read,
// the image is copied rather than taken from it, and the move completes (it used to fail with
// the task already moved).
TEST_F(MoveToFolderTest, ATaskLeftBehindThatCannotBeReadKeepsTheImages) {
  // y is left behind and its text cannot be read, so y may still refer to plan.png.
  write_page(folder, 1, "A1:x A2:y");
  write_page(other, 1, "");
  write_task(folder, "x", "# x\n\n![plan](assets/plan.png)\n");
  write_task(folder, "y", "# caf\xE9 plan\n");
  velmo_testing::write(folder / "assets" / "plan.png", "png bytes");
  fs::create_directories(other / "assets");
  auto r = move_to_folder(repo.path(), "work", "other", tid("x"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(grid_of(folder, 1), "A2:y");
  EXPECT_EQ(grid_of(other, 1), "A1:x");
  EXPECT_EQ(velmo_testing::read(other / "assets" / "plan.png"), "png bytes");
  // The image now exists in both folders: it was copied, not moved.
  EXPECT_EQ(velmo_testing::read(folder / "assets" / "plan.png"), "png bytes");
}

TEST_F(MoveToFolderTest, Refusals) {
  write_page(folder, 1, "A1:x");
  write_waiting(folder, "w@2024-06-01");
  write_page(other, 1, "A1:x");
  tasks({"x", "w"});
  tasks({"x"}, other);
  // A directory without board files, used as a target that is not a board folder.
  fs::create_directories(repo / "plain");
  struct Case {
    const char* from;
    const char* to;
    std::string id;
    std::string error;
  };
  // A waiting task counts as not found because only tasks on the grid can move. Folder names that
  // are empty, contain "..", or contain a separator are rejected as names, before any path is
  // built from them.
  const Case cases[] = {
      {"work", "other", tid("w"), "no such task: " + tid("w")},
      {"work", "other", "../../x", "no such task: ../../x"},
      {"work", "..", tid("x"), "no such folder: .."},
      {"work", "", tid("x"), "no such folder: "},
      {"work", "a/b", tid("x"), "no such folder: a/b"},
      {"work", "plain", tid("x"), "no such folder: plain"},
      {"../work", "other", tid("x"), "no such folder: ../work"},
      {"work", "other", tid("x"), "other already holds a task " + tid("x")},
  };
  for (const Case& k : cases) {
    auto r = move_to_folder(repo.path(), k.from, k.to, k.id);
    ASSERT_FALSE(r.has_value()) << k.to;
    EXPECT_EQ(r.error().text, k.error);
  }
  EXPECT_EQ(grid_of(folder, 1), "A1:x");
  EXPECT_EQ(waiting_of(folder), "w@2024-06-01");
  EXPECT_TRUE(fs::exists(folder / (tid("w") + ".md")));
  // No refusal may create board files anywhere, including at the repository root that ".." would
  // reach.
  EXPECT_FALSE(fs::exists(repo / ".velmo"));
}

// ---- Postponing and putting back ---------------------------------------------------------

Delayed from_grid(const char* tag, int page, const char* at, bool star = false) {
  // A record of a task delayed from a cell, dated 2024-05-04, with its former star and no former
  // entry.
  return Delayed{tid(tag), "2024-05-04", page::Slot{tid(tag), star}, std::nullopt, pg(page), c(at)};
}

TEST_F(BoardTest, UndoDelayOfAWaitingTaskRestoresItsEntry) {
  write_page(folder, 1, "");
  write_waiting(folder, "w@2024-05-04*");  // as the delay left it: the star stays
  tasks({"w"});
  // The former entry had a later date and all three flags set, shown as "*", "+" and "!". Undoing
  // restores it exactly.
  Delayed d{tid("w"), "2024-05-04", page::Slot{}, postponed::Wait{"2024-06-01T10:00", true, true, true},
            std::nullopt, std::nullopt};
  ASSERT_TRUE(undo_delay(folder, d));
  EXPECT_EQ(waiting_of(folder), "w@2024-06-01T10:00*+!");
}

TEST_F(BoardTest, UndoDelayPutsTheTaskBackInItsCell) {
  struct Case {
    const char* name;
    const char* page1;
    const char* fill;
    const char* waiting;
    std::initializer_list<const char*> tasks;
    const char* want1;  // a part of page 1
    const char* want_waiting;
  };
  // In the third case page 1 is full, so the occupant t finds no free cell and waits, dated now
  // and flagged "+". Its own unstarred slot stays unstarred.
  const Case cases[] = {
      {"cell still free", "A1:a", "", "d@2024-05-04*", {"a", "d"}, "A1:a C2:d*", ""},
      {"occupant moves to the first free cell", "A1:a C2:t", "", "d@2024-05-04*",
       {"a", "t", "d"}, "A1:a A2:t C2:d*", ""},
      {"full folder: the occupant waits", "C2:t", "f", "d@2024-05-04*", {"t", "d"},
       "C1:fc1 C2:d* C3:fc3", "t@2024-05-01T09:30+"},
  };
  for (const Case& k : cases) {
    fs::remove_all(folder);
    write_page(folder, 1, k.page1, k.fill);
    write_waiting(folder, k.waiting);
    tasks(k.tasks);
    // Every case restores d to C2 with the star it had before the delay.
    ASSERT_TRUE(undo_delay(folder, from_grid("d", 1, "C2", true))) << k.name;
    EXPECT_NE(grid_of(folder, 1).find(k.want1), std::string::npos)
        << k.name << ": " << grid_of(folder, 1);
    EXPECT_EQ(waiting_of(folder), k.want_waiting) << k.name;
  }
}

// Once the task no longer waits as the delay left it, the undo would take back what came later.
TEST_F(BoardTest, UndoDelayOfATaskChangedSinceIsRefused) {
  struct Case {
    const char* name;
    const char* page2;
    const char* waiting;
  };
  // These are the three ways the board can differ from what the delay left: d is back in a cell,
  // it waits with another date, or it waits without the star it had.
  const Case cases[] = {
      {"back on the grid", "A1:d", ""},
      {"delayed again", "", "d@2024-06-01*"},
      {"star taken off while waiting", "", "d@2024-05-04"},
  };
  for (const Case& k : cases) {
    fs::remove_all(folder);
    write_page(folder, 1, "A1:a");
    write_page(folder, 2, k.page2);
    write_waiting(folder, k.waiting);
    tasks({"a", "d"});
    auto r = undo_delay(folder, from_grid("d", 1, "C2", true));
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error().text, "The board has changed since, so that can no longer be undone.") << k.name;
    EXPECT_EQ(grid_of(folder, 1), "A1:a") << k.name;
    EXPECT_EQ(grid_of(folder, 2), k.page2) << k.name;
    EXPECT_EQ(waiting_of(folder), k.waiting) << k.name;
  }
}

TEST_F(BoardTest, UndoDelayToADeletedPagePlacesTheTaskLikeAStray) {
  write_page(folder, 1, "A1:a");
  write_waiting(folder, "d@2024-05-04*");
  tasks({"a", "d"});
  // Page 4 does not exist, so d takes the first free cell of the lowest page, A2, keeping its
  // star, and leaves the list.
  ASSERT_TRUE(undo_delay(folder, from_grid("d", 4, "C2", true)));
  EXPECT_EQ(grid_of(folder, 1), "A1:a A2:d*");
  EXPECT_EQ(waiting_of(folder), "");
}

TEST_F(BoardTest, UndoDelayToAnUnreadablePageIsRefused) {
  write_page(folder, 1, "A1:a");
  velmo_testing::write(folder / ".velmo" / "page-2.toml", "=======\n");
  write_waiting(folder, "d@2024-05-04");
  tasks({"a", "d"});
  // This record is unstarred, matching the unstarred entry, so the refusal can only come from the
  // unreadable page.
  auto r = undo_delay(folder, from_grid("d", 2, "C2"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "page-2.toml could not be read");
  EXPECT_EQ(waiting_of(folder), "d@2024-05-04");
  EXPECT_EQ(velmo_testing::read(folder / ".velmo" / "page-2.toml"), "=======\n");
}

TEST_F(BoardTest, UndoOfABatchRunsFromTheLastRecord) {
  // Two tasks delayed from A1 and A2; meanwhile t took A1. Undoing A2's record first leaves
  // A1 for its own task, and t ends after both.
  write_page(folder, 1, "A1:t");
  write_waiting(folder, "p@2024-05-04 q@2024-05-04");
  tasks({"t", "p", "q"});
  const std::vector<Delayed> batch{from_grid("p", 1, "A1"), from_grid("q", 1, "A2")};
  // Trace: q returns to the free A2, then p returns to A1 and its occupant t moves to the first
  // free cell, A3.
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) ASSERT_TRUE(undo_delay(folder, *it));
  EXPECT_EQ(grid_of(folder, 1), "A1:p A2:q A3:t");
}

TEST_F(BoardTest, Undelay) {
  write_page(folder, 1, "A1:a");
  write_waiting(folder, "w@2024-06-01*!");
  tasks({"a", "w"});
  ASSERT_TRUE(undelay(folder, tid("a")));  // not waiting: nothing happens
  EXPECT_EQ(grid_of(folder, 1), "A1:a");
  ASSERT_TRUE(undelay(folder, tid("w")));
  // w takes the first free cell with its star. The "!" flag does not go with it onto the grid.
  EXPECT_EQ(grid_of(folder, 1), "A1:a A2:w*");
  EXPECT_EQ(waiting_of(folder), "");
}

TEST_F(BoardTest, UndelayInAFullFolderRedatesTheTask) {
  write_page(folder, 1, "", "f");
  write_waiting(folder, "w@2024-06-01*!");
  tasks({"w"});
  ASSERT_TRUE(undelay(folder, tid("w")));
  // Page 1 is full, so w gets a fresh entry dated now and flagged "+". Its star is kept and "!" is
  // dropped.
  EXPECT_EQ(waiting_of(folder), "w@2024-05-01T09:30*+");
}

}  // namespace board

}  // namespace
}  // namespace velmo_core::layout
