// velmo-call: runs one command call through the real dispatcher and prints the
// JSON answer, or the error text on standard error with exit status 1. A test
// tool; it has no window and sends no events.
//
//   velmo-call load_folder '{"path": "/abs/folder"}'

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "desktop/lib.hpp"

namespace {

using namespace velmo_app_lib;

class NoWindow final : public Window {
 public:
  std::string label() const override { return "main"; }
  velmo_core::Status show() override { return velmo_core::fail(velmo_core::Error::other("velmo-call has no window")); }
  bool visible() const override { return false; }
  velmo_core::Status start_dragging() override { return show(); }
  velmo_core::Status focus() override { return show(); }
  velmo_core::Status unminimize() override { return show(); }
  bool focused() const override { return false; }
  bool minimized() const override { return false; }
};

class ToolApp final : public App {
 public:
  ToolApp() : context_(context::build()) {}
  Window* window(std::string_view) override { return nullptr; }
  void emit(std::string_view, const nlohmann::json&) override {}
  void allow_assets(const std::filesystem::path&) override {}
  void post(std::function<void()> job) override {
    // No event loop here: jobs run at once, one at a time.
    std::lock_guard lock(mutex_);
    job();
  }
  const context::Context& context() const override { return context_; }

 private:
  context::Context context_;
  std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: velmo-call <command> ['<json arguments>']\n";
    return 2;
  }
  auto args = bridge::json::parse(argc == 3 ? argv[2] : "{}", nullptr, false);
  if (args.is_discarded()) {
    std::cerr << "velmo-call: the arguments are not JSON\n";
    return 2;
  }
  static ToolApp app;  // outlives any worker still running at exit
  static NoWindow window;
  static bridge::States states;
  states.commits.set_app(&app);

  std::promise<bridge::Answer> answered;
  auto answer = answered.get_future();
  bridge::Call call;
  call.name = argv[1];
  call.args = std::move(args);
  call.app = &app;
  call.window = &window;
  call.states = &states;
  auto promise = std::make_shared<std::promise<bridge::Answer>>(std::move(answered));
  call.respond = [promise](bridge::Answer a) { promise->set_value(std::move(a)); };
  if (!lib::dispatch(std::move(call))) {
    std::cerr << fmt::format("Command {} not found", argv[1]) << "\n";
    return 1;
  }
  // Some answers come from the main loop (a file manager's reply): run it.
  while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
    g_main_context_iteration(nullptr, FALSE);
  auto result = answer.get();
  if (!result.ok) {
    std::cerr << result.value.get<std::string>() << "\n";
    return 1;
  }
  std::cout << bridge::to_text(result.value) << "\n";
  return 0;
}
