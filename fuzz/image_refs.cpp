// The names images are stored under, and rewriting the references to them in task texts.

#include <map>

#include "core/assets.hpp"
#include "core/markdown_refs.hpp"
#include "core/text.hpp"
#include "fuzz/fuzz.hpp"

namespace assets = velmo_core::assets;
namespace markdown_refs = velmo_core::markdown_refs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velmo_fuzz::text_of(data, size);

  std::string safe = assets::safe_name(text);
  FUZZ_CHECK(assets::plain_name(safe));
  FUZZ_CHECK(assets::safe_name(safe) == safe);
  // A stored image is referenced as add_asset writes it; the reference must name it whole, or
  // a sweep would delete it.
  const markdown_refs::Images stored{safe};
  FUZZ_CHECK(markdown_refs::named("![](assets/" + safe + ")", stored) == std::set<std::string>{safe});
  std::set<std::string> kept;
  markdown_refs::Mentions(stored).find("![](assets/" + safe + ")", kept);
  FUZZ_CHECK(kept == std::set<std::string>{safe});
  auto [stem, ext] = assets::split_extension(text);
  FUZZ_CHECK(stem + ext == text);

  // Task texts are UTF-8: the sweep refuses any other.
  if (!velmo_core::text::is_utf8(text)) return 0;
  std::set<std::string> names = markdown_refs::named(text, velmo_fuzz::images_for(text, ""));
  std::map<std::string, std::string> same, renamed;
  for (const auto& name : names) {
    same.emplace(name, name);
    renamed.emplace(name, "x");
  }
  // Renaming leaves every reference where it was, reading as before or as its new name.
  auto images_of = [](const std::map<std::string, std::string>& renames) {
    markdown_refs::Images images;
    for (const auto& [was, now] : renames) {
      images.insert(was);
      images.insert(now);
    }
    return images;
  };
  auto reads_as = [&](const std::string& out, const std::map<std::string, std::string>& renames) {
    const auto images = images_of(renames);
    const auto found = markdown_refs::read(text, images);
    auto after = markdown_refs::read(out, images);
    FUZZ_CHECK(after.size() == found.size());
    for (size_t i = 0; i < found.size(); ++i) {
      const auto& was = found[i];
      const auto& now = after[i];
      FUZZ_CHECK(now.destination == was.destination);
      auto it = renames.find(was.name);
      FUZZ_CHECK(now.name == was.name || (it != renames.end() && now.name == it->second));
    }
  };
  // Naming every image afresh under its own name changes which image the text shows in nothing.
  std::string canonical = assets::rewrite_refs(text, same);
  reads_as(canonical, same);
  FUZZ_CHECK(assets::rewrite_refs(canonical, same) == canonical);
  // Not every reference can be renamed: one whose new text would let a link around it close is
  // left as it stands. Its name is then told, so that a moved task's image can keep the name the
  // text still gives it: every name the text gives is a new one or one told.
  std::set<std::string> left;
  std::string out = assets::rewrite_refs(text, renamed, &left);
  reads_as(out, renamed);
  std::set<std::string> given = markdown_refs::named(out, images_of(renamed));
  for (const auto& name : given) FUZZ_CHECK(name == "x" || left.contains(name));
  for (const auto& name : left) FUZZ_CHECK(given.contains(name));
  return 0;
}
