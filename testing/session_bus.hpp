#pragma once
// A session bus of the test's own (dbus-daemon, named in
// DBUS_SESSION_BUS_ADDRESS while the object lives) and one connection on it
// that runs on a thread of its own, for fake desktop services: their handlers
// answer even while the test's thread waits inside a blocking D-Bus call.
// Header-only, since it needs GIO, which velmo_testing does not link.

#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "core/process.hpp"
#include "core/text.hpp"

namespace velmo_testing {

class SessionBus {
 public:
  // A method call on a served object: the method, its parameters and the
  // invocation to answer. Runs on the bus thread.
  using Handler = std::function<void(const std::string& method, GVariant* parameters, GDBusMethodInvocation*)>;
  // A signal: its member name and parameters. Runs on the bus thread.
  using SignalHandler = std::function<void(const std::string& member, GVariant* parameters)>;

  SessionBus() {
    auto out = velmo_core::process::run(
        {"dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1"}, {}, {}, {}});
    if (!out || !out->status.success()) return;
    auto lines = velmo_core::text::lines(out->out);
    if (lines.size() < 2) return;
    address_ = std::string(lines[0]);
    pid_ = std::stoi(std::string(lines[1]));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    on_bus_thread([this] {
      connection_ = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    });
  }

  ~SessionBus() {
    if (loop_) {
      on_bus_thread([this] {
        if (connection_) {
          g_dbus_connection_close_sync(connection_, nullptr, nullptr);
          g_object_unref(connection_);
        }
      });
      g_main_loop_quit(loop_);
      thread_.join();
      g_main_loop_unref(loop_);
      g_main_context_unref(context_);
    }
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool ready() const { return connection_ != nullptr; }

  // Serves the first interface of `xml` at `path` under the well-known `name`;
  // true once the name is ours. `handler` must outlive the bus.
  bool serve(const std::string& name, const std::string& path, const char* xml, Handler* handler) {
    bool owned = false;
    on_bus_thread([&] {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
      static const GDBusInterfaceVTable vtable = {&SessionBus::called, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, path.c_str(), info->interfaces[0], &vtable, handler, nullptr,
                                        nullptr);
      g_dbus_node_info_unref(info);
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name.c_str(), 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      owned = reply != nullptr;
      if (reply) g_variant_unref(reply);
    });
    return owned;
  }

  // Hears every signal of `interface` on the bus. `handler` must outlive the bus.
  void listen(const std::string& interface, SignalHandler* handler) {
    on_bus_thread([&] {
      g_dbus_connection_signal_subscribe(
          connection_, nullptr, interface.c_str(), nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* parameters,
             gpointer h) { (*static_cast<SignalHandler*>(h))(member, parameters); },
          handler, nullptr);
    });
  }

  // Sends a signal from the fake service's connection.
  void emit(const std::string& path, const std::string& interface, const std::string& member, GVariant* parameters) {
    on_bus_thread([&] {
      g_dbus_connection_emit_signal(connection_, nullptr, path.c_str(), interface.c_str(), member.c_str(), parameters,
                                    nullptr);
      g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    });
  }

 private:
  // Runs `job` on the bus thread and waits for it.
  void on_bus_thread(std::function<void()> job) {
    std::promise<void> done;
    struct Work {
      std::function<void()>* job;
      std::promise<void>* done;
    } work{&job, &done};
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* w = static_cast<Work*>(data);
          (*w->job)();
          w->done->set_value();
          return G_SOURCE_REMOVE;
        },
        &work);
    done.get_future().wait();
  }

  static void called(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer handler) {
    (*static_cast<Handler*>(handler))(method, parameters, invocation);
  }

  std::string address_;
  int pid_ = -1;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace velmo_testing
