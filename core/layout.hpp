#pragma once
// Dates as the board stores them, and the spans a user names a delay with.
//
// A date is a wall-clock text without a time zone: a minute "YYYY-MM-DDTHH:MM" or a day
// "YYYY-MM-DD". Texts sort as bytes, which for four-digit years is chronological order. The
// arithmetic here counts every day as 86,400 seconds of the proleptic Gregorian calendar and a
// day alone from 00:00. Nothing here fails: bad input gives an empty optional or a fallback.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velmo_core::layout {

struct Date {
  std::string text;

  auto operator<=>(const Date&) const = default;

  // The present local wall-clock minute (from the injectable clock), seconds cut off.
  static Date now();

  // `text` when it is exactly a real calendar day "YYYY-MM-DD" (no 31 April, no 29 February
  // outside leap years, no month 00 or 13), else none.
  static std::optional<Date> day(std::string_view text);

  // Seconds from 1970-01-01T00:00 to the date of `text`, plus its hour and minute when the
  // text is at least 16 bytes long. Pieces that do not read as numbers fall back (year 1970,
  // month and day 1, hour and minute 0); ranges are not checked.
  static int64_t epoch_secs(std::string_view text);

  // The minute text of a moment given in seconds since 1970-01-01T00:00; seconds dropped
  // (rounding toward the past, so -1 is 1969-12-31T23:59).
  static Date from_epoch_secs(int64_t secs);
};

// Days from 1970-01-01 to the date at the start of `text` (negative before 1970). Year, month
// and day are read at bytes 0-3, 5-6 and 8-9, each a signed decimal, defaulting to 1970, 1 and 1
// when absent or unreadable; out-of-range months and days go into the formula unchecked.
int64_t days_from_civil(std::string_view text);

enum class SpanUnit { Hours, Days, Weeks, Months, Years };

// A wait of 1 to 99 units; a week is 7 days, a month 30 and a year 365 (no calendar months).
struct Span {
  uint32_t count = 1;
  SpanUnit unit = SpanUnit::Days;

  bool operator==(const Span&) const = default;

  // Optional leading digits (none means 1, leading zeros allowed), then exactly one of the
  // lower-case letters h, d, w, m, y. Anything else, or a count outside 1..99, gives none.
  static std::optional<Span> parse(std::string_view text);

  // When the span started at `now` ends: a minute for hours, otherwise a day (the time of
  // `now` is dropped).
  Date due(const Date& now) const;
};

// What a delay runs until: a span counted from the present, or a date the user chose.
struct Until {
  std::variant<Span, Date> value;

  bool operator==(const Until&) const = default;

  // The date to store and whether it was given exactly (true for a chosen date, which is
  // returned unchanged and not checked again; false for a span, resolved at `now`).
  std::pair<Date, bool> resolve(const Date& now) const;
};

}  // namespace velmo_core::layout
