// Postponed lists: any text reads as a list (or a frozen one), our own layout and the TOML
// reader agree, a list writes back to a text that reads as the same list, and the dates in it
// never upset the date arithmetic.

#include "core/inbox.hpp"
#include "core/layout.hpp"
#include "core/postponed.hpp"
#include "fuzz/fuzz.hpp"

using velmo_core::postponed::Postponed;
namespace layout = velmo_core::layout;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velmo_fuzz::text_of(data, size);
  Postponed list = Postponed::parse(std::string(text));
  FUZZ_CHECK(list.on_disk == text);
  if (list.frozen) return 0;

  std::string written = list.to_toml();
  Postponed again = Postponed::parse(written);
  FUZZ_CHECK(!again.frozen && again.entries == list.entries);
  // Our own layout is read without the TOML reader; a comment line in front sends the same
  // document through the reader, which must agree.
  Postponed full = Postponed::parse("#\n" + written);
  FUZZ_CHECK(!full.frozen && full.entries == list.entries);

  for (const auto& [id, wait] : list.entries) {
    int64_t secs = layout::Date::epoch_secs(wait.date);
    (void)layout::Date::from_epoch_secs(secs);
    (void)velmo_core::inbox::is_due(wait.date, secs);
    (void)layout::Date::day(wait.date);
    (void)layout::Span::parse(wait.date);
  }
  return 0;
}
