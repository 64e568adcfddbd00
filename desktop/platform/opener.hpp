#pragma once
// Handing things to the desktop: a link to its default handler, a directory to
// the file manager, an item shown selected in its folder.

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.hpp"

namespace velmo_app_lib::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens `uri` with the user's default handler for its scheme, as one
  // argument. Returns once the handler was started.
  virtual velmo_core::Status open_uri(const std::string& uri) = 0;
  // Opens the directory in the file manager.
  virtual velmo_core::Status open_directory(const std::filesystem::path& dir) = 0;
  // Asks the file manager to show `item` selected in its parent's window;
  // when no file manager answers, opens `fallback` instead. Returns at once
  // (starting a file manager may take seconds); `done` gets the outcome on the
  // main loop once the file manager answered or the fallback was tried: a
  // failure only when neither could be asked.
  virtual void show_item(const std::filesystem::path& item, const std::filesystem::path& fallback,
                         std::function<void(velmo_core::Status)> done) = 0;
};

// The session's own: GIO's default handlers, and the file manager through the
// org.freedesktop.FileManager1 D-Bus call. Never destroyed.
Opener& desktop_opener();

}  // namespace velmo_app_lib::platform
