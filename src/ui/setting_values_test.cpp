/*
 * Table-driven checks of the value rules. Each test walks an array of input and expected pairs
 * through one function and streams the input into the failure message, so a failing row names
 * itself. The flag tests depend on FLAG_PRESETS entries 0 and 4 and on the exact contents of the
 * Fast preset.
 */
#include "ui/setting_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillet::ui {
namespace {

using nlohmann::json;

TEST(SettingValues, FrameCapFromTheRowsValue) {
  // Covers truncation (59.99 gives 59), negatives and -0.5 giving 0, the exact 4294967295
  // boundary, and NaN and infinity.
  const std::pair<double, uint32_t> cases[] = {
      {0, 0}, {60, 60}, {59.99, 59}, {9999, 9999}, {-3, 0}, {-0.5, 0}, {4294967295.0, 4294967295u},
      {1e12, 4294967295u}, {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 4294967295u}};
  for (const auto& [value, cap] : cases) EXPECT_EQ(frame_cap_from_value(value), cap) << value;
}

TEST(SettingValues, FlagValueFromTheFieldsValue) {
  // 42.9 and -7.9 truncate toward zero to 42 and -7, while 1e30 and -1e30 saturate at the int64
  // limits.
  const std::pair<double, int64_t> cases[] = {{0, 0},           {42.9, 42},   {-7.9, -7}, {100000, 100000},
                                              {std::nan(""), 0}, {1e30, INT64_MAX}, {-1e30, INT64_MIN}};
  for (const auto& [value, stored] : cases) EXPECT_EQ(flag_value_from_number(value), stored) << value;
  EXPECT_EQ(flag_value_to_store(std::nullopt), json(true));
  EXPECT_EQ(flag_value_to_store(3.0), json(3));
  // The stored 3 must be a JSON integer and not the float 3.0, or flag_value_matches would reject
  // it.
  EXPECT_TRUE(flag_value_to_store(3.0).is_number_integer());
}

TEST(SettingValues, WhatAWholeNumberRowShows) {
  const FlagPreset& msaa = FLAG_PRESETS[0];     // fast value 1
  const FlagPreset& texture = FLAG_PRESETS[4];  // no fast value
  struct Case {
    std::optional<json> stored;
    double msaa_shows;
    double texture_shows;
  };
  // The literal rounds to 2^63 as a double, so this is what converting the stored INT64_MAX gives.
  const double big = 9223372036854775807.0;
  // The same stored value goes into both rows. Whole integers show as they are, while floats (even
  // 4.0 and 1e2), UINT64_MAX, strings, booleans and null fall back to 1 for msaa and 0 for
  // texture.
  const Case cases[] = {
      {std::nullopt, 1, 0},     {json(4), 4, 4},         {json(-2), -2, -2},   {json(250000), 250000, 250000},
      {json(2.5), 1, 0},        {json(4.0), 1, 0},       {json::parse("1e2"), 1, 0},
      {json(UINT64_MAX), 1, 0}, {json(INT64_MAX), big, big}, {json("4"), 1, 0},
      {json(true), 1, 0},       {json(nullptr), 1, 0},
  };
  for (const Case& c : cases) {
    FlagMap flags;
    if (c.stored) {
      flags[std::string(msaa.name)] = *c.stored;
      flags[std::string(texture.name)] = *c.stored;
    }
    const std::string what = c.stored ? c.stored->dump() : "absent";
    EXPECT_EQ(flag_field_value(flags, msaa), c.msaa_shows) << what;
    EXPECT_EQ(flag_field_value(flags, texture), c.texture_shows) << what;
  }
}

TEST(SettingValues, AStoredFlagMatchesOnlyTheSameKindOfValue) {
  EXPECT_TRUE(flag_value_matches(json(1), json(1)));
  // An unsigned 1 equals a signed 1, but the float 1.0 on the next line does not.
  EXPECT_TRUE(flag_value_matches(json(1u), json(1)));
  EXPECT_FALSE(flag_value_matches(json(1.0), json(1)));
  EXPECT_FALSE(flag_value_matches(json(1.5), json(1)));
  EXPECT_FALSE(flag_value_matches(json(2), json(1)));
  // UINT64_MAX is not -1, even though their bit patterns agree.
  EXPECT_FALSE(flag_value_matches(json(UINT64_MAX), json(-1)));
  EXPECT_FALSE(flag_value_matches(json(nullptr), json(0)));
  EXPECT_TRUE(flag_value_matches(json(true), json(true)));
  EXPECT_FALSE(flag_value_matches(json(false), json(true)));
  // The integer 1 does not stand for true.
  EXPECT_FALSE(flag_value_matches(json(1), json(true)));
}

TEST(SettingValues, ThePlaceIdInATextIsItsFirstRunOfThreeDigitsOrMore) {
  // The superscript digits are multibyte UTF-8 and none of their bytes is an ASCII digit, so they
  // only split the text. Leading zeros are kept in the run, so 0001 reads as 1 and 000 as 0.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"1818", 1818},
      {"12 4567", 4567},  // the first piece is too short
      {"12", std::nullopt},
      {"ab12cd", std::nullopt},
      {"", std::nullopt},
      {"0001", 1},
      {"000", 0},
      {"https://www.roblox.com/games/4924922222/Brookhaven-RP", 4924922222},
      {"https://www.roblox.com/games/start?placeId=606849621&launchData=1234", 606849621},
      {"roblox://placeId=920587237", 920587237},
      {"v12 build 345 of 678", 345},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // the first piece does not fit: no later piece is tried
      {"1234567890123456789012345 1818", std::nullopt},
      {"\xc2\xb9\xc2\xb2\xc2\xb3 456", 456},  // superscript digits are no ASCII digits
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(place_id_in_text(text), id) << text;
}

TEST(SettingValues, ProfileFlagChoices) {
  EXPECT_EQ(profile_flags_choice({}), ProfileFlags::Default);
  EXPECT_EQ(profile_flags_choice({{"FFlagDebugSkyGray", nullptr}}), ProfileFlags::None);
  EXPECT_EQ(profile_flags_choice({{"FFlagDebugSkyGray", nullptr}, {"FIntDebugForceMSAASamples", 1}}),
            ProfileFlags::Fast);
  // false is a non-null value, so it counts as Fast.
  EXPECT_EQ(profile_flags_choice({{"FFlagDebugSkyGray", false}}), ProfileFlags::Fast);

  EXPECT_EQ(profile_flags_for(ProfileFlags::Default), FlagMap{});
  EXPECT_EQ(profile_flags_for(ProfileFlags::Fast), (FlagMap{{"FIntDebugForceMSAASamples", 1},
                                                            {"FIntFRMMaxGrassDistance", 0},
                                                            {"FIntFRMMinGrassDistance", 0},
                                                            {"FIntGrassMovementReducedMotionFactor", 0}}));
  const FlagMap none = profile_flags_for(ProfileFlags::None);
  // None writes every preset name, including those that have no fast value.
  EXPECT_EQ(none.size(), FLAG_PRESETS.size());
  for (const FlagPreset& preset : FLAG_PRESETS) EXPECT_TRUE(none.at(std::string(preset.name)).is_null());
  // Each choice survives a round trip through profile_flags_for and then profile_flags_choice.
  for (ProfileFlags choice : {ProfileFlags::Default, ProfileFlags::Fast, ProfileFlags::None})
    EXPECT_EQ(profile_flags_choice(profile_flags_for(choice)), choice);
}

TEST(SettingValues, PresentationEntries) {
  EXPECT_EQ(presentation_index("mailbox"), 0u);
  EXPECT_EQ(presentation_index("immediate"), 1u);
  EXPECT_EQ(presentation_index("fifo"), 2u);
  EXPECT_EQ(presentation_index("fifo_relaxed"), 3u);
  // Matching is exact, so a difference in case or a leading space falls back to index 0.
  for (const char* other : {"", "FIFO", " fifo", "vsync"}) EXPECT_EQ(presentation_index(other), 0u) << other;
}

}  // namespace
}  // namespace quillet::ui
