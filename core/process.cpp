#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

extern char** environ;

namespace velmo_core::process {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the pipes may stay quiet after the child exited before the run returns anyway.
constexpr milliseconds kDrainQuiet{200};
// Without a pidfd the loop wakes this often to notice that the child exited.
constexpr milliseconds kExitCheck{100};

// How long a run asked to end (SIGTERM) has before it is killed, and how long the kill may take.
constexpr milliseconds kEndGrace{1000};

// What a git hook or another tool leaves in the session that would tie git to another
// repository (its git directory, work tree, index, objects, refs, namespace or history) or change
// what a path given to git means: git's own list of repository-local variables (`git rev-parse
// --local-env-vars`, those git clears itself when it moves to another repository) but
// GIT_CONFIG_PARAMETERS and GIT_CONFIG_COUNT, which carry the user's own settings; and the
// namespace, the quarantine and the pathspec switches.
constexpr const char* kRemovedVariables[] = {
    "GIT_DIR", "GIT_WORK_TREE", "GIT_IMPLICIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR",
    "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_QUARANTINE_PATH", "GIT_NAMESPACE",
    "GIT_SHALLOW_FILE", "GIT_GRAFT_FILE", "GIT_REPLACE_REF_BASE", "GIT_NO_REPLACE_OBJECTS", "GIT_CONFIG",
    "GIT_PREFIX", "GIT_INTERNAL_SUPER_PREFIX", "GIT_LITERAL_PATHSPECS", "GIT_GLOB_PATHSPECS",
    "GIT_NOGLOB_PATHSPECS", "GIT_ICASE_PATHSPECS"};

// The children of the runs under way, so that a quitting process can end them. A child stays
// listed until just before it is reaped: its process id, and so its group's, is never reused
// while listed. Process-wide and never destroyed: detached threads run commands until exit.
struct Runs {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<pid_t> children;
  bool ending = false;
};

Runs& runs() {
  static auto* r = new Runs;
  return *r;
}


struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool named(const char* entry, std::string_view name) {
  return std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=';
}

std::vector<std::string> child_environment(const Command& c) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    bool drop = false;
    for (const char* name : kRemovedVariables) drop = drop || named(*e, name);
    for (const auto& [name, value] : c.env) drop = drop || named(*e, name);
    if (!drop) env.emplace_back(*e);
  }
  for (const auto& [name, value] : c.env) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  p.reserve(strings.size() + 1);
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
    s.core_dumped = WCOREDUMP(raw);
  }
  return s;
}

Result<int> reap(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return fail(Error::from_errno(errno));
  }
  return raw;
}

// Whether the child has exited, without reaping it: the pid (and so its process group id)
// stays ours until `reap`.
Result<bool> has_exited(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return fail(Error::from_errno(errno));
  }
  return info.si_pid != 0;
}

// Reaps a listed child once it has exited, taking it off the list first.
Result<int> reap_listed(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(runs().mutex);
    runs().children.erase(pid);
  }
  runs().changed.notify_all();
  return reap(pid);
}

class Spawn {
 public:
  Spawn() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~Spawn() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;

  // With `out_fd` and `err_fd` below 0 the child keeps our standard streams.
  Result<pid_t> start(const Command& c, int out_fd, int err_fd, bool new_session = true) {
    int rc = 0;
    if (out_fd >= 0) {
      rc = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
      if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, out_fd, 1);
      if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, err_fd, 2);
    }
    if (rc == 0 && !c.dir.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions_, c.dir.c_str());
    // A new session makes the child the leader of its own process group, and leaves it without
    // a controlling terminal, so nothing it starts can stop to prompt on one.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr_, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    if (rc == 0) rc = posix_spawnattr_setflags(&attr_, flags);
    if (rc != 0) return fail(Error::from_errno(rc));

    std::vector<std::string> argv_s;
    argv_s.reserve(c.args.size() + 1);
    argv_s.push_back(c.program);
    argv_s.insert(argv_s.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env_s = child_environment(c);
    auto argv = pointers(argv_s);
    auto envp = pointers(env_s);
    pid_t pid = 0;
    rc = posix_spawnp(&pid, c.program.c_str(), &actions_, &attr_, argv.data(), envp.data());
    if (rc != 0) return fail(Error::from_errno(rc));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

struct Stream {
  Fd fd;
  std::string* into;
};

}  // namespace

bool forward(int fd, std::string& into) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

Result<Output> run(const Command& command) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC | O_NONBLOCK) < 0) return fail(Error::from_errno(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK) < 0) return fail(Error::from_errno(errno));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);
  // The child's ends must block: programs do not expect non-blocking standard streams.
  ::fcntl(out_write.fd, F_SETFL, 0);
  ::fcntl(err_write.fd, F_SETFL, 0);

  Result<pid_t> started = [&]() -> Result<pid_t> {
    // Listed as it starts: `end_runs` either refuses it or sees it.
    std::lock_guard lock(runs().mutex);
    if (runs().ending) return fail(Error::other("quitting"));
    Spawn spawn;
    auto pid = spawn.start(command, out_write.fd, err_write.fd);
    if (pid) runs().children.insert(*pid);
    return pid;
  }();
  out_write.reset();
  err_write.reset();
  if (!started) return fail(started.error());
  const pid_t pid = *started;

  Output output;
  Stream streams[2] = {{Fd(out_read.fd), &output.out}, {Fd(err_read.fd), &output.err}};
  out_read.fd = err_read.fd = -1;
  // Readable once the child exits; without one (old kernels) the loop checks every 100 ms.
  Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  auto open_streams = [&] { return streams[0].fd.fd >= 0 || streams[1].fd.fd >= 0; };
  // Reads whatever is ready; true when any bytes arrived.
  auto read_ready = [&](const pollfd* fds) {
    bool got = false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      size_t before = streams[i].into->size();
      if (!forward(streams[i].fd.fd, *streams[i].into)) streams[i].fd.reset();
      got = got || streams[i].into->size() != before;
    }
    return got;
  };

  auto last_output = Clock::now();
  bool exited = false;
  std::optional<Error> failure;
  while (open_streams() && !exited) {
    int timeout = -1;
    if (command.silence) {
      auto left = *command.silence - std::chrono::duration_cast<milliseconds>(Clock::now() - last_output);
      timeout = static_cast<int>(std::max<milliseconds::rep>(left.count(), 0));
    }
    if (exit_fd.fd < 0 && (timeout < 0 || timeout > kExitCheck.count()))
      timeout = static_cast<int>(kExitCheck.count());
    pollfd fds[3] = {{streams[0].fd.fd, POLLIN, 0}, {streams[1].fd.fd, POLLIN, 0}, {exit_fd.fd, POLLIN, 0}};
    int n = ::poll(fds, 3, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = Error::from_errno(errno);
      break;
    }
    if (n > 0) {
      if (read_ready(fds)) last_output = Clock::now();
      if (fds[2].fd >= 0 && (fds[2].revents & POLLIN)) exited = true;
      continue;
    }
    auto done = has_exited(pid);
    if (!done) {
      failure = done.error();
      break;
    }
    if (*done) {
      exited = true;
    } else if (command.silence && Clock::now() - last_output >= *command.silence) {
      ::kill(-pid, SIGKILL);
      output.killed = true;
    }
    if (output.killed) break;
  }
  if (failure) {
    ::kill(-pid, SIGKILL);
    (void)reap_listed(pid);
    return fail(*failure);
  }

  auto raw = reap_listed(pid);
  if (!raw) return fail(raw.error());
  output.status = decode(*raw);

  // Output still in the pipes when the child ended; a grandchild may keep them open, so stop
  // at the first quiet spell.
  while (open_streams()) {
    pollfd fds[2] = {{streams[0].fd.fd, POLLIN, 0}, {streams[1].fd.fd, POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(kDrainQuiet.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    read_ready(fds);
  }
  return output;
}

void end_runs(Clock::time_point deadline) {
  Runs& r = runs();
  std::unique_lock lock(r.mutex);
  r.ending = true;
  auto none = [&] { return r.children.empty(); };
  if (r.changed.wait_until(lock, deadline, none)) return;
  for (pid_t pid : r.children) ::kill(-pid, SIGTERM);
  if (r.changed.wait_for(lock, kEndGrace, none)) return;
  for (pid_t pid : r.children) ::kill(-pid, SIGKILL);
  r.changed.wait_for(lock, kEndGrace, none);
}

Result<int> spawn(const Command& command, bool new_session) {
  Spawn spawn;
  return spawn.start(command, -1, -1, new_session);
}

Result<ExitStatus> wait(int pid) {
  auto raw = reap(pid);
  if (!raw) return fail(raw.error());
  return decode(*raw);
}

Status start_detached(const Command& command) {
  auto pid = spawn(command, true);
  if (!pid) return fail(pid.error());
  // Reaped so that it leaves no zombie behind; nobody waits for the answer.
  try {
    std::thread([pid = *pid] { (void)reap(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until we exit; it runs all the same.
  }
  return {};
}

}  // namespace velmo_core::process
