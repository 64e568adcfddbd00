#pragma once
// A stand-in for the running application in unit tests of the desktop layer:
// a window that records show requests, events kept in a list, the asset
// grants kept in a list, and main-thread jobs run at once.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/app.hpp"

namespace velmo_testing {

class FakeWindow final : public velmo_app_lib::Window {
 public:
  std::string label() const override { return "main"; }
  velmo_core::Status show() override {
    ++show_requests;
    if (fail_show) return velmo_core::fail(velmo_core::Error::other("the window is gone"));
    shown = true;
    return {};
  }
  bool visible() const override { return shown; }
  velmo_core::Status start_dragging() override {
    ++drags;
    return {};
  }
  velmo_core::Status focus() override {
    has_focus = true;
    return {};
  }
  velmo_core::Status unminimize() override {
    iconified = false;
    return {};
  }
  bool focused() const override { return has_focus; }
  bool minimized() const override { return iconified; }

  bool shown = false;
  bool fail_show = false;
  int show_requests = 0;
  int drags = 0;
  bool has_focus = false;
  bool iconified = false;
};

class FakeApp final : public velmo_app_lib::App {
 public:
  velmo_app_lib::Window* window(std::string_view label) override {
    return has_window && label == "main" ? &main : nullptr;
  }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
  }
  void allow_assets(const std::filesystem::path& dir) override {
    std::lock_guard lock(mutex);
    granted.push_back(dir);
  }
  void post(std::function<void()> job) override { job(); }
  const velmo_app_lib::context::Context& context() const override { return config; }

  FakeWindow main;
  bool has_window = true;
  velmo_app_lib::context::Context config = velmo_app_lib::context::build();
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::filesystem::path> granted;
};

}  // namespace velmo_testing
