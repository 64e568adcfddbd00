#include "desktop/commands.hpp"

#include <cstdio>
#include <system_error>

#include "core/config.hpp"
#include "core/text.hpp"

namespace velmo_app_lib::commands {

void allow_assets_in(App& app, const std::filesystem::path& repo) {
  app.allow_assets(repo);
  std::error_code ec;
  auto canonical = std::filesystem::canonical(repo, ec);
  if (!ec && canonical != repo) app.allow_assets(canonical);
}

velmo_core::Status app_ready(Window& window) {
  if (auto shown = window.show(); !shown) return shown;
  startup::mark("native: window shown");
  return {};
}

velmo_core::Result<std::string> startup_report(double origin, const std::vector<startup::WebMark>& marks) {
  std::string text = startup::finish(marks, origin);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  if (auto kept = startup::write_log(velmo_core::config::config_dir(), text); !kept) return velmo_core::fail(kept.error());
  return text;
}

bool updates_ready(App& app) {
  const auto& updater = app.context().updater;
  if (!updater || updater->endpoints.empty()) return false;
  return !velmo_core::text::trim(updater->pubkey).empty();
}

std::string config_location() { return velmo_core::text::lossy_utf8(velmo_core::config::config_path().native()); }

void to_json(nlohmann::ordered_json& j, const ConfigView& v) {
  j = nlohmann::ordered_json{
      {"gridWidth", v.grid_width},
      {"fontSize", v.font_size},
      {"repo", v.repo ? nlohmann::ordered_json(*v.repo) : nlohmann::ordered_json(nullptr)},
      {"theme", v.theme},
      {"hasEditor", v.has_editor},
      {"hardcore", v.hardcore},
      {"checkUpdates", v.check_updates},
  };
}

velmo_core::Result<ConfigView> get_config() {
  auto config = velmo_core::config::Config::load(velmo_core::config::config_path());
  if (!config) return velmo_core::fail(config.error());
  ConfigView view;
  view.grid_width = config->grid_width;
  view.font_size = config->font_size;
  if (config->repo) view.repo = velmo_core::text::lossy_utf8(config->repo->native());
  view.theme = config->theme;
  view.has_editor = config->editor.has_value();
  view.hardcore = config->hardcore;
  view.check_updates = config->check_updates;
  return view;
}

}  // namespace velmo_app_lib::commands
