#include "base/map_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_env.h"

namespace quillet {
namespace {

// A pasted flag's value is stored two levels deeper than it stands in the
// paste: inside config.json's object and its flags. The deepest value a
// paste takes is one the file reads back; one level more is refused before
// anything is stored.
TEST(MapEntry, APastedValueIsAsDeepAsTheFileCanHoldAFlag) {
  testing::ScopedHome home;
  auto paste = [](int levels) {
    return "{\"FDeep\": " + std::string(levels, '[') + std::string(levels, ']') + ", \"FFlagOther\": 1}";
  };
  auto deepest = parse_flag_object(paste(125));
  ASSERT_OK(deepest);
  Config config = default_config();
  config.flags = *deepest;
  ASSERT_OK(save_config(config));
  const LoadedConfig stored = read_config();
  ASSERT_FALSE(stored.unreadable) << stored.unreadable->message;
  EXPECT_EQ(stored.config.flags, *deepest);

  auto deeper = parse_flag_object(paste(126));
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(deeper.error().message, "the value of FDeep is nested too deeply to be saved");
}

}  // namespace
}  // namespace quillet
