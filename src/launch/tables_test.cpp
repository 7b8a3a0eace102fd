/*
 * Checks the table rules by example: overlay keys are exact and case-sensitive and fall back to 0,
 * only some extra environment names are accepted, and launch targets are classified after
 * trimming.
 */
#include "launch/tables.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(Tables, OverlayPositionIndex) {
  EXPECT_EQ(overlay_position_index("bottom-right"), 5u);
  // A key differing only in case is unknown and gives the first position.
  EXPECT_EQ(overlay_position_index("Bottom-Right"), 0u);
  EXPECT_EQ(overlay_position_index(""), 0u);
  EXPECT_EQ(overlay_position_index("top-left"), 2u);
}

TEST(Tables, ExtraEnvironmentRules) {
  struct Case {
    const char* name;
    bool safe;
  };
  const Case cases[] = {
      {"LD_PRELOAD", false}, {"LD_", false}, {"DYLD_INSERT_LIBRARIES", false},
      {"VK_ICD_FILENAMES", false}, {"SDL_DYNAMIC_API", false}, {"WEXMOOR_STATS", true},
      {"WEXMOOR_PREFIX", false}, {"WEXMOOR_", false}, {"WEXMOORX", true},
      {"MANGOHUD", true}, {"ld_preload", true}, {"vk_icd_filenames", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_safe_extra_env(c.name), c.safe) << c.name;
  EXPECT_TRUE(is_reserved_env("__EGL_VENDOR_LIBRARY_DIRS"));
  // WEXMOOR_PREFIX is not reserved, yet the extra-variable check refuses it because it is missing
  // from the allowed list.
  EXPECT_FALSE(is_reserved_env("WEXMOOR_PREFIX"));
}

TEST(Tables, ClassifyLaunchTarget) {
  using K = LaunchTarget::Kind;
  struct Case {
    std::optional<std::string> in;
    K kind;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, K::None, ""},
      {" \t\xE3\x80\x80", K::None, ""},
      {"  roblox-studio:1+launchmode:edit  ", K::StudioLink, "roblox-studio:1+launchmode:edit"},
      {"ROBLOX-STUDIO-AUTH:1+gameinfo:x", K::AuthLink, "ROBLOX-STUDIO-AUTH:1+gameinfo:x"},
      {"/home/a/place.rbxl", K::Other, "/home/a/place.rbxl"},
      {"C:\\place.rbxl", K::Other, "C:\\place.rbxl"},
      {"roblox_studio:x", K::Other, "roblox_studio:x"},
      {"place.rbxl", K::Other, "place.rbxl"},
      {"roblox-player:1", K::Other, "roblox-player:1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_launch_target(c.in), (LaunchTarget{c.kind, c.text})) << c.in.value_or("(none)");
  }
}

}  // namespace
}  // namespace quillet
