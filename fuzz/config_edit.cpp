// Setting the repository in a settings file written by hand: the edit keeps every other
// setting as it was, or leaves the file untouched.

#include "core/config.hpp"
#include "fuzz/fuzz.hpp"

using velmo_core::config::Config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velmo_fuzz::text_of(data, size);
  auto path = velmo_fuzz::scratch() / "config.toml";
  velmo_fuzz::put(path, text);
  auto before = Config::load(path);
  FUZZ_CHECK(before);

  const velmo_fuzz::fs::path repo = "/home/someone/tasks \"and\" notes";
  if (!velmo_core::config::set_repo(path, repo)) {
    auto untouched = velmo_core::fsio::read_file(path);
    FUZZ_CHECK(untouched && *untouched == text);
    return 0;
  }
  auto after = Config::load(path);
  FUZZ_CHECK(after);
  Config expected = *before;
  expected.repo = repo;
  FUZZ_CHECK(*after == expected);
  return 0;
}
