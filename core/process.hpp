#pragma once
// Child processes without a shell. Every child gets stdin from /dev/null, stdout and stderr as
// close-on-exec pipes read together in one poll loop (a chatty child never deadlocks on a full
// pipe), a new session of its own (so a timeout can kill everything it started), and an
// environment without the variables that tie git to one repository (GIT_DIR, GIT_WORK_TREE,
// GIT_INDEX_FILE, GIT_COMMON_DIR, GIT_OBJECT_DIRECTORY, GIT_NAMESPACE and their kin) or change
// what its path arguments mean (GIT_GLOB_PATHSPECS and its kin): set when we run inside a git
// hook or another tool, they would point git at another repository's index, objects or refs.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace velmo_core::process {

struct ExitStatus {
  int code = -1;   // the exit code when the child exited, else -1
  int signal = 0;  // the signal that ended the child, else 0
  bool core_dumped = false;
  bool success() const { return signal == 0 && code == 0; }
};

// The captured output of one run.
struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
  bool killed = false;  // the silence limit ran out and the child's process group was killed
};

// Variables set in a child on top of the (cleaned) environment of this process.
using Env = std::vector<std::pair<std::string, std::string>>;

struct Command {
  std::string program;            // looked up on PATH
  std::vector<std::string> args;  // the arguments after the program name
  std::filesystem::path dir;      // working directory; empty keeps the caller's
  Env env;
  // When set, the child's whole process group is killed once this long passes with no output
  // on either stream. Output of any size on either stream resets the clock.
  std::optional<std::chrono::milliseconds> silence;
};

// Runs the command to its end and returns its output. The run ends when the child has exited
// and its pipes are at end of file or have stayed quiet for 200 ms after the exit, so that a
// grandchild that keeps the pipes open (a daemon started by a hook, an ssh master) cannot hold
// the caller. A child that cannot be started (program missing, working directory missing) is
// the operating system's error; so is a failure to wait for it.
// While the process quits (after `end_runs`) nothing new starts: the run fails with "quitting".
Result<Output> run(const Command& command);

// For a process that quits: from now on `run` starts nothing, the runs under way get until
// `deadline` to end on their own, then their process groups are asked to end (SIGTERM, which
// lets git drop its lock files) and, a second later, killed. Returns once every run has reaped
// its child, or at the latest two seconds after `deadline`. Programs started by `spawn` or
// `start_detached` (an editor, a terminal, a browser) are the user's and are left alone.
void end_runs(std::chrono::steady_clock::time_point deadline);

// Starts the command with this process's own standard input, output and error and returns its
// process id without waiting; the caller must `wait` for it. The command's `silence` is ignored.
// With `new_session` the child leads a session of its own, detached from ours.
Result<int> spawn(const Command& command, bool new_session);

// Waits for the child `pid` started by `spawn` to end, and reaps it.
Result<ExitStatus> wait(int pid);

// Starts the command in a session of its own with our standard streams, and reaps it from a
// background thread when it ends: for programs that outlive the call (a terminal, a browser).
Status start_detached(const Command& command);

// One read step of the poll loop: reads at most 8192 bytes from the non-blocking pipe `fd` and
// appends them to `into`. Returns false once the stream is over (end of file, or a read error
// other than an interruption); the caller then closes `fd`.
bool forward(int fd, std::string& into);

}  // namespace velmo_core::process
