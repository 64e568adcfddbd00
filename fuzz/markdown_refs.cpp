// The reader of image references in task texts: where references lie, and that a reference
// written for a name reads back as that name after any text.

#include "core/markdown_refs.hpp"
#include "core/text.hpp"
#include "fuzz/fuzz.hpp"

namespace refs = velmo_core::markdown_refs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = velmo_fuzz::text_of(data, size);
  if (!velmo_core::text::is_utf8(input)) return 0;

  auto found = refs::read(input);
  size_t last = 0;
  for (const auto& ref : found) {
    FUZZ_CHECK(last <= ref.first && ref.first <= ref.last && ref.last <= input.size());
    FUZZ_CHECK(!ref.name.empty());
    FUZZ_CHECK(velmo_core::text::is_utf8(ref.name));
    last = ref.last;
  }

  // The input split at its first NUL: a text, and an image's name.
  size_t cut = input.find('\0');
  if (cut == std::string_view::npos) return 0;
  std::string_view text = input.substr(0, cut), name = input.substr(cut + 1);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return 0;
  std::string destination = refs::replacement(name, true);
  std::string whole = std::string(text) + "\n\n![](" + destination + ")";
  auto after = refs::read(whole);
  FUZZ_CHECK(!after.empty());
  const auto& ref = after.back();
  FUZZ_CHECK(ref.destination && ref.name == name);
  FUZZ_CHECK(whole.substr(ref.first, ref.last - ref.first) == destination);
  return 0;
}
