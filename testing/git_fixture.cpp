/*
 * Gives git tests a private, repeatable environment, along with repositories, clones, a local git
 * daemon and a scripted ssh command. isolate_git runs once per process, and every helper that runs
 * git calls it first, so no test reads the user's configuration. A failing git call is recorded as
 * a test failure rather than stopping the test, and its output is still returned.
 */
#include "testing/git_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/process.hpp"

extern char** environ;

namespace velmo_testing {
namespace {

std::string shell_quote(std::string_view s) {
  std::string q = "'";
  // Each single quote becomes '\'' (close the quote, add an escaped quote, reopen): it's becomes
  // 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool can_connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

void isolate_git() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Static, so the home directory lasts until the process exits and outlives every test that
    // uses it.
    static TempDir home;  // removed at exit
    // Gives commits a fixed identity and the branch name main. Turns off automatic gc and
    // maintenance, so no background git work touches the test repositories.
    write(home / ".gitconfig",
          "[user]\n\tname = Velmo Test\n\temail = test@velmo.invalid\n"
          "[init]\n\tdefaultBranch = main\n"
          "[advice]\n\tdetachedHead = false\n"
          "[gc]\n\tauto = 0\n"
          "[maintenance]\n\tauto = false\n");
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CEILING_DIRECTORIES", fs::canonical(fs::temp_directory_path()).c_str(), 1);
    ::setenv("LC_ALL", "C", 1);
    ::setenv("LANG", "C", 1);
    // Drops variables that would point git at another repository or configuration, give it another
    // identity, or make it ask for input.
    for (const char* v : {"LANGUAGE", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE",
                          "GIT_CONFIG_GLOBAL", "GIT_CONFIG", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL",
                          "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "EMAIL", "GIT_SSH",
                          "GIT_SSH_COMMAND", "GIT_ASKPASS", "SSH_ASKPASS", "GIT_EDITOR"}) {
      ::unsetenv(v);
    }
  });
}

std::string run_git(const fs::path& dir, const std::vector<std::string>& args) {
  isolate_git();
  auto o = velmo_core::process::run({"git", args, dir, {}, {}});
  // A git that cannot start gives an empty output. A failing command still returns its standard
  // output after the failure is recorded.
  if (!o) {
    ADD_FAILURE() << "git cannot start: " << o.error().text;
    return {};
  }
  std::string line;
  for (const auto& a : args) line += " " + a;
  EXPECT_TRUE(o->status.success()) << "git" << line << " in " << dir << " failed:\n"
                                   << o->out << o->err;
  return o->out;
}

fs::path init_repo(const fs::path& dir) {
  fs::create_directories(dir);
  run_git(dir, {"init", "-q"});
  return dir;
}

void commit_file(const fs::path& repo, const std::string& name, std::string_view text,
                 const std::string& message) {
  write(repo / name, text);
  run_git(repo, {"add", "--", name});
  run_git(repo, {"commit", "-q", "-m", message});
}

void refuse_commits(const fs::path& repo) {
  // --git-path prints the hooks directory with a trailing newline, which is stripped; joining it
  // onto repo leaves an absolute path unchanged. The hook exits 1, so every commit in the
  // repository fails.
  std::string hooks = run_git(repo, {"rev-parse", "--git-path", "hooks"});
  while (!hooks.empty() && hooks.back() == '\n') hooks.pop_back();
  fs::path hook = repo / hooks / "pre-commit";
  write(hook, "#!/bin/sh\necho 'refusing: tests failed' >&2\nexit 1\n");
  fs::permissions(hook, fs::perms::owner_all);
}

std::optional<fs::path> git_dir_on_another_file_system(const fs::path& repo) {
  const fs::path shm = "/dev/shm";
  struct stat a {}, b {};
  // Returns nothing when /dev/shm is missing or sits on the repository's device, since no second
  // file system is then at hand.
  if (::stat(shm.c_str(), &a) != 0 || ::stat(repo.c_str(), &b) != 0 || a.st_dev == b.st_dev) return std::nullopt;
  std::string dir = (shm / "velmo-test-git-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return std::nullopt;
  // Removes the old .git, so the repository's history is lost, and re-initialises with its git
  // directory under /dev/shm; the work tree then holds only a .git file that points there.
  fs::remove_all(repo / ".git");
  run_git(repo, {"init", "-q", "--separate-git-dir", dir});
  return dir;
}

RemoteAndClones::RemoteAndClones()
    : remote_(dir_ / "remote.git"), one_(dir_ / "one"), two_(dir_ / "two") {
  isolate_git();
  run_git(dir_.path(), {"init", "-q", "--bare", remote_.string()});
  run_git(dir_.path(), {"clone", "-q", remote_.string(), one_.string()});
  commit_file(one_, "README.md", "# Tasks\n", "first");
  run_git(one_, {"push", "-q", "-u", "origin", "main"});
  run_git(dir_.path(), {"clone", "-q", remote_.string(), two_.string()});
}

int unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket
  // is closed before returning, so the port may be taken before the daemon binds it. The result is
  // 0 on failure.
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

GitDaemon::GitDaemon(const fs::path& base) {
  isolate_git();
  using namespace std::chrono_literals;
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = unused_port();
    std::vector<std::string> args = {
        "git", "daemon", "--reuseaddr", "--listen=127.0.0.1", fmt::format("--port={}", port_),
        "--base-path=" + base.string(), "--export-all", "--enable=receive-pack",
        "--informative-errors", base.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new session makes the daemon lead its own process group, so kill(-pid) also ends the
    // children it forks for connections.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "git", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) break;
    // Polls up to 250 times at 20 ms, about five seconds. A daemon that exits meanwhile has lost
    // its port, and the next of the five attempts picks another port.
    for (int i = 0; i < 250; ++i) {
      if (can_connect(port_)) {
        pid_ = pid;
        break;
      }
      int raw = 0;
      if (::waitpid(pid, &raw, WNOHANG) == pid) break;  // the port was taken meanwhile
      std::this_thread::sleep_for(20ms);
    }
    if (pid_ < 0) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  if (pid_ < 0) ADD_FAILURE() << "git daemon did not start";
}

GitDaemon::~GitDaemon() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string GitDaemon::url(std::string_view path) const {
  return fmt::format("git://127.0.0.1:{}/{}", port_, path);
}

std::string fake_ssh(const fs::path& dir, Ssh mode, const SshOptions& o) {
  // Git calls it as `fake-ssh host 'git-upload-pack '\''/path'\'''`: the command comes last.
  // `-G` is git's probe for OpenSSH; failing it at once makes git use the plain form above.
  std::string script = "#!/bin/sh\n[ \"$1\" = -G ] && exit 255\nfor last; do :; done\n";
  // Runs the command git asked for, which the loop above left in $last, so the remote side behaves
  // as it would over real ssh.
  const std::string pass = "exec sh -c \"$last\"\n";
  double seconds = std::chrono::duration<double>(o.interval).count();
  switch (mode) {
    case Ssh::PassThrough:
      script += pass;
      break;
    case Ssh::Silent:
      script += "exec sleep 120\n";
      break;
    case Ssh::Slow:
      // Prints o.lines progress lines to standard error, one per interval, before passing the
      // command through.
      script += fmt::format(
          "i=0\nwhile [ $i -lt {} ]; do echo \"remote: still counting $i\" >&2; sleep {}; "
          "i=$((i+1)); done\n",
          o.lines, seconds);
      script += pass;
      break;
    case Ssh::Grandchild:
      // Leaves a background sleep with stdin and stdout on /dev/null, and that sleep outlives the
      // script.
      script += fmt::format("sleep {} </dev/null >/dev/null &\n", o.grandchild_seconds);
      script += pass;
      break;
    case Ssh::Refuse:
      script += "echo " + shell_quote(o.message) + " >&2\nexit 255\n";
      break;
  }
  fs::path program = dir / "fake-ssh";
  write(program, script);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // Quoted, so the path stays one word when git hands core.sshCommand to a shell.
  return shell_quote(program.string());
}

void use_ssh(const fs::path& repo, const std::string& command) {
  run_git(repo, {"config", "core.sshCommand", command});
  // The simple variant makes git pass only the host and the command, which is the form the script
  // expects.
  run_git(repo, {"config", "ssh.variant", "simple"});
}

// The host name is never resolved: the script ignores it and runs the command on the repository's
// path.
std::string ssh_url(const fs::path& repo) { return "ssh://fake-host" + repo.string(); }

}  // namespace velmo_testing
