#pragma once
// What the session knows about the current game, and the Discord activity made
// from it and from the user's Discord settings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/config.h"
#include "base/file_io.h"

namespace quillet {

// The game being played, from a join line of the client's log.
struct JoinedGame {
  std::string name;     // empty until looked up
  std::string creator;  // empty until looked up
  std::string icon;     // the icon's URL; empty until looked up
  uint64_t place_id = 0;
  uint64_t universe_id = 0;  // 0 until learned
  uint64_t start = 0;        // seconds since 1970 when the join line was read

  bool operator==(const JoinedGame&) const = default;
};

struct OverrideImage {
  std::string image;  // URL; may be empty
  std::string text;   // hover text; may be empty

  bool operator==(const OverrideImage&) const = default;
};

// What the game itself asked to show (BloxstrapRPC messages in the log).
struct PresenceOverride {
  std::optional<uint64_t> time_start;
  std::optional<uint64_t> time_end;
  std::optional<std::string> details;
  std::optional<std::string> state;
  std::optional<OverrideImage> large;
  std::optional<OverrideImage> small;

  bool operator==(const PresenceOverride&) const = default;
};

// The project's page, behind the activity's "Quillet" button.
inline constexpr const char* kProjectPage = "https://github.com/tessfold/quillet";

// The text cut to its first 128 characters (Unicode scalar values) and padded
// with blanks to at least 2: the lengths Discord accepts.
std::string fit_discord_text(std::string_view text);

// The operating system's name from the first of these os-release files that
// names one; "FreeBSD" when none does.
std::string os_release_name(const std::vector<Path>& files);
// The same over /run/host/os-release, /etc/os-release, /usr/lib/os-release.
std::string os_name();

// The SET_ACTIVITY activity object for the current game.
nlohmann::json build_activity(const Discord& settings, const JoinedGame& game,
                              const PresenceOverride& overrides);

}  // namespace quillet
