#include "desktop/first_run.hpp"

#include <gio/gio.h>

namespace velmo_app_lib::first_run {

velmo_core::Status to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  bool trashed = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (trashed) return {};
  std::string text = error ? error->message : "the Trash refused it";
  g_clear_error(&error);
  return velmo_core::fail(velmo_core::Error::other(std::move(text)));
}

}  // namespace velmo_app_lib::first_run
