#pragma once
// Saving an edited task text, refused without harm when the file changed under the editor.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace velmo_core::edit {

// The outcome of a save.
enum class Rewrite {
  Written,    // the new text was saved
  Unchanged,  // the file already held exactly that text; nothing written
  Changed,    // the file no longer holds `opened`; nothing written
};

// Saves `text` as the task `id` of `folder`, trailing white space replaced by one "\n", when the
// file still holds `opened` byte for byte. Refuses a text without a title ("a task needs a
// title", invalid input) before touching anything, and an id that is not a task id as
// "no such task: {}". A missing or unreadable file, or a failed write, is the io error. Holds
// the repository's working-tree lock from the read to the write.
Result<Rewrite> rewrite_issue(const std::filesystem::path& folder, std::string_view id,
                              std::string_view text, std::string_view opened);

}  // namespace velmo_core::edit
