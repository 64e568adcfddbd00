// The reader of image references in task texts: where references lie, that every reference it
// reads names an image the text names, and that an image written after any text is named.

#include "core/markdown_refs.hpp"
#include "core/assets.hpp"
#include "core/text.hpp"
#include "fuzz/fuzz.hpp"

namespace refs = velmo_core::markdown_refs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = velmo_fuzz::text_of(data, size);
  if (!velmo_core::text::is_utf8(input)) return 0;

  // The input split at its first NUL: a text, and an image's name.
  size_t cut = input.find('\0');
  std::string_view text = input.substr(0, cut);
  std::string_view name = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  const auto images = velmo_fuzz::images_for(text, name);

  auto found = refs::read(text, images);
  auto named = refs::named(text, images);
  size_t last = 0;
  for (const auto& ref : found) {
    FUZZ_CHECK(last <= ref.first && ref.first < ref.last && ref.last <= text.size());
    FUZZ_CHECK(images.contains(ref.name));
    FUZZ_CHECK(named.contains(ref.name));
    last = ref.last;
  }
  for (const auto& image : named) FUZZ_CHECK(images.contains(image));

  if (!velmo_core::assets::plain_name(name)) return 0;
  const refs::Images one{std::string(name)};
  std::string destination = refs::replacement(name, true);
  std::string whole = std::string(text) + "\n\n![](" + destination + ")";
  auto after = refs::read(whole, one);
  FUZZ_CHECK(!after.empty());
  const auto& ref = after.back();
  FUZZ_CHECK(ref.destination && ref.name == name);
  FUZZ_CHECK(whole.substr(ref.first, ref.last - ref.first) == destination);
  // Written as it stands, with a space after it, a name a file can have (255 bytes at most) is
  // named whatever came before.
  if (name.size() > 255) return 0;
  FUZZ_CHECK(refs::named(std::string(text) + "assets/" + std::string(name) + " ", one).contains(std::string(name)));
  return 0;
}
