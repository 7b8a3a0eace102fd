#pragma once
// The install flow: make sure a usable Roblox build is installed (looking up,
// downloading and unpacking the current one when asked to), record it and
// prune the builds nobody needs; and the install job.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/file_io.h"
#include "base/job.h"
#include "base/progress.h"
#include "base/result.h"
#include "provision/installed.h"

namespace quillet {

// The installed and (as far as could be learned) current build. With `check`
// false an installed build is used without asking Roblox. When the lookup
// fails and a build is installed, that build is the answer.
//
// Once the lookup has answered, recording, downloading, unpacking and
// pruning run under the edition's install lock (data_dir/install.lock): a
// second install waits, reporting "Waiting for another install of {product}
// to finish", and then takes the build the first one put in place. A build
// is recorded, and others pruned, only when it is complete; a current build
// found unpacked already is recorded and the others pruned, so that an
// install cut off between unpacking and pruning is finished by the next.
Result<Build> ensure_installed(bool check, const ProgressFn& progress);

// The edition's install lock, held while the object lives.
class InstallLock {
 public:
  explicit InstallLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

// Takes the install lock, waiting (and reporting so) while another install
// holds it. A caller that changes `versions` itself (a repair removing the
// installed build) takes it around its whole change.
Result<InstallLock> lock_installs(const ProgressFn& progress);

// ensure_installed for a caller that holds the install lock already.
Result<Build> ensure_installed(bool check, const ProgressFn& progress, const InstallLock& held);

// Removes every entry of `versions` but `keep` and the builds running
// clients use (plain files stay). Reports nothing.
void prune_versions(std::string_view keep);

// The install job's body: ensure_installed(true) with progress messages,
// then the finished message; drops `sender` before returning.
void install_job(Sender<WorkerMessage<Build>> sender);

}  // namespace quillet
