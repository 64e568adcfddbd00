// The reader of image references in task texts: where references lie, that every reference it
// reads names an image the text names, and that an image written after any text is named, by the
// reader and by the sweep's rule however it is spelled.

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/markdown_refs.hpp"
#include "core/assets.hpp"
#include "core/text.hpp"
#include "fuzz/fuzz.hpp"

namespace refs = velmo_core::markdown_refs;

// `s` (valid UTF-8) in Unicode NFD.
std::string nfd(std::string_view s) {
  UErrorCode ec = U_ZERO_ERROR;
  std::u16string wide(s.size(), u'\0');
  int32_t length = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &length, s.data(), static_cast<int32_t>(s.size()), &ec);
  std::u16string decomposed(static_cast<size_t>(length) * 4 + 4, u'\0');
  int32_t decomposed_length = unorm2_normalize(unorm2_getNFDInstance(&ec), wide.data(), length, decomposed.data(),
                                               static_cast<int32_t>(decomposed.size()), &ec);
  std::string out(static_cast<size_t>(decomposed_length) * 3, '\0');
  int32_t out_length = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, decomposed.data(), decomposed_length, &ec);
  FUZZ_CHECK(U_SUCCESS(ec));
  out.resize(static_cast<size_t>(out_length));
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = velmo_fuzz::text_of(data, size);
  // The sweep reads any bytes, and keeps only images there are.
  {
    const auto images = velmo_fuzz::images_for(velmo_core::text::lossy_utf8(input), "");
    std::set<std::string> found;
    refs::Mentions(images).find(input, found);
    for (const auto& image : found) FUZZ_CHECK(images.contains(image));
  }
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
  // The sweep keeps every image named() finds.
  std::set<std::string> kept;
  refs::Mentions(images).find(text, kept);
  FUZZ_CHECK(std::ranges::includes(kept, named));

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

  // The sweep's rule: the name written on a line of its own after any text, as it stands or in
  // any spelling that folds as it does (percent-escaped, the other Unicode form), keeps the image;
  // folding keeps a text UTF-8.
  FUZZ_CHECK(velmo_core::text::is_utf8(refs::fold(text)));
  const refs::Mentions mentions(one);
  const std::string image(name);
  for (const std::string& written : {image, refs::replacement(name, true).substr(7), nfd(name)}) {
    if (written != image && refs::fold("assets/" + written) != refs::fold("assets/" + image)) continue;
    std::set<std::string> found;
    mentions.find(std::string(text) + "\nassets/" + written + " ", found);
    FUZZ_CHECK(found.contains(image));
  }
  return 0;
}
