/*
 * Tests name lookup in the preset table and counts the presets that carry a fast value.
 */
#include "base/fast_flags.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(FastFlags, FlagPresetsAreFoundByExactName) {
  ASSERT_NE(find_flag_preset("FIntDebugForceMSAASamples"), nullptr);
  EXPECT_EQ(find_flag_preset("FIntDebugForceMSAASamples")->fast_value, 1);
  EXPECT_EQ(find_flag_preset("fintdebugforcemsaasamples"), nullptr);
  EXPECT_FALSE(find_flag_preset("FFlagDebugSkyGray")->integer);
  int with_fast_value = 0;
  // Adding each has_value() as 0 or 1 counts the rows. The expected four are the anti-aliasing row
  // and the three grass rows.
  for (const auto& preset : FLAG_PRESETS) with_fast_value += preset.fast_value.has_value();
  EXPECT_EQ(with_fast_value, 4);
}

}  // namespace
}  // namespace quillet
