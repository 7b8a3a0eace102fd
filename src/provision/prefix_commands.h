#pragma once
// Wexmoor's `prefix` subcommands on the edition's prefix, and the repair that
// gives back a clean client build and the prefix's system files.

#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/file_io.h"
#include "base/progress.h"
#include "base/result.h"
#include "provision/install.h"
#include "provision/installed.h"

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

// Removes the installed build's directory and installs the current build
// afresh (even when it is the same one), all under the install lock. The
// directory is first renamed out of the way, so that a removal cut short
// never leaves part of a build that counts as installed.
Result<Build> reinstall(const ProgressFn& progress);

// When Wexmoor is found and the prefix exists, repairs the prefix ("could not
// repair the prefix: {}"); otherwise does nothing and succeeds.
Status restore_prefix_files(const ProgressFn& progress);

// Stops the running clients, reinstalls, then restore_prefix_files.
Result<Build> repair_client(const ProgressFn& progress);

// The repair job's body: repair_client with progress messages, then the
// finished message; drops `sender` before returning.
void repair_job(Sender<WorkerMessage<Build>> sender);

}  // namespace quillet
