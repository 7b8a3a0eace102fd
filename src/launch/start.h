#pragma once
// Starting the client: Wexmoor runs the app bundle through a one-line shell
// that turns off core dumps, with an environment that carries the user's
// settings, standard output and error in a new log file of the logs
// directory, and (when the user wants it) a GameMode registration.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/file_io.h"
#include "base/result.h"
#include "launch/prepare.h"
#include "platform/spawn.h"

namespace quillet {

// How many launch logs the logs directory keeps before a new one is added.
inline constexpr size_t kKeptLaunchLogs = 20;

struct LaunchedChild {
  Path log_path;  // the launch's log: the client's standard output and error
  Child child;    // the Wexmoor process; no pipes: the caller waits for it
};

// Starts the client of the plan. The player edition stops every running
// client first. The log is a new file of the launch's own, "roblox-{seconds
// since 1970}.log" ("roblox-{seconds}-{n}.log" when launches share a second).
// Fails before any process exists: with the system error of the log directory
// or file, or "could not start Roblox: {}". The caller owns the child and must
// wait for it.
Result<LaunchedChild> start_roblox(const Config& config, const LaunchPlan& plan,
                                   const std::optional<std::string>& link);

// The pieces of the start, each usable on its own.

// Wexmoor's arguments after "run" for the running edition (no side effects;
// the player's stop of running clients is start_roblox's).
std::vector<std::string> roblox_arguments(const Config& config, const LaunchPlan& plan,
                                          const std::optional<std::string>& link);

// The child's environment, from `inherited` ("NAME=value" entries): the
// player edition drops the reserved and WEXMOOR_ names, then the settings'
// variables are set in their fixed order, the extra variables last. A later
// setting of a name replaces the earlier value where it stood.
std::vector<std::string> roblox_environment(const Config& config,
                                            const std::vector<std::string>& inherited);

// Removes the first entries of `dir` in path order until `keep` remain.
// Everything is best effort: an unlistable directory or a failed removal is
// passed over.
void rotate_launch_logs(const Path& dir, size_t keep);

}  // namespace quillet
