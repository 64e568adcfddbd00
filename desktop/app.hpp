#pragma once
// The running application as the commands and the shell's steps see it: its
// one window, events to the page, the asset scope, the main thread and the
// built-in configuration. The GTK shell implements it; tools and tests use a
// headless one.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "desktop/context.hpp"

namespace velmo_app_lib {

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Asks the window to show itself. Must be called on the main thread.
  virtual velmo_core::Status show() = 0;
  virtual bool visible() const = 0;
  // Lets the user move the window with the pointer, as a title bar would.
  // Main thread.
  virtual velmo_core::Status start_dragging() = 0;
};

class App {
 public:
  virtual ~App() = default;
  // The window with that label, or null.
  virtual Window* window(std::string_view label) = 0;
  // Sends an event to every page. Any thread.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Lets the asset scheme serve files under `dir`. Any thread.
  virtual void allow_assets(const std::filesystem::path& dir) = 0;
  // Runs `job` on the main thread, later. Any thread.
  virtual void post(std::function<void()> job) = 0;
  virtual const context::Context& context() const = 0;
};

}  // namespace velmo_app_lib
