/*
 * Checks the built-in configuration against fixed expectations: the exact policy text, and that
 * build() carries the same text; the identity and window settings; which platform operations are
 * granted; and the embedded front end's six files, its entry document and how those files name one
 * another.
 */
#include "desktop/context.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmo_app_lib::context {
namespace {

TEST(Context, PolicyHasTheTwelveDirectivesInOrderAndNamesOnlyOurSchemes) {
  // The policy is compared as one whole string, so reordering the directives or changing their
  // spacing fails here even when the meaning is unchanged.
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' velmo-asset: data:; font-src 'self' data:; connect-src 'none'; media-src 'none'; "
            "object-src 'none'; frame-src 'none'; worker-src 'none'; base-uri 'none'; form-action 'none'");
  EXPECT_EQ(build().content_security_policy, content_security_policy());
}

TEST(Context, IdentityWindowAndGrants) {
  Context c = build();
  EXPECT_EQ(c.product_name, "Velmo");
  EXPECT_EQ(c.version, "0.2.6");
  EXPECT_EQ(c.identifier, "app.velmo.desktop");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.width, 1100);
  EXPECT_EQ(c.window.height, 800);
  EXPECT_FALSE(c.window.visible);
  EXPECT_FALSE(c.window.decorations);
  EXPECT_TRUE(c.window.transparent);
  for (const char* op : {"plugin:window|show", "plugin:window|start_dragging", "plugin:clipboard|write_text",
                         "plugin:dialog|open", "plugin:process|restart", "plugin:window|set_badge_count"})
    EXPECT_TRUE(granted(c, op)) << op;
  // The refused list includes other operations of the window plugin, whose show and start_dragging
  // are granted, so grants hold per operation rather than per plugin.
  for (const char* op : {"plugin:window|set_size", "plugin:window|set_position", "plugin:window|close",
                         "plugin:fs|read_file", "plugin:shell|open", "get_config"})
    EXPECT_FALSE(granted(c, op)) << op;
}

TEST(Context, EmbedsTheSixFrontEndFilesUnderHashedNames) {
  auto paths = file_paths();
  ASSERT_EQ(paths.size(), 6u);
  // Counts asset paths ending in the suffix. With six paths in all, the 2 + 1 + 2 counted here
  // leave one path outside the "/assets/" counts.
  auto count = [&](const char* suffix) {
    return std::count_if(paths.begin(), paths.end(), [&](const std::string& p) {
      return p.starts_with("/assets/") && p.ends_with(suffix);
    });
  };
  // The page's script and the Markdown renderer it loads once the board is up.
  EXPECT_EQ(count(".js"), 2);
  EXPECT_EQ(count(".css"), 1);
  EXPECT_EQ(count(".woff2"), 2);

  auto entry = file("/index.html");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->mime, "text/html; charset=utf-8");
  EXPECT_EQ(file("/")->bytes, entry->bytes);
  // The entry document names the page's script first, then the style sheet.
  size_t script = std::string::npos, sheet = std::string::npos;
  // script keeps the smallest position found for any .js path; npos is the largest size_t, so a
  // script the entry does not name never wins. sheet keeps the position of the last .css path,
  // which is the only one.
  for (const auto& p : paths) {
    if (p.ends_with(".js")) script = std::min(script, entry->bytes.find(p));
    if (p.ends_with(".css")) sheet = entry->bytes.find(p);
  }
  ASSERT_NE(script, std::string::npos);
  ASSERT_NE(sheet, std::string::npos);
  EXPECT_LT(script, sheet);
  EXPECT_NE(entry->bytes.find("<body spellcheck=\"false\" autocapitalize=\"off\" autocorrect=\"off\">"),
            std::string::npos);

  for (const auto& p : paths) {
    if (!p.ends_with(".css")) continue;
    auto css = file(p);
    ASSERT_TRUE(css);
    for (const auto& font : paths) {
      if (font.ends_with(".woff2")) {
        // Every font must appear in every style sheet with the "?v=4.1" query appended.
        EXPECT_NE(css->bytes.find(font + "?v=4.1"), std::string::npos) << font;
      }
    }
  }
  EXPECT_FALSE(file("/assets/missing.js"));
  // Lookup is by exact path, so a trailing slash after the entry document matches nothing.
  EXPECT_FALSE(file("/index.html/"));
}

}  // namespace
}  // namespace velmo_app_lib::context
