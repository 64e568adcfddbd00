// git::sync next to plain `git pull --rebase && git push`, against a bare remote on disk and
// against git daemon on 127.0.0.1, in the same run:
// - no-op: nothing to pull, nothing to push;
// - one commit: one commit to pull (pushed by another clone, untimed) and one local commit to
//   push.
// Ours and plain git each have their own remote and writer clone, so both do the same work.
// Target: at most 1.3 times plain git.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bench/report.hpp"
#include "bench/scratch.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/process.hpp"
#include "testing/git_fixture.hpp"

namespace fs = std::filesystem;
using namespace velmo_core;
using Clock = std::chrono::steady_clock;

namespace {

void must(const fs::path& dir, std::vector<std::string> args) {
  auto o = process::run({"git", args, dir, {}, {}});
  if (!o || !o->status.success()) {
    fmt::print(stderr, "git {} failed in {}: {}\n", fmt::join(args, " "), dir.string(),
               o ? o->err : o.error().text);
    std::exit(1);
  }
}

// One remote with a clone that syncs (timed) and a writer clone that pushes the commit to pull.
struct Side {
  fs::path clone, writer;
  int edits = 0;

  Side(const fs::path& root, const std::string& name, const std::string& url) {
    fs::path bare = root / (name + ".git");
    must(root, {"init", "-q", "--bare", bare.string()});
    writer = root / (name + "-writer");
    clone = root / (name + "-clone");
    must(root, {"clone", "-q", bare.string(), writer.string()});
    commit(writer, "README.md");
    must(writer, {"push", "-q", "-u", "origin", "main"});
    must(root, {"clone", "-q", bare.string(), clone.string()});
    for (const fs::path& repo : {writer, clone}) must(repo, {"remote", "set-url", "origin", url});
  }
  void commit(const fs::path& repo, const std::string& file) {
    (void)fsio::write_file(repo / file, fmt::format("# Edit {}\n", ++edits));
    must(repo, {"add", "-A"});
    must(repo, {"commit", "-q", "-m", "velmo: edit"});
  }
  // The untimed part of a one-commit sync: a commit upstream and one here.
  void prepare_one_commit() {
    must(writer, {"pull", "-q", "--rebase"});
    commit(writer, "upstream.md");
    must(writer, {"push", "-q"});
    commit(clone, "local.md");
  }
};

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A one-commit sync must pull and push; a no-op sync, with nothing come or gone, neither.
double time_ours(const fs::path& repo, bool one_commit) {
  auto t0 = Clock::now();
  auto out = git::sync(repo);
  double ms = ms_since(t0);
  if (!out || out->pulled != one_commit || out->pushed != one_commit || out->failure) {
    fmt::print(stderr, "sync failed: {}\n",
               out ? out->failure.value_or(one_commit ? "not pulled or pushed" : "pulled or pushed with nothing to")
                   : out.error().text);
    std::exit(1);
  }
  return ms;
}

double time_plain(const fs::path& repo) {
  auto t0 = Clock::now();
  auto o = process::run({"sh", {"-c", "git pull -q --rebase && git push -q"}, repo, {}, {}});
  double ms = ms_since(t0);
  if (!o || !o->status.success()) {
    fmt::print(stderr, "plain git failed: {}\n", o ? o->err : o.error().text);
    std::exit(1);
  }
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  velmo_testing::isolate_git();
  velmo_bench::Scratch scratch;
  const fs::path& root = scratch.dir;
  velmo_testing::GitDaemon daemon(root);

  const int rounds = velmo_bench::rounds(9);
  fmt::print("git::sync vs plain `git pull --rebase && git push`\n");
  fmt::print("(median of {} interleaved rounds)\n", rounds);
  struct Transport {
    std::string name;
    std::function<std::string(const std::string&)> url;
  };
  const Transport transports[] = {
      {"bare remote on disk", [&](const std::string& n) { return (root / (n + ".git")).string(); }},
      {"git daemon 127.0.0.1", [&](const std::string& n) { return daemon.url(n + ".git"); }},
  };
  for (const auto& t : transports) {
    std::string tag = t.name.substr(0, 3);
    Side ours(root, tag + "-ours", t.url(tag + "-ours"));
    Side plain(root, tag + "-plain", t.url(tag + "-plain"));
    for (bool one_commit : {false, true}) {
      std::vector<double> p, v;
      for (int r = 0; r < rounds + 1; ++r) {
        if (one_commit) {
          ours.prepare_one_commit();
          plain.prepare_one_commit();
        }
        double pm = time_plain(plain.clone);
        double vm = time_ours(ours.clone, one_commit);
        if (r == 0) continue;  // warm-up
        p.push_back(pm);
        v.push_back(vm);
      }
      double ratio = median(v) / median(p);
      fmt::print("  {:<22} {:<11} plain git {:7.1f} ms  velmo {:7.1f} ms\n", t.name,
                 one_commit ? "one commit" : "no-op", median(p), median(v));
      velmo_bench::verdict("  ratio", ratio, 1.3);
    }
  }
  return 0;
}
