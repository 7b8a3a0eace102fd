/*
 * Test fixtures that change state shared by the whole process and restore it when destroyed:
 * temporary directories, environment variables, a throwaway home with XDG directories, read-only
 * directories, the file size limit, and helper processes. run_program starts a binary with a
 * modified environment and collects its output and exit code. The environment, rlimits and signal
 * dispositions are per-process, so fixtures that touch the same setting must be destroyed in
 * reverse order of creation.
 */
#include "support/test_env.h"

#include <fcntl.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillet::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the Xs with a unique suffix and creates the
  // directory.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quillet-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  path_ = pattern;
}

TempDir::TempDir(Path path) : path_(std::move(path)) {
  // create_directories returns false when the path already exists, so the path must be new.
  if (!std::filesystem::create_directories(path_)) std::abort();  // it existed, or could not be made
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything removable first: tests create read-only entries.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::none, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Only real directories get owner permissions, not symlinks to them, so the walk never changes
    // anything outside the tree. Any error in ec ends the walk quietly, and remove_all still runs.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

// A nullopt value unsets the variable. The previous value, if any, is restored by the destructor;
// otherwise the variable is unset again.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

namespace {

// Where every home is made, when the screenshots have chosen a place.
std::optional<Path> fixed_home;

// With a fixed home, every ScopedHome uses the same path, which TempDir requires to be new. So
// only one such home may exist at a time, and each is removed when destroyed.
TempDir home_dir() { return fixed_home ? TempDir(*fixed_home) : TempDir(); }

// The XDG base directories of a home: a desktop's places for a user's home,
// short ones of their own for a test's.
struct XdgLayout {
  const char *data, *config, *cache, *state, *runtime;
};

XdgLayout xdg_layout() {
  if (fixed_home) return {".local/share", ".config", ".cache", ".local/state", ".cache/runtime"};
  return {"data", "config", "cache", "state", "runtime"};
}

}  // namespace

void ScopedHome::place_homes_at(const Path& home) { fixed_home = home; }

ScopedHome::ScopedHome()
    : dir_(home_dir()),
      home_("HOME", dir_.path().string()),
      data_("XDG_DATA_HOME", (dir_.path() / xdg_layout().data).string()),
      config_("XDG_CONFIG_HOME", (dir_.path() / xdg_layout().config).string()),
      cache_("XDG_CACHE_HOME", (dir_.path() / xdg_layout().cache).string()),
      state_("XDG_STATE_HOME", (dir_.path() / xdg_layout().state).string()),
      runtime_("XDG_RUNTIME_DIR", (dir_.path() / xdg_layout().runtime).string()) {
  // Only the runtime directory is created; the other XDG directories are left for the code under
  // test to make.
  std::filesystem::create_directories(dir_.path() / xdg_layout().runtime);
}

// Creates missing parent directories and overwrites any existing file.
void write_text(const Path& path, const std::string& text) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// Returns false off Linux, or when the flags cannot be read or set, so the caller knows not to
// clear the flag later.
bool set_immutable(const Path& dir, bool on) {
#ifndef __linux__
  (void)dir;
  (void)on;
  return false;
#else
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
#endif
}

}  // namespace

ReadOnlyDir::ReadOnlyDir(const Path& dir) : dir_(dir) {
  std::filesystem::create_directories(dir_);
  ::chmod(dir_.c_str(), 0555);
  // Root ignores permission bits, so as root the immutable flag is what blocks writes, and the
  // destructor clears it only if it was set.
  if (::geteuid() == 0) immutable_ = set_immutable(dir_, true);
}

ReadOnlyDir::~ReadOnlyDir() {
  if (immutable_) set_immutable(dir_, false);
  ::chmod(dir_.c_str(), 0755);
}

// Checks real write access by creating and removing a probe file, which also covers root and the
// immutable flag.
bool ReadOnlyDir::writable() const {
  const Path probe = dir_ / ".probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// SIGXFSZ is ignored before the limit is lowered, so writes past the limit fail with an error
// instead of killing the test process. Only the soft limit changes.
FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
  old_limit_ = limit.rlim_cur;
  limit.rlim_cur = bytes;
  old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
  limit.rlim_cur = old_limit_;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
  ::signal(SIGXFSZ, old_handler_);
}

// extra_env entries of the form NAME=value add or override a variable, and a bare NAME removes it.
// The child receives the variables sorted by name, since they come from a map.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& extra_env) {
  std::map<std::string, std::string> env;
  for (const std::string& entry : current_environment()) {
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const std::string& entry : extra_env) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) env.erase(entry);
    else env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  SpawnRequest request;
  request.program = program;
  request.args = args;
  request.env.emplace();
  for (const auto& [name, value] : env) request.env->push_back(name + "=" + value);
  request.in = Stdio::null();
  request.out = Stdio::pipe();
  request.err = Stdio::pipe();
  RunResult result;
  auto child = spawn(request);
  if (!child) {
    result.err = child.error().message;
    return result;
  }
  // Both streams are read to their end, or, when something the program
  // started still holds them, to the end of what is there once the program
  // has ended: all that the program wrote is in the pipes by then.
  struct pollfd fds[2] = {{child->out_pipe.get(), POLLIN, 0}, {child->err_pipe.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  std::optional<ExitStatus> status;
  // Until the exit is seen, it polls for 50 ms and reads only ready streams. After the exit, both
  // pipes become non-blocking so reads stop at EAGAIN instead of waiting on descendants that still
  // hold the write ends.
  for (int open = 2; open > 0;) {
    if (!status) {
      if (auto ended = try_wait(child->pid); ended && *ended) {
        status = **ended;
        for (const auto& fd : fds)
          if (fd.fd >= 0) ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) | O_NONBLOCK);
      }
    }
    if (!status && ::poll(fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (!status && !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Both streams ended before the exit was observed, so the loop never waited; wait for the child
  // here.
  if (!status) {
    auto ended = wait_for(child->pid);
    if (!ended) {
      result.err += ended.error().message;
      return result;
    }
    status = *ended;
  }
  // -1 when the status carries no exit code.
  result.exit_code = status->code().value_or(-1);
  return result;
}

namespace {

// Starts the idle stand-in from `program` and waits for its "ready".
pid_t start_ready(const std::string& program, std::vector<std::string> args) {
  SpawnRequest request = command(program, std::move(args));
  request.in = Stdio::null();
  request.out = Stdio::pipe();
  auto child = spawn(request);
  if (!child) std::abort();
  // Exactly six bytes must arrive; end of file before that aborts the test.
  char ready[6];
  for (size_t got = 0; got < sizeof ready;) {
    ssize_t n = ::read(child->out_pipe.get(), ready + got, sizeof ready - got);
    if (n <= 0) std::abort();
    got += static_cast<size_t>(n);
  }
  return child->pid;
}

}  // namespace

pid_t start_idle_process(std::vector<std::string> args, bool ignore_term) {
  if (ignore_term) args.insert(args.begin(), "--ignore-term");
  return start_ready(test_program("idle_process"), std::move(args));
}

// Runs a copy so the process has a different executable path. The copy must not exist yet, because
// copy_file fails on an existing file.
pid_t start_idle_process_as(const Path& copy, std::vector<std::string> args) {
  std::filesystem::copy_file(test_program("idle_process"), copy);
  std::filesystem::permissions(copy, std::filesystem::perms(0755));
  return start_ready(copy.string(), std::move(args));
}

IdleProcess::~IdleProcess() {
  if (pid_ <= 0) return;  // reaped already; kill(-1) would signal every process
  ::kill(pid_, SIGKILL);
  (void)wait_for(pid_);
}

// Setting pid_ to -1 after reaping stops the destructor from signalling the process.
ExitStatus IdleProcess::wait() {
  auto status = wait_for(pid_);
  if (!status) std::abort();
  pid_ = -1;
  return *status;
}

std::string player_program() { return QUILLET_BIN; }
std::string studio_program() { return QUILLET_STUDIO_BIN; }
std::string test_program(const std::string& name) { return std::string(TEST_BIN_DIR) + "/" + name; }
std::string testsigned_player_program() { return QUILLET_TESTSIGNED_BIN; }
std::string testsigned_studio_program() { return QUILLET_STUDIO_TESTSIGNED_BIN; }

}  // namespace quillet::testing
