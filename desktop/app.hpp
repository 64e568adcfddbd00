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
#include "desktop/events.hpp"

typedef struct _GtkWindow GtkWindow;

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
  // Asks for the keyboard focus and raises the window. Main thread.
  virtual velmo_core::Status focus() = 0;
  // Brings the window back from the dock or task bar. Main thread.
  virtual velmo_core::Status unminimize() = 0;
  virtual bool focused() const = 0;
  virtual bool minimized() const = 0;
  // The toolkit's window, which dialogs belong to; null when there is none.
  virtual GtkWindow* gtk() const { return nullptr; }
};

class App {
 public:
  virtual ~App() = default;
  // The window with that label, or null.
  virtual Window* window(std::string_view label) = 0;
  // Sends an event to the page when it listens to it. Any thread.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Lets the asset scheme serve files under `dir`. Any thread.
  virtual void allow_assets(const std::filesystem::path& dir) = 0;
  // Runs `job` on the main thread, later. Any thread.
  virtual void post(std::function<void()> job) = 0;
  virtual const context::Context& context() const = 0;
  // The events the page listens to; `emit` sends no other.
  events::Listeners& listeners() { return listeners_; }

 private:
  events::Listeners listeners_;
};

}  // namespace velmo_app_lib
