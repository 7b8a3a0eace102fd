#pragma once
// The game session loop of the player edition: follows the Roblox client's
// log inside the prefix every 750 ms, keeps what it learns about the current
// game, shows it on Discord, applies the game's BloxstrapRPC messages and
// starts a server-region badge for every server address, until the client
// has exited.

#include <time.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "base/config.h"
#include "session/activity.h"
#include "session/discord_ipc.h"
#include "session/log_follower.h"

namespace quillet {

// Answers true while the client runs. Never called during a tick.
using StillRunning = std::function<bool()>;

// The Discord application id used when the settings name none: the build
// setting QUILLET_DISCORD_APP_ID (CMakeLists.txt).
extern const std::string_view kDiscordAppId;

// How often the log is looked at.
inline constexpr std::chrono::milliseconds kPresenceTick{750};

// Blocks until `still_running` answers false; then clears the activity (when
// Discord is enabled) and the badge (when it is on). Reports nothing.
void run_presence_loop(const Discord& settings, bool region_badge, const StillRunning& still_running);

// The state of one run, a step at a time.
class PresenceSession {
 public:
  PresenceSession(const Discord& settings, bool region_badge);

  // Finds the newest log, reads its new complete lines and updates Discord
  // when something changed.
  void tick();
  // What a tick does with one complete line (its line feed included).
  void apply_line(std::string_view line);
  // Sends the activity when it changed (and is driven).
  void update();
  // The end of the game: the final null activity and the emptied badge.
  void finish();

  const std::optional<JoinedGame>& game() const { return game_; }
  const PresenceOverride& overrides() const { return overrides_; }
  bool dirty() const { return dirty_; }
  const LogFollower& follower() const { return follower_; }
  const DiscordIpc& discord() const { return discord_; }

 private:
  void apply_rich_presence(std::string_view json);
  void fill_in_game();

  Discord settings_;
  bool region_badge_;
  bool debug_;
  timespec since_;
  DiscordIpc discord_;
  LogFollower follower_;
  LogPatterns patterns_;
  std::optional<JoinedGame> game_;
  PresenceOverride overrides_;
  bool dirty_ = false;
};

}  // namespace quillet
