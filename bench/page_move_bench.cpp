// pages::move_page from position 1 to 255 in a folder of 255 pages, next to a shell script doing
// the same renames (one process, as Velmo does them: park page 1, shift the others down, bring
// the parked file to 255) and one git add and commit of the page files, in the same run.
// Target: at most 1.5 times the script.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/isolated_git.hpp"
#include "bench/median.hpp"
#include "bench/report.hpp"
#include "bench/scratch.hpp"
#include "core/fsio.hpp"
#include "core/page.hpp"
#include "core/pages.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"

namespace fs = std::filesystem;
using namespace velmo_core;

namespace {

constexpr const char* kPlainScript = R"(#!/bin/sh
cd "$1/.velmo" || exit 1
perl -e 'rename("page-1.toml", "page-1.toml.renumbering") or die;
         for my $i (2 .. 255) { rename("page-$i.toml", "page-" . ($i - 1) . ".toml") or die }
         rename("page-1.toml.renumbering", "page-255.toml") or die' || exit 1
cd .. || exit 1
git -c core.symlinks=false add -A -- .velmo || exit 1
git -c core.symlinks=false commit -q -m "velmo: move page 1 of work to 255" -- .velmo
)";

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "{}\n", what);
  std::exit(1);
}

void git_ok(const fs::path& dir, std::vector<std::string> args) {
  auto o = process::run({"git", std::move(args), dir, {}, {}});
  if (!o || !o->status.success()) die(fmt::format("git failed in {}", dir.string()));
}

// A committed folder "work" of 255 named pages, each with a few tasks' ids in its cells.
fs::path generate(const fs::path& root) {
  fs::path repo = root / "repo";
  fs::path folder = repo / "work";
  fs::create_directories(folder / ".velmo");
  for (int n = 1; n <= 255; ++n) {
    page::Page p;
    p.name = fmt::format("Page {}", n);
    for (int c = 0; c < 4; ++c) p.cells[c * 4].id = fmt::format("01J{:019}{:04}", n, c);
    if (!fsio::write_file(paths::page_path(folder, paths::PageId(static_cast<std::uint8_t>(n))), p.to_toml())) {
      die("cannot write a page");
    }
  }
  git_ok(repo, {"init", "-q"});
  git_ok(repo, {"add", "-A"});
  git_ok(repo, {"commit", "-q", "-m", "generated"});
  return folder;
}

// Puts page 255 back in front (not timed), so that every round starts from the same board.
void reset(const fs::path& folder) {
  if (!pages::move_page(folder, 255, 1)) die("cannot move the page back");
}

}  // namespace

int main() {
  velmo_bench::Scratch scratch;
  velmo_bench::isolate_git(scratch.dir / "home");
  fs::path folder = generate(scratch.dir);
  fs::path script = scratch.dir / "plain-move.sh";
  if (!fsio::write_file(script, kPlainScript)) die("cannot write the script");

  auto plain = [&] {
    auto o = process::run({"sh", {script.string(), folder.string()}, {}, {}, {}});
    if (!o || !o->status.success()) die(fmt::format("plain script failed: {}", o ? o->err : o.error().text));
  };
  auto ours = [&] {
    if (auto moved = pages::move_page(folder, 1, 255); !moved) die(moved.error().text);
  };

  const int rounds = velmo_bench::rounds(15);
  std::vector<double> p, v;
  for (int r = 0; r < rounds; ++r) {
    p.push_back(velmo_bench::median_ms(1, plain));
    reset(folder);
    v.push_back(velmo_bench::median_ms(1, ours));
    reset(folder);
  }
  double ratio = velmo_bench::median(v) / velmo_bench::median(p);
  fmt::print("move page 1 to 255 of 255 pages, renames and commit (median of {} interleaved rounds)\n", rounds);
  fmt::print("  script (renames, git add, git commit): {:8.2f} ms\n", velmo_bench::median(p));
  fmt::print("  pages::move_page:                      {:8.2f} ms\n", velmo_bench::median(v));
  velmo_bench::verdict("ratio", ratio, 1.5);
  return 0;
}
