#pragma once
// The application's own files outside the repository: the user's settings (config.toml, edited
// by hand) and the remembered view state (state.toml). Every caller reads the file again, so a
// change made in the editor applies at the next command; only a settings file that does not
// parse leaves the settings last read from it in force.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "core/error.hpp"

namespace velmo_core::config {

namespace fs = std::filesystem;

// The configuration directory: VELMO_CONFIG_DIR unchanged, else $XDG_CONFIG_HOME/velmo, else
// $HOME/.config/velmo, else the relative directory ".velmo-config". A variable set to the empty
// text counts as unset.
fs::path config_dir();

// config_dir() / "config.toml".
fs::path config_path();

// The folder's own settings file, <folder>/.velmo/config.toml. Nothing is read from it; it
// exists to be opened in the user's editor.
fs::path folder_config_path(const fs::path& folder);

// The user's settings. A key that is missing or of another TOML type keeps its default.
struct Config {
  std::optional<std::string> editor;    // command line of the user's editor
  std::optional<std::string> terminal;  // command line of the user's terminal
  std::optional<fs::path> repo;         // a leading "~" is replaced by $HOME
  std::map<std::string, std::string> theme;  // string entries of the [theme] table
  int32_t grid_width = 960;
  int32_t font_size = 15;  // clamped to 8..40
  bool hardcore = false;
  bool check_updates = true;

  // The settings in force at `path`, as `read_settings` finds them. Never fails.
  static Result<Config> load(const fs::path& path);

  // The settings a file's text gives; text that does not parse gives the defaults.
  static Config parse(std::string_view text);

  bool operator==(const Config&) const = default;
};

// One read of a settings file: the settings in force, and what the user should hear about the
// file.
struct SettingsRead {
  Config config;
  // Where the file does not parse: "{path} does not parse: {parser's message} (line {l}, column
  // {c}). Until it does, Velmo keeps the settings it read before." ("... Velmo uses its default
  // settings." when it read none), or a value it does not take as written: "{path}, line {l}:
  // font_size = 99 is more than 40, so Velmo uses 40.". None when the file reads as written.
  std::optional<std::string> problem;
  bool broken = false;  // the file does not parse
};

// Reads the settings at `path` afresh. A missing or unreadable file gives the defaults. A file
// that does not parse is `broken` and gives the settings this process last read from `path`, or
// the defaults when it read none: one slip in the editor does not cut the running app off from
// its repository. Safe to call from any thread.
SettingsRead read_settings(const fs::path& path);

// The view the front end saves and restores.
struct State {
  std::optional<std::string> last_folder;
  int32_t last_page = 0;
  std::optional<std::vector<std::string>> tabs;
  int32_t active_tab = 0;
  std::optional<std::string> last_span;

  // Reads the state at `path`. Never fails: a missing, unreadable or malformed file gives the
  // default State.
  static Result<State> load(const fs::path& path);

  // The state a file's text gives; text that does not parse gives the default State.
  static State parse(std::string_view text);

  // The file's text that `save` writes.
  std::string to_toml() const;

  // Replaces the file at `path` whole (creating missing directories) with one "key = value"
  // line per key: last_folder (when set), last_page, tabs (when set), active_tab, last_span
  // (when set).
  Status save(const fs::path& path) const;

  bool operator==(const State&) const = default;
};

// A settings file as written by the user, ready for edits that keep its comments, order and
// formatting: the original text and what it parses to.
struct Document {
  std::string text;
  toml::table table;
};

// Reads and parses `path` for editing. A missing file is an empty document; other read errors
// are returned; a syntax error is the error "{path} does not parse: {reader's message}".
Result<Document> editable(const fs::path& path);

// Sets the root key `repo` of the settings file at `config_path` to `repo`, replacing an
// existing value where it stands or adding a line to the root table, and writes the file back
// with everything else unchanged. Creates missing directories. A file that does not parse is
// left untouched and its `editable` error returned.
Status set_repo(const fs::path& config_path, const fs::path& repo);

}  // namespace velmo_core::config
