#pragma once
// A multi-producer, single-consumer channel between a background job and the
// window (or command) that follows it. Senders are cheap to copy; the receiver
// learns that the job has ended when every sender is gone and the queue is
// drained. A send to a receiver that is gone is dropped and reported as false.
//
// Thread safety: Senders may be used from any thread, each copy by one thread
// at a time; the Receiver belongs to one thread.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillet {

namespace channel_detail {
template <typename T>
struct Shared {
  std::mutex mutex;  // guards everything below
  std::condition_variable ready;
  std::deque<T> queue;
  int senders = 0;
  bool receiver_alive = true;
};
}  // namespace channel_detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(const Sender& other) : Sender(other.shared_) {}
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues a message; false when the receiver is gone (the message is dropped).
  bool send(T message) const {
    if (!shared_) return false;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      shared_->queue.push_back(std::move(message));
    }
    shared_->ready.notify_one();
    return true;
  }

  // Drops this sending end early.
  void reset() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      --shared_->senders;
    }
    shared_->ready.notify_all();
    shared_.reset();
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

enum class Poll { Message, Empty, Closed };

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->queue.clear();
  }

  // Takes one message without waiting. Message: `out` holds it. Empty: none
  // queued but a sender remains. Closed: none queued and every sender is gone.
  Poll try_receive(T& out) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->queue.empty()) {
      out = std::move(shared_->queue.front());
      shared_->queue.pop_front();
      return Poll::Message;
    }
    return shared_->senders == 0 ? Poll::Closed : Poll::Empty;
  }

  // Waits for the next message; nothing once every sender is gone.
  std::optional<T> receive() {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    if (shared_->queue.empty()) return std::nullopt;
    T out = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return out;
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace quillet
