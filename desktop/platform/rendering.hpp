#pragma once
// How the web view draws: through the GPU where the system has one, on the
// CPU where it has none.

#include <webkit2/webkit2.h>

#include <filesystem>

namespace velmo_app_lib::platform {

// Whether `dri` holds a DRM render node (renderD*), the device through which
// a process draws on a GPU.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// Without a GPU, WebKit composites through a software GL: setting up the
// layers of the first animations takes it seconds, during which the window
// keeps an old frame while the page has moved on (the editor's sheet grows
// and is typed into, and the screen still shows the board). Painting on the
// CPU there keeps the screen with the page.
void choose_acceleration(WebKitSettings* settings, bool gpu = has_render_node());

// A web view painting on the CPU draws no backdrop filter, so what the page
// lays over a blur must be opaque there. Where there is no GPU, `content`'s
// pages get `data-painting="cpu"` on their root element before any of their
// own scripts run; with a GPU they get nothing.
void tell_painting(WebKitUserContentManager* content, bool gpu = has_render_node());

}  // namespace velmo_app_lib::platform
