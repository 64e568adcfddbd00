#include "core/layout.hpp"

#include <time.h>

#include <chrono>

#include <fmt/format.h>

#include "core/clock.hpp"

namespace velmo_core::layout {
namespace {

constexpr int64_t kSecsPerDay = 86'400;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A UTF-8 continuation byte never starts a character; the end of the text does.
bool starts_char(std::string_view s, size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Bytes [from, to) as an optional sign and at least one digit, nothing else. A piece that cuts
// a multi-byte character holds a non-digit byte, so it is refused here as well.
std::optional<int64_t> read_signed(std::string_view s, size_t from, size_t to) {
  if (to > s.size() || !starts_char(s, from) || !starts_char(s, to)) return std::nullopt;
  std::string_view p = s.substr(from, to - from);
  bool negative = false;
  if (!p.empty() && (p[0] == '+' || p[0] == '-')) {
    negative = p[0] == '-';
    p.remove_prefix(1);
  }
  if (p.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : p) {
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

struct Civil {
  int64_t year, month, day;
};

Civil civil_from_days(int64_t days) {
  int64_t z = days + 719'468;
  int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  int64_t doe = z - era * 146'097;
  int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::string day_text(int64_t days) {
  Civil c = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

}  // namespace

int64_t days_from_civil(std::string_view text) {
  int64_t year = read_signed(text, 0, 4).value_or(1970);
  int64_t month = read_signed(text, 5, 7).value_or(1);
  int64_t day = read_signed(text, 8, 10).value_or(1);
  int64_t y = month < 3 ? year - 1 : year;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

Date Date::now() {
  using namespace std::chrono;
  int64_t secs = floor<seconds>(clock::now()).time_since_epoch().count();
  time_t t = static_cast<time_t>(secs);
  struct tm local {};
  char buf[64];
  if (localtime_r(&t, &local) && strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M", &local) > 0) {
    return Date{buf};
  }
  // Only a moment beyond what the C library can represent lands here; UTC is the best we have.
  return from_epoch_secs(secs);
}

std::optional<Date> Date::day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(text[i])) return std::nullopt;
  }
  // The round trip refuses impossible days (month 13, 31 April, 29 February of a common year).
  if (day_text(days_from_civil(text)) != text) return std::nullopt;
  return Date{std::string(text)};
}

int64_t Date::epoch_secs(std::string_view text) {
  int64_t secs = days_from_civil(text) * kSecsPerDay;
  if (text.size() >= 16 && starts_char(text, 11) && starts_char(text, 16)) {
    secs += read_signed(text, 11, 13).value_or(0) * 3'600;
    secs += read_signed(text, 14, 16).value_or(0) * 60;
  }
  return secs;
}

Date Date::from_epoch_secs(int64_t secs) {
  int64_t days = secs / kSecsPerDay;
  int64_t rest = secs % kSecsPerDay;
  if (rest < 0) {
    rest += kSecsPerDay;
    days -= 1;
  }
  return Date{fmt::format("{}T{:02}:{:02}", day_text(days), rest / 3'600, rest % 3'600 / 60)};
}

std::optional<Span> Span::parse(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && is_digit(text[digits])) ++digits;
  if (text.size() != digits + 1) return std::nullopt;
  SpanUnit unit;
  switch (text[digits]) {
    case 'h': unit = SpanUnit::Hours; break;
    case 'd': unit = SpanUnit::Days; break;
    case 'w': unit = SpanUnit::Weeks; break;
    case 'm': unit = SpanUnit::Months; break;
    case 'y': unit = SpanUnit::Years; break;
    default: return std::nullopt;
  }
  uint64_t count = digits == 0 ? 1 : 0;
  for (size_t i = 0; i < digits; ++i) {
    count = count * 10 + static_cast<uint64_t>(text[i] - '0');
    if (count > UINT32_MAX) return std::nullopt;
  }
  if (count < 1 || count > 99) return std::nullopt;
  return Span{static_cast<uint32_t>(count), unit};
}

Date Span::due(const Date& now) const {
  int64_t n = count;
  switch (unit) {
    case SpanUnit::Hours: return Date::from_epoch_secs(Date::epoch_secs(now.text) + n * 3'600);
    case SpanUnit::Days: break;
    case SpanUnit::Weeks: n *= 7; break;
    case SpanUnit::Months: n *= 30; break;
    case SpanUnit::Years: n *= 365; break;
  }
  return Date{day_text(days_from_civil(now.text) + n)};
}

std::pair<Date, bool> Until::resolve(const Date& now) const {
  if (const auto* span = std::get_if<Span>(&value)) return {span->due(now), false};
  return {std::get<Date>(value), true};
}

}  // namespace velmo_core::layout
