/*
 * Defines the fixed table of known FastFlag presets and a lookup by name. The table is a static
 * constant, so pointers returned by the lookup stay valid for the whole program.
 */
#include "base/fast_flags.h"

namespace quillet {

// Only the first four rows carry a fast_value, so the fast preset has a value for those rows
// alone. The size 13 must match the extern declaration in the header.
const std::array<FlagPreset, 13> FLAG_PRESETS = {{
    {1, "FIntDebugForceMSAASamples", "Anti-aliasing samples", "1 turns MSAA off; 2, 4 or 8 force that much", true},
    {0, "FIntFRMMaxGrassDistance", "Grass draw distance (max)", "0 hides terrain grass, which is many draw calls", true},
    {0, "FIntFRMMinGrassDistance", "Grass draw distance (min)", "Pair with the max distance", true},
    {0, "FIntGrassMovementReducedMotionFactor", "Grass movement", "0 stops grass from swaying", true},
    {std::nullopt, "DFIntTextureQualityOverride", "Texture quality", "0 to 3; needs the override switch below", true},
    {std::nullopt, "DFFlagTextureQualityOverrideEnabled", "Override texture quality", "Use the texture quality above", false},
    {std::nullopt, "DFIntDebugFRMQualityLevelOverride", "Render quality override", "1 to 21; locks the in-game graphics slider", true},
    {std::nullopt, "DFFlagDebugPauseVoxelizer", "Pause lighting voxelizer", "Saves CPU, but some games end up with no lighting", false},
    {std::nullopt, "FFlagDebugSkyGray", "Gray sky", "Replaces the skybox with flat gray", false},
    {std::nullopt, "DFIntCSGLevelOfDetailSwitchingDistance", "Union detail distance", "Lower switches unions to simpler meshes sooner", true},
    {std::nullopt, "DFIntCSGLevelOfDetailSwitchingDistanceL12", "Union detail distance L1-L2", "", true},
    {std::nullopt, "DFIntCSGLevelOfDetailSwitchingDistanceL23", "Union detail distance L2-L3", "", true},
    {std::nullopt, "DFIntCSGLevelOfDetailSwitchingDistanceL34", "Union detail distance L3-L4", "", true},
}};

// Scans the thirteen rows in order and compares names byte for byte. Case therefore matters, and
// an empty or unknown name yields null.
const FlagPreset* find_flag_preset(std::string_view name) {
  for (const FlagPreset& preset : FLAG_PRESETS)
    if (preset.name == name) return &preset;
  return nullptr;
}

}  // namespace quillet
