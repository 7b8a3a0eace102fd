/*
 * Turns control values into stored settings and back. Spin-row doubles are clamped and truncated
 * into integer fields, and stored JSON flags are read back as doubles for display. Profile
 * FastFlags maps are classified into one of three choices or built from one. The functions are
 * independent and hold no state.
 */
#include "ui/setting_values.h"

#include <cmath>
#include <limits>

#include "base/text.h"

namespace quillet::ui {

size_t presentation_index(std::string_view presentation) {
  for (size_t i = 0; i < PRESENTATION_MODES.size(); ++i)
    if (PRESENTATION_MODES[i] == presentation) return i;
  // Unknown text, the empty string included, maps to index 0.
  return 0;
}

uint32_t frame_cap_from_value(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  // 4294967295.0 is exact as a double, so this catches it and everything above it, infinity too,
  // before the cast could overflow.
  if (value >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);  // cuts toward zero
}

int64_t flag_value_from_number(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; every double below it converts.
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

double flag_field_value(const FlagMap& flags, const FlagPreset& preset) {
  if (auto found = flags.find(std::string(preset.name)); found != flags.end()) {
    const nlohmann::json& stored = found->second;
    if (stored.is_number_unsigned()) {
      const auto value = stored.get<uint64_t>();
      // An unsigned value above INT64_MAX, such as UINT64_MAX, falls through to the fallback.
      // Floats such as 4.0 enter neither branch.
      if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<double>(value);
    } else if (stored.is_number_integer()) {
      return static_cast<double>(stored.get<int64_t>());
    }
  }
  return preset.fast_value ? static_cast<double>(*preset.fast_value) : 0.0;
}

nlohmann::json flag_value_to_store(std::optional<double> field) {
  if (!field) return true;
  return flag_value_from_number(*field);
}

bool flag_value_matches(const nlohmann::json& stored, const nlohmann::json& wanted) {
  if (wanted.is_boolean()) return stored.is_boolean() && stored.get<bool>() == wanted.get<bool>();
  if (!wanted.is_number_integer() || !stored.is_number_integer()) return false;
  const auto want = wanted.get<int64_t>();
  // Checking the sign first and then comparing as uint64_t keeps a wanted -1 from matching a
  // stored UINT64_MAX.
  if (stored.is_number_unsigned())
    return want >= 0 && stored.get<uint64_t>() == static_cast<uint64_t>(want);
  return stored.get<int64_t>() == want;
}

std::optional<uint64_t> place_id_in_text(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // The first run that is long enough decides: its parse result is returned as is, so a later
    // run is never tried.
    if (end - start >= 3) return parse_decimal_u64(text.substr(start, end - start));
    // end + 1 steps past the non-digit that stopped the run, so a short run is skipped whole.
    start = end + 1;
  }
  return std::nullopt;
}

ProfileFlags profile_flags_choice(const FlagMap& flags) {
  if (flags.empty()) return ProfileFlags::Default;
  for (const auto& [name, value] : flags)
    if (!value.is_null()) return ProfileFlags::Fast;
  return ProfileFlags::None;
}

FlagMap profile_flags_for(ProfileFlags choice) {
  FlagMap flags;
  for (const FlagPreset& preset : FLAG_PRESETS) {
    if (choice == ProfileFlags::Fast && preset.fast_value) flags[std::string(preset.name)] = *preset.fast_value;
    if (choice == ProfileFlags::None) flags[std::string(preset.name)] = nullptr;
  }
  return flags;
}

}  // namespace quillet::ui
