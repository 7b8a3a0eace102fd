#pragma once
// What the fake Wexmoor does for `run`: it plays a Roblox client. It records
// its run (in calls.jsonl like every run, and its process id in run.pids),
// prints what a client prints, keeps a client log in the prefix, and exits
// the way the test chose.
//
// The script is "run.json" in the fake's control directory (see
// fake_wexmoor.h); without one the client prints its default lines, shows its
// window at once and exits with 0. Members, all optional:
//   "steps":  [{"after_ms": n, "out"|"err"|"log": text}, ...] replaces the
//             default output: each step waits n ms, then writes its text to
//             standard output, standard error or the client log;
//   "window_delay_ms": with the default output, when "resizing main
//             framebuffer" appears (-1: never);
//   "hold_until": a path; after its steps it keeps running until a file
//             is there (release_client), at most a minute, for a test that
//             checks what is shown while the client runs;
//   "stay_ms": how long it keeps running after its steps (and the hold);
//   "status", "signal": how it ends (a signal other than 0 wins).
// Further client-log lines can come from a file of "delay_ms line" entries
// named by "log_script" or by $FAKE_CLIENT_LOG_SCRIPT; they are written by a
// second thread while the steps run, each after waiting its delay since the
// previous one. A delay written with a "+" ("250+ text") writes the text
// without a line feed: the next entry finishes that line.
//
// The client log is Library/Logs/Roblox/<log_name> in the home of the prefix
// that $WEXMOOR_PREFIX names (Users/$USER, "user" without USER), created when
// the client starts. The default name holds "_Player_" and ends in ".log".

#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "support/lib/fake_wexmoor.h"

namespace quillet::testing {

struct ClientStep {
  int after_ms = 0;
  std::string stream;  // "out", "err" or "log"
  std::string text;
};

struct ClientScript {
  std::vector<ClientStep> steps;  // empty: the default output
  int window_delay_ms = 0;        // -1: the window never shows
  std::optional<Path> hold_until;
  int stay_ms = 0;
  int status = 0;
  int signal = 0;
  std::string log_name;  // empty: the default name
  std::optional<Path> log_script;
};

inline constexpr const char* kWindowShownLine = "resizing main framebuffer to 1280x800\n";

// Writes the fake's run.json.
void script_fake_client(const FakeWexmoor& fake, const ClientScript& script);

// Lets a client held by `hold_until` go on.
void release_client(const Path& hold);

// The process ids of the fake's runs so far, in order.
std::vector<int> fake_client_pids(const FakeWexmoor& fake);

// The client log directory inside a prefix (as the fake works it out).
Path client_log_dir(const Path& prefix);

}  // namespace quillet::testing
