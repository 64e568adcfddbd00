#include "desktop/startup.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace velmo_app_lib::startup {
namespace {

TEST(StartupMs, RoundsHalfToEvenAndKeepsTheSign) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.5, "0"}, {1.5, "2"}, {2.5, "2"}, {15.2, "15"}, {-0.3, "-0"}, {-1.5, "-2"}, {1120, "1120"}, {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(ms(c.value), c.text) << c.value;
}

TEST(StartupRender, NoMarksGivesHeaderAndPhasesHeadingOnly) {
  EXPECT_EQ(render(1000, {}), "Velmo startup\nrun_epoch_ms=1000\n\n\nphases (at, took)\n");
}

// A phase runs from the milestone before it that is present, whatever the
// order of the list; marks that are no milestone only show in the list.
TEST(StartupRender, InstantAndSpanLinesAndPhases) {
  std::vector<Mark> marks = {
      {"native: run() entered", 0.4, std::nullopt},
      {"native: gtk ready", 8, std::nullopt},
      {"native: load_folder", 10.4, 25.6},
      {"native: setup", 12, std::nullopt},
      {"ui: bundle running", 200, std::nullopt},
      {"native: window shown", 260, std::nullopt},
      {"ui: issues on screen", 300, std::nullopt},
  };
  EXPECT_EQ(render(5, marks),
            "Velmo startup\nrun_epoch_ms=5\n\n"
            "      0 ms  native: run() entered\n"
            "      8 ms  native: gtk ready\n"
            "     10 ms  native: load_folder                              15 ms\n"
            "     12 ms  native: setup\n"
            "    200 ms  ui: bundle running\n"
            "    260 ms  native: window shown\n"
            "    300 ms  ui: issues on screen\n"
            "\nphases (at, took)\n"
            "      8 ms      8 ms  GTK ready\n"
            "    200 ms    192 ms  script run\n"
            "    260 ms     60 ms  window shown\n"
            "    300 ms     40 ms  board painted\n");
}

TEST(StartupRender, LongSpanNamesAreNotCutAndPhasesUseTheFirstMark) {
  std::string long_name(50, 'x');
  std::vector<Mark> marks = {
      {long_name, 1, 3},
      {"native: gtk ready", 2, std::nullopt},
      {"native: run() entered", 5, std::nullopt},
      {"native: gtk ready", 9, std::nullopt},
  };
  std::string text = render(0, marks);
  EXPECT_NE(text.find("      1 ms  " + long_name + "      2 ms\n"), std::string::npos) << text;
  // The end mark may come first: the duration is then negative.
  EXPECT_NE(text.find("      2 ms     -3 ms  GTK ready\n"), std::string::npos) << text;
}

// The process-wide clock: one test drives begin, marks, spans and finish.
TEST(StartupFinish, ShiftsMergesSortsAndClosesSpans) {
  EXPECT_EQ(finish({}, 0), "");  // the clock is unset
  mark("dropped before begin");
  begin();
  mark("native: run() entered");
  int ran = timed("native: load_folder", [] { return 7; });
  EXPECT_EQ(ran, 7);

  // Shift: the page's origin 1000 ms after the run epoch puts at=120 at 1120.
  auto epoch_line = [](const std::string& text) {
    auto start = text.find("run_epoch_ms=") + 13;
    return std::stod(text.substr(start, text.find('\n', start) - start));
  };
  std::string first = finish({}, 0);
  double epoch = epoch_line(first);
  EXPECT_EQ(first.find("dropped before begin"), std::string::npos);
  EXPECT_NE(first.find("native: run() entered"), std::string::npos);
  EXPECT_NE(first.find("native: load_folder"), std::string::npos);

  // After the report, spans are no longer recorded; instant marks are.
  timed("native: load_due", [] {});
  mark("native: window shown");
  std::string second = finish({{"ui: bundle running", 120, std::nullopt}, {"invoke get_config", 130, 140.4}}, epoch + 1000);
  EXPECT_EQ(second.find("native: load_due"), std::string::npos);
  EXPECT_NE(second.find("native: window shown"), std::string::npos);
  EXPECT_NE(second.find("   1120 ms  ui: bundle running\n"), std::string::npos) << second;
  EXPECT_NE(second.find("   1130 ms  invoke get_config"), std::string::npos) << second;
  // Back-end marks come before the page's, and the list is sorted by time.
  EXPECT_LT(second.find("native: run() entered"), second.find("ui: bundle running"));
}

TEST(StartupLog, WritesThroughPartialAndReplaces) {
  velmo_testing::TempDir dir;
  auto where = dir / "config" / "velmo";
  ASSERT_TRUE(write_log(where, "first"));
  ASSERT_TRUE(write_log(where, "second"));
  EXPECT_EQ(velmo_testing::read(where / "startup.log"), "second");
  EXPECT_FALSE(std::filesystem::exists(where / "startup.log.partial"));
}

}  // namespace
}  // namespace velmo_app_lib::startup
