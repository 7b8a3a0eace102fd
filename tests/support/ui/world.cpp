/*
 * Fills the home for a launch: an app bundle for the running edition (a minimal Info.plist and
 * executable for studio, make_test_app otherwise), recorded as the installed build, a FakeWexmoor
 * at the managed runtime path, and default settings with setup marked done and the listed features
 * off, saved at once.
 */
#include "support/ui/world.h"

#include <gtest/gtest.h>

#include "base/edition.h"
#include "base/paths.h"
#include "provision/installed.h"
#include "support/lib/bundle_builder.h"

namespace quillet::testing::ui {

LaunchWorld::LaunchWorld() {
  const Path app = app_bundle_path(kWorldUpload);
  if (is_studio()) {
    write_text(app / "Contents/Info.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>CFBundleExecutable</key>\n\t<string>RobloxStudio</string>\n</dict>\n</plist>\n");
    write_text(app / "Contents/MacOS/RobloxStudio", "studio");
  } else {
    make_test_app(app);
  }
  // EXPECT_OK only records a failure, so the constructor goes on.
  EXPECT_OK(write_installed_build(Build{kWorldVersion, kWorldUpload}));
  wexmoor = std::make_unique<FakeWexmoor>(managed_runtime_path());
  config = default_config();
  config.setup_done = true;
  config.auto_update = false;
  config.nvidia_only = false;
  config.pause_wallpaper = false;
  config.gamemode = false;
  config.discord.enabled = false;
  save();
}

// Changes to `config` reach disk only when this is called.
void LaunchWorld::save() const { EXPECT_OK(save_config(config)); }

}  // namespace quillet::testing::ui
