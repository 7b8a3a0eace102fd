#pragma once
// Everything that happens before a client can start: finding Wexmoor, the
// machine checks, the installed build, the prefix, and the settings the
// client reads at start-up. The player edition also refuses extra variables
// that could load code, applies the link's per-game profile, rewrites
// Roblox's graphics settings and verifies the app and the prefix.

#include <optional>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/file_io.h"
#include "base/progress.h"
#include "base/result.h"
#include "launch/machine.h"
#include "provision/installed.h"

namespace quillet {

// What a successful preparation hands to start_roblox.
struct LaunchPlan {
  Path runtime;                        // the Wexmoor executable
  Build build;                         // the build to start (its upload names it)
  std::vector<Notice> notices;         // the machine checks' findings, in order
  std::optional<std::string> profile;  // the applied per-game profile (player only)
};

// Prepares a launch of the running edition. Progress goes to `progress`; the
// error is one finished sentence from the first step that failed (files
// written by earlier steps stay).
Result<LaunchPlan> prepare_launch(const Config& config, const std::optional<std::string>& link,
                                  const ProgressFn& progress);

// Has Wexmoor create the prefix unless its "root" directory exists. Wexmoor's
// output goes to our own standard output and error.
Status ensure_prefix_created(const Path& runtime, const ProgressFn& progress);

}  // namespace quillet
