#pragma once
// Background jobs. A job runs on a detached, unnamed thread of its own that
// owns copies of everything it needs and reports over a channel
// (base/channel.h) to the thread that started it: any number of Progress
// messages, then exactly one finished message with its result. The job then
// drops every sending end, so the receiver sees Poll::Closed right after the
// finished message. A send to a receiver that is gone is ignored: the job
// runs to its end all the same.
//
// The launch worker reports richer events (launch/worker.h) but uses the same
// Progress record and run_detached.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/channel.h"
#include "base/progress.h"
#include "base/result.h"

namespace quillet {

// One progress report: a text and, when the extent is known, a fraction
// between 0 and 1.
struct Progress {
  std::string text;
  std::optional<double> fraction;  // none: indeterminate
  bool operator==(const Progress&) const = default;
};

template <typename T>
struct WorkerMessage {
  using Progress = quillet::Progress;
  struct Finished {
    Result<T> result;
  };
  std::variant<Progress, Finished> value;

  static WorkerMessage progress(std::string text, std::optional<double> fraction) {
    return WorkerMessage{Progress{std::move(text), fraction}};
  }
  static WorkerMessage finished(Result<T> result) { return WorkerMessage{Finished{std::move(result)}}; }
  const Progress* as_progress() const { return std::get_if<Progress>(&value); }
  const Finished* as_finished() const { return std::get_if<Finished>(&value); }
};

// Starts `body` on a new detached, unnamed thread. A thread that cannot be
// made ends the process.
void run_detached(std::function<void()> body);

// A ProgressFn that sends each report as a progress message over its own copy
// of `sender`.
template <typename T>
ProgressFn progress_sender(Sender<WorkerMessage<T>> sender) {
  return [sender = std::move(sender)](std::string_view text, std::optional<double> fraction) {
    (void)sender.send(WorkerMessage<T>::progress(std::string(text), fraction));
  };
}

// A job's body: runs `work`, a callable taking a ProgressFn and returning
// Result<T>, with progress sent over a second sending end that is dropped when
// `work` returns; then sends the finished message and drops `sender`.
template <typename T, typename Work>
void run_job(Sender<WorkerMessage<T>> sender, Work&& work) {
  Result<T> result = work(progress_sender(sender));
  (void)sender.send(WorkerMessage<T>::finished(std::move(result)));
}

// Makes the channel, runs the job on a detached thread and returns the
// receiving end. `work` is moved to the thread, so it must own what it uses.
template <typename T, typename Work>
Receiver<WorkerMessage<T>> start_job(Work work) {
  auto [sender, receiver] = make_channel<WorkerMessage<T>>();
  run_detached([sender = std::move(sender), work = std::move(work)]() mutable {
    run_job<T>(std::move(sender), work);
  });
  return std::move(receiver);
}

}  // namespace quillet
