// Git status output: `status --porcelain=v1 --branch`, then after a NUL byte the output of
// `git remote`.

#include "core/git.hpp"
#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velmo_fuzz::text_of(data, size);
  size_t nul = text.find('\0');
  std::string_view porcelain = text.substr(0, nul);
  std::string_view remotes = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
  auto status = velmo_core::git::parse_status(porcelain, remotes);
  // Only a branch line says how far ahead; a tree without changes lists nothing else.
  if (!status.dirty) FUZZ_CHECK(!status.conflicted);
  return 0;
}
