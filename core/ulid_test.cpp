/*
 * Checks that a ULID keeps its millisecond time, prints as 26 upper-case characters and parses
 * back, lower case included, and that parse refuses text of the wrong length or with a character
 * outside its alphabet.
 */
#include "core/ulid.hpp"

#include <gtest/gtest.h>

namespace velmo_core::ulid {
namespace {

TEST(Ulid, TextRoundTripsAndKeepsTheTime) {
  Ulid id = make(1'714'555'800'000, ~Ulid{0});
  EXPECT_EQ(millis(id), 1'714'555'800'000u);
  EXPECT_EQ(to_text(id), "01HWSQTJE0ZZZZZZZZZZZZZZZZ");
  EXPECT_EQ(parse(to_text(id)), id);
  EXPECT_EQ(to_text(0), "00000000000000000000000000");
  EXPECT_EQ(to_text(~Ulid{0}), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
  EXPECT_EQ(parse("01hwsqtje0zzzzzzzzzzzzzzzz"), id);
}

TEST(Ulid, RefusesWhatIsNoUlid) {
  // A leading 8 is refused because the all-ones value already prints with a leading 7, so 26
  // characters would exceed the value's range.
  for (std::string_view text : {"01HWSQTJE0ZZZZZZZZZZZZZZZU", "01HWSQTJE0ZZZZZZZZZZZZZZZI",
                                "01HWSQTJE0ZZZZZZZZZZZZZZZL", "01HWSQTJE0ZZZZZZZZZZZZZZZO",
                                "80000000000000000000000000", "01HWSQTJE0ZZZZZZZZZZZZZZZ",
                                "01HWSQTJE0ZZZZZZZZZZZZZZZZZ", "01HWSQTJE0ZZZZZZZZZZZZZZZ-"}) {
    EXPECT_FALSE(parse(text)) << text;
  }
}

}  // namespace
}  // namespace velmo_core::ulid
