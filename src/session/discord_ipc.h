#pragma once
// The Discord desktop client's local IPC: a Unix-domain stream socket speaking
// frames of (opcode, length, JSON payload), both numbers 32-bit little-endian.
// The client connects lazily on the first update, keeps the connection, and
// after any failure drops it and searches again on the next update. It never
// retries on its own.
//
// Used by one thread (the session loop). Each exchange has one deadline of
// 5 seconds as a whole, however the peer paces its bytes: the search for
// Discord (every candidate connected and greeted at once), and a command with
// its answer. An update blocks the thread for at most two of them.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/result.h"

namespace quillet {

constexpr uint32_t kIpcHandshake = 0;
constexpr uint32_t kIpcFrame = 1;
// The largest payload a received frame may announce.
constexpr uint32_t kIpcMaxPayload = 1048576;
// How long one exchange with Discord may take as a whole.
constexpr std::chrono::seconds kIpcExchangeLimit{5};

using IpcDeadline = std::chrono::steady_clock::time_point;
// An exchange starting now ends by this time.
IpcDeadline ipc_deadline();

struct DiscordIpc {
  explicit DiscordIpc(std::string app_id) : app_id(std::move(app_id)) {}
  DiscordIpc(const DiscordIpc&) = delete;
  DiscordIpc& operator=(const DiscordIpc&) = delete;

  void disconnect() { socket.reset(); }
  bool connected() const { return socket.valid(); }

  std::string app_id;
  uint64_t nonce = 0;  // requests sent so far; survives reconnections
  UniqueFd socket;     // close-on-exec, non-blocking
};

// Sets (an object) or clears (null) the user's activity. Failures are
// absorbed: the activity is simply not shown, and the next call connects anew.
void update_discord_activity(DiscordIpc& client, const nlohmann::json& activity);

struct IpcFrame {
  uint32_t opcode = 0;
  nlohmann::json payload;  // null when the payload is not JSON
};

// Sends one frame with the value as compact JSON; no SIGPIPE on a closed peer.
// Fails when the whole frame is not sent by the deadline.
Status write_ipc_frame(int socket, uint32_t opcode, const nlohmann::json& value, IpcDeadline deadline);
// Receives one frame. Fails on a closed peer, a receive error, the deadline
// passing before the whole frame is in, and "oversized frame" for an announced
// payload above kIpcMaxPayload.
Result<IpcFrame> read_ipc_frame(int socket, IpcDeadline deadline);

// Steps through the socket paths Discord may listen on: "discord-ipc-0" to
// "discord-ipc-9" in the runtime directory, in its Flatpak and Snap
// subdirectories, and in the temporary directory, yielding each that exists.
class DiscordSocketCandidates {
 public:
  DiscordSocketCandidates();
  // The next existing candidate; false when there are no more.
  bool next_discord_socket(Path& out);

 private:
  std::vector<Path> dirs_;
  size_t dir_ = 0;
  int number_ = 0;
};

}  // namespace quillet
