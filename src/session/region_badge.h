#pragma once
// The server-region badge: a small PAM image that Wexmoor draws over the game
// window. An empty file means no badge. The file sits in the runtime
// directory, which may be the shared temporary directory, so it is always
// written through a freshly created sibling and a rename: a name planted there
// by someone else (a symbolic or hard link) is never opened for writing.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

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

// How long a badge stays before it empties itself.
inline constexpr std::chrono::milliseconds kBadgeHold{6000};

// The body of a badge thread, one per server-address line of the client's
// log: looks the address up, draws "Server location: ..." and writes it,
// waits `hold`, then empties the file unless another badge, a leave line or
// the game's end has taken over. A failed look-up or an answer without a
// place changes nothing.
void show_region_badge(std::string address, std::chrono::milliseconds hold = kBadgeHold);

// "Server location: City, Region, Country" from the geolocation record, with
// empty and repeated parts left out; nothing when no part is left.
std::optional<std::string> region_badge_text(const nlohmann::json& answer);

// The badge's size for a text of this x advance and font height:
// (ceil(advance + 60), ceil(max(height, 20) + 20)), saturated to 32 bits.
inline std::pair<int32_t, int32_t> badge_size(double x_advance, double font_height) {
  auto saturate = [](double value) -> int32_t {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
  };
  return {saturate(std::ceil(x_advance + 46 + 14)), saturate(std::ceil(std::max(font_height, 20.0) + 20))};
}

// The badge as a PAM image ("P7", RGB_ALPHA, premultiplied as cairo drew
// it), drawn by the quillet-badge module; nothing when the module cannot be
// loaded or any drawing step fails.
std::optional<std::string> draw_region_badge(std::string_view text);

}  // namespace quillet
