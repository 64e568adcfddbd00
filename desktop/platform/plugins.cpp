#include "desktop/platform/plugins.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <memory>

#include "core/fsio.hpp"

namespace velmo_app_lib::plugins {

namespace fs = std::filesystem;

velmo_core::Status write_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return velmo_core::fail(velmo_core::Error::other("no clipboard"));
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // A clipboard manager may keep the text once the window is gone.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

uint32_t listen(App& app, const std::string& event) { return app.listeners().listen(event); }

void unlisten(App& app, const std::string& event, uint32_t id) { app.listeners().unlisten(event, id); }

bool is_permission_granted() { return true; }

std::string request_permission() { return "granted"; }

namespace {

// The notification server's bus name, which is its interface's name too.
constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";

struct Shown {
  App* app;
  nlohmann::json notification;
};

// The notifications the server shows, by its id, each with what a tap hands
// back to the page; kept until the server closes one. Main thread only. It
// follows the session bus when that connection is gone and another comes.
struct OnScreen {
  GDBusConnection* bus = nullptr;
  guint taps = 0;
  guint closes = 0;
  std::map<uint32_t, Shown> shown;
};

OnScreen& on_screen() {
  static auto* state = new OnScreen;
  return *state;
}

void tapped(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  // "default" is a click on the notification itself; "tap" its button.
  if (std::string_view(action) != "default" && std::string_view(action) != "tap") return;
  auto& shown = on_screen().shown;
  auto it = shown.find(id);
  if (it == shown.end()) return;
  it->second.app->emit(kNotificationAction, {{"actionId", "tap"}, {"notification", it->second.notification}});
}

void closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
  guint32 id = 0;
  g_variant_get_child(parameters, 0, "u", &id);
  on_screen().shown.erase(id);
}

// A connection of its own to the session bus, with the server's taps and
// closings heard on it; null when there is no session bus. Its own, so that
// when that bus goes away it is simply made again on the next one, where the
// shared connection would end the program.
GDBusConnection* notification_bus() {
  auto& state = on_screen();
  if (state.bus && !g_dbus_connection_is_closed(state.bus)) return state.bus;
  if (state.bus) {
    g_dbus_connection_signal_unsubscribe(state.bus, state.taps);
    g_dbus_connection_signal_unsubscribe(state.bus, state.closes);
    g_clear_object(&state.bus);
    state.shown.clear();
  }
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address) {
    state.bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (!state.bus) {
    g_message("notification not shown: %s", error->message);
    g_clear_error(&error);
    return nullptr;
  }
  state.taps = g_dbus_connection_signal_subscribe(state.bus, kServer, kServer, "ActionInvoked", kServerPath, nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, tapped, nullptr, nullptr);
  state.closes = g_dbus_connection_signal_subscribe(state.bus, kServer, kServer, "NotificationClosed", kServerPath,
                                                    nullptr, G_DBUS_SIGNAL_FLAGS_NONE, closed, nullptr, nullptr);
  return state.bus;
}

// The server's answer to Notify: from now on a tap on that id reaches the page.
void answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Shown> shown(static_cast<Shown*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    g_message("notification not shown: %s", error->message);
    g_clear_error(&error);
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  auto& state = on_screen();
  if (source == G_OBJECT(state.bus)) state.shown.insert_or_assign(id, std::move(*shown));
}

}  // namespace

void notify(App& app, const NotifyOptions& options) {
  GDBusConnection* bus = notification_bus();
  if (!bus) return;
  auto* shown = new Shown{&app,
                          {{"id", options.id ? nlohmann::json(*options.id) : nlohmann::json(nullptr)},
                           {"title", options.title},
                           {"body", options.body ? nlohmann::json(*options.body) : nlohmann::json(nullptr)},
                           {"extra", options.extra}}};
  const gchar* actions[] = {"default", "Open", "tap", "Open", nullptr};
  // Not waited for: a server that is slow to answer would hold the window
  // (keys and drawing) for as long as it takes.
  g_dbus_connection_call(bus, kServer, kServerPath, kServer, "Notify",
                         g_variant_new("(susss^asa{sv}i)", "Velmo", 0u, "", options.title.c_str(),
                                       options.body ? options.body->c_str() : "", actions, nullptr, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, answered, shown);
}

uint32_t listen_actions(App& app) { return app.listeners().listen(kNotificationAction); }

void set_badge_count(const App& app, std::optional<uint32_t> count) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  std::string uri = "application://" + app.context().identifier + ".desktop";
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  g_dbus_connection_emit_signal(bus, nullptr, "/app/velmo/desktop/LauncherEntry", "com.canonical.Unity.LauncherEntry",
                                "Update", g_variant_new("(sa{sv})", uri.c_str(), &properties), nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

std::string filter_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string out = "*.";
  for (char c : extension) {
    char lower = static_cast<char>(g_ascii_tolower(c));
    char upper = static_cast<char>(g_ascii_toupper(c));
    if (lower == upper) {
      // Characters a glob would read as its own syntax match themselves only.
      if (c == '[' || c == ']' || c == '*' || c == '?') {
        out += '[';
        out += c;
        out += ']';
      } else {
        out += c;
      }
    } else {
      out += '[';
      out += lower;
      out += upper;
      out += ']';
    }
  }
  return out;
}

namespace {

// Runs the chooser with the options applied; the chosen paths, none on cancel.
std::vector<std::string> choose(Window& parent, GtkFileChooserAction action, const DialogOptions& options) {
  const char* title = options.title ? options.title->c_str() : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, parent.gtk(), action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& extension : f.extensions) gtk_file_filter_add_pattern(filter, filter_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  if (action != GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // The chooser opens from the home directory, never from the directory the
  // program happened to be started in: with no default path it shows home,
  // and a relative one ("tasks") is taken from there.
  const fs::path home = g_get_home_dir();
  const fs::path path = options.default_path ? home / *options.default_path : home;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (options.default_path) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    } else if (fs::exists(path, ec)) {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
  std::vector<std::string> out;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f; f = f->next) {
      out.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  g_object_unref(dialog);
  return out;
}

}  // namespace

namespace {
// Set only under automation (answer_dialogs_from); dialogs run on the main
// thread, so nothing else touches it.
std::optional<fs::path> dialog_queue;
}  // namespace

void answer_dialogs_from(fs::path queue) { dialog_queue = std::move(queue); }

nlohmann::ordered_json take_queued_answer(const fs::path& queue) {
  auto text = velmo_core::fsio::read_file(queue);
  if (!text || text->empty()) return nullptr;
  size_t end = text->find('\n');
  std::string line = text->substr(0, end);
  std::string rest = end == std::string::npos ? "" : text->substr(end + 1);
  (void)velmo_core::fsio::write_file(queue, rest);
  auto answer = nlohmann::ordered_json::parse(line, nullptr, false);
  return answer.is_discarded() ? nlohmann::ordered_json(nullptr) : answer;
}

nlohmann::ordered_json open(Window& parent, const DialogOptions& options) {
  if (dialog_queue) return take_queued_answer(*dialog_queue);
  auto paths = choose(parent, options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, options);
  if (paths.empty()) return nullptr;
  if (options.multiple) return paths;
  return paths.front();
}

nlohmann::ordered_json save(Window& parent, const DialogOptions& options) {
  if (dialog_queue) return take_queued_answer(*dialog_queue);
  auto paths = choose(parent, GTK_FILE_CHOOSER_ACTION_SAVE, options);
  if (paths.empty()) return nullptr;
  return paths.front();
}

velmo_core::Result<Command> own_command() {
  Command c;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return velmo_core::fail(velmo_core::Error::from_errno(ec.value()));
  c.exe = exe.string();
  // An update replaces the file under us; run what is installed now.
  constexpr std::string_view deleted = " (deleted)";
  if (c.exe.ends_with(deleted)) c.exe.resize(c.exe.size() - deleted.size());
  auto cmdline = velmo_core::fsio::read_file("/proc/self/cmdline");
  if (!cmdline) return velmo_core::fail(cmdline.error());
  std::string_view rest(*cmdline);
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    c.argv.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (c.argv.empty()) c.argv.push_back(c.exe);
  return c;
}

velmo_core::Status restart() {
  auto command = own_command();
  if (!command) return velmo_core::fail(command.error());
  std::vector<char*> argv;
  for (auto& a : command->argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new run opens its own files, sockets and watches.
  syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  execv(command->exe.c_str(), argv.data());
  return velmo_core::fail(velmo_core::Error::from_errno(errno));
}

}  // namespace velmo_app_lib::plugins
