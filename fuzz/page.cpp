// Page files: any text either reads as a page or is refused, and a page that was read
// writes back to a text that reads as the same page.

#include "core/page.hpp"
#include "fuzz/fuzz.hpp"

using velmo_core::page::Page;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velmo_fuzz::text_of(data, size);
  auto page = Page::parse(text);
  if (!page) return 0;
  std::string written = page->to_toml();
  auto again = Page::parse(written);
  FUZZ_CHECK(again && *again == *page);
  FUZZ_CHECK(again->to_toml() == written);
  // Our own layout is read without the TOML reader; the reader must agree. A comment line in
  // front sends the same document through the reader.
  if (text == written) {
    auto full = Page::parse("#\n" + written);
    FUZZ_CHECK(full && *full == *page);
  }
  return 0;
}
