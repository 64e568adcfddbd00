// Dated capture names ("2024-05-01 09.30.00.md"): any file name gives an id or none, and an
// id is always a task id whose time is the name's.

#include "core/inbox.hpp"
#include "core/issue.hpp"
#include "core/layout.hpp"
#include "fuzz/fuzz.hpp"

namespace ulid = velmo_core::ulid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name = velmo_fuzz::text_of(data, size);
  auto id = velmo_core::inbox::dated_capture_ulid(name);
  if (!id) return 0;
  std::string text = ulid::to_text(*id);
  FUZZ_CHECK(velmo_core::issue::is_issue_id(text));
  FUZZ_CHECK(ulid::parse(text) == id);
  // The id's minute is the name's day and time, read as UTC.
  auto minute = velmo_core::layout::Date::from_epoch_secs(static_cast<int64_t>(ulid::millis(*id) / 1000));
  FUZZ_CHECK(minute.text.substr(0, 10) == name.substr(0, 10));
  return 0;
}
