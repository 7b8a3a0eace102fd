#pragma once
// Helpers shared by the tests: temporary directories, scoped environment
// variables, running the built programs, and EXPECT_OK for Results.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/edition.h"
#include "base/file_io.h"
#include "base/result.h"
#include "platform/spawn.h"

#define EXPECT_OK(expr)                                                    \
  do {                                                                     \
    const auto& quillet_result_ = (expr);                                  \
    EXPECT_TRUE(quillet_result_.ok()) << quillet_result_.error().message;  \
  } while (0)
#define ASSERT_OK(expr)                                                    \
  do {                                                                     \
    const auto& quillet_result_ = (expr);                                  \
    ASSERT_TRUE(quillet_result_.ok()) << quillet_result_.error().message;  \
  } while (0)

namespace quillet::testing {

// Every message of a channel in the order sent, waiting until every sender
// is gone.
template <typename T>
std::vector<T> drain(Receiver<T>& receiver) {
  std::vector<T> messages;
  while (auto message = receiver.receive()) messages.push_back(std::move(*message));
  return messages;
}

// A fresh directory under TMPDIR (or /tmp), or at `path` (which must not
// exist yet), removed with everything inside.
class TempDir {
 public:
  TempDir();
  explicit TempDir(Path path);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const Path& path() const { return path_; }
  Path operator/(const std::string& name) const { return path_ / name; }

 private:
  Path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Records an edition for one scope; restores the player edition after.
class ScopedEdition {
 public:
  explicit ScopedEdition(Edition edition) { force_edition_for_testing(edition); }
  ~ScopedEdition() { force_edition_for_testing(Edition::Player); }
};

// A temporary HOME with its own XDG directories set in this process's
// environment (and so inherited by the programs the test runs).
//
// The screenshots show paths, so they have every home made at one place that
// reads like a user's (place_homes_at, before the first home): the home is
// then that directory, made afresh, with the XDG directories where a desktop
// keeps them (~/.local/share, ~/.config, ~/.cache, ~/.local/state), and only
// one home lives at a time. Code that writes into a home finds its folders
// through the XDG variables, not by their names below it.
class ScopedHome {
 public:
  ScopedHome();
  static void place_homes_at(const Path& home);
  const Path& home() const { return dir_.path(); }
  Path operator/(const std::string& name) const { return dir_.path() / name; }

 private:
  TempDir dir_;
  ScopedEnv home_, data_, config_, cache_, state_, runtime_;
};

// A Studio config.json that cannot be used (one value of the wrong type)
// next to settings a user would be sorry to lose.
inline constexpr const char* kUnreadableStudioSettings = R"({
  "wexmoor": "/opt/wexmoor/bin/wexmoor",
  "vsync": "yes",
  "flags": {"FFlagDebugGraphicsPreferVulkan": true},
  "extra_env": {"WEXMOOR_DECORATIONS": "server"},
  "launch_args": ["-mine"],
  "setup_done": true
})";

// Writes a file, creating its directory.
void write_text(const Path& path, const std::string& text);
std::string read_text(const Path& path);

// Makes a directory unwritable for one scope: its mode is 0555, and when the
// process runs as root (which the mode does not stop) it is also marked
// immutable. writable() tells whether it still is, for a system where
// neither holds.
class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(const Path& dir);
  ~ReadOnlyDir();
  ReadOnlyDir(const ReadOnlyDir&) = delete;
  bool writable() const;

 private:
  Path dir_;
  bool immutable_ = false;
};

// Limits the size of the regular files this process writes to `bytes` for
// one scope (RLIMIT_FSIZE, with SIGXFSZ ignored): a write past it fails with
// "File too large", as a full disk fails a write, without needing one.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;

 private:
  uint64_t old_limit_;
  void (*old_handler_)(int);
};

struct RunResult {
  int exit_code = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
};

// Runs a program (argument 0 is `program`) with the current environment plus
// `extra_env` ("NAME=value"; "NAME" alone removes it) and standard input from
// the null device, and collects what it writes. Returns once the program has
// ended, also when a process it started still holds its output open.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& extra_env = {});

// Starts tests/support/bin/idle_process, which stands in for a running client:
// its arguments are what the process table shows after its own path. Returns
// once its signal handling is in place (with `ignore_term`, it ignores
// SIGTERM). Aborts when it cannot start.
pid_t start_idle_process(std::vector<std::string> args, bool ignore_term = false);
// The same, run from a copy of the stand-in made at `copy`, so that the
// process table shows the copy's file name as the command name. (The kernel
// may show the parent's name for a moment after the spawn has returned; the
// ready message comes after the new name is in place.)
pid_t start_idle_process_as(const Path& copy, std::vector<std::string> args);

// An idle process that is killed and reaped when the scope ends.
class IdleProcess {
 public:
  explicit IdleProcess(std::vector<std::string> args) : pid_(start_idle_process(std::move(args))) {}
  IdleProcess(const Path& copy, std::vector<std::string> args)
      : pid_(start_idle_process_as(copy, std::move(args))) {}
  ~IdleProcess();
  IdleProcess(const IdleProcess&) = delete;
  pid_t pid() const { return pid_; }
  // Waits until something else has ended it; how it ended.
  ExitStatus wait();

 private:
  pid_t pid_;
};

// A gate that a stand-in waits at (on any thread) until the test opens it,
// so that a test can hold a job at a known point instead of timing it. It
// opens at the end of its scope at the latest: declare it after whatever
// joins the threads that wait at it.
class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  ~Gate() { open(); }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// The built programs and the stand-ins' directory.
std::string player_program();
std::string studio_program();
std::string test_program(const std::string& name);  // a program from tests/support/bin
// The same programs built with the test anchors (the build's test root
// certificate and test team, see test_signer.h): they accept what the test
// signer signs.
std::string testsigned_player_program();
std::string testsigned_studio_program();

}  // namespace quillet::testing
