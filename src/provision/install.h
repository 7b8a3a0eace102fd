#pragma once
// The install flow: make sure a usable Roblox build is installed (looking up,
// downloading and unpacking the current one when asked to), record it and
// prune the builds nobody needs. Also the message type by which background
// jobs (install, repair, Wexmoor download) report to a window, and the
// install job.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/channel.h"
#include "base/progress.h"
#include "base/result.h"
#include "provision/installed.h"

namespace quillet {

// What a job sends: any number of progress messages, then one finished
// message with its result; then it drops its sender, so the receiver sees
// Poll::Closed right after the finished message.
template <typename T>
struct WorkerMessage {
  struct Progress {
    std::string text;
    std::optional<double> fraction;  // none: the extent is not known
  };
  struct Finished {
    Result<T> result;
  };
  std::variant<Progress, Finished> value;

  static WorkerMessage progress(std::string text, std::optional<double> fraction) {
    return WorkerMessage{Progress{std::move(text), fraction}};
  }
  static WorkerMessage finished(Result<T> result) {
    return WorkerMessage{Finished{std::move(result)}};
  }
  const Progress* as_progress() const { return std::get_if<Progress>(&value); }
  const Finished* as_finished() const { return std::get_if<Finished>(&value); }
};

// The progress callback of a job: each report becomes a progress message on
// `sender`; a send to a window that is gone is ignored.
template <typename T>
void send_job_progress(const Sender<WorkerMessage<T>>& sender, std::string_view text,
                       std::optional<double> fraction) {
  (void)sender.send(WorkerMessage<T>::progress(std::string(text), fraction));
}

// A ProgressFn that sends over its own copy of `sender`.
template <typename T>
ProgressFn job_progress(Sender<WorkerMessage<T>> sender) {
  return [sender = std::move(sender)](std::string_view text, std::optional<double> fraction) {
    send_job_progress(sender, text, fraction);
  };
}

// The installed and (as far as could be learned) current build. With `check`
// false an installed build is used without asking Roblox. When the lookup
// fails and a build is installed, that build is the answer.
//
// Downloading, unpacking, recording and pruning run under the edition's
// install lock (data_dir/install.lock): a second install waits, reporting
// "Waiting for another install of {product} to finish", and then takes the
// build the first one put in place. A build is recorded, and others pruned,
// only when it is complete.
Result<Build> ensure_installed(bool check, const ProgressFn& progress);

// Removes every entry of `versions` but `keep` and the builds running
// clients use (plain files stay). Reports nothing.
void prune_versions(std::string_view keep);

// The install job's body: ensure_installed(true) with progress messages,
// then the finished message; drops `sender` before returning.
void install_job(Sender<WorkerMessage<Build>> sender);

}  // namespace quillet
