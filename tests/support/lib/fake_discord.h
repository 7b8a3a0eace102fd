#pragma once
// A stand-in for the Discord desktop client's IPC socket: a Unix-domain stream
// server speaking Discord's framing (opcode and length, 32-bit little-endian,
// then a JSON payload). It answers the handshake as told (READY, nothing,
// garbage, an ERROR event, or by closing) and records every frame it receives.
// Commands get a plain SET_ACTIVITY answer unless told otherwise.
//
// Each connection is served on its own thread; the recorded frames may be read
// from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_io.h"

namespace quillet::testing {

class FakeDiscord {
 public:
  enum class Handshake {
    Ready,        // opcode 1 with {"evt":"READY",...}
    Silent,       // reads the handshake and never answers
    Garbage,      // opcode 1 with a payload that is not JSON
    ErrorEvent,   // opcode 1 with {"evt":"ERROR",...}
    WrongOpcode,  // opcode 3 with {"evt":"READY"}
    Close,        // closes the connection
    Trickle,      // READY, sent one byte at a time (see set_trickle)
  };
  enum class Reply {
    Ok,          // {"cmd":"SET_ACTIVITY","data":...,"evt":null,"nonce":...}
    ErrorEvent,  // {"cmd":"SET_ACTIVITY","data":{"code":4000,"message":"bad"},"evt":"ERROR",...}
    Close,       // closes the connection instead of answering
    Sized,       // a frame whose payload is exactly `reply_size` bytes of valid JSON
    Trickle,     // the Ok answer, sent one byte at a time (see set_trickle)
  };

  struct Frame {
    uint32_t opcode = 0;
    std::string payload;
    int connection = 0;  // 1 for the first accepted connection, and so on
  };

  explicit FakeDiscord(Path socket_path, Handshake handshake = Handshake::Ready);
  ~FakeDiscord();
  FakeDiscord(const FakeDiscord&) = delete;

  void set_reply(Reply reply, size_t reply_size = 0);
  // The pause before each byte of a trickled frame (1 s unless set).
  void set_trickle(std::chrono::milliseconds pause);

  const Path& path() const { return path_; }
  std::vector<Frame> frames() const;
  // The payloads of the received commands (opcode 1), parsed.
  std::vector<nlohmann::json> commands() const;
  int connections() const { return connections_.load(); }
  // Waits until at least `count` commands arrived; false on time-out.
  bool wait_for_commands(size_t count, std::chrono::milliseconds timeout) const;

 private:
  void accept_loop();
  void serve(int fd, int connection);
  // Sends `bytes` one at a time; stops early when the fake is destroyed or
  // the peer has gone.
  void trickle(int fd, const std::string& bytes);

  Path path_;
  Handshake handshake_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  Reply reply_ = Reply::Ok;
  size_t reply_size_ = 0;
  std::chrono::milliseconds trickle_pause_{1000};
  std::vector<Frame> frames_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace quillet::testing
