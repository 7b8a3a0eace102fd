/*
 * Joins the four areas' scene lists into one, launch window first and Studio window last, each
 * area's order kept.
 */
#include "support/ui/scenes.h"

namespace quillet::testing::ui {

std::vector<Scene> all_scenes() {
  std::vector<Scene> scenes;
  for (auto area : {launch_window_scenes, player_window_scenes, setup_assistant_scenes, studio_window_scenes})
    for (Scene& scene : area()) scenes.push_back(std::move(scene));
  return scenes;
}

}  // namespace quillet::testing::ui
