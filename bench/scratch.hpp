#pragma once
// A temporary directory for one benchmark program, removed with everything in
// it when the program is done with it.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmo_bench {

struct Scratch {
  std::filesystem::path dir;

  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmo-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    dir = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

}  // namespace velmo_bench
