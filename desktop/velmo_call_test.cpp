// The test tool itself: a chain of calls in one process, one answer line per
// call, and nothing left in the commit window when it exits.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/process.hpp"
#include "core/text.hpp"
#include "testing/board.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using velmo_testing::tid;

// Each test isolates git, makes a repository with one commit and writes a config.toml naming it,
// which the tool finds through VELMO_CONFIG_DIR.
class VelmoCallChain : public ::testing::Test {
 protected:
  void SetUp() override {
    velmo_testing::isolate_git();
    velmo_testing::init_repo(repo);
    velmo_testing::commit_file(repo, "README.md", "tasks\n", "start");
    // toml_string quotes the path as a TOML string, whatever characters it holds.
    velmo_testing::write(dir / "config/config.toml", "repo = " + velmo_core::text::toml_string(repo.native()) + "\n");
  }

  // Runs `velmo-call -` with `lines` on its standard input; its standard output.
  std::string chain(const std::string& lines) {
    velmo_testing::write(dir / "calls", lines);
    // sh only redirects the calls file into standard input: $0 is the tool's path and $1 the file,
    // and exec makes the tool the process whose status is checked.
    velmo_core::process::Command c{"sh",
                                   {"-c", "exec \"$0\" - < \"$1\"", VELMO_CALL, (dir / "calls").native()},
                                   {},
                                   {{"VELMO_CONFIG_DIR", (dir / "config").native()}},
                                   {}};
    auto o = velmo_core::process::run(c);
    EXPECT_TRUE(o) << o.error().text;
    EXPECT_TRUE(o->status.success()) << o->err;
    return o->out;
  }

  velmo_testing::TempDir dir;
  fs::path repo = dir / "repo";
};

TEST_F(VelmoCallChain, RunsEachLineInOneProcessAndCommitsBeforeItExits) {
  fs::path work = repo / "Work";
  velmo_testing::write_page(work, 1, "A1:a B2:b*");
  velmo_testing::run_git(repo, {"add", "-A"});
  velmo_testing::run_git(repo, {"commit", "-qm", "board"});
  std::string w = work.native();
  // The blank line gives no answer. The first undo restores the deleted issue; the second finds
  // nothing to undo and answers null, showing shared state across lines.
  auto out = chain(fmt::format(
      "{{\"cmd\": \"delete_issues\", \"args\": {{\"path\": \"{0}\", \"ids\": [\"{1}\"]}}}}\n"
      "\n"
      "{{\"cmd\": \"undo_last\", \"args\": {{\"path\": \"{0}\"}}}}\n"
      "{{\"cmd\": \"undo_last\", \"args\": {{\"path\": \"{0}\"}}}}\n"
      "not json\n"
      "{{\"cmd\": \"no_such_command\"}}\n"
      "{{\"cmd\": \"toggle_star\", \"args\": {{\"path\": \"{0}\", \"id\": \"{2}\"}}}}\n",
      w, tid("b"), tid("a")));
  EXPECT_EQ(out,
            "{\"ok\":{\"title\":\"b\",\"count\":1}}\n"
            "{\"ok\":{\"page\":\"page-1\",\"cell\":\"B2\",\"folder\":null}}\n"
            "{\"ok\":null}\n"
            "{\"error\":\"malformed command call\"}\n"
            "{\"error\":\"Command no_such_command not found\"}\n"
            "{\"ok\":true}\n");
  // a gained its star and b kept its own after the undo.
  EXPECT_EQ(velmo_testing::grid_of(work, 1), "A1:a* B2:b*");
  // The star was still inside its two-second window when the input ended.
  EXPECT_EQ(velmo_testing::run_git(repo, {"log", "-1", "--format=%s"}), "velmo: star\n");
  // An empty status shows that every change was committed before the tool exited.
  EXPECT_EQ(velmo_testing::run_git(repo, {"status", "--porcelain"}), "");
}

}  // namespace
