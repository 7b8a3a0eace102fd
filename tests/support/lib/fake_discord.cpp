/*
 * Serves the fake IPC socket. The constructor binds and listens, then an acceptor thread polls the
 * listening socket together with a wake-up pipe and gives each accepted connection a worker thread
 * running serve. serve reads length-prefixed frames, records each one under mutex_ and notifies
 * changed_, then answers the handshake (opcode 0) according to handshake_ and later frames
 * according to the current reply_. The destructor writes to the pipe to stop the acceptor and any
 * trickle in progress, shuts the connections down to unblock the workers, then joins and closes
 * everything.
 */
#include "support/lib/fake_discord.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quillet::testing {
namespace {

// A stream recv may return fewer bytes than asked, so it loops; it retries on EINTR and returns
// false at end of stream (0) or on an error, which makes serve end the connection.
bool read_exactly(int fd, char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void send_raw(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; the send fails instead and
    // the rest of the bytes are dropped.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Header is opcode then payload length, each 4 bytes little-endian: opcode 1 with a 5-byte payload
// gives 01 00 00 00 05 00 00 00.
std::string frame(uint32_t opcode, const std::string& payload) {
  std::string out(8, '\0');
  uint32_t length = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<char>((opcode >> (8 * i)) & 0xff);
    out[4 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
  }
  return out + payload;
}

}  // namespace

FakeDiscord::FakeDiscord(Path socket_path, Handshake handshake)
    : path_(std::move(socket_path)), handshake_(handshake) {
  // A leftover socket file is removed first, since bind fails when the path already exists.
  std::filesystem::create_directories(path_.parent_path());
  ::unlink(path_.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus a terminating zero, which the zeroed address supplies, so a
  // path as long as the buffer is refused.
  if (listen_fd_ < 0 || path_.native().size() >= sizeof address.sun_path) std::abort();
  std::memcpy(address.sun_path, path_.c_str(), path_.native().size());
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
    std::abort();
  // Started last, because accept_loop reads listen_fd_ and wake_, which must be ready by then.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeDiscord::~FakeDiscord() {
  // One byte leaves the pipe readable for good, which ends accept_loop and makes any trickle stop
  // at its next byte.
  char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  // The acceptor is joined before open_fds_ and workers_ are walked, so no connection is added
  // while they are.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutting each connection down makes a worker's blocked recv return, so the joins below can
    // finish.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& worker : workers_) worker.join();
  // Descriptors are closed only after every worker has ended, so no worker uses one that is
  // already closed.
  for (int fd : open_fds_) ::close(fd);
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::unlink(path_.c_str());
}

void FakeDiscord::set_reply(Reply reply, size_t reply_size) {
  std::lock_guard lock(mutex_);
  reply_ = reply;
  reply_size_ = reply_size;
}

void FakeDiscord::set_trickle(std::chrono::milliseconds pause) {
  std::lock_guard lock(mutex_);
  trickle_pause_ = pause;
}

// The pause is read once under the lock; a set_trickle during a frame does not change that frame.
void FakeDiscord::trickle(int fd, const std::string& bytes) {
  std::chrono::milliseconds pause;
  {
    std::lock_guard lock(mutex_);
    pause = trickle_pause_;
  }
  for (char byte : bytes) {
    // The wake-up pipe stays readable once the destructor has written to it.
    pollfd wake{wake_[0], POLLIN, 0};
    // poll returns 0 only when the pause runs out with the pipe unreadable; a wake-up or an error
    // stops the frame. With the default 1 s pause a 100-byte frame takes about 100 s.
    if (::poll(&wake, 1, static_cast<int>(pause.count())) != 0) return;
    if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;
  }
}

std::vector<FakeDiscord::Frame> FakeDiscord::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::vector<nlohmann::json> FakeDiscord::commands() const {
  std::vector<nlohmann::json> out;
  for (const Frame& f : frames())
    if (f.opcode == 1) out.push_back(nlohmann::json::parse(f.payload, nullptr, false));
  return out;
}

bool FakeDiscord::wait_for_commands(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts opcode-1 frames under the lock; serve notifies after recording each frame, so the count
  // is rechecked then.
  return changed_.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (const Frame& f : frames_) n += f.opcode == 1;
    return n >= count;
  });
}

void FakeDiscord::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // EINTR retries the poll; any other error ends the loop.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake-up is checked before accepting, so once destruction starts no pending connection is
    // taken.
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Only this thread increments the counter, so connections are numbered in accept order
    // starting at 1.
    int connection = ++connections_;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    // Added under the lock, so readers of open_fds_ and workers_ never see them half-updated.
    workers_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

void FakeDiscord::serve(int fd, int connection) {
  for (;;) {
    char header[8];
    // A short header or payload ends the worker; its descriptor stays in open_fds_ for the
    // destructor to close.
    if (!read_exactly(fd, header, 8)) return;
    uint32_t opcode = 0, length = 0;
    for (int i = 0; i < 4; ++i) {
      opcode |= static_cast<uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
      length |= static_cast<uint32_t>(static_cast<unsigned char>(header[4 + i])) << (8 * i);
    }
    std::string payload(length, '\0');
    if (!read_exactly(fd, payload.data(), length)) return;
    Reply reply;
    size_t reply_size;
    {
      std::lock_guard lock(mutex_);
      // The frame is recorded and the reply settings read in one locked step, so a concurrent
      // set_reply applies to this frame either wholly or not at all.
      frames_.push_back({opcode, payload, connection});
      reply = reply_;
      reply_size = reply_size_;
    }
    changed_.notify_all();

    // Opcode 0 is the handshake and is answered by the mode fixed at construction; every other
    // frame gets the reply_ answer.
    if (opcode == 0) {
      switch (handshake_) {
        case Handshake::Ready:
          send_raw(fd, frame(1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})"));
          break;
        case Handshake::Trickle:
          trickle(fd, frame(1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})"));
          break;
        case Handshake::Silent:
          break;
        case Handshake::Garbage:
          send_raw(fd, frame(1, "READY, but not JSON {"));
          break;
        case Handshake::ErrorEvent:
          send_raw(fd, frame(1, R"({"cmd":"DISPATCH","data":{"code":4000},"evt":"ERROR"})"));
          break;
        case Handshake::WrongOpcode:
          send_raw(fd, frame(3, R"({"evt":"READY"})"));
          break;
        case Handshake::Close:
          ::shutdown(fd, SHUT_RDWR);
          return;
      }
      continue;
    }

    // Parsed without exceptions; for a payload that is not an object, data and nonce are null. The
    // nonce is echoed back in each answer.
    auto command = nlohmann::json::parse(payload, nullptr, false);
    nlohmann::json nonce = command.is_object() ? command.value("nonce", nlohmann::json()) : nullptr;
    const std::string ok = frame(1, nlohmann::json{{"cmd", "SET_ACTIVITY"},
                                                   {"data", command.is_object() ? command["args"]["activity"] : nullptr},
                                                   {"evt", nullptr},
                                                   {"nonce", nonce}}
                                        .dump());
    switch (reply) {
      case Reply::Ok:
        send_raw(fd, ok);
        break;
      case Reply::Trickle:
        trickle(fd, ok);
        break;
      case Reply::ErrorEvent:
        send_raw(fd, frame(1, nlohmann::json{{"cmd", "SET_ACTIVITY"},
                                             {"data", {{"code", 4000}, {"message", "bad"}}},
                                             {"evt", "ERROR"},
                                             {"nonce", nonce}}
                                  .dump()));
        break;
      case Reply::Close:
        ::shutdown(fd, SHUT_RDWR);
        return;
      case Reply::Sized: {
        // {"evt":"SIZED","pad":"xxxx..."} grown to the exact size asked for.
        std::string head = R"({"evt":"SIZED","pad":")", tail = "\"}";
        // The padding fills what head and tail leave: reply_size 40 with the 22-byte head and
        // 2-byte tail gives 16 x's.
        std::string body = head + std::string(reply_size - head.size() - tail.size(), 'x') + tail;
        send_raw(fd, frame(1, body));
        break;
      }
    }
  }
}

}  // namespace quillet::testing
