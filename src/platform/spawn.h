#pragma once
// Starting child processes with redirected standard streams, and waiting for
// them. Nothing here goes through a shell. Children inherit no descriptors but
// the three standard streams.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/result.h"

namespace quillet {

// Where one standard stream of the child goes.
struct Stdio {
  enum class Kind { Inherit, Null, Fd, Pipe };
  Kind kind = Kind::Inherit;
  int fd = -1;  // for Fd: the descriptor to duplicate (stays the caller's)

  static Stdio inherit() { return {}; }
  static Stdio null() { return {Kind::Null, -1}; }
  static Stdio file(int fd) { return {Kind::Fd, fd}; }
  static Stdio pipe() { return {Kind::Pipe, -1}; }
};

struct SpawnRequest {
  std::string program;            // looked up in PATH when it has no "/"
  std::vector<std::string> args;  // without argument 0, which is `program`
  // The child's whole environment as "NAME=value" entries; none: inherit ours.
  std::optional<std::vector<std::string>> env;
  Stdio in = Stdio::inherit();
  Stdio out = Stdio::inherit();
  Stdio err = Stdio::inherit();
};

// A request with the given program and arguments and everything else default.
inline SpawnRequest command(std::string program, std::vector<std::string> args) {
  SpawnRequest request;
  request.program = std::move(program);
  request.args = std::move(args);
  return request;
}

// A command for `name`: its absolute path from the first absolute PATH entry
// holding a regular file of that name with an execute bit, else the bare name
// (left to the system's own search when started).
SpawnRequest command_in_path(std::string_view name, std::vector<std::string> args = {});

struct Child {
  pid_t pid = -1;
  UniqueFd out_pipe;  // read ends of Pipe streams
  UniqueFd err_pipe;
};

// Starts the child. Fails with the system error text when it cannot start
// (a missing program included).
Result<Child> spawn(const SpawnRequest& request);

// A child's end as waitpid reports it.
struct ExitStatus {
  int raw = 0;
  bool success() const;
  std::optional<int> code() const;    // the exit code, when it exited
  std::optional<int> signal() const;  // the signal, when one ended it
};

// "exit status: 1" or "signal: 9 (SIGKILL)".
std::string describe(const ExitStatus& status);

// Blocks until the child ends.
Result<ExitStatus> wait_for(pid_t pid);
// Asks without blocking: nothing while the child still runs.
Result<std::optional<ExitStatus>> try_wait(pid_t pid);

struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs a child with standard input from the null device (unless the request
// says otherwise), collects standard output and error separately and waits.
Result<Captured> run_captured(SpawnRequest request);

// The current environment as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace quillet
