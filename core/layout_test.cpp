#include "core/layout.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "core/clock.hpp"

namespace velmo_core::layout {
namespace {

using namespace std::chrono;

// Pins the core's clock to a UTC instant for one test, under Berlin's time zone.
class PinnedClock {
 public:
  explicit PinnedClock(sys_seconds at) {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    clock::set_source([at] { return clock::TimePoint(at); });
  }
  ~PinnedClock() { clock::set_source({}); }
};

sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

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
    PinnedClock pin(c.at);
    EXPECT_EQ(Date::now().text, c.local) << c.local;
  }
}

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
    if (d) {
      EXPECT_EQ(d->text, c.text);
    }
  }
}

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
  for (const auto& c : cases) EXPECT_EQ(days_from_civil(c.text), c.days) << '"' << c.text << '"';
}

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
  int64_t last = days_from_civil("2400-12-31");
  for (int64_t d = first; d <= last; ++d) {
    std::string text = Date::from_epoch_secs(d * 86'400).text.substr(0, 10);
    ASSERT_EQ(days_from_civil(text), d) << text;
    ASSERT_TRUE(Date::day(text)) << text;
  }
}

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

TEST(UntilResolve, SpanIsComputedDateIsTakenAsGiven) {
  Date now{"2024-05-01T09:15"};
  using Resolved = std::pair<Date, bool>;
  EXPECT_EQ((Until{Span{3, SpanUnit::Days}}.resolve(now)), (Resolved{Date{"2024-05-04"}, false}));
  // A chosen date is not checked again, even in the past or malformed.
  EXPECT_EQ((Until{Date{"2020-01-01"}}.resolve(now)), (Resolved{Date{"2020-01-01"}, true}));
  EXPECT_EQ((Until{Date{"soon"}}.resolve(now)), (Resolved{Date{"soon"}, true}));
}

}  // namespace
}  // namespace velmo_core::layout
