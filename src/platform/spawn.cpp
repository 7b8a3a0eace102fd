/*
 * Starts child processes with posix_spawn, wiring each standard stream to the parent's, /dev/null,
 * a given descriptor or a pipe the parent reads, and waits for them. run_captured builds on spawn
 * and wait_for: it forces output and error into pipes, drains both with poll until end of file,
 * closes them, then reaps the child. ExitStatus and describe turn the raw wait status into an exit
 * code, a signal or a text.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/paths.h"

extern char** environ;

namespace quillet {
namespace {

// Owns the file actions, so every return from spawn destroys them.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

// fd becomes -1 after closing, so a second call, or one on a pipe never created, does nothing;
// cleanup relies on this.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

std::string describe(const ExitStatus& status) {
  // The exit code comes first: a child that exited with 3 gives "exit status: 3".
  if (auto code = status.code()) return fmt::format("exit status: {}", *code);
  if (auto sig = status.signal()) {
#if defined(__GLIBC__)
    const char* abbrev = sigabbrev_np(*sig);
#else
    // sys_signame is indexed by the signal number, so only numbers from 1 to NSIG-1 are looked up.
    const char* abbrev = *sig > 0 && *sig < NSIG ? sys_signame[*sig] : nullptr;
#endif
    // With a name the text reads "signal: {n} (SIG{name})"; without one, only the number.
    if (abbrev) return fmt::format("signal: {} (SIG{})", *sig, abbrev);
    return fmt::format("signal: {}", *sig);
  }
  return fmt::format("unknown wait status: {}", status.raw);
}

Result<Child> spawn(const SpawnRequest& request) {
  FileActions fa;
  // pipes[0] serves stdout and pipes[1] stderr; -1 marks an end not created.
  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  auto cleanup = [&] {
    for (auto& p : pipes) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  const Stdio* streams[3] = {&request.in, &request.out, &request.err};
  for (int target = 0; target < 3; ++target) {
    const Stdio& s = *streams[target];
    switch (s.kind) {
      case Stdio::Kind::Inherit:
        break;
      case Stdio::Kind::Null:
        posix_spawn_file_actions_addopen(&fa.actions, target, "/dev/null",
                                         target == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Kind::Fd:
        // The caller's descriptor is duplicated onto the target stream in the child.
        posix_spawn_file_actions_adddup2(&fa.actions, s.fd, target);
        break;
      case Stdio::Kind::Pipe: {
        // A pipe on stdin is not supported and aborts the process.
        if (target == 0) std::abort();  // no caller writes to a child
        int* p = pipes[target - 1];
        // With O_CLOEXEC the original ends close in the child at exec, leaving only the copy on
        // the target stream.
        if (::pipe2(p, O_CLOEXEC) != 0) {
          int err = errno;
          cleanup();
          return system_error(err);
        }
        posix_spawn_file_actions_adddup2(&fa.actions, p[1], target);
        break;
      }
    }
  }

  std::vector<char*> argv;
  // The program name is also argv[0]; the pointers point into request's strings, which outlive the
  // spawn call.
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  char** env = environ;
  // A given env replaces the whole environment; otherwise the child inherits this process's.
  if (request.env) {
    for (const auto& e : *request.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and an empty mask, whatever
  // this process ignores (SIGPIPE) or blocks.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  // A name without a slash is searched for in PATH by posix_spawnp; one with a slash is used as it
  // stands.
  int rc = request.program.find('/') == std::string::npos
               ? posix_spawnp(&pid, request.program.c_str(), &fa.actions, &attr, argv.data(), env)
               : posix_spawn(&pid, request.program.c_str(), &fa.actions, &attr, argv.data(), env);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    cleanup();
    // posix_spawn returns its error number instead of setting errno.
    return system_error(rc);
  }
  Child child;
  child.pid = pid;
  // The parent closes its write ends so its reads see end of file once the child's copies are
  // closed.
  close_fd(pipes[0][1]);
  close_fd(pipes[1][1]);
  child.out_pipe = UniqueFd(pipes[0][0]);
  child.err_pipe = UniqueFd(pipes[1][0]);
  return child;
}

Result<ExitStatus> wait_for(pid_t pid) {
  int raw = 0;
  for (;;) {
    // Retries while a signal interrupts the wait.
    if (::waitpid(pid, &raw, 0) >= 0) return ExitStatus{raw};
    if (errno != EINTR) return system_error(errno);
  }
}

Result<std::optional<ExitStatus>> try_wait(pid_t pid) {
  int raw = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &raw, WNOHANG);
    // 0 means the child is still running, given as an empty optional.
    if (r == 0) return std::optional<ExitStatus>();
    if (r > 0) return std::optional<ExitStatus>(ExitStatus{raw});
    if (errno != EINTR) return system_error(errno);
  }
}

Result<Captured> run_captured(SpawnRequest request) {
  // An inherited stdin becomes /dev/null so the child cannot wait on the terminal; any other
  // choice is kept.
  if (request.in.kind == Stdio::Kind::Inherit) request.in = Stdio::null();
  request.out = Stdio::pipe();
  request.err = Stdio::pipe();
  auto child = spawn(request);
  if (!child) return child.error();
  Captured result;
  // Both pipes are polled together so neither fills up and blocks the child while the other is
  // being read.
  struct pollfd fds[2] = {{child->out_pipe.get(), POLLIN, 0}, {child->err_pipe.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    // A poll error other than EINTR stops reading, but the child is still waited for.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are read as well, so end of file is noticed; a descriptor set to -1 is
      // ignored by poll.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // The pipes are closed before the wait.
  child->out_pipe.reset();
  child->err_pipe.reset();
  auto status = wait_for(child->pid);
  if (!status) return status.error();
  result.status = *status;
  return result;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  // Each entry is copied as its "NAME=value" string, the form SpawnRequest's env takes.
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

SpawnRequest command_in_path(std::string_view name, std::vector<std::string> args) {
  auto found = find_in_path(name, [](const Path& candidate) {
    struct stat st;
    // Only absolute paths to regular files with any execute bit are accepted.
    return candidate.native().starts_with("/") && ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & 0111) != 0;
  });
  // With no match the bare name is passed on, which spawn then searches for in PATH when it has no
  // slash.
  return command(found ? found->native() : std::string(name), std::move(args));
}

}  // namespace quillet
