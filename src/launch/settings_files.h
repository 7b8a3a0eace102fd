#pragma once
// The files Roblox reads at start-up that the launcher writes: the FastFlags
// file inside the app bundle and Roblox's own graphics settings
// (GlobalBasicSettings_*.xml) inside the prefix; and the place ID a Roblox
// link names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/config.h"
#include "base/file_io.h"
#include "base/result.h"

namespace quillet {

// Contents/MacOS/ClientSettings/ClientAppSettings.json inside `app_bundle`.
Path fast_flags_path(const Path& app_bundle);

// Writes the flags as a two-space indented JSON object (the form of
// config.json, members in byte order of their names) in place; an empty map
// removes the file (a missing file is fine). Fails with the system error.
Status write_fast_flags(const Path& app_bundle, const FlagMap& flags);

// "could not write the FastFlags: {}".
Error flags_write_error(const Error& system_error);

// The next entry of a directory listing whose name (valid UTF-8) begins with
// "GlobalBasicSettings_" and ends with ".xml"; entries that cannot be read
// are skipped. Nothing at the end of the listing.
std::optional<Path> next_basic_settings_file(std::filesystem::directory_iterator& it);

// The directory holding Roblox's graphics settings: Library/Roblox in the
// prefix home.
Path roblox_settings_dir();

// Sets FramerateCap (when `frame_cap` is not 0) and SavedQualityLevel and
// GraphicsQualityLevel (when `quality` is not 0) in every graphics settings
// file of `dir`, writing only the files that change. Best effort: nothing is
// reported.
void rewrite_graphics_settings(const Path& dir, uint32_t frame_cap, uint8_t quality);
// The same on roblox_settings_dir().
void rewrite_graphics_settings(uint32_t frame_cap, uint8_t quality);

// Roblox's graphics level for a quality of 1 to 10 (and above): 21 steps.
uint32_t graphics_quality_level(uint8_t quality);

// Replaces the content of the first element written exactly as
// <type name="setting">...</type> (the content holding no "<") with `value`.
// Without such an element the text comes back unchanged.
std::string set_xml_value(std::string_view xml, std::string_view type, std::string_view setting,
                          std::string_view value);

// The place ID of "placeId=<digits>" or "placeId:<digits>" (any letter case)
// in the percent-decoded link; nothing when absent or beyond 64 bits.
std::optional<uint64_t> place_id_from_link(std::string_view link);

// Decodes %XX escapes, again and again while a pass changes the text and a
// "%" remains; invalid UTF-8 becomes U+FFFD after each pass.
std::string percent_decode_link(std::string_view text);

}  // namespace quillet
