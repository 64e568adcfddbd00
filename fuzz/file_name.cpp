// File names found in a repository: dated capture names ("2024-05-01 09.30.00.md"), page file
// names, task file names and folder names. A dated name's id is a task id whose time is the
// name's; a page file name is exactly the name of its number.

#include "core/inbox.hpp"
#include "core/issue.hpp"
#include "core/layout.hpp"
#include "core/paths.hpp"
#include "fuzz/fuzz.hpp"

namespace ulid = velmo_core::ulid;
namespace issue = velmo_core::issue;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name = velmo_fuzz::text_of(data, size);

  if (auto page = velmo_core::paths::PageId::parse_filename(name)) FUZZ_CHECK(page->filename() == name);
  if (issue::is_issue_filename(name)) FUZZ_CHECK(issue::is_issue_id(name.substr(0, name.size() - 3)));
  if (velmo_core::paths::is_folder_name(name)) FUZZ_CHECK(name.find('/') == std::string_view::npos);

  auto id = velmo_core::inbox::dated_capture_ulid(name);
  if (!id) return 0;
  std::string text = ulid::to_text(*id);
  FUZZ_CHECK(issue::is_issue_id(text));
  FUZZ_CHECK(ulid::parse(text) == id);
  // The id's minute is the name's day and time, read as UTC.
  auto minute = velmo_core::layout::Date::from_epoch_secs(static_cast<int64_t>(ulid::millis(*id) / 1000));
  FUZZ_CHECK(minute.text.substr(0, 10) == name.substr(0, 10));
  return 0;
}
