#include "core/markdown_refs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"

namespace velmo_core::markdown_refs {
namespace {

std::set<std::string> names_of(const std::vector<Ref>& found) {
  std::set<std::string> names;
  for (const auto& ref : found) names.insert(ref.name);
  return names;
}

// The same table checks the Markdown view (frontend/src/reading/MarkdownView.test.tsx) and the
// sweep through its command (desktop/commands_outside_test.cpp). The folder's images are `kept`
// and `swept`: `kept` are those the text names, which the sweep keeps, `swept` those it does not;
// `carried` (where given; else all of `kept`) are those the reader finds, which a moved task
// takes along; `shown` is what the view loads from the folder's assets. Whatever the view shows
// or the reader finds must be kept, or a sweep would delete an image in use.
TEST(Read, KeepsEveryImageTheViewShows) {
  auto table = nlohmann::json::parse(velmo_testing::read(std::filesystem::path(VELMO_TESTING_DIR) / "image_refs.json"));
  ASSERT_GT(table.size(), 10u);
  for (const auto& c : table) {
    std::string text = c["text"];
    auto shown = c["shown"].get<std::set<std::string>>();
    auto kept = c["kept"].get<std::set<std::string>>();
    auto swept = c.value("swept", std::set<std::string>());
    Images images(kept.begin(), kept.end());
    images.insert(swept.begin(), swept.end());
    std::set<std::string> found;
    Mentions(images).find(text, found);
    EXPECT_EQ(found, kept) << text;
    auto carried = c.value("carried", kept);
    EXPECT_EQ(named(text, images), carried) << text;
    EXPECT_TRUE(std::ranges::includes(kept, carried)) << text;
    EXPECT_TRUE(std::ranges::includes(carried, names_of(read(text, images)))) << text;
    EXPECT_TRUE(std::ranges::includes(kept, shown)) << text;
  }
}

TEST(Read, SpansCoverTheDestinationOrTheMention) {
  std::string text = "![a](<assets/two words.png> \"t\") see assets/b.png\n[r]: ./assets/c%20d.png";
  auto found = read(text, {"two words.png", "b.png", "c d.png"});
  ASSERT_EQ(found.size(), 3u);
  std::vector<std::string> spans;
  for (const auto& ref : found) spans.push_back(text.substr(ref.first, ref.last - ref.first));
  EXPECT_EQ(spans, (std::vector<std::string>{"assets/two words.png", "assets/b.png", "./assets/c%20d.png"}));
  EXPECT_EQ(found[0], (Ref{6, 26, "two words.png", true}));
  EXPECT_EQ(found[1], (Ref{37, 49, "b.png", false}));
  EXPECT_EQ(found[2].name, "c d.png");
}

// A replacement reads back as the name it was made for, in a destination and as a mention.
TEST(Replacement, ReadsBackAsItsName) {
  for (std::string name : {"plain.png", "two words.png", "q(1).png", "a&amp;b.png", "100%.png", "%C3%A9.png",
                           "back\\slash.png", "<angle>.png", "tab\there.png", "été.png", ")(.png"}) {
    std::string destination = replacement(name, true);
    auto found = read("![x](" + destination + ")", {name});
    ASSERT_EQ(found.size(), 1u) << destination;
    EXPECT_EQ(found[0].name, name) << destination;
    EXPECT_EQ(found[0].last - found[0].first, destination.size());
  }
  EXPECT_EQ(replacement("safe-name.png", true), "assets/safe-name.png");
  EXPECT_EQ(replacement("two words.png", true), "assets/two%20words.png");
  EXPECT_EQ(replacement("a b.png", false), "assets/a b.png");
}

}  // namespace
}  // namespace velmo_core::markdown_refs
