#pragma once
// The value rules of the player's Settings and Profiles pages, apart from
// their widgets: how a control's number becomes a stored field, what a
// FastFlags row shows for a stored value, the place ID in a game link, and
// the three FastFlags choices of a profile. Pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/config.h"
#include "base/fast_flags.h"

namespace quillet::ui {

// The entries of the Presentation row, in order; a stored text that is none
// of them shows the first.
inline constexpr std::array<std::string_view, 4> PRESENTATION_MODES = {"mailbox", "immediate", "fifo",
                                                                       "fifo_relaxed"};
size_t presentation_index(std::string_view presentation);

// A frame cap from a spin row's value: limited to 0..4294967295 and cut
// toward zero; not a number gives 0.
uint32_t frame_cap_from_value(double value);

// A whole-number FastFlag from a spin button's value: cut toward zero,
// limited to the signed 64-bit range; not a number gives 0.
int64_t flag_value_from_number(double value);

// The value a whole-number FastFlags row shows for `flags`: the stored value
// when it is a JSON integer that fits a signed 64-bit integer, else the
// row's fast value, else 0. (The row's own range then limits it.)
double flag_field_value(const FlagMap& flags, const FlagPreset& preset);

// What write_flag_row stores for a row that is on: the field's value as a
// JSON integer, or true for an on/off row (no field).
nlohmann::json flag_value_to_store(std::optional<double> field);

// Whether `stored` is exactly what `wanted` (from flag_value_to_store) says:
// the same kind of JSON value with the same value, so that 1.0 or 1.5 is not
// the integer 1 and false is not true.
bool flag_value_matches(const nlohmann::json& stored, const nlohmann::json& wanted);

// The place ID in a game link or a typed number: the text is split at every
// byte that is not an ASCII digit, and the first piece of at least 3 digits
// is read as a decimal number. Nothing when there is no such piece or when
// that first piece does not fit 64 bits (a later piece is never tried).
std::optional<uint64_t> place_id_in_text(std::string_view text);

// A profile's FastFlags choice: "Default flags", "Fast preset", "No flags".
enum class ProfileFlags : uint32_t { Default = 0, Fast = 1, None = 2 };
// Default when `flags` is empty, Fast when any value is not null, None when
// every value is null.
ProfileFlags profile_flags_choice(const FlagMap& flags);
// The map a choice stores: empty; every FLAG_PRESETS row with a fast value
// and that value; every FLAG_PRESETS name with null.
FlagMap profile_flags_for(ProfileFlags choice);

}  // namespace quillet::ui
