// Image references in task texts (`assets/<name>`) and the names images are stored under.

#include <map>

#include "core/assets.hpp"
#include "fuzz/fuzz.hpp"

namespace assets = velmo_core::assets;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velmo_fuzz::text_of(data, size);

  size_t last = 0;
  std::map<std::string, std::string> same, renamed;
  for (auto [first, second] : assets::ref_spans(text)) {
    FUZZ_CHECK(last <= first && first <= second && second <= text.size());
    last = second;
    std::string name(text.substr(first, second - first));
    same.emplace(name, name);
    renamed.emplace(name, "x");
  }
  for (const auto& name : assets::referenced_assets(text)) FUZZ_CHECK(same.contains(name));
  FUZZ_CHECK(assets::rewrite_refs(text, same) == text);
  // Renaming every reference leaves only references to the new name.
  for (const auto& name : assets::referenced_assets(assets::rewrite_refs(text, renamed))) {
    FUZZ_CHECK(name == "x" || !renamed.contains(name));
  }

  std::string safe = assets::safe_name(text);
  FUZZ_CHECK(assets::plain_name(safe));
  FUZZ_CHECK(assets::safe_name(safe) == safe);
  // A stored image is referenced as add_asset writes it; the reference must name it whole, or
  // a sweep would delete it.
  FUZZ_CHECK(assets::referenced_assets("![](assets/" + safe + ")") == std::set<std::string>{safe});
  auto [stem, ext] = assets::split_extension(text);
  FUZZ_CHECK(stem + ext == text);
  return 0;
}
