#pragma once
// A command call made as the page makes it: the page's message through the
// call channel's end (lib::receive: parsing, routing, the command), and the
// answer wrapped and written as the shell hands it to the page. Task commands
// answer from a worker; the call waits for them.

#include <future>
#include <memory>
#include <string>

#include "desktop/lib.hpp"
#include "testing/fake_app.hpp"

namespace velmo_bench {

// The length of the reply text the page would receive; 0 when the call failed.
inline size_t call_through_channel(const std::string& message) {
  // Kept for the process: commit workers may still use them.
  static auto& app = *new velmo_testing::FakeApp();
  static auto& states = *new velmo_app_lib::bridge::States();
  auto replied = std::make_shared<std::promise<size_t>>();
  auto reply = replied->get_future();
  velmo_app_lib::bridge::Call call;
  call.app = &app;
  call.window = &app.main;
  call.states = &states;
  call.respond = [replied](velmo_app_lib::bridge::Answer answer) {
    using velmo_app_lib::bridge::ordered_json;
    bool ok = answer.ok;
    ordered_json envelope = ok ? ordered_json{{"ok", true}, {"value", std::move(answer.value)}}
                               : ordered_json{{"ok", false}, {"error", std::move(answer.value)}};
    size_t size = velmo_app_lib::bridge::to_text(envelope).size();
    replied->set_value(ok ? size : 0);
  };
  velmo_app_lib::lib::receive(message, "velmo://localhost/index.html", std::move(call));
  return reply.get();
}

}  // namespace velmo_bench
