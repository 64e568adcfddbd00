#pragma once
// The application menu: the window's standard actions with their usual keys,
// and "Shortcuts", which asks the page to show its Hotkeys overlay. The shell
// installs each item as an action of the application with its keys, and puts
// "Shortcuts" in the web view's context menu, since the window has no menu
// bar.

#include <span>
#include <string_view>

#include "desktop/app.hpp"

namespace velmo_app_lib::menu {

// What choosing an item does. The standard actions are the shell's own;
// `page` items are handled by `on_event`.
enum class Action { quit, close_window, full_screen, minimize, page };

struct Item {
  std::string_view id;     // the action's name
  std::string_view text;   // the label a person sees
  std::string_view keys;   // a GTK accelerator, or empty for none
  Action action;
};

// The items, in menu order: the application's, the window's, then Help's.
std::span<const Item> build();

// Handles a choice of the item `id` that the shell does not carry out itself:
// "hotkeys" sends "show-hotkeys" (no payload) to the page; any other id does
// nothing. Main thread.
void on_event(App& app, std::string_view id);

}  // namespace velmo_app_lib::menu
