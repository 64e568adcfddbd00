// Task titles: the title of any task text is one non-empty line, valid UTF-8 when the text is.

#include "core/issue.hpp"
#include "core/text.hpp"
#include "fuzz/fuzz.hpp"

namespace issue = velmo_core::issue;
namespace text = velmo_core::text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = velmo_fuzz::text_of(data, size);
  std::string title = issue::title_of(input);
  FUZZ_CHECK(!title.empty());
  FUZZ_CHECK(title.find('\n') == std::string::npos);
  if (text::is_utf8(input)) {
    FUZZ_CHECK(text::is_utf8(title));
    FUZZ_CHECK(text::trim(title) == title);
  }
  if (!issue::has_title(input)) FUZZ_CHECK(title == "Untitled");
  return 0;
}
