/*
 * Builds the desktop app's fixed context and serves its embedded front-end files. `build`
 * assembles the content security policy, the updater settings taken from build-time macros, and
 * the list of plugin commands the page may call, which `granted` checks. `file` looks up a
 * Brotli-compressed embedded file by path and decompresses it. `file_paths` lists the embedded
 * paths in table order.
 */
#include "desktop/context.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "desktop/embedded.hpp"

#ifndef VELMO_UPDATER_ENDPOINT
#define VELMO_UPDATER_ENDPOINT ""
#endif
#ifndef VELMO_UPDATER_PUBKEY
#define VELMO_UPDATER_PUBKEY ""
#endif

namespace velmo_app_lib::context {

std::string content_security_policy() {
  // The request channel is a script message handler, which no fetch can reach,
  // so the page has nothing to connect to.
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' velmo-asset: data:; "
         "font-src 'self' data:; "
         "connect-src 'none'; "
         "media-src 'none'; "
         "object-src 'none'; "
         "frame-src 'none'; "
         "worker-src 'none'; "
         "base-uri 'none'; "
         "form-action 'none'";
}

Context build() {
  Context c;
  c.content_security_policy = content_security_policy();
  Updater updater;
  // An endpoint is added only when the macro is non-empty, so otherwise `endpoints` stays empty.
  if (std::string_view endpoint = VELMO_UPDATER_ENDPOINT; !endpoint.empty())
    updater.endpoints.emplace_back(endpoint);
  updater.pubkey = VELMO_UPDATER_PUBKEY;
  c.updater = std::move(updater);
  c.grants = {
      // window: queries, show and bring up, drag by the drag bar, the badge
      "plugin:window|show", "plugin:window|set_focus", "plugin:window|unminimize",
      "plugin:window|start_dragging", "plugin:window|set_badge_count", "plugin:window|is_visible",
      "plugin:window|is_focused", "plugin:window|is_minimized",
      // events from the back end
      "plugin:event|listen", "plugin:event|unlisten",
      "plugin:clipboard|write_text",
      "plugin:dialog|open", "plugin:dialog|save",
      "plugin:notification|notify", "plugin:notification|is_permission_granted",
      "plugin:notification|request_permission", "plugin:notification|listen",
      "plugin:process|restart",
      "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
      "plugin:updater|install",
  };
  return c;
}

// A linear search for an exact whole-name match: no prefix or wildcard matching, so each command
// needs its own entry in `grants`.
bool granted(const Context& context, std::string_view name) {
  return std::find(context.grants.begin(), context.grants.end(), name) != context.grants.end();
}

std::optional<File> file(std::string_view path) {
  // Only the root is rewritten; any other path must equal an embedded path exactly.
  if (path == "/") path = "/index.html";
  for (size_t i = 0; i < embedded::kFileCount; ++i) {
    const auto& f = embedded::kFiles[i];
    if (f.path != path) continue;
    File out;
    out.mime = std::string(f.mime);
    // The buffer is sized to the recorded raw size; `size` passes that capacity in and receives
    // the decoded length back.
    out.bytes.resize(f.raw_size);
    size_t size = out.bytes.size();
    auto* dst = reinterpret_cast<uint8_t*>(out.bytes.data());
    // A decode error and a length short of `raw_size` both give `nullopt`, just like an unknown
    // path.
    if (BrotliDecoderDecompress(f.size, f.data, &size, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != f.raw_size)
      return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::vector<std::string> file_paths() {
  std::vector<std::string> out;
  for (size_t i = 0; i < embedded::kFileCount; ++i) out.emplace_back(embedded::kFiles[i].path);
  return out;
}

}  // namespace velmo_app_lib::context
