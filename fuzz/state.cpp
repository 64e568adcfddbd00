// View state (state.toml): any text gives a state, which writes back to a text that reads as
// the same state.

#include "core/config.hpp"
#include "core/text.hpp"
#include "fuzz/fuzz.hpp"

using velmo_core::config::State;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velmo_fuzz::text_of(data, size);
  if (!velmo_core::text::is_utf8(text)) return 0;  // read as UTF-8 text, else the default
  State state = State::parse(text);
  FUZZ_CHECK(State::parse(state.to_toml()) == state);
  return 0;
}
