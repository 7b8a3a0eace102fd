#pragma once
// How a window follows a background job (base/job.h, launch/worker.h): a
// 100 ms timeout on the main loop drains the job's receiver at every tick and
// hands each pending message, in the order sent, to `apply`. Once the channel
// reports that every sender is gone, the timeout removes itself; its destroy
// notification drops the poll state, that is the receiver and `apply` with
// everything it captured (widget references, an AppHold). A window that was
// closed meanwhile keeps its widgets alive through those captures until then.
//
// The poll state belongs to the thread that made it, the main thread: a tick
// or a drop on any other thread ends the process.

#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include <glib.h>

#include "base/channel.h"

namespace quillet::ui {

inline constexpr guint kJobPollMilliseconds = 100;

template <typename Message>
class JobPoll {
 public:
  JobPoll(Receiver<Message> receiver, std::function<void(Message&)> apply)
      : receiver_(std::move(receiver)), apply_(std::move(apply)) {}
  ~JobPoll() { check_thread(); }

  // One tick: true to keep polling.
  bool tick() {
    check_thread();
    for (;;) {
      Message message;
      switch (receiver_.try_receive(message)) {
        case Poll::Message: apply_(message); break;
        case Poll::Empty: return true;
        case Poll::Closed: return false;
      }
    }
  }

 private:
  void check_thread() const {
    if (std::this_thread::get_id() != owner_) std::abort();
  }

  std::thread::id owner_ = std::this_thread::get_id();
  Receiver<Message> receiver_;
  std::function<void(Message&)> apply_;
};

// Starts polling `receiver` every 100 ms with `apply`; returns the timeout's id.
template <typename Message>
guint follow_job(Receiver<Message> receiver, std::function<void(Message&)> apply) {
  auto* poll = new JobPoll<Message>(std::move(receiver), std::move(apply));
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, kJobPollMilliseconds,
      +[](gpointer data) -> gboolean {
        return static_cast<JobPoll<Message>*>(data)->tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      poll, +[](gpointer data) { delete static_cast<JobPoll<Message>*>(data); });
}

}  // namespace quillet::ui
