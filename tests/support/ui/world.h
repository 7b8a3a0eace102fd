#pragma once
// A home where a launch can run from a window: an installed client of the
// running edition (test-signed for the player, whose launch verifies it), the
// fake Wexmoor as the managed copy, and settings that keep updates and the
// machine's own findings out. The fake client shows its window at once and
// exits, unless the test scripts it (fake_client.h).

#include <memory>

#include "base/config.h"
#include "support/lib/fake_client.h"
#include "support/lib/fake_wexmoor.h"
#include "support/test_env.h"

namespace quillet::testing::ui {

inline constexpr const char* kWorldUpload = "version-0a1b2c3d4e5f6789";
inline constexpr const char* kWorldVersion = "0.600.0";

struct LaunchWorld {
  LaunchWorld();
  // Saves `config` as config.json.
  void save() const;

  ScopedHome home;
  ScopedEnv user{"USER", home.home().filename().string()};  // named after the home, as on a desktop
  ScopedEnv no_debug{"QUILLET_DEBUG", std::nullopt};
  std::unique_ptr<FakeWexmoor> wexmoor;
  Config config;
};

}  // namespace quillet::testing::ui
