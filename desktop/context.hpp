#pragma once
// The application's built-in configuration: identity, the one window, the
// embedded front-end files, the content-security policy, the updater's build
// settings and the operations granted to the window's pages. Fixed at build
// time; nothing here is read from disk.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo_app_lib::context {

// The custom scheme that serves the embedded front end, its one host, and the
// scheme through which the page loads task images by absolute path.
inline constexpr std::string_view kScheme = "velmo";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kOrigin = "velmo://localhost";
inline constexpr std::string_view kAssetScheme = "velmo-asset";
inline constexpr std::string_view kAssetOrigin = "velmo-asset://localhost";
inline constexpr std::string_view kEntry = "velmo://localhost/index.html";

struct WindowConfig {
  std::string label = "main";
  std::string title = "Velmo";
  int width = 1100;
  int height = 800;
  bool visible = false;
  bool decorations = false;
  bool transparent = true;
  bool resizable = true;
  bool focus = true;
};

struct Updater {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct Context {
  std::string product_name = "Velmo";
  std::string version = "0.2.6";
  std::string identifier = "app.velmo.desktop";
  WindowConfig window;
  std::string content_security_policy;
  std::optional<Updater> updater;
  // Platform operations a page of the app's own origin may call, by name
  // ("plugin:window|show"). The system's own commands need no grant.
  std::vector<std::string> grants;
};

// The configuration, built from fixed values; does not fail.
Context build();

// The policy sent with every page of the app's own origin.
std::string content_security_policy();

// Whether a page may call the platform operation `name`.
bool granted(const Context& context, std::string_view name);

// An embedded front-end file, decompressed, with its media type.
struct File {
  std::string mime;
  std::string bytes;
};

// The embedded file at `path` ("/index.html", "/assets/..."); "/" is the entry
// document. Nothing for any other path.
std::optional<File> file(std::string_view path);

// Paths of all embedded files, for tests.
std::vector<std::string> file_paths();

}  // namespace velmo_app_lib::context
