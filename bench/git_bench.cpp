// git::status and git::commit_all on repositories of 1,000 and 10,000 task files, next to the
// same plain git command lines run by a shell script in the same run.
// Target: each takes at most 1.1 times the plain git script.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/isolated_git.hpp"
#include "bench/median.hpp"
#include "bench/report.hpp"
#include "bench/scratch.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/process.hpp"

namespace fs = std::filesystem;
using namespace velmo_core;
using Clock = std::chrono::steady_clock;

namespace {

// What status and commit_all run, as a user would type it. `commit` first appends a line to one
// task, as the product's own loop does before each commit.
constexpr const char* kPlainScript = R"(#!/bin/sh
op=$1; repo=$2; runs=$3; task=$4
cd "$repo" || exit 1
i=0
while [ $i -lt "$runs" ]; do
  if [ "$op" = commit ]; then
    echo "edit $i" >> "$task"
  fi
  git -c core.symlinks=false status --porcelain=v1 --branch >/dev/null
  git -c core.symlinks=false remote >/dev/null
  if [ "$op" = commit ]; then
    git -c core.symlinks=false add -A >/dev/null
    git -c core.symlinks=false commit -q -m "velmo: edit" >/dev/null
  fi
  i=$((i+1))
done
)";

bool run_ok(const fs::path& dir, std::vector<std::string> args) {
  auto o = process::run({"git", std::move(args), dir, {}, {}});
  return o && o->status.success();
}

std::string task_id(int n) { return fmt::format("01J{:023}", n); }

// `tasks` task files spread over folders of 500, each with a `.velmo` page, all committed.
fs::path generate(const fs::path& root, int tasks) {
  fs::path repo = root / fmt::format("repo-{}", tasks);
  fs::create_directories(repo);
  for (int n = 0; n < tasks; ++n) {
    fs::path folder = repo / fmt::format("Folder {}", n / 500);
    if (n % 500 == 0) {
      fs::create_directories(folder / ".velmo");
      (void)fsio::write_file(folder / ".velmo" / "page-1.toml", "name = \"Page\"\n");
    }
    (void)fsio::write_file(folder / (task_id(n) + ".md"),
                           fmt::format("# Task {}\n\nSome notes about this task.\n", n));
  }
  if (!run_ok(repo, {"init", "-q"}) || !run_ok(repo, {"add", "-A"}) ||
      !run_ok(repo, {"commit", "-q", "-m", "generated"})) {
    fmt::print(stderr, "cannot set up {}\n", repo.string());
    std::exit(1);
  }
  return repo;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Milliseconds per call of the plain script doing `op` `runs` times.
double plain(const fs::path& script, const std::string& op, const fs::path& repo, int runs,
             const fs::path& task) {
  auto t0 = Clock::now();
  auto o = process::run({"sh", {script.string(), op, repo.string(), std::to_string(runs), task.string()}, {}, {}, {}});
  double ms = ms_since(t0);
  if (!o || !o->status.success()) {
    fmt::print(stderr, "plain script failed: {}\n", o ? o->err : o.error().text);
    std::exit(1);
  }
  return ms / runs;
}

double ours(const std::string& op, const fs::path& repo, int runs, const fs::path& task) {
  auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i) {
    if (op == "commit") {
      // Appended as the script's `echo >>` does (no flush to disk), to time the same work.
      std::ofstream(task, std::ios::app) << "edit " << i << "\n";
      auto made = git::commit_all(repo, "velmo: edit");
      if (!made || !*made) {
        fmt::print(stderr, "commit_all did not commit\n");
        std::exit(1);
      }
    } else {
      auto s = git::status(repo);
      if (!s || s->dirty) {
        fmt::print(stderr, "status failed or tree dirty\n");
        std::exit(1);
      }
    }
  }
  return ms_since(t0) / runs;
}

}  // namespace

int main() {
  velmo_bench::Scratch scratch;
  const fs::path& root = scratch.dir;
  velmo_bench::isolate_git(root / "home");
  fs::path script = root / "plain-git.sh";
  (void)fsio::write_file(script, kPlainScript);

  const int rounds = velmo_bench::rounds(9);
  fmt::print("git status and commit_all vs the same git command lines in a shell script\n");
  fmt::print("(per call, median of {} interleaved rounds)\n", rounds);
  for (int tasks : {1000, 10000}) {
    fs::path repo = generate(root, tasks);
    fs::path task = repo / "Folder 0" / (task_id(0) + ".md");
    const int runs = velmo_bench::rounds(tasks >= 10000 ? 4 : 10, 2);
    for (std::string op : {"status", "commit"}) {
      std::vector<double> p, v;
      (void)ours(op, repo, 2, task);  // warm the caches for both
      for (int r = 0; r < rounds; ++r) {
        p.push_back(plain(script, op, repo, runs, task));
        v.push_back(ours(op, repo, runs, task));
      }
      double ratio = velmo_bench::median(v) / velmo_bench::median(p);
      fmt::print("  {:>5} tasks  {:<10}  plain git {:7.2f} ms  velmo {:7.2f} ms\n", tasks,
                 op == "commit" ? "commit_all" : "status", velmo_bench::median(p), velmo_bench::median(v));
      velmo_bench::verdict("  ratio", ratio, 1.1);
    }
  }
  return 0;
}
