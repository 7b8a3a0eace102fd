#include "session/discord_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/edition.h"
#include "base/json_reader.h"
#include "base/log.h"
#include "base/paths.h"
#include "platform/socket_peer.h"

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

// Socket addresses longer than the smallest sun_path of the systems we run on
// are skipped rather than cut.
constexpr size_t kMaxSocketPath = 104;

Status timed_out() { return fail("timed out waiting for Discord"); }

// Milliseconds left until the deadline, for poll; 0 once it has passed.
int milliseconds_left(IpcDeadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60 * 60 * 1000));
}

// Waits until the socket is ready for `events` (or has failed, which the next
// call reports).
Status wait_for(int socket, short events, IpcDeadline deadline) {
  for (;;) {
    const int wait = milliseconds_left(deadline);
    if (wait == 0) return timed_out();
    pollfd p{socket, events, 0};
    const int n = ::poll(&p, 1, wait);
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return system_error(errno);
  }
}

Status send_all(int socket, const char* data, size_t size, IpcDeadline deadline) {
  while (size > 0) {
    ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto ready = wait_for(socket, POLLOUT, deadline); !ready) return ready;
        continue;
      }
      return system_error(errno);
    }
    if (n == 0) return fail("failed to write whole buffer");
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Status receive_exactly(int socket, char* data, size_t size, IpcDeadline deadline) {
  while (size > 0) {
    ssize_t n = ::recv(socket, data, size, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto ready = wait_for(socket, POLLIN, deadline); !ready) return ready;
        continue;
      }
      return system_error(errno);
    }
    if (n == 0) return fail("Discord closed the connection");
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

void put_le32(char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

uint32_t get_le32(const char* in) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return value;
}

std::string frame_bytes(uint32_t opcode, const nlohmann::json& value) {
  std::string payload = dump_compact(value);
  std::string buffer(8, '\0');
  put_le32(buffer.data(), opcode);
  put_le32(buffer.data() + 4, static_cast<uint32_t>(payload.size()));
  buffer += payload;
  return buffer;
}

bool debug_enabled() { return std::getenv("QUILLET_DEBUG") != nullptr; }

bool is_string(const nlohmann::json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// One candidate of the search: connected (or connecting) without blocking,
// its handshake sent, its answer gathered as it comes.
struct Attempt {
  enum class State { Connecting, Answering, Ready, Refused };
  UniqueFd socket;
  State state = State::Refused;
  std::string received;

  bool pending() const { return state == State::Connecting || state == State::Answering; }
};

// After the connection: the peer must be the user's own process, and take the
// handshake in one go (it is a few dozen bytes on a fresh socket).
void send_handshake(Attempt& a, const std::string& handshake) {
  a.state = Attempt::State::Refused;
  if (socket_peer_uid(a.socket.get()) != ::geteuid()) return;
  ssize_t n;
  do n = ::send(a.socket.get(), handshake.data(), handshake.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(handshake.size())) a.state = Attempt::State::Answering;
}

Attempt start_attempt(const Path& path, const std::string& handshake) {
  Attempt a;
  const std::string& text = path.native();
  if (text.size() >= kMaxSocketPath || text.find('\0') != std::string::npos) return a;
  a.socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!a.socket.valid()) return a;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.data(), text.size());
  // A listener whose queue is full refuses at once (EAGAIN) rather than
  // keeping us waiting.
  if (::connect(a.socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    send_handshake(a, handshake);
  else if (errno == EINPROGRESS || errno == EINTR)
    a.state = Attempt::State::Connecting;
  return a;
}

// Takes what the socket has ready; decides once the whole answer is in (or
// the peer failed it).
void advance(Attempt& a, short revents, const std::string& handshake) {
  if (a.state == Attempt::State::Connecting) {
    int error = 0;
    socklen_t length = sizeof error;
    if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
    if (::getsockopt(a.socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      a.state = Attempt::State::Refused;
      return;
    }
    send_handshake(a, handshake);
    return;
  }
  if (!(revents & (POLLIN | POLLERR | POLLHUP))) return;
  // Exactly one frame is taken from the socket: the header, then the payload
  // it announces; whatever follows stays for the connection's next read.
  for (;;) {
    size_t need = 8;
    if (a.received.size() >= 8) {
      const uint32_t length = get_le32(a.received.data() + 4);
      if (length > kIpcMaxPayload) {
        a.state = Attempt::State::Refused;
        return;
      }
      need = 8 + static_cast<size_t>(length);
    }
    if (a.received.size() == need) break;
    const size_t have = a.received.size();
    a.received.resize(need);
    ssize_t n;
    do n = ::recv(a.socket.get(), a.received.data() + have, need - have, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    const int error = errno;
    a.received.resize(have + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) return;
    if (n <= 0) {
      a.state = Attempt::State::Refused;  // closed or failed before a whole answer
      return;
    }
  }
  auto payload = parse_json(std::string_view(a.received).substr(8));
  const bool ready =
      get_le32(a.received.data()) == kIpcFrame && payload && is_string(json_member(*payload, "evt"), "READY");
  a.state = ready ? Attempt::State::Ready : Attempt::State::Refused;
  a.received = std::string();
}

// The search: every candidate is connected and handshaken at once, under one
// deadline; the first in candidate order that answers READY is taken, so a
// candidate that says nothing holds up the later ones only until the deadline.
void connect(DiscordIpc& client) {
  std::vector<Path> candidates;
  DiscordSocketCandidates search;
  for (Path path; search.next_discord_socket(path);) candidates.push_back(path);
  if (candidates.empty()) return;

  const IpcDeadline deadline = Clock::now() + kIpcExchangeLimit;
  const std::string handshake = frame_bytes(kIpcHandshake, {{"client_id", client.app_id}, {"v", 1}});
  std::vector<Attempt> attempts;
  attempts.reserve(candidates.size());
  for (const Path& path : candidates) attempts.push_back(start_attempt(path, handshake));

  for (;;) {
    // The first candidate still in the running decides.
    auto first = std::find_if(attempts.begin(), attempts.end(),
                              [](const Attempt& a) { return a.state != Attempt::State::Refused; });
    if (first == attempts.end()) return;
    if (first->state == Attempt::State::Ready) {
      client.socket = std::move(first->socket);
      return;
    }
    std::vector<pollfd> polled;
    std::vector<Attempt*> owners;
    for (Attempt& a : attempts) {
      if (!a.pending()) continue;
      polled.push_back({a.socket.get(), a.state == Attempt::State::Connecting ? short(POLLOUT) : short(POLLIN), 0});
      owners.push_back(&a);
    }
    const int wait = milliseconds_left(deadline);
    const int n = wait == 0 ? 0 : ::poll(polled.data(), polled.size(), wait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Time is up (or polling failed): the earliest candidate that has
      // answered READY, if any.
      for (Attempt& a : attempts)
        if (a.state == Attempt::State::Ready) {
          client.socket = std::move(a.socket);
          return;
        }
      return;
    }
    for (size_t i = 0; i < polled.size(); ++i)
      if (polled[i].revents) advance(*owners[i], polled[i].revents, handshake);
  }
}

}  // namespace

IpcDeadline ipc_deadline() { return Clock::now() + kIpcExchangeLimit; }

Status write_ipc_frame(int socket, uint32_t opcode, const nlohmann::json& value, IpcDeadline deadline) {
  const std::string buffer = frame_bytes(opcode, value);
  return send_all(socket, buffer.data(), buffer.size(), deadline);
}

Result<IpcFrame> read_ipc_frame(int socket, IpcDeadline deadline) {
  char header[8];
  if (auto got = receive_exactly(socket, header, sizeof header, deadline); !got) return got.error();
  IpcFrame frame;
  frame.opcode = get_le32(header);
  uint32_t length = get_le32(header + 4);
  if (length > kIpcMaxPayload) return fail("oversized frame");
  std::string payload(length, '\0');
  if (auto got = receive_exactly(socket, payload.data(), length, deadline); !got) return got.error();
  auto value = parse_json(payload);
  if (value) frame.payload = std::move(*value);
  return frame;
}

DiscordSocketCandidates::DiscordSocketCandidates() {
  Path base = runtime_dir();
  dirs_ = {base, base / "app/com.discordapp.Discord", base / "app/com.discordapp.DiscordCanary",
           base / "snap.discord", temp_dir()};
}

bool DiscordSocketCandidates::next_discord_socket(Path& out) {
  while (dir_ < dirs_.size()) {
    Path path = dirs_[dir_] / fmt::format("discord-ipc-{}", number_);
    if (++number_ == 10) {
      number_ = 0;
      ++dir_;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      out = std::move(path);
      return true;
    }
  }
  return false;
}

void update_discord_activity(DiscordIpc& client, const nlohmann::json& activity) {
  if (client.app_id.empty()) return;
  if (!client.connected()) connect(client);
  if (!client.connected()) return;

  ++client.nonce;
  nlohmann::json command = {
      {"args", {{"activity", activity}, {"pid", static_cast<int64_t>(::getpid())}}},
      {"cmd", "SET_ACTIVITY"},
      {"nonce", std::to_string(client.nonce)},
  };
  // The command and its answer: one exchange, one deadline.
  const IpcDeadline deadline = ipc_deadline();
  auto reply = [&]() -> Result<IpcFrame> {
    if (auto sent = write_ipc_frame(client.socket.get(), kIpcFrame, command, deadline); !sent) return sent.error();
    return read_ipc_frame(client.socket.get(), deadline);
  }();
  if (!reply) {
    client.disconnect();
    return;
  }
  if (!debug_enabled()) return;
  const nlohmann::json* evt = json_member(reply->payload, "evt");
  std::string answer = evt && evt->is_string() ? evt->get<std::string>() : "ok";
  log_line("discord answered " + answer);
  if (answer == "ERROR") {
    const nlohmann::json* data = json_member(reply->payload, "data");
    log_line(dump_compact(data ? *data : nlohmann::json(nullptr)));
  }
}

}  // namespace quillet
