/*
 * Tests the trace line format and the appends within this process. The trace_enabled, trace_line
 * and add_asset commands are tested by running the bridge binary VELMO_CALL as a child process,
 * because the trace file is fixed on first read. Each test uses its own temporary directory, and
 * the results are compared as printed JSON text with a final newline.
 */
#include "desktop/trace.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/process.hpp"
#include "core/text.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_app_lib::trace {
namespace {

namespace fs = std::filesystem;
using velmo_testing::read;

TEST(TraceLine, OneCompactObjectWithItsKeysInOrderOnOneLine) {
  // The quote and the line break inside the message are escaped, so the object stays on one line.
  EXPECT_EQ(change_line("Work", "velmo: create \"A1\"\nnext", 1700000000123),
            R"({"folder":"Work","t":1700000000123,"via":"write","what":"velmo: create \"A1\"\nnext"})");
  // A byte that is not valid UTF-8 in the folder name is replaced, rather than failing the line.
  EXPECT_EQ(change_line("Caf\xe9", "x", 0), "{\"folder\":\"Caf\xEF\xBF\xBD\",\"t\":0,\"via\":\"write\",\"what\":\"x\"}");
}

TEST(AppendLine, AppendsWholeLinesAndReportsFailures) {
  velmo_testing::TempDir dir;
  fs::path file = dir / "trace.jsonl";
  ASSERT_TRUE(append_line_to(file, "{\"a\":1}"));
  ASSERT_TRUE(append_line_to(file, "{\"b\":2}"));
  EXPECT_EQ(read(file), "{\"a\":1}\n{\"b\":2}\n");
  // No file means no trace, and that counts as success.
  EXPECT_TRUE(append_line_to(std::nullopt, "nothing"));
  // The missing directory is not created, so open fails.
  auto missing = append_line_to(dir / "no" / "trace.jsonl", "lost");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

// The variable is read once per process, so each case runs the real bridge in
// a process of its own.
struct Run {
  bool ok;
  std::string out;
};
Run velmo_call(const std::vector<std::pair<std::string, std::string>>& env, const std::string& command,
               const std::string& args) {
  velmo_core::process::Command c{VELMO_CALL, {command, args}, {}, env, {}};
  auto o = velmo_core::process::run(c);
  // Fails the test only when the child could not be run; a command that fails still returns its
  // result.
  EXPECT_TRUE(o) << o.error().text;
  return {o->status.success(), o->status.success() ? o->out : o->err};
}

TEST(TraceCommands, OffWhenUnsetOrEmpty) {
  velmo_testing::TempDir dir;
  ::unsetenv("VELMO_TRACE");
  EXPECT_EQ(velmo_call({}, "trace_enabled", "{}").out, "false\n");
  EXPECT_EQ(velmo_call({{"VELMO_TRACE", ""}}, "trace_enabled", "{}").out, "false\n");
  auto line = velmo_call({{"VELMO_TRACE", ""}}, "trace_line", R"({"line": "x"})");
  EXPECT_TRUE(line.ok);
  // trace_line succeeds with a null result even when there is no trace.
  EXPECT_EQ(line.out, "null\n");
}

TEST(TraceCommands, PageLinesAreAppendedUnchanged) {
  velmo_testing::TempDir dir;
  fs::path file = dir / "trace.jsonl";
  std::vector<std::pair<std::string, std::string>> env = {{"VELMO_TRACE", file.native()}};
  EXPECT_EQ(velmo_call(env, "trace_enabled", "{}").out, "true\n");
  // The page's line is written as given, neither parsed nor reformatted.
  EXPECT_TRUE(velmo_call(env, "trace_line", R"({"line": "{\"via\":\"key\",\"t\":1}"})").ok);
  EXPECT_TRUE(velmo_call(env, "trace_line", R"({"line": "second"})").ok);
  EXPECT_EQ(read(file), "{\"via\":\"key\",\"t\":1}\nsecond\n");
  // A file that cannot be written loses the line, not the call.
  env = {{"VELMO_TRACE", (dir / "no" / "trace.jsonl").native()}};
  EXPECT_EQ(velmo_call(env, "trace_enabled", "{}").out, "true\n");
  EXPECT_EQ(velmo_call(env, "trace_line", R"({"line": "lost"})").out, "null\n");
  // A missing line key fails the call itself, and its error text comes back through the child's
  // standard error.
  EXPECT_EQ(velmo_call(env, "trace_line", "{}").out,
            "invalid args `line` for command `trace_line`: command trace_line missing required key line\n");
}

TEST(TraceCommands, BoardChangesAreTracedInOrderWithTheirFolder) {
  velmo_testing::TempDir dir;
  fs::path file = dir / "trace.jsonl";
  fs::path folder = dir / "repo" / "Work";
  velmo_testing::write(folder / "01J00000000000000000000001.md", "# T\n");
  velmo_testing::write(dir / "config" / "config.toml",
                       "repo = " + velmo_core::text::toml_string((dir / "repo").native()) + "\n");
  std::vector<std::pair<std::string, std::string>> env = {{"VELMO_TRACE", file.native()},
                                                         {"VELMO_CONFIG_DIR", (dir / "config").native()}};
  std::string args = fmt::format(R"({{"path": "{}", "id": "01J00000000000000000000001", "filename": "a.png",
                                      "bytes": [1, 2]}})",
                                 folder.native());
  // The second add of a.png to the same folder is stored as a-1.png, and each add appends one line
  // for its change.
  ASSERT_TRUE(velmo_call(env, "add_asset", args).ok);
  ASSERT_TRUE(velmo_call(env, "add_asset", args).ok);
  std::string traced = read(file);
  auto lines = velmo_core::text::lines(traced);
  ASSERT_EQ(lines.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    auto line = nlohmann::ordered_json::parse(lines[i]);
    EXPECT_EQ(line["folder"], "Work");
    EXPECT_GT(line["t"].get<uint64_t>(), 1700000000000u);
    EXPECT_EQ(line["via"], "write");
    EXPECT_EQ(line["what"], i == 0 ? "velmo: add a.png" : "velmo: add a-1.png");
  }
}

}  // namespace
}  // namespace velmo_app_lib::trace
