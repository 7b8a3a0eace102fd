#pragma once
// Which Wexmoor executable to use. Nothing is started, downloaded or copied;
// the file system and the environment are read afresh at every call.

#include <optional>

#include "base/config.h"
#include "base/file_io.h"

namespace quillet {

// The Wexmoor that the Flatpak ships.
inline constexpr const char* kFlatpakRuntimePath = "/app/bin/wexmoor";

// The path of the Wexmoor to use, or nothing. A candidate is usable when it is
// a regular file (links followed); no execute bit is needed.
//
// Player: inside a Flatpak only the Flatpak's own; else the configured path
// (final even when unusable), the managed copy, then PATH.
// Studio: the configured path (final), the managed copy, inside a Flatpak the
// Flatpak's own, then PATH (inside a Flatpak too).
std::optional<Path> locate_runtime(const Config& config);

// Tests point the Flatpak's Wexmoor elsewhere; an empty path restores it.
void set_flatpak_runtime_path_for_testing(const Path& path);

}  // namespace quillet
