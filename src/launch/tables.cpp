/*
 * Holds the fixed tables behind launch decisions and the small checks over them. Reserved
 * environment names match exactly or by the case-sensitive DYLD_ and LD_ prefixes. An extra
 * variable is refused when it is reserved, and a WEXMOOR_ name is refused unless it is on the
 * allowed list. classify_launch_target trims the text and decides by the scheme before its first
 * colon.
 */
#include "launch/tables.h"

#include <algorithm>

#include "base/text.h"

namespace quillet {

const std::array<OverlayPosition, 6> OVERLAY_POSITIONS = {{
    {"top", "Top"},
    {"bottom", "Bottom"},
    {"top-left", "Top left"},
    {"top-right", "Top right"},
    {"bottom-left", "Bottom left"},
    {"bottom-right", "Bottom right"},
}};

const std::array<std::string_view, 13> RESERVED_ENV_NAMES = {
    "VK_LAYER_PATH",         "VK_ADD_LAYER_PATH",   "VK_IMPLICIT_LAYER_PATH",
    "VK_ADD_IMPLICIT_LAYER_PATH", "VK_INSTANCE_LAYERS", "VK_LOADER_LAYERS_ENABLE",
    "VK_ICD_FILENAMES",      "VK_DRIVER_FILES",     "VK_ADD_DRIVER_FILES",
    "LIBGL_DRIVERS_PATH",    "__EGL_VENDOR_LIBRARY_FILENAMES", "__EGL_VENDOR_LIBRARY_DIRS",
    "SDL_DYNAMIC_API",
};

const std::array<std::string_view, 16> ALLOWED_RUNTIME_VARIABLES = {
    "WEXMOOR_STATS",
    "WEXMOOR_EVENT_LOG",
    "WEXMOOR_GUI_SCALE",
    "WEXMOOR_DECORATIONS",
    "WEXMOOR_WINDOW_SIZE",
    "WEXMOOR_SWAP_CTRL_CMD",
    "WEXMOOR_SWAP_INTERVAL",
    "WEXMOOR_FRAME_INTERVAL",
    "WEXMOOR_CONFINE_POINTER",
    "WEXMOOR_PLAIN_CTRL_CLICK",
    "WEXMOOR_CONTROL_EDIT_KEYS",
    "WEXMOOR_REGION_COUNT_REUSE",
    "WEXMOOR_SCREEN_REFRESH_RATE",
    "WEXMOOR_METAL_MAP_MIX_TO_FMIX",
    "WEXMOOR_METAL_PRESENTATION_MODE",
    "WEXMOOR_METAL_MAX_COMMAND_BUFFERS",
};

namespace {
// Linear search, which is enough for these short tables.
template <typename Table>
bool contains(const Table& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}
}  // namespace

size_t overlay_position_index(std::string_view key) {
  for (size_t i = 0; i < OVERLAY_POSITIONS.size(); ++i)
    if (OVERLAY_POSITIONS[i].key == key) return i;
  // Any unknown key, including one that differs only in case, falls back to index 0, "top".
  return 0;
}

bool is_reserved_env(std::string_view name) {
  // substr clamps to the name's length, so a shorter name simply does not match: "LD" is not
  // reserved, while "LD_" is.
  return name.substr(0, 5) == "DYLD_" || name.substr(0, 3) == "LD_" ||
         contains(RESERVED_ENV_NAMES, name);
}

bool is_safe_extra_env(std::string_view name) {
  if (is_reserved_env(name)) return false;
  // Any name outside the WEXMOOR_ space is accepted once it passes the reserved check. "WEXMOORX"
  // passes because its eighth character is not an underscore.
  if (name.substr(0, 8) != "WEXMOOR_") return true;
  return contains(ALLOWED_RUNTIME_VARIABLES, name);
}

LaunchTarget classify_launch_target(const std::optional<std::string>& text) {
  if (!text) return {};
  std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return {};
  // From here on, any non-empty input is at least Other and carries its trimmed text.
  LaunchTarget target{LaunchTarget::Kind::Other, std::string(trimmed)};
  size_t colon = trimmed.find(':');
  // A colon at index 0 or 1 does not start a scheme. "C:\place.rbxl" has its colon at index 1, so
  // a drive path stays Other.
  if (colon == std::string_view::npos || colon < 2) return target;
  std::string_view scheme = trimmed.substr(0, colon);
  for (char c : scheme) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.';
    // A scheme may hold only ASCII letters, digits, '+', '-' and '.'. "roblox_studio:x" fails on
    // the underscore.
    if (!ok) return target;
  }
  // The scheme is compared lowercased, so "ROBLOX-STUDIO-AUTH" matches. Any other valid scheme,
  // such as roblox-player, stays Other.
  std::string lower = ascii_lower(scheme);
  if (lower == "roblox-studio-auth") target.kind = LaunchTarget::Kind::AuthLink;
  else if (lower == "roblox-studio") target.kind = LaunchTarget::Kind::StudioLink;
  return target;
}

}  // namespace quillet
