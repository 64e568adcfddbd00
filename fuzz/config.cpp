// Settings (config.toml, written by hand): any text gives settings, the font size within its
// bounds.

#include "core/config.hpp"
#include "core/text.hpp"
#include "fuzz/fuzz.hpp"

using velmo_core::config::Config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velmo_fuzz::text_of(data, size);
  if (!velmo_core::text::is_utf8(text)) return 0;  // read as UTF-8 text, else the defaults
  Config config = Config::parse(text);
  FUZZ_CHECK(config.font_size >= 8 && config.font_size <= 40);
  return 0;
}
