#pragma once
// A stand-in for the Wexmoor runtime: the program tests/support/bin/fake_wexmoor
// and the helpers with which a test sets it up and reads what it saw.
//
// The program answers `prefix create|info|update|verify|repair <prefix dir>`
// and hands `run ...` to fake_wexmoor_run (tests/support/lib/fake_wexmoor_run.cpp).
// Its control directory is $FAKE_WEXMOOR_DIR when set, else the directory of
// the path it was started as (argument 0). There it finds the test's answers
// and appends one record per run to calls.jsonl: its arguments, its whole
// environment and what its standard input is.
//
// Answers: "<word>.<n>.json" for the n-th run (1-based) of that word, else
// "<word>.json", else the default below. The JSON has the members "status"
// (exit status) and "signal" (when not 0, the program kills itself with it
// after writing); the files beside it with the extensions "out" and "err"
// hold the bytes written to standard output, then to standard error. Defaults: every word succeeds; `create` makes "root" inside
// the prefix, `info` reports a prefix on its pinned base, `verify` counts no
// changed, added or missing entries.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "support/test_env.h"

namespace quillet::testing {

struct FakeAnswer {
  std::string out;
  std::string err;
  int status = 0;
  int signal = 0;
};

struct FakeCall {
  std::vector<std::string> args;  // without argument 0
  std::map<std::string, std::string> env;
  // "null" (the null device), "tty", "pipe", "file", "closed" or "other".
  std::string stdin_kind;
};

// The default answers, for tests that compare against them.
inline constexpr std::string_view kFakeInfoCurrent = "pinned: base 14.5, up to date\n";
inline constexpr std::string_view kFakeVerifyClean = "4210 entries checked: 0 changed, 0 added, 0 missing\n";

// The built program (in the tests' build directory).
std::string fake_wexmoor_program();

// A fake Wexmoor placed as `name` in a directory: a symbolic link to the built
// program whose control directory is that directory.
class FakeWexmoor {
 public:
  // In a fresh temporary directory, named "wexmoor".
  FakeWexmoor();
  // At `path` (its directory is created); the test owns that directory.
  explicit FakeWexmoor(const Path& path);
  ~FakeWexmoor();
  FakeWexmoor(const FakeWexmoor&) = delete;

  const Path& path() const { return path_; }
  Path dir() const { return path_.parent_path(); }

  // Sets the answer to every run of `word` (n = 0) or to its n-th run.
  void answer(std::string_view word, const FakeAnswer& answer, int n = 0) const;
  std::vector<FakeCall> calls() const;
  // The subcommand words of the prefix runs seen so far, in order.
  std::vector<std::string> prefix_words() const;

 private:
  std::unique_ptr<TempDir> owned_dir_;
  Path path_;
};

// For the program itself: the control directory of this run, and recording it.
Path fake_wexmoor_control_dir(const char* argv0);
void fake_wexmoor_record(int argc, char** argv);

}  // namespace quillet::testing
