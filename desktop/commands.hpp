#pragma once
// The commands that the page calls by name, the shared states they keep, and
// the helpers the shell's steps call directly. Routing and argument reading
// live in lib; each command here is a plain function.

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "desktop/app.hpp"
#include "desktop/startup.hpp"
#include "desktop/sync.hpp"
#include "desktop/watcher.hpp"

namespace velmo_app_lib::commands {

// The one undoable last action (none at start).
struct LastAction {
  std::mutex mutex;
};

// The application handle, stored once by the setup step, and the commit worker
// of the repository last written to (none at start).
struct Commits {
  std::mutex mutex;
  // Under `mutex`: the repository root and its commit worker.
  std::optional<std::pair<std::filesystem::path, sync::Debouncer>> worker;

  // Stores `app` unless a handle is stored already.
  void set_app(App* app) {
    App* none = nullptr;
    app_.compare_exchange_strong(none, app);
  }
  App* app() const { return app_.load(); }

 private:
  std::atomic<App*> app_{nullptr};
};

// The one active folder watcher (none at start).
struct Watch {
  std::mutex mutex;
  std::optional<watcher::Guard> guard;  // under `mutex`
};

// Lets the asset scheme serve the repository's files: the path as written and,
// when it resolves, its canonical form. Reports nothing.
void allow_assets_in(App& app, const std::filesystem::path& repo);

// Shows the window, then records "native: window shown". On failure the
// window shell's text, and no mark.
velmo_core::Status app_ready(Window& window);

// Builds the start-up report from the page's marks, prints it to standard
// error, and keeps it as startup.log in the configuration directory.
velmo_core::Result<std::string> startup_report(double origin, const std::vector<startup::WebMark>& marks);

// Whether the build carries an update endpoint and key.
bool updates_ready(App& app);

// The path of config.toml.
std::string config_location();

// The settings as the page reads them, loaded afresh on every call.
struct ConfigView {
  int64_t grid_width = 960;
  int64_t font_size = 15;
  std::optional<std::string> repo;
  std::map<std::string, std::string> theme;
  bool has_editor = false;
  bool hardcore = false;
  bool check_updates = true;
};
void to_json(nlohmann::ordered_json& j, const ConfigView& v);

velmo_core::Result<ConfigView> get_config();

}  // namespace velmo_app_lib::commands
