#include "desktop/platform/plugins.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>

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

bool is_permission_granted() { return true; }

std::string request_permission() { return "granted"; }

void notify(const NotifyOptions& options) {
  static const bool ready = notify_init("Velmo");
  if (!ready) return;
  NotifyNotification* n =
      notify_notification_new(options.title.c_str(), options.body ? options.body->c_str() : nullptr, nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(n, &error)) {
    g_message("notification not shown: %s", error ? error->message : "no notification server");
    g_clear_error(&error);
  }
  g_object_unref(n);
}

namespace {

// Runs the chooser with the options applied; the chosen paths, none on cancel.
std::vector<std::string> choose(GtkFileChooserAction action, const DialogOptions& options) {
  const char* title = options.title ? options.title->c_str() : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (action != GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options.default_path) {
    fs::path path = *options.default_path;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
      } else if (fs::exists(path, ec)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
      }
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

nlohmann::ordered_json open(const DialogOptions& options) {
  auto paths = choose(options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, options);
  if (paths.empty()) return nullptr;
  if (options.multiple) return paths;
  return paths.front();
}

nlohmann::ordered_json save(const DialogOptions& options) {
  auto paths = choose(GTK_FILE_CHOOSER_ACTION_SAVE, options);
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
