#pragma once
// The FastFlags the program knows: the only ones a player launch passes on,
// the rows of the Settings page, and the allowlist of the app check. Also
// where Roblox reads its FastFlags file inside the app bundle.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillet {

struct FlagPreset {
  std::optional<int64_t> fast_value;  // what the fast preset writes
  std::string_view name;
  std::string_view label;
  std::string_view description;
  bool integer;  // false: an on/off flag
};

extern const std::array<FlagPreset, 13> FLAG_PRESETS;

// The row whose name equals `name` exactly, or null.
const FlagPreset* find_flag_preset(std::string_view name);

// Roblox's FastFlags file, relative to the bundle's Contents directory.
inline constexpr std::string_view FAST_FLAGS_PATH = "MacOS/ClientSettings/ClientAppSettings.json";

}  // namespace quillet
