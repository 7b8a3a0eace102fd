#pragma once
// The server-region badge: a small PAM image that Wexmoor draws over the game
// window. An empty file means no badge. The file sits in the runtime
// directory, which may be the shared temporary directory, so it is always
// written through a freshly created sibling and a rename: a name planted there
// by someone else (a symbolic or hard link) is never opened for writing.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/file_io.h"

namespace quillet {

// "quillet-server-region.pam" in runtime_dir().
Path region_badge_path();
// Its sibling "quillet-server-region.part", written before the rename.
Path region_badge_part_path();

// Replaces the badge file with `image`, or with an empty file for nothing.
// Readers see the old or the new content, never a part. Errors are ignored;
// a sibling may stay behind.
void write_region_badge(std::optional<std::string_view> image);

// write_region_badge(std::nullopt): no badge. The launch calls it before the
// client starts.
inline void empty_region_badge() { write_region_badge(std::nullopt); }

// Raised by every badge that is written, by the badge that ends its own time,
// and by the session loop at a leave line and at the game's end. A badge
// empties the file after its time only when nobody raised it meanwhile.
extern std::atomic<uint64_t> badge_generation;

}  // namespace quillet
