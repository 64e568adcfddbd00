#pragma once
// What the first run and the hold area of deleted folders and pages share
// with the desktop: the user's Trash.

#include <filesystem>

#include "core/error.hpp"

namespace velmo_app_lib::first_run {

// Moves the file, directory or link (the link itself) at `path` into the
// user's Trash (the freedesktop Trash, through GIO), where the file manager can
// bring it back. Does not look first whether anything is there. An error of
// kind other with GIO's own text when it cannot.
velmo_core::Status to_trash(const std::filesystem::path& path);

}  // namespace velmo_app_lib::first_run
