#pragma once
// Git as the benchmarks run it: only the benchmark's own configuration, an identity, English.

#include <stdlib.h>

#include <filesystem>

#include "core/fsio.hpp"

namespace velmo_bench {

// Points every git this process starts at `home` (created) with its own .gitconfig.
inline void isolate_git(const std::filesystem::path& home) {
  std::filesystem::create_directories(home);
  (void)velmo_core::fsio::write_file(home / ".gitconfig",
                                     "[user]\n\tname = Velmo Bench\n\temail = bench@velmo.invalid\n"
                                     "[init]\n\tdefaultBranch = main\n[gc]\n\tauto = 0\n"
                                     "[maintenance]\n\tauto = false\n");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("LC_ALL", "C", 1);
}

}  // namespace velmo_bench
