#pragma once
// Wexmoor's `prefix` subcommands on the edition's prefix, and the repair that
// gives back a clean client build and the prefix's system files.

#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/result.h"

namespace quillet {

// One run of a `prefix` subcommand.
struct PrefixCommandOutput {
  bool success = false;  // exited normally with status 0
  std::string text;      // standard output, then standard error (lossy UTF-8)
};

// Runs `<wexmoor> prefix <word> <prefix_dir>` with WEXMOOR_PREFIX_SETUP=download
// added to our environment and standard input from the null device, and waits
// for it. Fails with "could not run Wexmoor: {}" when it cannot be started.
Result<PrefixCommandOutput> run_prefix_command(const Path& wexmoor, std::string_view word);

// `prefix repair`: success, or the failure's text (Wexmoor's trimmed output,
// which may be empty, or "could not run Wexmoor: ...").
Status repair_prefix(const Path& wexmoor);

}  // namespace quillet
