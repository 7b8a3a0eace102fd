#include "session/discord_ipc.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

// Socket addresses longer than the smallest sun_path of the systems we run on
// are skipped rather than cut.
constexpr size_t kMaxSocketPath = 104;
constexpr int kReceiveSeconds = 5;

Status send_all(int socket, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (n == 0) return fail("failed to write whole buffer");
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Status receive_exactly(int socket, char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(socket, data, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail("timed out waiting for Discord");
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

bool debug_enabled() { return std::getenv("QUILLET_DEBUG") != nullptr; }

bool is_string(const nlohmann::json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// One candidate: connect, check that the peer is the user's own process,
// handshake, and keep the socket only when Discord answers READY.
UniqueFd try_candidate(const Path& path, const std::string& app_id) {
  const std::string& text = path.native();
  if (text.size() >= kMaxSocketPath || text.find('\0') != std::string::npos) return {};
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return {};
  const int fd = socket.get();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.data(), text.size());
  bool taken = false;
  timeval timeout{kReceiveSeconds, 0};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      socket_peer_uid(fd) == ::geteuid() &&
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0 &&
      write_ipc_frame(fd, kIpcHandshake, {{"client_id", app_id}, {"v", 1}})) {
    auto reply = read_ipc_frame(fd);
    taken = reply && reply->opcode == kIpcFrame && is_string(json_member(reply->payload, "evt"), "READY");
  }
  if (!taken) socket.reset();
  return socket;
}

void connect(DiscordIpc& client) {
  std::vector<Path> candidates;
  DiscordSocketCandidates search;
  for (Path path; search.next_discord_socket(path);) candidates.push_back(path);
  for (const Path& path : candidates) {
    client.socket = try_candidate(path, client.app_id);
    if (client.connected()) return;
  }
}

}  // namespace

Status write_ipc_frame(int socket, uint32_t opcode, const nlohmann::json& value) {
  std::string payload = dump_compact(value);
  std::string buffer(8, '\0');
  put_le32(buffer.data(), opcode);
  put_le32(buffer.data() + 4, static_cast<uint32_t>(payload.size()));
  buffer += payload;
  return send_all(socket, buffer.data(), buffer.size());
}

Result<IpcFrame> read_ipc_frame(int socket) {
  char header[8];
  if (auto got = receive_exactly(socket, header, sizeof header); !got) return got.error();
  IpcFrame frame;
  frame.opcode = get_le32(header);
  uint32_t length = get_le32(header + 4);
  if (length > kIpcMaxPayload) return fail("oversized frame");
  std::string payload(length, '\0');
  if (auto got = receive_exactly(socket, payload.data(), length); !got) return got.error();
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
  auto reply = [&]() -> Result<IpcFrame> {
    if (auto sent = write_ipc_frame(client.socket.get(), kIpcFrame, command); !sent) return sent.error();
    return read_ipc_frame(client.socket.get());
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
