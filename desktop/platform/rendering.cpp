/*
 * Decides whether the web view may draw through the GPU by looking for a DRM render node. When
 * there is none, it turns off WebKit's hardware acceleration and marks each top-frame page with
 * data-painting set to cpu. With a GPU, both setters leave things as they are.
 */
#include "desktop/platform/rendering.hpp"

#include <system_error>

namespace velmo_app_lib::platform {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  // A missing or unreadable directory sets the error and ends the loop, so it counts as no GPU.
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

void choose_acceleration(WebKitSettings* settings, bool gpu) {
  if (!gpu) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void tell_painting(WebKitUserContentManager* content, bool gpu) {
  if (gpu) return;
  WebKitUserScript* script = webkit_user_script_new(
      "document.documentElement.dataset.painting = 'cpu';", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace velmo_app_lib::platform
