#pragma once
// Real git for tests, with nothing leaving the machine: an isolated git environment,
// repositories with a bare remote and two clones, a `git daemon` on 127.0.0.1, and a fake ssh
// program for remotes that stay silent, talk slowly, leave a grandchild behind or refuse.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "testing/temp_dir.hpp"

namespace velmo_testing {

namespace fs = std::filesystem;

// Points every git this process starts at a private HOME with an identity and
// init.defaultBranch=main, no system config, GIT_CEILING_DIRECTORIES at the temporary
// directory, no GIT_DIR-style redirections, and the C locale (so git's messages are English).
// Idempotent; call it at the start of every test that runs git.
void isolate_git();

// Runs git with `args` in `dir` and returns its standard output; a non-zero exit fails the test.
std::string run_git(const fs::path& dir, const std::vector<std::string>& args);

// `git init` in `dir` (created if missing); returns `dir`.
fs::path init_repo(const fs::path& dir);

// Writes `text` to `repo/name`, stages it and commits it under `message`.
void commit_file(const fs::path& repo, const std::string& name, std::string_view text,
                 const std::string& message = "test commit");

// Installs a pre-commit hook in `repo` that refuses every commit.
void refuse_commits(const fs::path& repo);

// Makes `repo` a fresh repository whose git directory (and so its hold area) lies on another
// file system than its work tree, in /dev/shm, and returns that directory (the caller removes
// it). None, touching nothing, where /dev/shm shares the work tree's file system.
std::optional<fs::path> git_dir_on_another_file_system(const fs::path& repo);

// A bare repository `remote.git` with one commit on main (README.md), and two clones of it,
// `one` and `two`, whose main tracks origin/main. Calls isolate_git.
class RemoteAndClones {
 public:
  RemoteAndClones();
  const fs::path& root() const { return dir_.path(); }
  const fs::path& remote() const { return remote_; }
  const fs::path& one() const { return one_; }
  const fs::path& two() const { return two_; }

 private:
  TempDir dir_;
  fs::path remote_, one_, two_;
};

// `git daemon` serving every repository under `base` on 127.0.0.1, pushes allowed. Stopped
// (with its whole process group) when the object goes.
class GitDaemon {
 public:
  explicit GitDaemon(const fs::path& base);
  ~GitDaemon();
  GitDaemon(const GitDaemon&) = delete;
  GitDaemon& operator=(const GitDaemon&) = delete;

  // "git://127.0.0.1:{port}/{path}", `path` relative to the base.
  std::string url(std::string_view path) const;
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A TCP port on 127.0.0.1 that nothing listens on (at the moment of asking).
int unused_port();

// What the fake ssh does when git calls it.
enum class Ssh {
  PassThrough,  // runs the remote command locally: a working ssh remote
  Silent,       // prints nothing and never ends
  Slow,         // prints a line to stderr every `interval`, `lines` times, then passes through
  Grandchild,   // leaves a background process holding stderr open, then passes through
  Refuse,       // prints `message` to stderr and exits 255, as ssh does when it fails
};

struct SshOptions {
  std::chrono::milliseconds interval{100};
  int lines = 10;
  std::string message = "git@fake-host: Permission denied (publickey).";
  int grandchild_seconds = 10;  // how long the Grandchild mode's background process lives
};

// Writes a fake ssh program into `dir` and returns the value for core.sshCommand.
std::string fake_ssh(const fs::path& dir, Ssh mode, const SshOptions& options = {});

// Sets core.sshCommand of `repo` to `command` (from fake_ssh).
void use_ssh(const fs::path& repo, const std::string& command);

// An ssh URL for the local repository `repo`, served through the fake ssh.
std::string ssh_url(const fs::path& repo);

}  // namespace velmo_testing
