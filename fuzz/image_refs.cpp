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
  FUZZ_CHECK(assets::referenced_assets("![](assets/" + safe + ")") == std::set<std::string>{safe});
  auto [stem, ext] = assets::split_extension(text);
  FUZZ_CHECK(stem + ext == text);

  // Task texts are UTF-8: the sweep refuses any other.
  if (!velmo_core::text::is_utf8(text)) return 0;
  std::set<std::string> names = assets::referenced_assets(text);
  std::map<std::string, std::string> same, renamed;
  for (const auto& name : names) {
    same.emplace(name, name);
    renamed.emplace(name, "x");
  }
  // A rewrite is checked on texts with one reference, settled. Where several references
  // interleave (a mention inside a destination that fails to parse, say), renaming one can
  // change how the next reads; that is not settled yet.
  const auto read = markdown_refs::read(text);
  if (read.refs.size() != 1 || read.unsettled || names.size() != 1) return 0;
  // Naming the image afresh under its own name changes which image the text shows in nothing.
  std::string canonical = assets::rewrite_refs(text, same);
  FUZZ_CHECK(assets::referenced_assets(canonical) == names);
  FUZZ_CHECK(assets::rewrite_refs(canonical, same) == canonical);
  FUZZ_CHECK(assets::referenced_assets(assets::rewrite_refs(text, renamed)).contains("x"));
  return 0;
}
