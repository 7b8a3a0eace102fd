#pragma once
// The screenshot scenes: each renders one window or page from fixed fake
// state. One function per area of the windows (scenes_*.cpp) gives its
// scenes; all_scenes lists them in the order they are rendered.

#include <functional>
#include <string>
#include <vector>

#include "base/edition.h"
#include "base/file_io.h"
#include "base/result.h"

namespace quillet::testing::ui {

struct Scene {
  std::string name;  // the file name without ".png"
  Edition edition;
  // Sets up its state, opens the window and saves it to the given file.
  std::function<Status(const Path& file)> render;
};

std::vector<Scene> launch_window_scenes();
std::vector<Scene> player_window_scenes();
std::vector<Scene> setup_assistant_scenes();
std::vector<Scene> studio_window_scenes();

std::vector<Scene> all_scenes();

}  // namespace quillet::testing::ui
