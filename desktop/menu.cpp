/*
 * Keeps the items in one static constexpr array, so the span `build` returns stays valid for the
 * whole run. Forwards the page-handled choice as an app event.
 */
#include "desktop/menu.hpp"

#include <array>

namespace velmo_app_lib::menu {

std::span<const Item> build() {
  static constexpr std::array items = {
      Item{"quit", "Quit", "<Control>q", Action::quit},
      Item{"close", "Close Window", "<Control>w", Action::close_window},
      Item{"fullscreen", "Full Screen", "F11", Action::full_screen},
      Item{"minimize", "Minimize", "", Action::minimize},
      Item{"hotkeys", "Shortcuts", "", Action::page},
  };
  return items;
}

void on_event(App& app, std::string_view id) {
  // An exact, case-sensitive match; every other id returns without emitting.
  if (id == "hotkeys") app.emit("show-hotkeys", nullptr);
}

}  // namespace velmo_app_lib::menu
