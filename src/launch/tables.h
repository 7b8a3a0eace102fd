#pragma once
// Fixed tables and small pure rules that decide what a launch may pass to
// Roblox and Wexmoor (the FastFlags the program knows are in
// base/fast_flags.h): the region badge's positions, the environment names that could load foreign code, the Wexmoor
// variables a player may set, and what a Studio launch was given.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fast_flags.h"

namespace quillet {

struct OverlayPosition {
  std::string_view key;
  std::string_view label;
};

extern const std::array<OverlayPosition, 6> OVERLAY_POSITIONS;

// Names reserved besides those starting with "DYLD_" or "LD_".
extern const std::array<std::string_view, 13> RESERVED_ENV_NAMES;
extern const std::array<std::string_view, 16> ALLOWED_RUNTIME_VARIABLES;

// Index of the position with exactly this key; anything else gives 0 ("top").
size_t overlay_position_index(std::string_view key);

bool is_reserved_env(std::string_view name);
// Whether the player edition accepts `name` as an extra environment variable.
bool is_safe_extra_env(std::string_view name);

struct LaunchTarget {
  enum class Kind { None = 0, AuthLink = 1, StudioLink = 2, Other = 3 };
  Kind kind = Kind::None;
  std::string text;  // trimmed; empty for None

  bool operator==(const LaunchTarget&) const = default;
};

LaunchTarget classify_launch_target(const std::optional<std::string>& text);

}  // namespace quillet
