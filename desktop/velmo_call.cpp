// velmo-call: runs command calls through the real dispatcher, as the page
// makes them, in one process with one set of shared states (so an undo sees
// the action before it). A test tool; it has no window and sends no events.
//
//   velmo-call load_folder '{"path": "/abs/folder"}'
//     prints the JSON answer, or the error text on standard error with exit
//     status 1.
//   velmo-call -
//     reads one call per line from standard input, {"cmd": "…", "args": {…}},
//     runs them in order and prints one line per call: {"ok": <answer>} or
//     {"error": "<text>"}. Blank lines are skipped.
//
// Before it exits it waits for the commit worker to commit what is queued.

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "desktop/command_line.hpp"
#include "desktop/context.hpp"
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

// Outlive any worker or expiry thread still running at exit.
ToolApp& app = *new ToolApp();
NoWindow& window = *new NoWindow();
bridge::States& states = *new bridge::States();

// A call ready to be routed, whose answer arrives through the future.
std::pair<bridge::Call, std::future<bridge::Answer>> new_call() {
  auto answered = std::make_shared<std::promise<bridge::Answer>>();
  bridge::Call call;
  call.app = &app;
  call.window = &window;
  call.states = &states;
  call.respond = [answered](bridge::Answer a) { answered->set_value(std::move(a)); };
  return {std::move(call), answered->get_future()};
}

// The answer, running the main loop meanwhile: some answers come from it (a
// file manager's reply).
bridge::Answer wait(std::future<bridge::Answer>& answer) {
  while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
    g_main_context_iteration(nullptr, FALSE);
  return answer.get();
}

int one_call(const std::string& name, const std::string& arguments) {
  auto args = bridge::json::parse(arguments, nullptr, false);
  if (args.is_discarded()) {
    std::cerr << "velmo-call: the arguments are not JSON\n";
    return 2;
  }
  auto [call, answer] = new_call();
  call.name = name;
  call.args = std::move(args);
  if (!lib::dispatch(std::move(call))) {
    std::cerr << fmt::format("Command {} not found", name) << "\n";
    return 1;
  }
  auto result = wait(answer);
  if (!result.ok) {
    std::cerr << result.value.get<std::string>() << "\n";
    return 1;
  }
  std::cout << bridge::to_text(result.value) << "\n";
  return 0;
}

// Each line is the page's own message, so it takes the channel's whole path:
// malformed calls and unknown names are answered as the page would see them.
int chain() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto [call, answer] = new_call();
    lib::receive(line, context::kEntry, std::move(call));
    auto result = wait(answer);
    bridge::ordered_json out = {{result.ok ? "ok" : "error", std::move(result.value)}};
    std::cout << bridge::to_text(out) << "\n" << std::flush;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    command_line::velmo_call_help(std::cout);
    return 0;
  }
  states.commits.set_app(&app);
  int status;
  if (argc == 2 && std::string_view(argv[1]) == "-") {
    status = chain();
  } else if (argc == 2 || argc == 3) {
    status = one_call(argv[1], argc == 3 ? argv[2] : "{}");
  } else {
    std::cerr << "usage: velmo-call <command> ['<json arguments>'] | velmo-call - | velmo-call --help\n";
    return 2;
  }
  commands::commit_queued(states.commits);
  return status;
}
