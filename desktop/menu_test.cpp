/*
 * Checks the menu's exact rows and their order. It checks that each id is a valid GIO action name
 * and that each non-empty key string parses as a GTK accelerator. It also checks that only the
 * exact id "hotkeys" makes `on_event` emit.
 */
#include "desktop/menu.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_app.hpp"

namespace velmo_app_lib::menu {
namespace {

TEST(Menu, TheStandardActionsWithTheirKeysThenShortcuts) {
  struct Row {
    std::string id, text, keys;
    Action action;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  // The views are copied into strings so that the rows can be compared with the defaulted
  // `operator==`.
  for (const auto& item : build()) rows.push_back({std::string(item.id), std::string(item.text), std::string(item.keys), item.action});
  EXPECT_EQ(rows, (std::vector<Row>{
                      {"quit", "Quit", "<Control>q", Action::quit},
                      {"close", "Close Window", "<Control>w", Action::close_window},
                      {"fullscreen", "Full Screen", "F11", Action::full_screen},
                      {"minimize", "Minimize", "", Action::minimize},
                      {"hotkeys", "Shortcuts", "", Action::page},
                  }));
  for (const auto& item : build()) {
    EXPECT_TRUE(g_action_name_is_valid(std::string(item.id).c_str())) << item.id;
    if (item.keys.empty()) continue;
    guint key = 0;
    GdkModifierType mods{};
    // `gtk_accelerator_parse` leaves `key` at 0 when it cannot read the text, so a nonzero key
    // means the accelerator is usable.
    gtk_accelerator_parse(std::string(item.keys).c_str(), &key, &mods);
    EXPECT_NE(key, 0u) << item.keys;
  }
}

TEST(Menu, OnlyShortcutsSendsShowHotkeysOncePerChoice) {
  struct Case {
    const char* id;
    size_t events;
  } cases[] = {{"hotkeys", 1}, {"Hotkeys", 0}, {"hotkeys ", 0}, {"hotkey", 0}, {"", 0},
               {"quit", 0},    {"close", 0},   {"fullscreen", 0}, {"minimize", 0}};
  for (const auto& c : cases) {
    // A fresh fake app per case, so `events` counts only that one choice.
    velmo_testing::FakeApp app;
    on_event(app, c.id);
    ASSERT_EQ(app.events.size(), c.events) << c.id;
    if (c.events) {
      EXPECT_EQ(app.events[0].first, "show-hotkeys");
      EXPECT_EQ(app.events[0].second, nullptr);
    }
  }
  // Two choices give two events: repeated choices are not merged.
  velmo_testing::FakeApp app;
  on_event(app, "hotkeys");
  on_event(app, "hotkeys");
  EXPECT_EQ(app.events.size(), 2u);
}

}  // namespace
}  // namespace velmo_app_lib::menu
