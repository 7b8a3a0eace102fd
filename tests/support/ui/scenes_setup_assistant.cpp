// The setup assistant: every page of the player's, with an installed build,
// the fake Wexmoor as the managed copy and two Pommel runners; the advanced
// page also with a settings file a launch would refuse; the Studio welcome
// and desktop pages, the desktop page inside a Flatpak, and the Wexmoor page
// over a settings file that cannot be read.
#include "base/paths.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "support/ui/scenes.h"
#include "support/ui/screenshot.h"
#include "support/ui/setup_driver.h"
#include "support/ui/world.h"
#include "ui/windows.h"

namespace quillet::testing::ui {
namespace {

struct SetupScene {
  std::string page;
  bool refused_env = false;
  bool flatpak = false;
  bool unreadable = false;  // a settings file that cannot be read
};

Status render(const Path& file, const SetupScene& scene) {
  LaunchWorld world;
  world.config.setup_done = false;
  world.config.extra_env = {{"WEXMOOR_CONFINE_POINTER", "1"}};
  if (scene.refused_env) world.config.extra_env.emplace("LD_PRELOAD", "/usr/lib/libhook.so");
  world.save();
  if (scene.unreadable) write_text(config_path(), "{\n  \"vsync\": \"yes\"\n}");
  ScopedEnv host("HOST_XDG_DATA_HOME", std::nullopt);
  add_pommel_runner(world.home.home(), "wexmoor-2.1", "Wexmoor 2.1", false, "v2.1");
  add_pommel_runner(world.home.home(), "wexmoor-2.0", "Wexmoor 2.0", false, "v2.0");
  const Path info = world.home / "flatpak-info";
  if (scene.flatpak) write_text(info, "[Application]\n");
  set_flatpak_info_path_for_testing(info);

  TestApplication app;
  quillet::ui::build_setup_assistant(app);
  const SetupDriver assistant{windows_of(app).front()};
  Status saved = assistant.go_to(scene.page) ? save_window_png(assistant.window, file)
                                             : Status(fail("the assistant has no page {}", scene.page));
  set_flatpak_info_path_for_testing({});
  return saved;
}

Scene scene(std::string name, Edition edition, SetupScene setup) {
  return {std::move(name), edition, [setup](const Path& file) { return render(file, setup); }};
}

}  // namespace

std::vector<Scene> setup_assistant_scenes() {
  std::vector<Scene> scenes;
  for (const char* page : {"welcome", "wexmoor", "roblox", "discord", "region", "advanced", "desktop"})
    scenes.push_back(scene(std::string("player-setup-") + page, Edition::Player, {page}));
  scenes.push_back(scene("player-setup-advanced-refused", Edition::Player, {"advanced", true}));
  scenes.push_back(scene("player-setup-desktop-flatpak", Edition::Player, {"desktop", false, true}));
  scenes.push_back(scene("studio-setup-welcome", Edition::Studio, {"welcome"}));
  scenes.push_back(scene("studio-setup-desktop", Edition::Studio, {"desktop"}));
  scenes.push_back(scene("studio-setup-unreadable", Edition::Studio, {"wexmoor", false, false, true}));
  return scenes;
}

}  // namespace quillet::testing::ui
